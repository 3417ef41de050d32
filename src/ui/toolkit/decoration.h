// Decorated boxes: a fill, per-side borders, corner radii (999 makes a pill: radii are cut to
// half the shorter side), a circle shape and shadows. A decoration is a plain value, read from an
// option map:
//   {:color c :border {:width w :color c} :border-left {...} ... :radius r or [tl tr br bl]
//    :shape :circle :shadows [{:color c :offset [x y] :blur b :spread s}]}
// Painted decorations with corners, borders or shadows are drawn once into an image cached by
// look, size and pixel ratio and copied afterwards. Loop thread only.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <array>
#include <cstdint>
#include <vector>

#include "core/value.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/paint_context.h"

namespace zorva::ui {

struct BorderSide {
  double width = 0;
  QColor color = Qt::transparent;
  friend bool operator==(const BorderSide&, const BorderSide&) = default;
};

struct Shadow {
  QColor color = QColor(0, 0, 0, 0x40);
  QPointF offset;
  double blur = 0;  // blur radius (twice the sigma)
  double spread = 0;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

struct Decoration {
  QColor fill = Qt::transparent;
  std::array<BorderSide, 4> borders{};      // left, top, right, bottom
  std::array<double, 4> radii{0, 0, 0, 0};  // top-left, top-right, bottom-right, bottom-left
  bool circle = false;
  std::vector<Shadow> shadows;

  static Decoration from(const Value& options);
  Value to_value() const;
  bool is_plain() const;  // a square fill without border or shadow
  // How far shadows reach beyond the box on each side (left, top, right, bottom).
  std::array<double, 4> shadow_reach() const;
  // The outline of a box of `size` (corner radii cut to fit).
  QPainterPath outline(QSizeF size) const;
  std::uint64_t hash() const;
  Decoration lerp(const Decoration& to, double t) const;
  friend bool operator==(const Decoration&, const Decoration&) = default;
};

// Paints `d` for a box of `size` at the painter's origin.
void paint_decoration(PaintContext& ctx, const Decoration& d, QSizeF size);

// A box painting `decoration` behind its child (or in front, when `foreground`).
Element decorated_box(Decoration decoration, Element child = {}, bool foreground = false);
// A box with a fill colour.
Element colored_box(QColor color, Element child = {});

// Blurs an image in place (three box passes, close to a Gaussian of `sigma` device pixels).
void blur_image(QImage& image, double sigma);

}  // namespace zorva::ui
