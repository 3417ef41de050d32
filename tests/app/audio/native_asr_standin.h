// The stand-in speech library's controls (standin_native_asr.c), looked up in the same handle
// that the binding opens.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/audio/native_api.h"

namespace zorva::app::audio::testing {

struct StandIn {
  void (*script)(const char* text, const char* error, std::int32_t status) = nullptr;
  void (*reset)() = nullptr;
  void (*hold_creates)() = nullptr;
  void (*release_creates)() = nullptr;
  int (*creates)() = nullptr;
  int (*destroys)() = nullptr;
  int (*bad_destroys)() = nullptr;
  int (*waiting_creates)() = nullptr;
  int (*library_calls)() = nullptr;
  int (*bad_frees)() = nullptr;
  int (*texts_outstanding)() = nullptr;
  const char* (*last_prefix)() = nullptr;
  const char* (*last_language)() = nullptr;
  int (*language_was_null)() = nullptr;
  std::int32_t (*last_byte_count)() = nullptr;
  std::uint32_t (*last_checksum)() = nullptr;

  // The controls of the stand-in at `file`, its script and counters reset.
  explicit StandIn(const std::string& file) {
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) throw std::runtime_error(dlerror());
    bind(h, script, "standin_script");
    bind(h, reset, "standin_reset");
    bind(h, hold_creates, "standin_hold_creates");
    bind(h, release_creates, "standin_release_creates");
    bind(h, creates, "standin_creates");
    bind(h, destroys, "standin_destroys");
    bind(h, bad_destroys, "standin_bad_destroys");
    bind(h, waiting_creates, "standin_waiting_creates");
    bind(h, library_calls, "standin_library_calls");
    bind(h, bad_frees, "standin_bad_frees");
    bind(h, texts_outstanding, "standin_texts_outstanding");
    bind(h, last_prefix, "standin_last_prefix");
    bind(h, last_language, "standin_last_language");
    bind(h, language_was_null, "standin_language_was_null");
    bind(h, last_byte_count, "standin_last_byte_count");
    bind(h, last_checksum, "standin_last_checksum");
    reset();
  }

 private:
  // F is taken from the member, so the cast follows the signature declared above. The compiler
  // can't compare that with the C definition: change both together.
  template <class F>
  static void bind(void* h, F& target, const char* name) {
    void* symbol = dlsym(h, name);
    // Failing here names the absent export, instead of a later crash through a null pointer.
    if (symbol == nullptr) throw std::runtime_error(std::string("stand-in lacks ") + name);
    target = reinterpret_cast<F>(symbol);
  }
};

// FNV-style checksum matching the stand-in's record of a PCM block.
inline std::uint32_t checksum(const std::uint8_t* data, std::size_t n) {
  // Unsigned arithmetic wraps at 32 bits, and order counts: bytes 1, 2 give 33, bytes 2, 1 give
  // 63. No bytes give 0.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = sum * 31u + data[i];
  return sum;
}

}  // namespace zorva::app::audio::testing
