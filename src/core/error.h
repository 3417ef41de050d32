// Errors of the value layer and the base of every broken-contract error.
//
// A broken contract throws zorva::Error: a message and a data value (a map,
// or nil for the "plain" errors that carry none). Expected failures are never
// thrown; they are returned as results.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "core/value.h"

namespace zorva {

class Error : public std::exception {
 public:
  explicit Error(std::string message, Value data = Value());
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  // A map, or nil when the error carries no data map.
  const Value& data() const { return data_; }

 private:
  std::string message_;
  Value data_;
};

// A value of the wrong kind was given ("Expected int, got String.").
class TypeError : public Error {
 public:
  using Error::Error;
};

// An argument of the right kind but not an accepted one ("No matching
// clause: :foo").
class ArgumentError : public Error {
 public:
  using Error::Error;
};

// A position outside a sequential value.
class IndexError : public Error {
 public:
  using Error::Error;
};

// An operation applied to a kind that does not implement it: "No extension
// of protocol <protocol> found for type <type>."
class ProtocolError : public Error {
 public:
  using Error::Error;
};

// An operation that a value refuses by design ("[]= not supported on
// defrecord").
class UnsupportedError : public Error {
 public:
  using Error::Error;
};

// Position in a text: byte offset from the start, 1-based line and column
// (column counted in bytes).
struct TextPosition {
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t column = 1;
};

// Bad EDN (or other) input. The message ends with " at line L, column C".
class ParseError : public Error {
 public:
  ParseError(std::string_view reason, TextPosition pos);
  const TextPosition& position() const { return pos_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
  TextPosition pos_;
};

// "Expected <expected>, got <type name of v>."
[[noreturn]] void throw_type_error(std::string_view expected, const Value& v);
// "No extension of protocol <protocol> found for type <type name of v>."
[[noreturn]] void throw_protocol_error(std::string_view protocol, const Value& v);
[[noreturn]] void throw_protocol_error(std::string_view protocol, std::string_view type);
// "Index out of bounds: <i>" unless a message is given.
[[noreturn]] void throw_index_error(std::int64_t i);

}  // namespace zorva
