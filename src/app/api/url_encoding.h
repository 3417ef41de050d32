// Percent-encoding of URI components. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorva::api::url_encoding {

// The UTF-8 bytes of `text`, with ASCII letters, digits and - _ . ! ~ * ' ( ) kept and every
// other byte written as "%" and two upper-case hexadecimal digits (a URI component).
std::string encode_uri_component(std::string_view text);

}  // namespace zorva::api::url_encoding
