// Compact JSON text (no blanks, no line breaks), keys in the order written.
// Strings go through json_escape, numbers through format_number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "native_asr/text.h"

namespace zorva_asr {

// Places commas with a single flag instead of a stack of levels. The caller must pair begin and
// end calls and write a key before each value in an object.
class JsonWriter {
 public:
  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }

  JsonWriter& key(std::string_view name) {
    separate();
    out_ += '"';
    out_ += json_escape(name);
    out_ += "\":";
    // The value follows the colon directly, so its own separate() must not add a comma.
    need_comma_ = false;
    return *this;
  }
  JsonWriter& string(std::string_view value) {
    separate();
    out_ += '"';
    out_ += json_escape(value);
    out_ += '"';
    return *this;
  }
  JsonWriter& number(double value) { return raw(format_number(value)); }
  JsonWriter& integer(int64_t value) { return raw(format_integer(value)); }
  JsonWriter& boolean(bool value) { return raw(value ? "true" : "false"); }

  // Moves the text out, so this is the last call on a writer.
  std::string take() { return std::move(out_); }

 private:
  void separate() {
    if (need_comma_) out_ += ',';
    need_comma_ = true;
  }
  JsonWriter& raw(std::string_view text) {
    separate();
    out_ += text;
    return *this;
  }
  JsonWriter& open(char bracket) {
    separate();
    out_ += bracket;
    need_comma_ = false;
    return *this;
  }
  JsonWriter& close(char bracket) {
    out_ += bracket;
    // The closed container counts as a value of its parent: in {"a":[],"b":1} this yields the
    // comma before "b".
    need_comma_ = true;
    return *this;
  }

  std::string out_;
  bool need_comma_ = false;
};

}  // namespace zorva_asr
