/*
 * Reduces a platform label to a device name by trimming it, taking the text in parentheses if
 * there is one, and cutting at most one trailing profile word regardless of its case.
 */
#include "audio/devices/bluetooth_devices.h"

#include <array>

#include "audio/devices/device_text.h"

namespace zorva::audio {
namespace {

// Checked in this order; the first that ends the name is removed.
constexpr std::array<std::string_view, 4> kProfileSuffixes = {" hands-free ag audio", " hands-free", " handsfree",
                                                              " stereo"};

}  // namespace

std::string bluetoothDeviceNameFromLabel(std::string_view label) {
  const std::string trimmed = trimUnicode(label);
  std::string name = trimmed;
  // First '(' and last ')': "Headset (Buds (2) Stereo)" gives "Buds (2) Stereo", then "Buds (2)".
  const std::size_t open = trimmed.find('(');
  const std::size_t close = trimmed.rfind(')');
  if (open != std::string::npos && close != std::string::npos && open < close) {
    name = trimUnicode(std::string_view(trimmed).substr(open + 1, close - open - 1));
  }
  for (const auto suffix : kProfileSuffixes) {
    if (const std::size_t start = lowerSuffixStart(name, suffix); start != std::string_view::npos) {
      name = trimUnicode(std::string_view(name).substr(0, start));
      break;
    }
  }
  // "Headset ()" leaves an empty name, so the whole label is returned.
  return name.empty() ? trimmed : name;
}

}  // namespace zorva::audio
