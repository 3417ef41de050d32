#include "ui/toolkit/clip.h"

#include <QImage>
#include <cmath>
#include <typeinfo>

#include "ui/toolkit/decoration.h"
#include "ui/toolkit/layer.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui {

using namespace literals;

namespace {

// A PathClipper as a property: equal to another when that one would not re-clip.
struct ClipperRef {
  std::shared_ptr<const PathClipper> clipper;
  friend bool operator==(const ClipperRef& a, const ClipperRef& b) {
    if (a.clipper == b.clipper) return true;
    if (!a.clipper || !b.clipper || typeid(*a.clipper) != typeid(*b.clipper)) return false;
    return !b.clipper->should_reclip(*a.clipper);
  }
};

class ClipNode final : public RenderNode {
 protected:
  QPainterPath shape() const {
    const Value kind = element().prop("clip"_kw);
    if (kind == "path"_kw) {
      const Value clipper = element().prop("clipper"_kw);
      if (const ClipperRef* ref = unbox<ClipperRef>(clipper)) return ref->clipper ? ref->clipper->clip(size()) : QPainterPath();
      const Clipper* fn = unbox<Clipper>(clipper);
      return fn && *fn ? (*fn)(size()) : QPainterPath();
    }
    Decoration d;
    d.circle = kind == "oval"_kw;
    if (kind == "rrect"_kw) d.radii = radii();
    if (d.circle) {
      QPainterPath p;
      p.addEllipse(QRectF(QPointF(), size()));
      return p;
    }
    return d.outline(size());
  }
  std::array<double, 4> radii() const {
    std::array<double, 4> r{0, 0, 0, 0};
    const Value v = element().prop("radii"_kw);
    for (std::size_t i = 0; i < 4 && i < v.count(); ++i) r[i] = v.nth(static_cast<std::int64_t>(i)).as_number();
    return r;
  }
  bool clips_children() const override { return true; }
  // A path may reach beyond the box (a bump over a panel's edge): so does the painting it keeps.
  QRectF paint_extent() const override {
    const QRectF box(QPointF(), size());
    return element().prop("clip"_kw) == "path"_kw ? box | shape().boundingRect() : box;
  }
  bool hit_test_children(std::vector<RenderNode*>& path, QPointF local) override {
    if (!shape().contains(local)) return false;
    return RenderNode::hit_test_children(path, local);
  }
  void paint(PaintContext& ctx) override {
    if (element().prop("clip"_kw) == "rect"_kw) {
      PainterSave save(ctx.painter);
      ctx.painter.setClipRect(QRectF(QPointF(), size()), Qt::IntersectClip);
      paint_children(ctx);
      return;
    }
    const QPainterPath path = shape();
    const QTransform at = ctx.painter.worldTransform();
    const QRect area = at.mapRect(path.boundingRect()).toAlignedRect().adjusted(-1, -1, 1, 1) & ctx.damage.boundingRect();
    if (area.isEmpty()) return;
    QImage layer = paint_layer(ctx, area, [&](PaintContext& inner) {
      paint_children(inner);
      // Keep only what lies inside the anti-aliased shape.
      QImage mask(static_cast<int>(std::ceil(area.width() * ctx.pixel_ratio)),
                  static_cast<int>(std::ceil(area.height() * ctx.pixel_ratio)), QImage::Format_ARGB32_Premultiplied);
      mask.setDevicePixelRatio(ctx.pixel_ratio);
      mask.fill(Qt::transparent);
      {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        mp.setWindow(area);
        mp.setViewport(QRect(QPoint(), area.size()));
        mp.setWorldTransform(at);
        mp.fillPath(path, Qt::black);
      }
      QPainter& lp = inner.painter;
      lp.setClipping(false);
      lp.resetTransform();
      lp.setWindow(QRect(QPoint(), area.size()));
      lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      lp.drawImage(QPoint(), mask);
    });
    composite_layer(ctx, area, layer);
  }
};
const NodeKind<ClipNode> kClip("clip");

}  // namespace

Element clip_rect(Element child) { return Element(kClip, Value::map({{"clip"_kw, "rect"_kw}}), one_child(std::move(child))); }

Element clip_rrect(std::array<double, 4> r, Element child) {
  return Element(kClip, Value::map({{"clip"_kw, "rrect"_kw}, {"radii"_kw, Value::vector({r[0], r[1], r[2], r[3]})}}),
                 one_child(std::move(child)));
}

Element clip_oval(Element child) { return Element(kClip, Value::map({{"clip"_kw, "oval"_kw}}), one_child(std::move(child))); }

Element clip_path(Clipper clipper, Element child) {
  return Element(kClip, Value::map({{"clip"_kw, "path"_kw}, {"clipper"_kw, box(std::move(clipper))}}),
                 one_child(std::move(child)));
}

Element clip_path(std::shared_ptr<const PathClipper> clipper, Element child) {
  return Element(kClip, Value::map({{"clip"_kw, "path"_kw}, {"clipper"_kw, box(ClipperRef{std::move(clipper)})}}),
                 one_child(std::move(child)));
}

}  // namespace zorva::ui
