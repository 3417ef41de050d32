#include "ui/toolkit/clip.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <typeinfo>
#include <vector>

#include "ui/toolkit/decoration.h"
#include "ui/toolkit/layer.h"
#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"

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

// The anti-aliased coverage of a clip's shape in device pixels, kept while the shape, its place
// and the pixel ratio stay: building it rasterises the whole outline.
class ClipMask {
 public:
  bool fits(const QPainterPath& path, const QTransform& at, QRect rect, double ratio) const {
    return !coverage_.empty() && rect == rect_ && ratio == ratio_ && paint::same_transform(at, at_) &&
           paint::same_path(path, path_);
  }

  void build(const QPainterPath& path, const QTransform& at, QRect rect, double ratio) {
    QImage mask(static_cast<int>(std::ceil(rect.width() * ratio)), static_cast<int>(std::ceil(rect.height() * ratio)),
                QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(ratio);
    mask.fill(Qt::transparent);
    {
      QPainter mp(&mask);
      mp.setRenderHint(QPainter::Antialiasing);
      mp.setWindow(rect);
      mp.setViewport(QRect(QPoint(), rect.size()));
      mp.setWorldTransform(at);
      mp.fillPath(path, Qt::black);
    }
    path_ = path, at_ = at, rect_ = rect, ratio_ = ratio;
    width_ = mask.width(), height_ = mask.height();
    coverage_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
    solid_.assign(static_cast<std::size_t>(height_), {0, 0});
    for (int y = 0; y < height_; ++y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
      std::uint8_t* out = &coverage_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_)];
      Run best{0, 0};
      int start = -1;
      for (int x = 0; x <= width_; ++x) {
        const int a = x < width_ ? qAlpha(line[x]) : 0;
        if (x < width_) out[x] = static_cast<std::uint8_t>(a);
        if (a == 255 && start < 0) start = x;
        if (a != 255 && start >= 0) {
          if (x - start > best.end - best.begin) best = {start, x};
          start = -1;
        }
      }
      solid_[static_cast<std::size_t>(y)] = best;
    }
  }

  // Scales every pixel of `layer` by the coverage under it, `offset` being the layer's corner in
  // the mask (device pixels); what lies beyond the mask is cut away. The longest fully covered run
  // of each mask row is left as it is.
  void cut(QImage& layer, QPoint offset) const {
    const int w = layer.width(), h = layer.height();
    for (int y = 0; y < h; ++y) {
      QRgb* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
      const int my = y + offset.y();
      if (my < 0 || my >= height_) {
        std::fill(line, line + w, QRgb(0));
        continue;
      }
      const Run run = solid_[static_cast<std::size_t>(my)];
      const std::uint8_t* cover = &coverage_[static_cast<std::size_t>(my) * static_cast<std::size_t>(width_)];
      // The row's solid run in layer pixels; the pixels on either side of it are scaled.
      const int solid_from = std::clamp(run.begin - offset.x(), 0, w);
      const int solid_to = std::clamp(run.end - offset.x(), solid_from, w);
      auto scale = [&](int from, int to) {
        for (int x = from; x < to; ++x) {
          const int mx = x + offset.x();
          const int a = mx >= 0 && mx < width_ ? cover[mx] : 0;
          if (a != 255) line[x] = scaled(line[x], a);
        }
      };
      scale(0, solid_from);
      scale(solid_to, w);
    }
  }

 private:
  struct Run {
    int begin, end;
  };
  // A premultiplied pixel times a coverage, rounded as the painter's own destination-in rounds.
  static QRgb scaled(QRgb p, int a) {
    std::uint64_t t =
        ((std::uint64_t{p} | (std::uint64_t{p} << 24)) & 0x00ff00ff00ff00ffULL) * static_cast<std::uint64_t>(a);
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
    t &= 0x00ff00ff00ff00ffULL;
    return static_cast<QRgb>(t) | static_cast<QRgb>(t >> 24);
  }

  QPainterPath path_;
  QTransform at_;
  QRect rect_;
  double ratio_ = 0;
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> coverage_;
  std::vector<Run> solid_;  // per row
};

class ClipNode final : public RenderNode {
 protected:
  QPainterPath shape() const {
    const Value kind = element().prop("clip"_kw);
    if (kind == "path"_kw) {
      const Value clipper = element().prop("clipper"_kw);
      if (const ClipperRef* ref = unbox<ClipperRef>(clipper))
        return ref->clipper ? ref->clipper->clip(size()) : QPainterPath();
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
    QRect bounds = at.mapRect(path.boundingRect()).toAlignedRect().adjusted(-1, -1, 1, 1);
    // What lies beyond the window is never painted: a long clipped column keeps no mask of it.
    if (surface() != nullptr) bounds &= QRectF(QPointF(), surface()->media().size).toAlignedRect();
    const QRect area = bounds & ctx.damage.boundingRect();
    if (area.isEmpty()) return;
    // At a whole pixel ratio one mask of the whole shape serves every damaged part of it; at
    // another, layer pixels line up with the window's only from the layer's own corner.
    const bool whole_ratio = ctx.pixel_ratio == std::floor(ctx.pixel_ratio);
    const QRect mask_rect = whole_ratio ? bounds : area;
    if (!mask_.fits(path, at, mask_rect, ctx.pixel_ratio)) mask_.build(path, at, mask_rect, ctx.pixel_ratio);
    QImage layer = paint_layer(ctx, area, [&](PaintContext& inner) { paint_children(inner); });
    const QPoint offset = (area.topLeft() - mask_rect.topLeft()) * static_cast<int>(whole_ratio ? ctx.pixel_ratio : 1);
    mask_.cut(layer, offset);
    composite_layer(ctx, area, layer);
  }

 private:
  ClipMask mask_;
};
const NodeKind<ClipNode> kClip("clip");

}  // namespace

Element clip_rect(Element child) {
  return Element(kClip, Value::map({{"clip"_kw, "rect"_kw}}), one_child(std::move(child)));
}

Element clip_rrect(std::array<double, 4> r, Element child) {
  return Element(kClip, Value::map({{"clip"_kw, "rrect"_kw}, {"radii"_kw, Value::vector({r[0], r[1], r[2], r[3]})}}),
                 one_child(std::move(child)));
}

Element clip_oval(Element child) {
  return Element(kClip, Value::map({{"clip"_kw, "oval"_kw}}), one_child(std::move(child)));
}

Element clip_path(Clipper clipper, Element child) {
  return Element(kClip, Value::map({{"clip"_kw, "path"_kw}, {"clipper"_kw, box(std::move(clipper))}}),
                 one_child(std::move(child)));
}

Element clip_path(std::shared_ptr<const PathClipper> clipper, Element child) {
  return Element(kClip, Value::map({{"clip"_kw, "path"_kw}, {"clipper"_kw, box(ClipperRef{std::move(clipper)})}}),
                 one_child(std::move(child)));
}

}  // namespace zorva::ui
