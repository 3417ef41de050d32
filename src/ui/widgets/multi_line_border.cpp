/*
 * Draws a frame of one or two lines with optional slate, parchment or glass behind its content,
 * and glides between looks. An update that changes the outline makes the state remember the look
 * on screen as its start; each tick then mixes start and target into a PaintedMultiLineBorder,
 * which paintedLayer turns into painters, a clip and padding. Both outlines take their measures
 * from frameMetrics, so lines, fills, tint and hit area agree for the same size and geometry.
 * Whether the outer line shows also decides which outline bounds the fills and the hits.
 */
#include "ui/widgets/multi_line_border.h"

#include <QLinearGradient>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/image_cache.h"
#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/stack.h"
#include "ui/widgets/parchment_fill.h"
#include "ui/widgets/slate_fill.h"

namespace zorva::ui::widgets {

using namespace literals;
using paint::ArcDirection;
using paint::PathBuilder;

namespace {

// Shared by fadedFill and paintedLayer, so a fill too faint to draw does not bring in the clip or
// the hit layer either.
constexpr double kFillThreshold = 0.01;

// The half-width of the chord where a circle of `radius` centred `depth` below a line meets it;
// 0 when they do not meet, never more than `limit`.
double chordHalf(double radius, double depth, double limit) {
  // The depth is squared, so its sign does not matter and callers may pass line minus centre.
  // Radius 30 and depth -20 give sqrt(900 - 400), about 22.4.
  const double d = radius * radius - depth * depth;
  return d > 0 ? std::min(std::sqrt(d), limit) : 0;
}

// A straight run of the outer outline; a run to the right along the top line gets the bump.
void lineTo(PathBuilder& path, QPointF from, QPointF to, const BorderGeometry& g, QSizeF size) {
  const double a = g.bumpRadius;
  const double b = g.top();
  // Both ends must lie on the top line and the run must go right. The bottom edge runs left, and
  // the horizontal runs of the upper steps lie twice the inset lower, so neither gets a bump.
  if (a > 0 && g.bumpProtrusion > 0 && std::abs(from.y() - b) < 0.5 && std::abs(to.y() - b) < 0.5 &&
      to.x() > from.x() + 1) {
    const double mid = size.width() / 2;
    const double k = chordHalf(a, b - a, mid);
    path.line_to({mid - k, b});
    if (k > 0) path.arc_to({mid + k, b}, a, ArcDirection::clockwise);
  }
  path.line_to(to);
}

// A corner of the inner outline: a clockwise arc of `u`, or a plain line when too small.
void corner(PathBuilder& path, QPointF end, double u) {
  if (u > 0.5)
    path.arc_to(end, u, ArcDirection::clockwise);
  else
    path.line_to(end);
}

Element fadedFill(Element layer, double weight) {
  const double w = std::clamp(weight, 0.0, 1.0);
  // Written so that a NaN weight also gives the empty box. A box is returned instead of nothing,
  // which keeps the number of layers in the caller's stack the same.
  if (!(w > kFillThreshold)) return sized_box(0, 0);
  return opacity(w, gesture_detector(Value::map({{"behavior"_kw, "ignore"_kw}}), std::move(layer)));
}

// The fills, the tint, the clipper and the hit test all go through here, so they switch between
// the two outlines on the same flag.
QPainterPath clipOutline(QSizeF size, const BorderGeometry& g, bool outer) {
  return outer ? outerOutlinePath(size, g) : innerOutlinePath(size, g);
}

void addGeometry(CacheKeyBuilder& key, const BorderGeometry& g) {
  // Two geometries that differ in any of these values give different outlines, so each value has
  // to go into the key.
  for (double v : {g.outerRadius, g.stepRadius, g.innerRadius, g.inset, g.gap, g.bumpRadius, g.bumpProtrusion})
    key.add(v);
}

}  // namespace

FrameMetrics frameMetrics(QSizeF size, const BorderGeometry& g) {
  const double w = size.width();
  // The space above the top line is taken off first; the limits below concern the frame's body
  // without the bump.
  const double h = std::max(size.height() - g.top(), 0.0);
  // A corner step has a side of 2 * c. A sixth of the side as the upper limit means two steps take
  // at most two thirds of it: a body 60 wide with an inset of 16 gets c = 10, two steps of 20 and
  // 20 left between them.
  const double c = std::min({std::max(g.inset, 1.0), w / 6, h / 6});
  const double m = std::min(w, h);
  // Stops the gap 4 short of the middle, so a body of 8 or more keeps at least 8 inside the inner
  // line; a smaller body gets no gap.
  const double f = std::min(std::max(g.gap, 0.0), std::max(m / 2 - 4, 0.0));
  double r = std::max(g.outerRadius, 0.0);
  double s = std::max(g.stepRadius, 0.0);
  if (r + s > 2 * c && r + s > 0) {
    // The two share the side of a corner step.
    const double scale = 2 * c / (r + s);
    // With an inset of 16 and both radii 24, 2 * c is 32 and the scale 32 / 48, so both become 16
    // and together just fill the step's side.
    r *= scale;
    s *= scale;
  }
  // The straight edge between two steps is m - 4 * c long on the shorter side, and the convex
  // corners at its ends share it: for m = 100 and c = 16 each may take 18.
  r = std::min(r, std::max((m - 4 * c) / 2, 0.0));
  const double u = std::clamp(g.innerRadius, 0.0, std::min(std::max(w - 2 * f, 0.0), std::max(h - 2 * f, 0.0)) / 2);
  return {c, f, r, s, u};
}

// Lists the turns clockwise, starting at the upper end of the left side. Each box corner is a
// square step and gives three turns, two convex ones with the outer radius around a concave one
// with the step radius. The order matters: outerOutlinePath joins neighbours by straight runs, so
// each outgoing direction has to point at the next entry.
std::array<CornerTurn, 12> cornerTurns(QSizeF size, const BorderGeometry& g) {
  const FrameMetrics fm = frameMetrics(size, g);
  const double w = size.width(), h = size.height();
  const double a = 2 * fm.inset, e = g.top(), r = fm.outerRadius, s = fm.stepRadius;
  const QPointF up(0, -1), down(0, 1), left(-1, 0), right(1, 0);
  return {{
      {{0, e + a}, up, right, r},
      {{a, e + a}, right, up, s},
      {{a, e}, up, right, r},
      {{w - a, e}, right, down, r},
      {{w - a, e + a}, down, right, s},
      {{w, e + a}, right, down, r},
      {{w, h - a}, down, left, r},
      {{w - a, h - a}, left, down, s},
      {{w - a, h}, down, left, r},
      {{a, h}, left, up, r},
      {{a, h - a}, up, left, s},
      {{0, h - a}, left, up, r},
  }};
}

QPainterPath outerOutlinePath(QSizeF size, const BorderGeometry& g) {
  const std::array<CornerTurn, 12> turns = cornerTurns(size, g);
  PathBuilder path;
  // Starts just after turn 0, so the loop runs from turn 1 round to turn 0 again and ends where it
  // began.
  QPointF p = turns[0].point + turns[0].outgoing * turns[0].radius;
  path.move_to(p);
  for (std::size_t i = 1; i <= turns.size(); ++i) {
    const CornerTurn& t = turns[i % turns.size()];
    // An arc begins one radius before the corner point and ends one radius after it, at q.
    const QPointF k = t.point - t.incoming * t.radius;
    lineTo(path, p, k, g, size);
    if (t.radius > 0.5) {
      const QPointF q = t.point + t.outgoing * t.radius;
      // Convex corners turn clockwise, the steps' concave ones the other way.
      const double turn = t.incoming.x() * t.outgoing.y() - t.incoming.y() * t.outgoing.x();
      path.arc_to(q, t.radius, turn > 0 ? ArcDirection::clockwise : ArcDirection::counter_clockwise);
      p = q;
    } else {
      // Without an arc the path stops at k, at most half a unit from the corner. p only tells
      // lineTo where the next run starts, for its test of the top line.
      p = t.point;
    }
  }
  path.close();
  return path.path();
}

QPainterPath innerOutlinePath(QSizeF size, const BorderGeometry& g) {
  const FrameMetrics fm = frameMetrics(size, g);
  const double w = size.width(), h = size.height(), f = fm.gap, u = fm.innerRadius;
  const double l = f, rt = w - f, t = g.top() + f, b = h - f;
  // frameMetrics already keeps room inside the gap, so this is reached only when the body is less
  // than 2 wide or high. The whole box then stands in for the outline.
  if (!(rt - l >= 2) || !(b - t >= 2)) {
    QPainterPath whole;
    whole.addRect(QRectF(0, 0, w, h));
    return whole;
  }
  PathBuilder path;
  const double a = g.bumpRadius;
  if (a > 0 && g.bumpProtrusion > 0) {
    // Concentric with the outer bump: same centre (w / 2, a), radius less by the gap.
    const double e = std::max(a - f, 0.0);
    // With a bump radius of 30, the top line at 10 and a gap of 8, the radius is 22, the inner
    // line lies at 18 and k is sqrt(484 - 144), about 18.4. The arc peaks at 30 - 22 = 8, one gap
    // below the outer one.
    const double k = chordHalf(e, t - a, w / 2);
    path.move_to({l + u, t}).line_to({w / 2 - k, t});
    if (e > 0.5 && k > 0) path.arc_to({w / 2 + k, t}, e, ArcDirection::clockwise);
    path.line_to({rt - u, t});
    corner(path, {rt, t + u}, u);
    path.line_to({rt, b - u});
    corner(path, {rt - u, b}, u);
    path.line_to({l + u, b});
    corner(path, {l, b - u}, u);
    path.line_to({l, t + u});
    corner(path, {l + u, t}, u);
    path.close();
  } else {
    path.rounded_rect(QRectF(QPointF(l, t), QPointF(rt, b)), u);
  }
  return path.path();
}

double borderStrokeWidth(double pixelRatio) {
  const double d = std::isfinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1;
  // Rounds 1.5 units to whole device pixels, from 1 to 8 of them, and converts back. A ratio of 1
  // gives 2 pixels and a width of 2, a ratio of 2 gives 3 pixels and 1.5, a ratio of 1.25 gives 2
  // pixels and 1.6.
  const double n = std::clamp(std::round(1.5 * d), 1.0, 8.0);
  return n / d;
}

void MultiLineBorderPainter::paint(QPainter& painter, QSizeF size) const {
  QPen pen(color_, strokeWidth_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pen);
  painter.drawPath(innerOutlinePath(size, geometry_));
  if (showOuterLine_) {
    pen.setColor(outerLineColor_);
    // QPainter works with its own copy of the pen, so the changed colour counts only once the pen
    // is set again.
    painter.setPen(pen);
    painter.drawPath(outerOutlinePath(size, geometry_));
  }
}

bool MultiLineBorderPainter::should_repaint(const CustomPainter& old) const {
  const auto& o = static_cast<const MultiLineBorderPainter&>(old);
  return color_ != o.color_ || outerLineColor_ != o.outerLineColor_ || strokeWidth_ != o.strokeWidth_ ||
         showOuterLine_ != o.showOuterLine_ || !(geometry_ == o.geometry_);
}

std::optional<PictureKey> MultiLineBorderPainter::picture_key() const {
  CacheKeyBuilder key;
  // What paint() reads has to be in this key: a value left out would let two different looks share
  // one stored picture.
  key.add(color_).add(outerLineColor_).add(strokeWidth_).add(showOuterLine_ ? 1.0 : 0.0);
  addGeometry(key, geometry_);
  // Half the stroke lies outside the box, and a sharp corner's miter up to a whole stroke.
  return PictureKey{key.value(), strokeWidth_ + 1};
}

void GlassBackdropPainter::paint(QPainter& painter, QSizeF size) const {
  const QPainterPath clip = clipOutline(size, geometry_, outerClip_);
  if (clip.isEmpty()) return;
  // Multiplied into the painter's opacity and not set outright, so a fade applied further up still
  // counts.
  painter.setOpacity(painter.opacity() * std::clamp(weight_, 0.0, 1.0));
  paint::backdrop_blur(painter, clip, 4);
}

bool GlassBackdropPainter::should_repaint(const CustomPainter& old) const {
  const auto& o = static_cast<const GlassBackdropPainter&>(old);
  return !(geometry_ == o.geometry_) || outerClip_ != o.outerClip_ || weight_ != o.weight_;
}

void GlassTintPainter::paint(QPainter& painter, QSizeF size) const {
  const QPainterPath clip = clipOutline(size, geometry_, outerClip_);
  if (clip.isEmpty()) return;
  painter.setOpacity(painter.opacity() * std::clamp(weight_, 0.0, 1.0));
  painter.setRenderHint(QPainter::Antialiasing);
  // The flat tint over the gradient, both of one grey, is itself a vertical gradient of that grey
  // (source-over is linear in the lower alpha), so one fill draws both.
  const double flat = std::clamp(glassAlpha_, 0, 255) / 255.0;
  const auto over = [flat](int alpha) {
    QColor c = QColor::fromRgba(0xFF444444);
    const double a = std::clamp(alpha, 0, 255) / 255.0;
    // With a glass alpha of 46, a top alpha of 48 gives 0.188 + 0.180 - 0.034 = 0.335 and a bottom
    // alpha of 100 gives 0.392 + 0.180 - 0.071 = 0.502.
    c.setAlphaF(static_cast<float>(a + flat - a * flat));
    return c;
  };
  // The gradient runs upwards, so position 0 is the bottom edge and position 1 the top.
  QLinearGradient gradient(QPointF(size.width() / 2, size.height()), QPointF(size.width() / 2, 0));
  gradient.setColorAt(0, over(bottomAlpha_));
  gradient.setColorAt(1, over(topAlpha_));
  painter.fillPath(clip, gradient);
}

bool GlassTintPainter::should_repaint(const CustomPainter& old) const {
  const auto& o = static_cast<const GlassTintPainter&>(old);
  return !(geometry_ == o.geometry_) || outerClip_ != o.outerClip_ || glassAlpha_ != o.glassAlpha_ ||
         topAlpha_ != o.topAlpha_ || bottomAlpha_ != o.bottomAlpha_ || weight_ != o.weight_;
}

std::optional<PictureKey> GlassTintPainter::picture_key() const {
  CacheKeyBuilder key;
  // The weight belongs in the key because paint() works it into the opacity of what it draws.
  key.add(outerClip_ ? 1.0 : 0.0).add(glassAlpha_).add(topAlpha_).add(bottomAlpha_).add(weight_);
  addGeometry(key, geometry_);
  return PictureKey{key.value(), 1};
}

bool OutlineHitPainter::hit_test(QPointF position, QSizeF size) const {
  // Tests the outline and not the box, so with the outer outline a point in the cut-out square of
  // a corner step is not a hit.
  return clipOutline(size, geometry_, outer_).contains(position);
}

bool OutlineHitPainter::should_repaint(const CustomPainter& old) const {
  const auto& o = static_cast<const OutlineHitPainter&>(old);
  return outer_ != o.outer_ || !(geometry_ == o.geometry_);
}

QPainterPath OutlineClipper::clip(QSizeF size) const { return clipOutline(size, geometry_, outer_); }

bool OutlineClipper::should_reclip(const PathClipper& old) const {
  const auto& o = static_cast<const OutlineClipper&>(old);
  return outer_ != o.outer_ || !(geometry_ == o.geometry_);
}

bool operator==(const PaintedMultiLineBorder& a, const PaintedMultiLineBorder& b) {
  // The child is compared with same() and the rest by value; a field added to the struct needs a
  // term here, or a change of it alone would count as equal.
  return a.child.same(b.child) && a.color == b.color && a.outerLineColor == b.outerLineColor &&
         a.outerRadius == b.outerRadius && a.stepRadius == b.stepRadius && a.innerRadius == b.innerRadius &&
         a.inset == b.inset && a.gap == b.gap && a.showOuterLine == b.showOuterLine && a.bumpRadius == b.bumpRadius &&
         a.bumpProtrusion == b.bumpProtrusion && a.padding == b.padding && a.glassAlpha == b.glassAlpha &&
         a.topAlpha == b.topAlpha && a.bottomAlpha == b.bottomAlpha && a.slateWeight == b.slateWeight &&
         a.glassWeight == b.glassWeight && a.parchmentWeight == b.parchmentWeight;
}

namespace {

// The painted layer: its properties are the look without the content (which travels as its
// child), so a rebuild with an equal look builds, lays out and paints nothing again.
Element paintedLayer(RenderNode& context, const Element& self) {
  const PaintedMultiLineBorder* values = unbox<PaintedMultiLineBorder>(self.prop("look"_kw));
  // Without a look there is nothing to measure or draw, so the layer is empty, content included.
  if (values == nullptr) return Element();
  PaintedMultiLineBorder look = *values;
  look.child = self.children().empty() ? Element() : self.children().front();
  const BorderGeometry g = look.geometry();
  const bool anyFill =
      look.slateWeight > kFillThreshold || look.glassWeight > kFillThreshold || look.parchmentWeight > kFillThreshold;
  std::vector<Element> layers;
  if (anyFill) {
    // Takes hits inside the outline without reacting, so taps there stay with the frame.
    layers.push_back(positioned_fill(custom_paint(std::make_shared<OutlineHitPainter>(g, look.showOuterLine))));
    // Slate and parchment are clipped by a layer; the glass clips itself (see GlassBackdropPainter),
    // so a frame of glass alone pays for no layer.
    if (look.slateWeight > kFillThreshold || look.parchmentWeight > kFillThreshold)
      layers.push_back(positioned_fill(
          clip_path(std::make_shared<const OutlineClipper>(g, look.showOuterLine),
                    stack({fadedFill(SlateFill(), look.slateWeight), fadedFill(ParchmentFill(), look.parchmentWeight)},
                          Value::map({{"fit"_kw, "expand"_kw}})))));
  }
  // Added after the fills, so the content lies over them. It is there whether or not a fill shows.
  layers.push_back(ui::padding(look.padding, look.child));
  std::shared_ptr<const CustomPainter> backdrop, tint;
  // Both painters are made or neither is, and both get the same weight, so blur and tint fade
  // together.
  if (std::clamp(look.glassWeight, 0.0, 1.0) > kFillThreshold) {
    backdrop = std::make_shared<GlassBackdropPainter>(g, look.showOuterLine, look.glassWeight);
    tint = std::make_shared<GlassTintPainter>(g, look.showOuterLine, look.glassAlpha, look.topAlpha, look.bottomAlpha,
                                              look.glassWeight);
  }
  // The stroke width is worked out here because the pixel ratio comes from the context; the look
  // itself does not depend on the screen.
  auto lines = std::make_shared<MultiLineBorderPainter>(
      look.color, look.outerLineColor, borderStrokeWidth(context.media().pixel_ratio), g, look.showOuterLine);
  return custom_paint(std::move(backdrop), custom_paint(std::move(tint), stack(std::move(layers))), std::nullopt,
                      std::move(lines));
}
const ComposedKind kPaintedMultiLineBorder("painted-multi-line-border", paintedLayer);

}  // namespace

Element PaintedMultiLineBorder::build() const {
  // The copy gives up its child before it is boxed, so two looks with different content can
  // compare equal. paintedLayer puts the child back from the element.
  PaintedMultiLineBorder values = *this;
  values.child = Element();
  return Element(kPaintedMultiLineBorder, Value::map({{"look"_kw, box(std::move(values))}}), one_child(child));
}

// --- the frame on screen --------------------------------------------------------------------

bool operator==(const MultiLineBorder& a, const MultiLineBorder& b) {
  // The key takes no part in the comparison.
  return a.child.same(b.child) && a.color == b.color && a.outerRadius == b.outerRadius &&
         a.stepRadius == b.stepRadius && a.innerRadius == b.innerRadius && a.inset == b.inset && a.gap == b.gap &&
         a.outerLine == b.outerLine && a.bumpRadius == b.bumpRadius && a.bumpProtrusion == b.bumpProtrusion &&
         a.padding == b.padding && a.glass == b.glass && a.slate == b.slate && a.parchment == b.parchment &&
         a.glassAlpha == b.glassAlpha && a.topAlpha == b.topAlpha && a.bottomAlpha == b.bottomAlpha;
}

FrameStyle FrameStyle::fromWidget(const MultiLineBorder& b) {
  // The outer line's switch becomes an opacity of 0 or 1, which lets it fade like the other values
  // that glide.
  return {b.color, b.outerRadius, b.stepRadius, b.innerRadius, b.inset, b.gap, b.outerLine ? 1.0 : 0.0};
}

namespace {

// This form gives exactly a at 0 and exactly b at 1 for finite values, so a finished glide stands
// on its target without rounding error.
double mix(double a, double b, double t) { return a * (1 - t) + b * t; }

}  // namespace

FrameStyle lerp(const FrameStyle& a, const FrameStyle& b, double t) {
  // Colour channels are clamped because setRgbF takes values from 0 to 1; the lengths below follow
  // t as it is.
  const auto channel = [t](double x, double y) { return std::clamp(mix(x, y, t), 0.0, 1.0); };
  QColor c;
  c.setRgbF(static_cast<float>(channel(a.color.redF(), b.color.redF())),
            static_cast<float>(channel(a.color.greenF(), b.color.greenF())),
            static_cast<float>(channel(a.color.blueF(), b.color.blueF())),
            static_cast<float>(channel(a.color.alphaF(), b.color.alphaF())));
  return {c,
          mix(a.outerRadius, b.outerRadius, t),
          mix(a.stepRadius, b.stepRadius, t),
          mix(a.innerRadius, b.innerRadius, t),
          mix(a.inset, b.inset, t),
          mix(a.gap, b.gap, t),
          mix(a.outerLineOpacity, b.outerLineOpacity, t)};
}

// 16 and 16.04 count as the same length, 16 and 16.1 do not.
bool near(double a, double b) { return std::abs(a - b) < 0.05; }

// Counts what is worth a glide; did_update only asks whether the result is 0. The bump, the
// padding and the glass alphas are not counted, since build() takes them straight from the
// description.
int outlineChanges(const MultiLineBorder& o, const MultiLineBorder& n) {
  int changes = 0;
  changes += o.color.rgba() != n.color.rgba();
  for (const auto& [x, y] :
       {std::pair{o.outerRadius, n.outerRadius}, std::pair{o.stepRadius, n.stepRadius},
        std::pair{o.innerRadius, n.innerRadius}, std::pair{o.inset, n.inset}, std::pair{o.gap, n.gap}})
    changes += !near(x, y);
  changes += o.outerLine != n.outerLine;
  changes += o.glass != n.glass;
  changes += o.slate != n.slate;
  changes += o.parchment != n.parchment;
  return changes;
}

QColor fadeColor(QColor c, double amount) {
  QColor out = c;
  // An opaque colour at half strength gives 127.5, which rounds to 128. A result that is not
  // finite makes the colour fully transparent instead of reaching the integer cast.
  const double a = c.alphaF() * amount * 255;
  out.setAlpha(std::isfinite(a) ? static_cast<int>(std::clamp(std::round(a), 0.0, 255.0)) : 0);
  return out;
}

namespace {

const MultiLineBorder& description_of(const Element& e) {
  static const MultiLineBorder none;
  const MultiLineBorder* d = unbox<MultiLineBorder>(e.prop("description"_kw));
  return d ? *d : none;
}

double flag(bool on) { return on ? 1.0 : 0.0; }

}  // namespace

void MultiLineBorderState::init() {
  const MultiLineBorder& d = description_of(element());
  // Start, target and displayed look are all the first description, and the controller below
  // begins at 1, so the frame appears without a glide.
  from_ = to_ = displayed_ = FrameStyle::fromWidget(d);
  slateFrom_ = slateWeight_ = flag(d.slate);
  glassFrom_ = glassWeight_ = flag(d.glass);
  parchmentFrom_ = parchmentWeight_ = flag(d.parchment);
  controller_ = std::make_unique<AnimationController>(context(), kFrameGlide, 1.0);
  controller_->add_listener([this] { rebuild(); });
}

void MultiLineBorderState::did_update(const Element& old) {
  const MultiLineBorder& now = description_of(element());
  if (outlineChanges(description_of(old), now) == 0) return;
  // The new run starts from the look last built, not from the old target. An inset gliding from 16
  // to 24 and interrupted at 20 moves on from 20, with no jump. These copies have to be taken
  // before play() puts the progress back to 0.
  from_ = displayed_;
  to_ = FrameStyle::fromWidget(now);
  // The fills restart along with the outline. One that had settled has the same start and target
  // and stays as it is.
  slateFrom_ = slateWeight_;
  glassFrom_ = glassWeight_;
  parchmentFrom_ = parchmentWeight_;
  play();
}

void MultiLineBorderState::dispose() { controller_.reset(); }

bool MultiLineBorderState::animating() const { return controller_ && controller_->is_animating(); }

double MultiLineBorderState::progress() const {
  const double v = controller_ ? controller_->value() : 1.0;
  // The curve's solver only comes close to its ends; at rest the look must be exactly the target.
  return v >= 1 ? 1.0 : v <= 0 ? 0.0 : ease_(v);
}

FrameStyle MultiLineBorderState::sample() const { return lerp(from_, to_, progress()); }

void MultiLineBorderState::play() { controller_->forward(0.0); }

Element MultiLineBorderState::build() {
  const MultiLineBorder& d = description_of(element());
  const FrameStyle style = sample();
  // Kept for did_update, which needs the look on screen as the start of the next glide.
  displayed_ = style;
  const double p = progress();
  // A slate caught at 0.6 and switched off starts from 0.6, so it stands at 0.3 when the eased
  // progress is 0.5.
  slateWeight_ = mix(slateFrom_, flag(d.slate), p);
  glassWeight_ = mix(glassFrom_, flag(d.glass), p);
  parchmentWeight_ = mix(parchmentFrom_, flag(d.parchment), p);
  PaintedMultiLineBorder look;
  look.child = element().children().empty() ? Element() : element().children().front();
  look.color = style.color;
  look.outerLineColor = fadeColor(style.color, style.outerLineOpacity);
  look.outerRadius = style.outerRadius;
  look.stepRadius = style.stepRadius;
  look.innerRadius = style.innerRadius;
  look.inset = style.inset;
  look.gap = style.gap;
  // This flag also picks the outline for fills and hits, so as the outer line fades out they move
  // to the inner outline once its opacity is down to 0.02.
  look.showOuterLine = style.outerLineOpacity > 0.02;
  // From here to the bottom alpha the values come from the description and not from the mixed
  // style, so a change shows at once.
  look.bumpRadius = d.bumpRadius;
  look.bumpProtrusion = d.bumpProtrusion;
  look.padding = d.padding;
  look.glassAlpha = d.glassAlpha;
  look.topAlpha = d.topAlpha;
  look.bottomAlpha = d.bottomAlpha;
  look.slateWeight = slateWeight_;
  look.glassWeight = glassWeight_;
  look.parchmentWeight = parchmentWeight_;
  look_ = look;
  return look.build();
}

namespace {
const StateKind<MultiLineBorderState> kMultiLineBorder("multi-line-border");
}  // namespace

Element MultiLineBorder::build() const {
  MultiLineBorder description = *this;
  // Child and key leave the boxed copy and go to the element itself, so the description holds
  // nothing but the look.
  description.child = Element();
  description.key = Value();
  return Element(kMultiLineBorder, Value::map({{"description"_kw, box(std::move(description))}}), one_child(child),
                 key);
}

}  // namespace zorva::ui::widgets
