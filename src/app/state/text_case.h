// Case mappings of whole texts by the Unicode tables alone, the same in every locale (a name
// sorts and a creator id matches identically whatever the user's language). Pure.
#pragma once

#include <string>
#include <string_view>

namespace zorva::app::state::text_case {

std::string lower_case(std::string_view utf8);
std::string upper_case(std::string_view utf8);
// The first character upper-case and the rest lower-case; a text of fewer than two characters
// upper-cased whole.
std::string capitalize(std::string_view utf8);

}  // namespace zorva::app::state::text_case
