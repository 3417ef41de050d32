// A colour of the drawing code: 32-bit ARGB, written 0xAARRGGBB. A plain value, intentionally
// copyable; "no colour" is an empty std::optional<Color>, never a colour of its own.
#pragma once

#include <cstdint>

namespace zorva::app::styles {

struct Color {
  std::uint32_t argb = 0;

  friend constexpr bool operator==(Color, Color) = default;
};

}  // namespace zorva::app::styles
