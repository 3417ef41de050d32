/*
 * Percent-encodes URI components by giving the shared encoder a test for the bytes to keep.
 */
#include "app/api/url_encoding.h"

#include "core/text.h"

namespace zorva::api::url_encoding {

namespace {

// Explicit ranges avoid the locale; bytes above 127 fail, so "é" becomes %C3%A9.
bool is_unreserved(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string encode_uri_component(std::string_view text) { return zorva::text::percent_encode(text, is_unreserved); }

}  // namespace zorva::api::url_encoding
