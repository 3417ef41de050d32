#include "host/pulse_transport.h"

#include <algorithm>
#include <cctype>

namespace zorva::host {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool mentions(const std::string& text, const char* needle) { return lower(text).find(needle) != std::string::npos; }

bool isDisplay(const SinkFacts& f) {
  for (const std::string* s : {&f.activePortName, &f.activePortDescription, &f.profileName}) {
    if (mentions(*s, "hdmi") || mentions(*s, "displayport")) return true;
  }
  return false;
}

}  // namespace

std::string transportName(const SinkFacts& f) {
  if (!f.readable) return "unknown";
  // The bus wins: a USB or Bluetooth device stays that whatever it routes to.
  if (f.bus == "usb") return "usb";
  if (f.bus == "bluetooth") return "bluetooth";
  // Combine and RAOP sinks are told apart by their module before the class,
  // since the server marks them as software ("abstract"/"filter") devices too.
  if (mentions(f.driver, "module-combine-sink")) return "aggregate";
  if (mentions(f.driver, "raop") || f.api == "raop") return "airPlay";
  if (isDisplay(f)) return "display";
  if (f.deviceClass == "abstract") return "virtual";
  if (f.formFactor == "internal") return "builtIn";
  return "other";
}

}  // namespace zorva::host
