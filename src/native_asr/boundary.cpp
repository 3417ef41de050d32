/*
 * Allocates the texts handed to callers with malloc, so that zorva_asr_free_string can release
 * them with free, and writes log lines to stderr.
 */
#include "native_asr/boundary.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "native_asr/zorva_native_asr.h"

namespace zorva_asr {

char* copy_string(std::string_view text) noexcept {
  auto* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block == nullptr) return nullptr;
  // An empty view may hold a null pointer, which memcpy must not get; the result is still a valid
  // one-byte block.
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

void set_error(char** error_out, std::string_view message) noexcept {
  if (error_out == nullptr) return;
  *error_out = copy_string(message);
}

void log_line(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

}  // namespace zorva_asr

extern "C" void zorva_asr_free_string(char* text) { std::free(text); }
