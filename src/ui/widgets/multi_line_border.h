// The ornamental frame round a panel: an outer line along the box's edge with a square step cut
// into each corner, an inner rounded line set in by the gap, an optional bump rising at the middle
// of the top edge, and the glass, slate and parchment fills behind the content, each faded by its
// weight and clipped to the frame's outline.
//
// PaintedMultiLineBorder is one look; its outlines are pure functions of a size and a geometry.
// MultiLineBorder is the frame on screen: given a complete description, it glides every visible
// change (colour, radii, inset, gap, outer line, fill) from the look on screen to the new one
// over three seconds, and hands each in-between look to PaintedMultiLineBorder. Loop thread only.
//
// Invariants of MultiLineBorder's state:
// (1) A frame shown for the first time shows its described look at once, at rest.
// (2) A new description with no counted change (outlineChanges == 0) leaves the styles alone;
//     its bump, padding, glass alphas and content still show at the next drawing.
// (3) A counted change restarts the full 3000 ms from the look on screen, also mid-animation.
// (4) A tick rebuilds only the painted layer, never the content; the painted layer repaints and
//     re-clips only when one of its compared values differs.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <array>
#include <chrono>
#include <memory>

#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/geometry.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui::widgets {

// The seven numbers that shape the outlines.
struct BorderGeometry {
  double outerRadius = 0;
  double stepRadius = 0;
  double innerRadius = 0;
  double inset = 7;
  double gap = 7;
  double bumpRadius = 0;
  double bumpProtrusion = 0;
  // The y of the frame's top line: the bump's protrusion when there is a bump, else 0.
  double top() const { return bumpRadius > 0 && bumpProtrusion > 0 ? bumpProtrusion : 0; }
  friend bool operator==(const BorderGeometry&, const BorderGeometry&) = default;
};

// The geometry fitted to one size.
struct FrameMetrics {
  double inset = 0;
  double gap = 0;
  double outerRadius = 0;
  double stepRadius = 0;
  double innerRadius = 0;
};

// One corner of the outer outline: the corner, the unit directions into and out of it, and the
// radius of its arc.
struct CornerTurn {
  QPointF point;
  QPointF incoming;
  QPointF outgoing;
  double radius = 0;
};

FrameMetrics frameMetrics(QSizeF size, const BorderGeometry& geometry);
// The outer outline's twelve corners, clockwise from the left end of the top-left step.
std::array<CornerTurn, 12> cornerTurns(QSizeF size, const BorderGeometry& geometry);
QPainterPath outerOutlinePath(QSizeF size, const BorderGeometry& geometry);
QPainterPath innerOutlinePath(QSizeF size, const BorderGeometry& geometry);
// The line width in logical pixels: 1.5 rounded to whole device pixels, 1 to 8 of them.
double borderStrokeWidth(double pixelRatio);

// Paints both lines over the content; takes no pointer hits.
class MultiLineBorderPainter final : public CustomPainter {
 public:
  MultiLineBorderPainter(QColor color, QColor outerLineColor, double strokeWidth, BorderGeometry geometry,
                         bool showOuterLine)
      : color_(color),
        outerLineColor_(outerLineColor),
        strokeWidth_(strokeWidth),
        geometry_(geometry),
        showOuterLine_(showOuterLine) {}
  void paint(QPainter& painter, QSizeF size) const override;
  bool should_repaint(const CustomPainter& old) const override;
  bool hit_test(QPointF, QSizeF) const override { return false; }
  std::optional<PictureKey> picture_key() const override;

 private:
  QColor color_;
  QColor outerLineColor_;
  double strokeWidth_;
  BorderGeometry geometry_;
  bool showOuterLine_;
};

// The fills' clip: the outer outline while the outer line shows, else the inner one. Re-clips
// only when the geometry or the outline differs.
class OutlineClipper final : public PathClipper {
 public:
  OutlineClipper(BorderGeometry geometry, bool outer) : geometry_(geometry), outer_(outer) {}
  QPainterPath clip(QSizeF size) const override;
  bool should_reclip(const PathClipper& old) const override;

 private:
  BorderGeometry geometry_;
  bool outer_;
};

// Paints nothing; takes the pointer hits that fall inside the fills' outline, so that taps there
// do not reach what lies behind the frame.
class OutlineHitPainter final : public CustomPainter {
 public:
  OutlineHitPainter(BorderGeometry geometry, bool outer) : geometry_(geometry), outer_(outer) {}
  void paint(QPainter&, QSizeF) const override {}
  bool should_repaint(const CustomPainter& old) const override;
  bool hit_test(QPointF position, QSizeF size) const override;

 private:
  BorderGeometry geometry_;
  bool outer_;
};

// The glass fill is two painters, both inside the clip outline and faded by the weight: what lies
// behind blurred (sigma 4), then over it a vertical 0xFF444444 gradient and a flat tint of the
// same grey. The first paints the backdrop itself, so it stands outside any layer that would hide
// what lies behind; the second depends on its values alone, so its picture is cached.
class GlassBackdropPainter final : public CustomPainter {
 public:
  GlassBackdropPainter(BorderGeometry geometry, bool outerClip, double weight)
      : geometry_(geometry), outerClip_(outerClip), weight_(weight) {}
  void paint(QPainter& painter, QSizeF size) const override;
  bool should_repaint(const CustomPainter& old) const override;
  bool hit_test(QPointF, QSizeF) const override { return false; }

 private:
  BorderGeometry geometry_;
  bool outerClip_;
  double weight_;
};

class GlassTintPainter final : public CustomPainter {
 public:
  GlassTintPainter(BorderGeometry geometry, bool outerClip, int glassAlpha, int topAlpha, int bottomAlpha,
                   double weight)
      : geometry_(geometry),
        outerClip_(outerClip),
        glassAlpha_(glassAlpha),
        topAlpha_(topAlpha),
        bottomAlpha_(bottomAlpha),
        weight_(weight) {}
  void paint(QPainter& painter, QSizeF size) const override;
  bool should_repaint(const CustomPainter& old) const override;
  bool hit_test(QPointF, QSizeF) const override { return false; }
  std::optional<PictureKey> picture_key() const override;

 private:
  BorderGeometry geometry_;
  bool outerClip_;
  int glassAlpha_, topAlpha_, bottomAlpha_;
  double weight_;
};

// One look of the frame, rebuilt for every drawing.
struct PaintedMultiLineBorder {
  Element child;
  QColor color;           // the inner line
  QColor outerLineColor;  // the outer line, already faded by its opacity
  double outerRadius = 0, stepRadius = 0, innerRadius = 0, inset = 7, gap = 7;
  bool showOuterLine = true;  // also clips the fills to the outer outline instead of the inner one
  double bumpRadius = 0, bumpProtrusion = 0;
  Insets padding;
  int glassAlpha = 46, topAlpha = 48, bottomAlpha = 100;
  double slateWeight = 0, glassWeight = 0, parchmentWeight = 0;

  BorderGeometry geometry() const {
    return {outerRadius, stepRadius, innerRadius, inset, gap, bumpRadius, bumpProtrusion};
  }
  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a look stands wherever an element does
  // Every field by value; the child by identity.
  friend bool operator==(const PaintedMultiLineBorder& a, const PaintedMultiLineBorder& b);
};

inline constexpr std::chrono::milliseconds kFrameGlide{3000};

// The frame on screen: a complete description of its look. Every field is given by its creator;
// at most one of glass, slate and parchment is true, none draws no fill. `key` (a global key, or
// nil) keeps the frame's state, a running glide included, wherever it moves on screen.
struct MultiLineBorder {
  Element child;
  QColor color;
  double outerRadius = 0, stepRadius = 0, innerRadius = 0, inset = 7, gap = 7;
  bool outerLine = true;
  double bumpRadius = 0, bumpProtrusion = 0;
  Insets padding;
  bool glass = false, slate = false, parchment = false;
  int glassAlpha = 46, topAlpha = 48, bottomAlpha = 100;
  Value key;

  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a frame stands wherever an element does
  // Every field by value; the child by identity; the key is not compared.
  friend bool operator==(const MultiLineBorder& a, const MultiLineBorder& b);
};

// The animated part of a look.
struct FrameStyle {
  QColor color;
  double outerRadius = 0, stepRadius = 0, innerRadius = 0, inset = 0, gap = 0;
  double outerLineOpacity = 1;  // 0..1

  static FrameStyle fromWidget(const MultiLineBorder& border);
  friend bool operator==(const FrameStyle&, const FrameStyle&) = default;
};

// The colour channel by channel as fractions of 1 (clamped), each length and the outer line's
// opacity as a * (1 - t) + b * t.
FrameStyle lerp(const FrameStyle& a, const FrameStyle& b, double t);
// Closer than 0.05: too small a difference of a length to count as a change.
bool near(double a, double b);
// How many of colour, the five lengths (beyond near()), outer line and the three fill flags
// differ (0 to 10). Bump, padding, glass alphas, content and key are not compared.
int outlineChanges(const MultiLineBorder& old, const MultiLineBorder& now);
// `c` with its alpha times `amount`, rounded half away from zero, 0..255.
QColor fadeColor(QColor c, double amount);

// The state of one frame on screen. Exposed so that tests can read the look it draws.
class MultiLineBorderState final : public State {
 public:
  void init() override;
  void did_update(const Element& old) override;
  void dispose() override;
  Element build() override;

  // The style drawn last, and the drawn fill weights.
  const FrameStyle& displayed() const { return displayed_; }
  double slateWeight() const { return slateWeight_; }
  double glassWeight() const { return glassWeight_; }
  double parchmentWeight() const { return parchmentWeight_; }
  // The look handed to the painted layer last.
  const PaintedMultiLineBorder& look() const { return look_; }
  bool animating() const;

 private:
  // The controller's value on the ease-in-out cubic curve.
  double progress() const;
  FrameStyle sample() const;
  void play();

  std::unique_ptr<AnimationController> controller_;
  Curve ease_ = curves::ease_in_out_cubic();
  FrameStyle from_, to_, displayed_;
  double slateFrom_ = 0, glassFrom_ = 0, parchmentFrom_ = 0;
  double slateWeight_ = 0, glassWeight_ = 0, parchmentWeight_ = 0;
  PaintedMultiLineBorder look_;
};

}  // namespace zorva::ui::widgets
