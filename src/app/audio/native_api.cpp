/*
 * Opens the speech library and fills a table of its entry points by name. load() either returns a
 * table with every pointer set or throws, so users need no null checks. The default path is
 * derived from the running executable and kept in a replaceable slot.
 */
#include "app/audio/native_api.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "core/error.h"

namespace zorva::app::audio {

namespace {

// dlerror's text for the last failure; it reports nothing for a symbol whose value is null.
std::string loader_error(const char* fallback) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// Keeps only a reference to the file name, so it must not outlive the string given to load().
class Binder {
 public:
  Binder(void* library, const std::string& file) : library_(library), file_(file) {}

  template <class F>
  void bind(F& target, const char* name) {
    // The loader knows names, not types: the field's declared signature must match the library's.
    target = reinterpret_cast<F>(find(name));
  }

  void* find(const char* name) {
    // Clears any older error, so the text reported below belongs to this lookup.
    dlerror();
    void* symbol = dlsym(library_, name);
    if (symbol == nullptr) throw Error(loader_error((file_ + ": undefined symbol: " + name).c_str()));
    return symbol;
  }

 private:
  void* library_;
  const std::string& file_;
};

}  // namespace

NativeApi NativeApi::load(const std::string& library_file) {
  // The handle is never closed: tables bound from it live as long as the process.
  void* library = dlopen(library_file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw Error(loader_error((library_file + ": cannot be opened").c_str()));
  Binder b(library, library_file);
  NativeApi api;
  b.bind(api.asrCreate, "zorva_asr_create");
  b.bind(api.vadCreate, "zorva_vad_create");
  b.bind(api.asrDestroy, "zorva_asr_destroy");
  b.bind(api.vadDestroy, "zorva_vad_destroy");
  b.find("zorva_asr_start_stream");  // part of the contract, though only the language form is used
  b.bind(api.asrStartStreamWithLanguage, "zorva_asr_start_stream_with_language");
  b.bind(api.asrAcceptAudio, "zorva_asr_accept_audio");
  b.bind(api.asrFlush, "zorva_asr_flush");
  b.bind(api.asrStopStream, "zorva_asr_stop_stream");
  b.bind(api.vadAcceptAudio, "zorva_vad_accept_audio");
  b.bind(api.vadReset, "zorva_vad_reset");
  b.bind(api.freeString, "zorva_asr_free_string");
  return api;
}

NativeApi NativeApi::load() { return load(library_path()); }

std::string default_library_path() {
  char buffer[PATH_MAX];
  // readlink() adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string executable = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("./zorva");
  const std::size_t slash = executable.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
  // /opt/app/bin/zorva gives /opt/app/bin/../lib/libzorva_native_asr.so; if the link cannot be
  // read, the path starts from the working directory.
  return folder + "/../lib/libzorva_native_asr.so";
}

Slot<std::string>& library_path_slot() {
  static Slot<std::string> slot(default_library_path());
  return slot;
}

}  // namespace zorva::app::audio
