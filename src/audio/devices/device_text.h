// Unicode text helpers for device labels and ids: white space is Unicode's White_Space
// property and lower-casing is the full, locale-independent Unicode mapping, so a label
// normalises the same on every machine. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorva::audio {

// Removes the Unicode white space at both ends.
std::string trimUnicode(std::string_view utf8);
// The full Unicode lower-case form (one character may become several), in the root locale.
std::string lowerUnicode(std::string_view utf8);
// Replaces every run of Unicode white space by one blank.
std::string collapseUnicodeSpace(std::string_view utf8);
// Whether the lower-case form of `utf8` ends with the ASCII `suffix`; when it does, returns
// the byte length of `utf8` without the characters that form that suffix, else npos.
std::size_t lowerSuffixStart(std::string_view utf8, std::string_view suffix);

}  // namespace zorva::audio
