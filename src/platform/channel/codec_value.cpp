/*
 * Looks up, compares and prints channel values. Comparing and printing go by the kind first and
 * then recurse through lists and maps, so stack depth follows the nesting of the value. Maps are
 * plain vectors of entries, which is why lookup is a linear scan and map equality needs its own
 * routine.
 */
#include "platform/channel/codec_value.h"

#include <cstdio>

namespace zorva::platform::channel {

const CodecValue* CodecValue::find(std::string_view key) const {
  const Map* m = asMap();
  if (m == nullptr) return nullptr;
  for (const Entry& e : *m) {
    // The result points into this value, so it must not be used after the value is destroyed or
    // its map is changed.
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

namespace {

// Searches b for each key of a, so {a: 1, b: 2} equals {b: 2, a: 1}.
bool mapsEqual(const CodecValue::Map& a, const CodecValue::Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    bool found = false;
    for (const auto& [otherKey, otherValue] : b) {
      if (otherKey == key) {
        found = true;
        if (!(value == otherValue)) return false;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

void appendQuoted(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void appendDebug(std::string& out, const CodecValue& v) {
  switch (v.kind()) {
    case CodecValue::Kind::null:
      out += "null";
      break;
    case CodecValue::Kind::boolean:
      out += *v.asBool() ? "true" : "false";
      break;
    case CodecValue::Kind::integer:
      out += std::to_string(*v.asInt());
      break;
    case CodecValue::Kind::real: {
      char buf[40];
      // Seventeen significant digits tell any two finite doubles apart: 0.1 prints as
      // 0.10000000000000001, while 1.0 prints as 1, just like the integer.
      std::snprintf(buf, sizeof buf, "%.17g", *v.asDouble());
      out += buf;
      break;
    }
    case CodecValue::Kind::text:
      appendQuoted(out, *v.asText());
      break;
    case CodecValue::Kind::list: {
      out += '[';
      bool first = true;
      for (const CodecValue& item : *v.asList()) {
        if (!first) out += ", ";
        first = false;
        appendDebug(out, item);
      }
      out += ']';
      break;
    }
    case CodecValue::Kind::map: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : *v.asMap()) {
        if (!first) out += ", ";
        first = false;
        appendQuoted(out, key);
        out += ": ";
        appendDebug(out, value);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

bool operator==(const CodecValue& a, const CodecValue& b) {
  // Kinds are not converted: integer 1 differs from real 1.0.
  if (a.kind() != b.kind()) return false;
  if (a.kind() == CodecValue::Kind::map) return mapsEqual(*a.asMap(), *b.asMap());
  // Lists come back to this operator for their items, so maps nested in them ignore order too.
  return a.v_ == b.v_;
}

std::string CodecValue::debugString() const {
  std::string out;
  appendDebug(out, *this);
  return out;
}

CodecValue codecMap(std::initializer_list<CodecValue::Entry> entries) { return CodecValue(CodecValue::Map(entries)); }

}  // namespace zorva::platform::channel
