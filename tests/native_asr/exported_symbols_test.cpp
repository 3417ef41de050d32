// Spans exports.map and zorva_native_asr.h.
// The library's dynamic symbol table holds only its C entry points: nothing of
// whisper.cpp, ggml or the C++ standard library may leak into the application.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "native_asr/library_fixture.h"

namespace exported_symbols_test {

std::set<std::string> defined_dynamic_symbols(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

TEST(ExportedSymbols, OnlyTheLibrarysOwnCNamesAreExported) {
  const std::set<std::string> names = defined_dynamic_symbols(zorva_asr_test::library_path());
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    const bool ours = name.rfind("zorva_asr_", 0) == 0 || name.rfind("zorva_vad_", 0) == 0;
    EXPECT_TRUE(ours) << "leaked symbol: " << name;
  }
  const std::set<std::string> exports = {
      "zorva_asr_create",       "zorva_asr_destroy",
      "zorva_asr_start_stream", "zorva_asr_start_stream_with_language",
      "zorva_asr_accept_audio", "zorva_asr_flush",
      "zorva_asr_stop_stream",  "zorva_asr_free_string",
      "zorva_vad_create",       "zorva_vad_accept_audio",
      "zorva_vad_reset",        "zorva_vad_destroy",
  };
  EXPECT_EQ(names, exports);
}

}  // namespace exported_symbols_test
