// The export boundary: returned texts, the error slot and the library's one
// log routine. Every exported function funnels its work through `guarded`, so
// no C++ exception ever crosses the C ABI.
#pragma once

#include <cstdarg>
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace zorva_asr {

// A fresh malloc'd NUL-terminated copy (released by zorva_asr_free_string),
// or nullptr when the allocation fails.
char* copy_string(std::string_view text) noexcept;

// Stores a fresh copy of `message` in `*error_out` (nullptr when the copy
// cannot be allocated). Does nothing for a null slot.
void set_error(char** error_out, std::string_view message) noexcept;

// Formats like printf and writes the line, then one line feed, to stderr.
void log_line(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Runs `body` and returns its result; a thrown failure becomes an error text in
// the slot and `failed` is returned instead.
template <typename Result, typename Body>
Result guarded(char** error_out, Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    set_error(error_out, e.what());
  } catch (...) {
    set_error(error_out, "Unknown native failure.");
  }
  return failed;
}

}  // namespace zorva_asr
