// A second process for the preferences tests: opens the INI file named by its first argument
// through SettingsPreferences and either prints every value as one EDN map (`read`), or writes
// the entries of the EDN map given as its third argument (`write`; nil removes a key).
#include <cstdio>
#include <string>
#include <string_view>

#include "core/edn.h"
#include "core/error.h"
#include "platform/preferences.h"

namespace {

using zorva::Value;
using zorva::platform::PreferenceValue;

Value to_value(const PreferenceValue& v) {
  return std::visit([](const auto& x) { return Value(x); }, v);
}

PreferenceValue from_value(const Value& v) {
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_int()) return v.as_int();
  if (v.is_double()) return v.as_double();
  if (v.is_bool()) return v.as_bool();
  throw zorva::Error("Only texts, integers, real numbers and flags are stored.");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  try {
    zorva::platform::SettingsPreferences prefs(argv[1]);
    const std::string_view command = argv[2];
    if (command == "read") {
      zorva::MapBuilder out;
      for (const std::string& key : prefs.keys()) out.assoc(Value(key), to_value(*prefs.get(key)));
      std::printf("%s\n", zorva::edn::print(std::move(out).build()).c_str());
      return 0;
    }
    if (command == "write" && argc == 4) {
      for (const zorva::MapEntry& e : zorva::edn::read(argv[3]).entries()) {
        if (e.val.is_nil())
          prefs.remove(e.key.as_string());
        else
          prefs.set(e.key.as_string(), from_value(e.val));
      }
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "preferences_probe: %s\n", e.what());
    return 1;
  }
  return 2;
}
