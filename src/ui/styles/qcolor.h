// The drawing code's colours as Qt colours, and as the ints of option maps. Loop thread.
#pragma once

#include <QColor>
#include <cstdint>

#include "app/styles/color.h"
#include "core/value.h"

namespace zorva::app::styles {

inline QColor qcolor(Color c) { return QColor::fromRgba(c.argb); }

// The 0xAARRGGBB int that option maps and text styles carry.
inline Value color_int(Color c) { return Value(static_cast<std::int64_t>(c.argb)); }

}  // namespace zorva::app::styles
