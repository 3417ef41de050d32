#include "ui/toolkit/custom_paint.h"

#include <typeinfo>

#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui {

using namespace literals;

namespace {

using PainterPtr = std::shared_ptr<const CustomPainter>;

std::uint64_t paints = 0;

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
    if (PainterPtr p = painter(element(), "painter"_kw)) {
      ++paints;
      PainterSave save(ctx.painter);
      p->paint(ctx.painter, size());
    }
    paint_children(ctx);
    if (PainterPtr p = painter(element(), "foreground"_kw)) {
      ++paints;
      PainterSave save(ctx.painter);
      p->paint(ctx.painter, size());
    }
  }
  bool hit_test_self(QPointF local) override {
    for (const Value& k : {"foreground"_kw, "painter"_kw})
      if (PainterPtr p = painter(element(), k); p && p->hit_test(local, size())) return true;
    return false;
  }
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

}  // namespace zorva::ui
