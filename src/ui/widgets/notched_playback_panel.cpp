#include "ui/widgets/notched_playback_panel.h"

#include <QColor>
#include <algorithm>
#include <cmath>

#include "ui/toolkit/clip.h"
#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/paint/paint_style.h"
#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/stack.h"
#include "ui/widgets/parchment_fill.h"
#include "ui/widgets/slate_fill.h"

namespace zorva::ui::widgets {

using namespace literals;

namespace {

constexpr double kGlassBlurSigma = 4;
constexpr QRgb kGlassGrey = 0xFF444444;

QColor grey(int alpha) {
  QColor c = QColor::fromRgba(kGlassGrey);
  c.setAlpha(std::clamp(alpha, 0, 255));
  return c;
}

// The glass under the panel's content: what lies behind blurred inside the notched outline, then
// the vertical gradient and the flat fill over the whole outline, bump included.
class NotchedGlassNode final : public RenderNode {
 protected:
  QPainterPath outline() const {
    return buildNotchedPath(size(), element().number("radius"_kw, 0), element().number("lift"_kw, 0));
  }
  QRectF paint_extent() const override { return QRectF(QPointF(), size()) | outline().boundingRect(); }
  void paint(PaintContext& ctx) override {
    const QPainterPath path = outline();
    if (!path.isEmpty()) {
      PainterSave save(ctx.painter);
      ctx.painter.setRenderHint(QPainter::Antialiasing);
      paint::backdrop_blur(ctx.painter, path, kGlassBlurSigma);
      const double w = size().width(), h = size().height();
      // The gradient runs over the panel's box; the bump above it keeps the top colour.
      paint::fill_path(ctx.painter, path,
                       paint::linear_gradient(QPointF(w / 2, h), QPointF(w / 2, 0),
                                              {{0, grey(static_cast<int>(element().number("bottom-alpha"_kw, 100)))},
                                               {1, grey(static_cast<int>(element().number("top-alpha"_kw, 48)))}}));
      paint::fill_path(ctx.painter, path, grey(static_cast<int>(element().number("fill-alpha"_kw, 46))));
    }
    paint_children(ctx);
  }
};
const NodeKind<NotchedGlassNode> kNotchedGlass("notched-glass");

}  // namespace

QPainterPath buildNotchedPath(QSizeF size, double bumpRadius, double centerLift) {
  paint::PathBuilder b;
  b.rect(QRectF(QPointF(), size));
  if (bumpRadius > 0) {
    QPainterPath circle;
    circle.addEllipse(QPointF(size.width() / 2, -centerLift), bumpRadius, bumpRadius);
    b.unite(circle);
  }
  return b.path();
}

Element NotchedPlaybackPanel::build() const {
  const double r = radius();
  const double lift = centerLift();
  const Clipper clipper = [r, lift](QSizeF size) { return buildNotchedPath(size, r, lift); };
  if (parchment || slate) {
    // The fill covers the rectangle; above it the bump shows only what the child paints there.
    Element fill = parchment ? Element(ParchmentFill()) : Element(SlateFill());
    return clip_path(clipper, stack({positioned_fill(std::move(fill)), child}, Value::map({{"clip"_kw, false}})));
  }
  return Element(kNotchedGlass,
                 Value::map({{"radius"_kw, r},
                             {"lift"_kw, lift},
                             {"top-alpha"_kw, glassTopAlpha},
                             {"bottom-alpha"_kw, glassBottomAlpha},
                             {"fill-alpha"_kw, glassFillAlpha}}),
                 {clip_path(clipper, child)});
}

}  // namespace zorva::ui::widgets
