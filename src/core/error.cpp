/*
 * Builds the texts and data of the value layer's errors. The throw helpers name a value by its
 * type alone, so a huge value cannot swell the message, and they attach no data map.
 */
#include "core/error.h"

#include "core/edn.h"

namespace zorva {

Error::Error(std::string message, Value data) : message_(std::move(message)), data_(std::move(data)) {}

namespace {

std::string position_message(std::string_view reason, const TextPosition& pos) {
  std::string m(reason);
  m += " at line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column);
  return m;
}

}  // namespace

ParseError::ParseError(std::string_view reason, TextPosition pos)
    : Error(position_message(reason, pos), Value::map({{Value::keyword("offset"), pos.offset},
                                                       {Value::keyword("line"), pos.line},
                                                       {Value::keyword("column"), pos.column}})),
      reason_(reason),
      pos_(pos) {}

void throw_type_error(std::string_view expected, const Value& v) {
  throw TypeError("Expected " + std::string(expected) + ", got " + std::string(type_name(v)) + ".");
}

void throw_protocol_error(std::string_view protocol, std::string_view type) {
  throw ProtocolError("No extension of protocol " + std::string(protocol) + " found for type " + std::string(type) +
                      ".");
}

void throw_protocol_error(std::string_view protocol, const Value& v) { throw_protocol_error(protocol, type_name(v)); }

void throw_index_error(std::int64_t i) { throw IndexError("Index out of bounds: " + std::to_string(i)); }

}  // namespace zorva
