// Reading and writing the typed values layout elements keep in their property maps. Absent or
// ill-typed entries read as the fallback. Loop thread only.
#pragma once

#include <optional>

#include "core/value.h"
#include "ui/toolkit/geometry.h"

namespace zorva::ui::props {

inline Value optional_number(std::optional<double> v) { return v ? Value(*v) : Value(); }
inline std::optional<double> optional_number(const Value& v) {
  if (v.is_number()) return v.as_number();
  return std::nullopt;
}
inline double number(const Value& v, double fallback) { return v.is_number() ? v.as_number() : fallback; }

inline Value insets(const Insets& i) { return Value::vector({i.left, i.top, i.right, i.bottom}); }
inline Insets insets(const Value& v) {
  if (!v.is_vector() || v.count() != 4) return {};
  return {number(v.nth(0), 0), number(v.nth(1), 0), number(v.nth(2), 0), number(v.nth(3), 0)};
}

inline Value alignment(const Alignment& a) { return Value::vector({a.x, a.y}); }
inline Alignment alignment(const Value& v, Alignment fallback = Alignment::center()) {
  if (!v.is_vector() || v.count() != 2) return fallback;
  return {number(v.nth(0), fallback.x), number(v.nth(1), fallback.y)};
}

inline Value point(QPointF p) { return Value::vector({p.x(), p.y()}); }
inline QPointF point(const Value& v) {
  if (!v.is_vector() || v.count() != 2) return {};
  return {number(v.nth(0), 0), number(v.nth(1), 0)};
}

}  // namespace zorva::ui::props
