// The speech library opened with dlopen and its fourteen entry points bound by
// name, as the application binds them.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "native_asr/library_fixture.h"

namespace zorva_asr_test {

// Loads the shared library at run time and turns its C functions into typed function pointers that
// tests call directly. The first call of get() opens the library and binds the names; later calls
// return the same object. Failures are not thrown but kept as text in error, so a test has to
// check ok() before calling through a pointer, as pointers may be null otherwise. Strings handed
// out by the library go back through free_string.
struct NativeLibrary {
  void* handle = nullptr;
  void* (*asr_create)(const char*, char**) = nullptr;
  void (*asr_destroy)(void*) = nullptr;
  int32_t (*asr_start_stream_with_language)(void*, const char*, const char*, char**) = nullptr;
  int32_t (*asr_start_stream)(void*, const char*, char**) = nullptr;
  char* (*asr_accept_audio)(void*, const uint8_t*, int32_t, char**) = nullptr;
  char* (*asr_flush)(void*, char**) = nullptr;
  void (*asr_stop_stream)(void*) = nullptr;
  void (*free_string)(char*) = nullptr;
  void* (*vad_create)(const char*, char**) = nullptr;
  char* (*vad_accept_audio)(void*, const uint8_t*, int32_t, char**) = nullptr;
  void (*vad_reset)(void*) = nullptr;
  void (*vad_destroy)(void*) = nullptr;
  // Empty means success; ok() tests nothing else.
  std::string error;

  // Opens the library once per process; `error` names what failed.
  static NativeLibrary& get() {
    static NativeLibrary library = open();
    return library;
  }

  bool ok() const { return error.empty(); }

  // The error text of a slot, released through the library; "" for none.
  std::string take_error(char*& slot) const {
    // The text is copied before the library frees it. Clearing the slot afterwards lets the caller
    // reuse it and prevents a second release. free_string must be bound, since it is called even
    // for an empty slot.
    std::string text = slot != nullptr ? slot : "";
    free_string(slot);
    slot = nullptr;
    return text;
  }

 private:
  // Keeps only the first missing name, so later failures do not hide it. dlsym knows nothing of
  // types: the member's signature must match the C function, or the call through it is undefined.
  template <typename F>
  void bind(F& target, const char* name) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr && error.empty()) error = std::string("missing symbol ") + name;
    target = reinterpret_cast<F>(symbol);
  }

  static NativeLibrary open() {
    NativeLibrary l;
    // RTLD_NOW resolves the library's function references here, so an unresolved one fails at
    // opening and not at some later call. RTLD_LOCAL keeps its symbols from serving libraries
    // loaded afterwards.
    l.handle = dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) {
      // Read at once, because dlerror reports only the most recent failure and clears it.
      l.error = dlerror();
      return l;
    }
    l.bind(l.asr_create, "zorva_asr_create");
    l.bind(l.asr_destroy, "zorva_asr_destroy");
    l.bind(l.asr_start_stream_with_language, "zorva_asr_start_stream_with_language");
    l.bind(l.asr_start_stream, "zorva_asr_start_stream");
    l.bind(l.asr_accept_audio, "zorva_asr_accept_audio");
    l.bind(l.asr_flush, "zorva_asr_flush");
    l.bind(l.asr_stop_stream, "zorva_asr_stop_stream");
    l.bind(l.free_string, "zorva_asr_free_string");
    l.bind(l.vad_create, "zorva_vad_create");
    l.bind(l.vad_accept_audio, "zorva_vad_accept_audio");
    l.bind(l.vad_reset, "zorva_vad_reset");
    l.bind(l.vad_destroy, "zorva_vad_destroy");
    return l;
  }
};

}  // namespace zorva_asr_test
