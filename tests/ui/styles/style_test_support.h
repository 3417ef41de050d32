// What the look's tests share: colours from their ARGB words, and a style synchronised for a
// scope that leaves the fancy style behind.
#pragma once

#include <QColor>
#include <cstdint>

#include "app/styles/visual_style.h"
#include "core/value.h"

namespace zorva::app::styles::testing {

struct StyleScope {
  explicit StyleScope(const char* style) { visual_style::sync(style); }
  ~StyleScope() { visual_style::sync("fancy"); }
  StyleScope(const StyleScope&) = delete;
  StyleScope& operator=(const StyleScope&) = delete;
};

inline QColor argb(std::uint32_t v) { return QColor::fromRgba(v); }
inline Value argb_int(std::uint32_t v) { return Value(static_cast<std::int64_t>(v)); }

}  // namespace zorva::app::styles::testing
