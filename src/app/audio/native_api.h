// The speech library opened with dlopen and its entry points bound by name. The binding
// (native_asr.h) and the recognizer worker (native_asr_worker.h) are the only users; nothing
// else in the application touches libzorva_native_asr.so.
//
// A NativeApi is a plain table of function pointers: copyable, immutable once bound, and safe
// to use from any thread (the library keeps no shared state; each handle is used by one thread
// at a time). The library is never closed, so a table stays valid for the life of the process.
#pragma once

#include <cstdint>
#include <string>

#include "core/slot.h"
#include "native_asr/zorva_native_asr.h"

namespace zorva::app::audio {

struct NativeApi {  // Intentionally copyable
  ZorvaAsrRuntime* (*asrCreate)(const char* model_path, char** error_out) = nullptr;
  ZorvaVadRuntime* (*vadCreate)(const char* model_path, char** error_out) = nullptr;
  void (*asrDestroy)(ZorvaAsrRuntime* runtime) = nullptr;
  void (*vadDestroy)(ZorvaVadRuntime* runtime) = nullptr;
  std::int32_t (*asrStartStreamWithLanguage)(ZorvaAsrRuntime* runtime, const char* segment_prefix, const char* language,
                                             char** error_out) = nullptr;
  char* (*asrAcceptAudio)(ZorvaAsrRuntime* runtime, const std::uint8_t* pcm, std::int32_t byte_count,
                          char** error_out) = nullptr;
  char* (*asrFlush)(ZorvaAsrRuntime* runtime, char** error_out) = nullptr;
  void (*asrStopStream)(ZorvaAsrRuntime* runtime) = nullptr;
  char* (*vadAcceptAudio)(ZorvaVadRuntime* runtime, const std::uint8_t* pcm, std::int32_t byte_count,
                          char** error_out) = nullptr;
  void (*vadReset)(ZorvaVadRuntime* runtime) = nullptr;
  void (*freeString)(char* text) = nullptr;

  // Opens `library_file` (RTLD_NOW, never closed) and binds the library's entry points, checking
  // that zorva_asr_start_stream exists too, although it is never called. A file that cannot be
  // opened or a missing symbol throws zorva::Error with the loader's text, unchanged. Any thread.
  static NativeApi load(const std::string& library_file);
  // The same at library_path(). Loop thread only (it reads the seam).
  static NativeApi load();
};

// Where load() opens the library: by default <directory of the executable>/../lib/
// libzorva_native_asr.so; tests install stand-in libraries. Loop thread only: a worker is handed
// the path when it starts.
Slot<std::string>& library_path_slot();
inline const std::string& library_path() { return library_path_slot().get(); }

// The default path of the library, beside the running executable's folder.
std::string default_library_path();

}  // namespace zorva::app::audio
