#include "ui/toolkit/custom_paint.h"

#include <QImage>
#include <QPaintDevice>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <utility>

#include "ui/toolkit/image_cache.h"
#include "ui/toolkit/paint_context.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui {

using namespace literals;

namespace {

using PainterPtr = std::shared_ptr<const CustomPainter>;

std::uint64_t paints = 0;
std::uint64_t pictures = 0;

// A device coordinate as whole pixels and a fraction. The fraction is rounded to 1/65536 of a
// pixel, so that one position reached along transforms that differ in their last bits (a layer's
// origin) finds the same image, while drawing stays where a direct draw would put it.
std::pair<int, double> split(double v) {
  const double q = std::round(v * 65536) / 65536;
  const double whole = std::floor(q);
  return {static_cast<int>(whole), q - whole};
}

// Draws `painter`'s picture from an image on whole device pixels: kept in the cache when the
// node's previous picture (`last`) had the same key, else made for this paint alone. False when
// the painter is not a plain translation and uniform scale of the device, or the picture cannot
// be placed; the caller then draws directly.
bool draw_picture(PaintContext& ctx, const CustomPainter& painter, const PictureKey& picture, QSizeF size,
                  std::uint64_t& last) {
  const QTransform at = ctx.painter.deviceTransform();
  const double scale = at.m11();
  if (at.type() > QTransform::TxScale || scale != at.m22() || !(scale > 0) || !(scale <= 16)) return false;
  const double reach = std::isfinite(picture.reach) ? std::clamp(picture.reach, 0.0, 256.0) : 0;
  const QPointF origin = at.map(QPointF(-reach, -reach));
  if (!(std::abs(origin.x()) < 1e6 && std::abs(origin.y()) < 1e6)) return false;
  const auto [x, fx] = split(origin.x());
  const auto [y, fy] = split(origin.y());
  const double w = std::ceil(fx + (size.width() + 2 * reach) * scale);
  const double h = std::ceil(fy + (size.height() + 2 * reach) * scale);
  if (!(w > 0 && h > 0 && w <= 16384 && h <= 16384)) return false;
  const std::uint64_t key = CacheKeyBuilder(picture.key)
                                .add_bits(typeid(painter).hash_code())
                                .add(size.width())
                                .add(size.height())
                                .add(scale)
                                .add(fx)
                                .add(fy)
                                .add(reach)
                                .value();
  const bool again = std::exchange(last, key) == key;
  const QImage* image = ctx.cache.find(key);
  QImage passing;
  if (image == nullptr) {
    QImage made(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32_Premultiplied);
    if (made.isNull()) return false;
    made.fill(Qt::transparent);
    {
      QPainter p(&made);
      p.setRenderHints(ctx.painter.renderHints());
      p.setTransform(QTransform(scale, 0, 0, scale, fx + reach * scale, fy + reach * scale));
      painter.paint(p, size);
    }
    ++pictures;
    if (again) {
      image = &ctx.cache.put(key, std::move(made));
    } else {
      passing = std::move(made);
      image = &passing;
    }
  }
  // World coordinates in device pixels: the image lands on whole pixels, unscaled.
  const double device = ctx.painter.device()->devicePixelRatio();
  ctx.painter.resetTransform();
  ctx.painter.setWorldTransform(QTransform::fromScale(1 / device, 1 / device));
  ctx.painter.drawImage(QPoint(x, y), *image);
  return true;
}

bool differs(const PainterPtr& a, const PainterPtr& b) {
  if (a == b) return false;
  if (!a || !b) return true;
  if (typeid(*a) != typeid(*b)) return true;
  return b->should_repaint(*a);
}

class CustomPaintNode final : public RenderNode {
 protected:
  bool paints_self() const override { return true; }
  PainterPtr painter(const Element& e, const Value& k) const {
    const PainterPtr* p = unbox<PainterPtr>(e.prop(k));
    return p ? *p : nullptr;
  }
  void mark_for_change(const Element& old) override {
    if (old.prop("size"_kw) != element().prop("size"_kw)) mark_needs_layout();
    if (differs(painter(old, "painter"_kw), painter(element(), "painter"_kw)) ||
        differs(painter(old, "foreground"_kw), painter(element(), "foreground"_kw)))
      mark_needs_paint();
  }
  QSizeF perform_layout(const Constraints& c) override {
    if (first_child() != nullptr) return RenderNode::perform_layout(c);
    const Value s = element().prop("size"_kw);
    return c.constrain(s.is_nil() ? QSizeF(0, 0) : QSizeF(props::point(s).x(), props::point(s).y()));
  }
  QSizeF compute_dry_layout(const Constraints& c) override {
    if (first_child() != nullptr) return RenderNode::compute_dry_layout(c);
    const Value s = element().prop("size"_kw);
    return c.constrain(s.is_nil() ? QSizeF(0, 0) : QSizeF(props::point(s).x(), props::point(s).y()));
  }
  void paint(PaintContext& ctx) override {
    if (PainterPtr p = painter(element(), "painter"_kw)) draw(ctx, *p, last_back_);
    paint_children(ctx);
    if (PainterPtr p = painter(element(), "foreground"_kw)) draw(ctx, *p, last_front_);
  }
  void draw(PaintContext& ctx, const CustomPainter& p, std::uint64_t& last) {
    ++paints;
    PainterSave save(ctx.painter);
    const std::optional<PictureKey> picture = p.picture_key();
    if (!picture || !draw_picture(ctx, p, *picture, size(), last)) p.paint(ctx.painter, size());
  }
  bool hit_test_self(QPointF local) override {
    for (const Value& k : {"foreground"_kw, "painter"_kw})
      if (PainterPtr p = painter(element(), k); p && p->hit_test(local, size())) return true;
    return false;
  }

 private:
  // The image keys of the pictures painted last, behind and in front.
  std::uint64_t last_back_ = 0, last_front_ = 0;
};
const NodeKind<CustomPaintNode> kCustomPaint("custom-paint");

}  // namespace

Element custom_paint(PainterPtr painter, Element child, std::optional<QSizeF> size, PainterPtr foreground) {
  return Element(kCustomPaint,
                 Value::map({{"painter"_kw, painter ? box(std::move(painter)) : Value()},
                             {"foreground"_kw, foreground ? box(std::move(foreground)) : Value()},
                             {"size"_kw, size ? props::point(QPointF(size->width(), size->height())) : Value()}}),
                 one_child(std::move(child)));
}

std::uint64_t custom_paint_count() { return paints; }
std::uint64_t custom_picture_count() { return pictures; }

}  // namespace zorva::ui
