// Printing of the audio layer's enumerations: every member prints as its type name, a dot and
// the member name ("PcmSinkResult.accepted"). Pure; any thread.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace zorva::audio::detail {

// "<type>.<names[index]>"; "<type>.<index>" for a value outside the declared members.
std::string enumText(std::string_view type, std::span<const char* const> names, std::size_t index);

}  // namespace zorva::audio::detail

// Declares toString and operator<< for an enumeration of the audio layer. Used in headers,
// inside namespace zorva::audio; the definition goes through ZORVA_AUDIO_ENUM_TEXT.
#define ZORVA_AUDIO_DECLARE_ENUM_TEXT(Enum) \
  std::string toString(Enum value);         \
  inline std::ostream& operator<<(std::ostream& os, Enum value) { return os << toString(value); }

// Defines toString for `Enum` with its members' names in declaration order.
#define ZORVA_AUDIO_ENUM_TEXT(Enum, ...)                                                     \
  std::string toString(Enum value) {                                                         \
    static constexpr const char* kNames[] = {__VA_ARGS__};                                   \
    return ::zorva::audio::detail::enumText(#Enum, kNames, static_cast<std::size_t>(value)); \
  }
