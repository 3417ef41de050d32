// Arbitrary bytes as the preferences INI file, read the way the application does at start-up.
// Besides not crashing it must hold: every key that keys() lists reads back a value, the typed
// reads never throw, and after one value is set (which rewrites the file) a fresh reader of the
// file reads every value the first reader could read, unchanged, plus the new one: reading and
// saving never loses a value that could be read.
#include <unistd.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "platform/preferences.h"

using namespace zorva;
using platform::PreferenceValue;
using platform::SettingsPreferences;
using zorva::fuzz::fail;

namespace {

const char* kProbeKey = "zorva.fuzz/probe";

std::filesystem::path folder() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("zorva-preferences-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

bool same(const PreferenceValue& a, const PreferenceValue& b) {
  if (a.index() != b.index()) return false;
  if (const double* x = std::get_if<double>(&a)) {
    const double y = std::get<double>(b);
    return (std::isnan(*x) && std::isnan(y)) || *x == y;
  }
  return a == b;
}

std::string show(const PreferenceValue& v) { return platform::preference_format::encode(v); }

std::map<std::string, PreferenceValue> read_all(const SettingsPreferences& prefs) {
  std::map<std::string, PreferenceValue> out;
  for (const std::string& key : prefs.keys()) {
    const std::optional<PreferenceValue> v = prefs.get(key);
    if (!v) fail("keys() lists \"" + key + "\" but it reads nothing");
    (void)prefs.get_string(key);
    (void)prefs.get_int(key);
    (void)prefs.get_double(key);
    (void)prefs.get_bool(key);
    out.emplace(key, *v);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A file of its own per input: the INI reader keeps parsed files by path.
  static std::uint64_t serial = 0;
  const std::filesystem::path path = folder() / ("p" + std::to_string(++serial) + ".ini");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::map<std::string, PreferenceValue> before;
  {
    SettingsPreferences prefs(path.string());
    before = read_all(prefs);
    prefs.set_string(kProbeKey, "kept");
  }
  {
    SettingsPreferences again(path.string());
    const std::map<std::string, PreferenceValue> after = read_all(again);
    for (const auto& [key, value] : before) {
      if (key == kProbeKey) continue;
      auto it = after.find(key);
      if (it == after.end()) fail("\"" + key + "\" = " + show(value) + " was lost by a save");
      if (!same(it->second, value))
        fail("\"" + key + "\" was " + show(value) + " and reads " + show(it->second) + " after a save");
    }
    const std::optional<std::string> probe = again.get_string(kProbeKey);
    if (probe != "kept") fail("the value set was not read back");
  }
  std::filesystem::remove(path);
  return 0;
}
