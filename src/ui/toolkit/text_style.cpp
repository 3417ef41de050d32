/*
 * Builds Qt fonts from text styles, overlays option maps on a style, and blends styles and
 * colours. Each operation returns a new value and leaves its inputs alone, so a merged or blended
 * style reaches Qt only through font().
 */
#include "ui/toolkit/text_style.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/fonts.h"

namespace zorva::ui {

QFont TextStyle::font() const {
  QFont f(family);
  f.setFamilies(QStringList{family} + fallback_families());
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  // Fractional sizes keep their measure: pixel sizes are whole, point sizes are not.
  if (std::abs(size - std::round(size)) > 1e-9) f.setPointSizeF(size * 72.0 / 96.0);
  // merged() stores a weight unchecked, so the range is enforced here: 1000 becomes 900.
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  f.setItalic(italic);
  f.setUnderline(underline);
  f.setStrikeOut(strike_out);
  f.setKerning(true);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

// A number or family entry of the wrong type is ignored; the three flags take the truthiness of
// whatever is present.
TextStyle TextStyle::merged(const Value& o) const {
  if (!o.is_map()) return *this;
  TextStyle s = *this;
  using namespace literals;
  if (const Value* v = o.find("color"_kw)) s.color = color_from(*v, s.color);
  if (const Value* v = o.find("size"_kw); v && v->is_number()) s.size = v->as_number();
  if (const Value* v = o.find("weight"_kw); v && v->is_number()) s.weight = static_cast<int>(v->as_number());
  if (const Value* v = o.find("line-height"_kw); v && v->is_number()) s.line_height = v->as_number();
  if (const Value* v = o.find("italic"_kw)) s.italic = v->truthy();
  if (const Value* v = o.find("underline"_kw)) s.underline = v->truthy();
  if (const Value* v = o.find("strike-out"_kw)) s.strike_out = v->truthy();
  if (const Value* v = o.find("family"_kw); v && v->is_string())
    s.family = QString::fromUtf8(v->as_string().data(), static_cast<qsizetype>(v->as_string().size()));
  return s;
}

// Weight, family, line height and the flags cannot blend here: they switch at t = 0.5. Size moves
// steadily, so 14 to 22 at 0.25 gives 16.
TextStyle TextStyle::lerp(const TextStyle& to, double t) const {
  TextStyle s = t < 0.5 ? *this : to;
  s.color = lerp_color(color, to.color, t);
  s.size = size + (to.size - size) * t;
  return s;
}

// Only the low 32 bits of an int count, alpha included: 0x00ffffff is fully transparent, not
// white.
QColor color_from(const Value& v, QColor fallback) {
  if (v.is_int()) return QColor::fromRgba(static_cast<QRgb>(static_cast<std::uint32_t>(v.as_int())));
  if (v.is_string()) {
    const std::string_view s = v.as_string();
    QColor c(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())));
    if (c.isValid()) return c;
  }
  return fallback;
}

Value color_value(const QColor& c) { return Value(static_cast<std::int64_t>(c.rgba())); }

// Channels are not clamped, so t should stay within 0..1.
QColor lerp_color(const QColor& a, const QColor& b, double t) {
  auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha()));
}

}  // namespace zorva::ui
