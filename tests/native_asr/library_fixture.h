// Locating and opening the built speech library the way the application does:
// <directory of the executable>/../lib/libzorva_native_asr.so.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace zorva_asr_test {

inline std::string executable_dir() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

inline std::string library_path() { return executable_dir() + "/../lib/libzorva_native_asr.so"; }

}  // namespace zorva_asr_test
