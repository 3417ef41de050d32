/*
 * Shared body of the toString functions that ZORVA_AUDIO_ENUM_TEXT defines.
 */
#include "audio/contracts/audio_enum.h"

namespace zorva::audio::detail {

std::string enumText(std::string_view type, std::span<const char* const> names, std::size_t index) {
  std::string out(type);
  out += '.';
  // A negative enum value arrives cast to a huge index, so this check catches it too.
  out += index < names.size() ? std::string(names[index]) : std::to_string(index);
  return out;
}

}  // namespace zorva::audio::detail
