// CodecValue: the value type of the method channels between the host program
// and the application library. Loop thread only, like everything it travels
// through; a value is copied when a call or reply is queued, so neither end
// ever sees the other's storage.
//
// Kinds: null, bool, int (64-bit), double, text (UTF-8), list, map. Maps have
// text keys and keep insertion order; equality ignores that order.
// Intentionally copyable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zorva::platform::channel {

class CodecValue {
 public:
  using List = std::vector<CodecValue>;
  using Entry = std::pair<std::string, CodecValue>;
  using Map = std::vector<Entry>;

  enum class Kind { null, boolean, integer, real, text, list, map };

  CodecValue() = default;
  CodecValue(std::nullptr_t) {}
  CodecValue(bool b) : v_(b) {}
  CodecValue(int i) : v_(static_cast<std::int64_t>(i)) {}
  CodecValue(std::int64_t i) : v_(i) {}
  CodecValue(double d) : v_(d) {}
  CodecValue(std::string s) : v_(std::move(s)) {}
  CodecValue(std::string_view s) : v_(std::string(s)) {}
  CodecValue(const char* s) : v_(std::string(s)) {}
  CodecValue(List l) : v_(std::move(l)) {}
  CodecValue(Map m) : v_(std::move(m)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  // Each accessor answers nullptr when the value is of another kind: values
  // from the other end are checked, never assumed.
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* asInt() const { return std::get_if<std::int64_t>(&v_); }
  const double* asDouble() const { return std::get_if<double>(&v_); }
  const std::string* asText() const { return std::get_if<std::string>(&v_); }
  const List* asList() const { return std::get_if<List>(&v_); }
  const Map* asMap() const { return std::get_if<Map>(&v_); }

  // The value under `key` when this is a map holding it (first match).
  const CodecValue* find(std::string_view key) const;

  friend bool operator==(const CodecValue& a, const CodecValue& b);

  // A short readable form for logs and test failures.
  std::string debugString() const;

 private:
  // Alternative order matches Kind.
  std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Map> v_;
};

// Builds a map from key/value pairs in the given order.
CodecValue codecMap(std::initializer_list<CodecValue::Entry> entries);

}  // namespace zorva::platform::channel
