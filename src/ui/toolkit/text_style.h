// The look of a run of text: colour, size, weight, line height, family. A plain value.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "core/value.h"

namespace zorva::ui {

struct TextStyle {
  QColor color = QColor(0xff, 0xff, 0xff);
  double size = 14;        // logical pixels
  int weight = 400;        // 100..900
  double line_height = 0;  // a multiple of the size; 0 keeps the font's own spacing
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  QString family = QStringLiteral("Inter");

  // The Qt font for this style (pixel size, weight).
  QFont font() const;
  // This style with the entries of an option map applied: :color (0xAARRGGBB int or "#rrggbb"),
  // :size, :weight, :line-height, :italic, :underline, :strike-out,
  // :family. Absent entries keep this style's.
  TextStyle merged(const Value& options) const;
  TextStyle lerp(const TextStyle& to, double t) const;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// A colour from a Value: an int 0xAARRGGBB, a "#rrggbb"/"#aarrggbb" string, or `fallback`.
QColor color_from(const Value& v, QColor fallback = QColor());
// The int form, 0xAARRGGBB.
Value color_value(const QColor& c);
QColor lerp_color(const QColor& a, const QColor& b, double t);

}  // namespace zorva::ui
