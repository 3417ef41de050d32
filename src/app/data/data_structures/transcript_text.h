// Cleaning of recognized text before it is shown as the user's own live line: non-speech
// annotations (a bracketed sound, an asterisk-wrapped action) and stock phrases that recognizers
// produce on silence are removed. Pure string functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorva::data_structures::transcript_text {

// Most characters (UTF-16 units) an annotation may hold between its marks.
inline constexpr std::size_t kMaxAnnotationLength = 60;

// The text with every removable annotation replaced by a blank, the white space in front of a
// sentence stop (. ! ? and the ideographic and full-width stops) removed, every other run of
// white space made one blank, and both ends trimmed. May be empty.
std::string strip_non_speech_tokens(std::string_view text);

// Whether one annotation candidate (marks included: *…*, […] or (…)) is to be removed: its
// inner text is a canonical stock phrase, or a word (with blanks allowed between asterisks)
// that begins with a letter.
bool is_non_speech_annotation(std::string_view candidate);

// Lower case without apostrophes, every run of other characters than a-z and 0-9 one blank,
// trimmed: "Blank_Audio" gives "blank audio", "Can't" gives "cant".
std::string normalized_quality_text(std::string_view s);

// Whether a quality text is one of the stock phrases recognizers make up on silence.
bool is_canonical_hallucination(std::string_view quality_text);

}  // namespace zorva::data_structures::transcript_text
