// The process's resident memory, for tests that hold a memory bound.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace zorva::testing {

// VmRSS of this process in MiB; a test failure (and 0) when /proc does not say.
inline double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  ADD_FAILURE() << "no VmRSS line";
  return 0;
}

}  // namespace zorva::testing
