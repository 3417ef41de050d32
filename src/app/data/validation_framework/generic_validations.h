// Value checks shared by the request specifications of the backend client. Pure; any thread.
#pragma once

#include "core/value.h"

namespace zorva::validation_framework::generic_validations {

// Longest text, in characters (UTF-16 code units), that passes is_bounded_string.
inline constexpr std::size_t kBoundedStringMaxLength = 40;

// Always true: only the presence of a key counts.
bool is_any_value(const Value& v);
// A text of at most 40 characters; the empty text and a text of blanks pass.
bool is_bounded_string(const Value& v);
// A text that is not empty after white space (Unicode white space included) is trimmed.
bool is_non_blank_string(const Value& v);
inline bool is_not_blank_string(const Value& v) { return is_non_blank_string(v); }
// A text of 8, 4, 4, 4 and 12 hexadecimal digits joined by "-", letters in either case, with
// nothing around it.
bool is_uuid_string(const Value& v);

// True for a text that is empty or only white space.
bool is_blank(std::string_view text);

}  // namespace zorva::validation_framework::generic_validations
