// The transcript as the live strip reads it: transcripts ordered by start time, one line-data map
// per transcript (speaker, colour, trimmed text, stable prefix, provisional marker, analysis
// annotation), display lines split at line breaks, each line's confirmed and reprocessed text,
// and the styled spans of one paragraph. Pure functions of their arguments; no state. Loop
// thread only (they read Values).
//
// Lengths, positions and the last character are UTF-16 code units (core/text); white space is the
// Unicode set of util/text_forms.h. A value counts as absent when it is nil or false.
//
// Line data: {:id :name :color {:hue :saturation :brightness} :text :stable-prefix :started-at
//   :provisional? :suffix :analysis-annotation}, every key present, some of them nil.
// Display line: the line data with :id "<id>-<i>", the line's :text, :suffix and
//   :analysis-annotation only on the last line, and :confirmed-text / :reprocessed-text.
// Span: {:text <text>} or {:text <text> :style <style map>} (ui/toolkit/text.h).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/value.h"

namespace zorva::ui::views::session {

// The 32 printable ASCII punctuation characters, then … 。 、 ！ ？ ； ： ） 》 」 』 】 » ” ’.
const std::u16string& punctuation_ending_chars();

// Line data in start-time order (no start first; ties keep their order), blank texts left out.
Value ordered_transcript_messages(const Value& transcripts);
// The last `count` of those (fewer when there are fewer), with line data built for them alone.
Value last_ordered_transcript_messages(const Value& transcripts, std::size_t count);
// Whether ordering by start time leaves `rows` as they stand after a row started at `last` (nil:
// no row before them): every time absent or an instant, none before the one ahead of it. Moves
// `last` to the last row's time.
bool rows_stay_in_start_order(std::span<const Value> rows, Value& last);
// nil when the trimmed text is empty.
Value transcript_line_data(const Value& transcript);
// At least one display line; lines split at "\n" or "\r\n".
Value display_lines_for_message(const Value& line_data);
// {:confirmed-text :reprocessed-text}; see the definition for the three cases.
Value transcript_text_parts(std::string_view text, bool provisional, const Value& stable_prefix);
// "..." for a provisional, non-empty text whose last UTF-16 unit is no ending punctuation; nil
// otherwise.
Value provisional_suffix(std::string_view text, bool provisional);
// Nothing for the empty text.
std::optional<bool> is_ends_in_punctuation(std::string_view text);
// For each line: name span, confirmed span, reprocessed + suffix span, the annotation span when
// there is one, and a line-feed span between lines.
Value transcript_spans_for_lines(const Value& lines);
// " • " and the analysis sentence with plain labels; nothing when no sentence applies.
std::optional<std::string> analysis_annotation_text(const Value& analysis);

}  // namespace zorva::ui::views::session
