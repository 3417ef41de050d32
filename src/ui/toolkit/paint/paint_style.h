// How shapes are painted: strokes (width, caps, joins), fills, linear and radial gradients with
// stops, box shadows (colour, offset, blur radius, spread), text shadows and a saturation filter
// for pictures. Plain values and free functions over QPainter. Loop thread only (the saturated
// picture cache is unguarded).
#pragma once

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorva::ui::paint {

enum class Cap { butt, round };
enum class Join { miter, round };

struct Stroke {
  double width = 1;
  Cap cap = Cap::butt;
  Join join = Join::miter;
  QPen pen(const QBrush& brush) const;
};

void fill_path(QPainter& painter, const QPainterPath& path, const QBrush& brush);
// Draws nothing for a width that is not positive and finite.
void stroke_path(QPainter& painter, const QPainterPath& path, const QBrush& brush, const Stroke& stroke);

struct GradientStop {
  double position;  // 0..1
  QColor color;
};

// Stops from colours alone, spread evenly from 0 to 1.
std::vector<GradientStop> even_stops(const std::vector<QColor>& colors);

// Gradients keep the last stop's colour beyond it (and the first's before it). Stops with a
// position that is not finite are dropped; positions are clamped to [0, 1] and kept in order.
QBrush linear_gradient(QPointF from, QPointF to, const std::vector<GradientStop>& stops);
QBrush radial_gradient(QPointF center, double radius, const std::vector<GradientStop>& stops);

struct BoxShadow {
  QColor color = QColor(0, 0, 0, 0x40);
  QPointF offset;
  double blur = 0;  // blur radius: twice the Gaussian's sigma
  double spread = 0;
};

// Paints `shadow` of a box of `rect` with corner `radii` (top-left, top-right, bottom-right,
// bottom-left), outside and under the box: a glow when the offset is zero.
void draw_box_shadow(QPainter& painter, QRectF rect, std::array<double, 4> radii, const BoxShadow& shadow);

struct TextShadow {
  QColor color;
  QPointF offset;
  double blur = 0;  // blur radius: twice the Gaussian's sigma; 0 draws a sharp copy
  friend bool operator==(const TextShadow&, const TextShadow&) = default;
};

// The four sharp copies offset diagonally by `width` that outline a label in `color`.
std::vector<TextShadow> outline_shadows(QColor color, double width);

// The colour matrix that scales saturation by `amount` (0 grey, 1 unchanged), over the
// luminance weights 0.2126, 0.7152, 0.0722: rows r, g, b of [r g b] coefficients.
std::array<std::array<double, 3>, 3> saturation_matrix(double amount);
// `image` with its saturation scaled by `amount`.
QImage saturate(const QImage& image, double amount);
// The same, kept per picture (its cache key), size and amount: a painter asks every frame and the
// matrix runs once. The copies kept weigh at most kSaturatedCacheBytes (besides the newest).
inline constexpr std::size_t kSaturatedCacheBytes = std::size_t{16} << 20;
QImage saturated(const QImage& image, double amount);
// Saturation filters computed since the process began, and the bytes of the copies kept.
std::uint64_t saturate_count();
std::size_t saturated_cache_bytes();

}  // namespace zorva::ui::paint
