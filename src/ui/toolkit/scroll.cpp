#include "ui/toolkit/scroll.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

using namespace literals;

namespace {

class ListenerNode final : public RenderNode {
 public:
  bool hear(const ScrollNotification& n) const {
    const auto* fn = unbox<ScrollListenFn>(element().prop("fn"_kw));
    return fn != nullptr && *fn && (*fn)(n);
  }

 protected:
  void mark_for_change(const Element&) override {}
};
const NodeKind<ListenerNode> kListener("scroll-listener");

}  // namespace

class ScrollNode final : public InputNode {
 public:
  ~ScrollNode() override { detach(); }

  Axis axis() const { return element().prop("axis"_kw) == "horizontal"_kw ? Axis::horizontal : Axis::vertical; }
  double main(QSizeF s) const { return axis() == Axis::horizontal ? s.width() : s.height(); }

  // Moves to `offset` (clamped) with start, update and end notifications. Returns whether it moved.
  bool move_to(double target, bool user) {
    if (!std::isfinite(target)) return false;
    const double to = std::clamp(target, 0.0, max_extent_);
    const double delta = to - offset_;
    if (delta == 0) return false;
    notify(ScrollNotification::Phase::start, 0, user);
    offset_ = to;
    sync_controller();
    mark_needs_paint();
    notify(ScrollNotification::Phase::update, delta, user);
    notify(ScrollNotification::Phase::end, 0, user);
    return true;
  }

  bool takes_drag(Axis a) const override { return a == axis() && max_extent_ > 0; }
  // A press on the bar's strip drags the bar: the content moves the other way, faster.
  void on_press(QPointF local) override { on_bar_ = bar_shown() && main_cross(local) >= cross_extent() - 2 * bar_reach(); }
  void on_release() override { on_bar_ = false; }
  void on_drag_start(Axis, QPointF) override { notify(ScrollNotification::Phase::start, 0, true); }
  void on_drag_update(Axis, double delta, QPointF) override {
    if (!std::isfinite(delta)) return;
    if (on_bar_) delta = -delta * (viewport_ + max_extent_) / viewport_;
    const double to = std::clamp(offset_ - delta, 0.0, max_extent_);
    const double moved = to - offset_;
    if (moved == 0) return;
    offset_ = to;
    sync_controller();
    mark_needs_paint();
    notify(ScrollNotification::Phase::update, moved, true);
  }
  void on_drag_end(Axis) override { notify(ScrollNotification::Phase::end, 0, true); }
  bool on_wheel(QPointF pixels) override {
    const double d = axis() == Axis::horizontal ? pixels.x() : pixels.y();
    return d != 0 && move_to(offset_ + d, true);
  }

 protected:
  void did_mount() override { attach(); }
  void did_update(const Element& old) override {
    if (old.prop("controller"_kw) != element().prop("controller"_kw)) {
      detach();
      attach();
    }
  }
  void will_unmount() override { detach(); }

  QSizeF perform_layout(const Constraints& c) override {
    // Unbounded along the axis; across it, as wide (or tall) as the view when that is bounded.
    const bool horizontal = axis() == Axis::horizontal;
    Constraints inner;
    if (horizontal && c.has_bounded_height()) inner.min_h = inner.max_h = c.max_h;
    if (!horizontal && c.has_bounded_width()) inner.min_w = inner.max_w = c.max_w;
    QSizeF content;
    if (RenderNode* child = first_child()) content = child->run_layout(inner);
    QSizeF size = c.biggest();
    if (!std::isfinite(size.width())) size.setWidth(content.width());
    if (!std::isfinite(size.height())) size.setHeight(content.height());
    if (element().prop("shrink-wrap"_kw).truthy()) {
      if (horizontal) size.setWidth(content.width());
      else size.setHeight(content.height());
    }
    size = c.constrain(size);
    viewport_ = main(size);
    max_extent_ = std::max(0.0, main(content) - viewport_);
    offset_ = std::clamp(offset_, 0.0, max_extent_);
    sync_controller();
    if (RenderNode* child = first_child()) place(*child, {});
    return size;
  }
  QSizeF compute_dry_layout(const Constraints& c) override {
    QSizeF size = c.biggest();
    if (element().prop("shrink-wrap"_kw).truthy()) {
      const bool horizontal = axis() == Axis::horizontal;
      Constraints inner;
      if (horizontal && c.has_bounded_height()) inner.min_h = inner.max_h = c.max_h;
      if (!horizontal && c.has_bounded_width()) inner.min_w = inner.max_w = c.max_w;
      const QSizeF content = first_child() != nullptr ? first_child()->dry_layout(inner) : QSizeF();
      if (!std::isfinite(size.width()) || horizontal) size.setWidth(content.width());
      if (!std::isfinite(size.height()) || !horizontal) size.setHeight(content.height());
      return c.constrain(size);
    }
    if (std::isfinite(size.width()) && std::isfinite(size.height())) return size;
    return c.smallest();
  }
  QTransform child_transform(const RenderNode& child) const override {
    QTransform t = RenderNode::child_transform(child);
    return axis() == Axis::horizontal ? t.translate(-offset_, 0) : t.translate(0, -offset_);
  }
  bool clips_children() const override { return true; }
  bool hit_test_self(QPointF) override { return true; }
  void paint(PaintContext& ctx) override {
    {
      PainterSave save(ctx.painter);
      ctx.painter.setClipRect(QRectF(QPointF(), size()), Qt::IntersectClip);
      paint_children(ctx);
    }
    if (!bar_shown()) return;
    const ScrollbarTheme& bar = theme().scrollbar;
    const double content = viewport_ + max_extent_;
    const double length = std::max(bar.min_length, viewport_ * viewport_ / content);
    const double at = (viewport_ - length) * (offset_ / max_extent_);
    const QRectF r = axis() == Axis::horizontal
                         ? QRectF(at, size().height() - bar.thickness - 2, length, bar.thickness)
                         : QRectF(size().width() - bar.thickness - 2, at, bar.thickness, length);
    PainterSave save(ctx.painter);
    ctx.painter.setRenderHint(QPainter::Antialiasing);
    ctx.painter.setPen(Qt::NoPen);
    ctx.painter.setBrush(bar.thumb);
    ctx.painter.drawRoundedRect(r, bar.thickness / 2, bar.thickness / 2);
  }

 private:
  friend class ScrollController;

  bool bar_shown() const { return element().prop("scrollbar"_kw) != Value(false) && max_extent_ > 0 && viewport_ > 0; }
  double bar_reach() const { return const_cast<ScrollNode*>(this)->theme().scrollbar.thickness + 2; }
  double main_cross(QPointF p) const { return axis() == Axis::horizontal ? p.y() : p.x(); }
  double cross_extent() const { return axis() == Axis::horizontal ? size().height() : size().width(); }

  ScrollController* controller() const {
    const auto* c = unbox<ScrollControllerPtr>(element().prop("controller"_kw));
    return c != nullptr && *c ? c->get() : nullptr;
  }
  void attach() {
    ScrollController* c = controller();
    if (c == nullptr) return;
    if (c->node_ != nullptr && c->node_ != this) c->node_->attached_ = nullptr;
    c->node_ = this;
    attached_ = c;
    offset_ = c->offset_;
  }
  void detach() {
    if (attached_ != nullptr && attached_->node_ == this) attached_->node_ = nullptr;
    attached_ = nullptr;
  }
  void sync_controller() {
    if (attached_ == nullptr) return;
    const bool changed = attached_->offset_ != offset_;
    attached_->offset_ = offset_;
    attached_->max_extent_ = max_extent_;
    attached_->viewport_ = viewport_;
    if (changed) {
      auto listeners = attached_->listeners_;
      for (auto& fn : listeners)
        if (fn) fn();
    }
  }
  void notify(ScrollNotification::Phase phase, double delta, bool user) {
    ScrollNotification n{phase, axis(), offset_, max_extent_, delta, user, 0};
    for (RenderNode* p = parent(); p != nullptr; p = p->parent()) {
      if (dynamic_cast<ScrollNode*>(p) != nullptr) ++n.depth;
      if (&p->element().kind() != &kListener) continue;
      if (static_cast<ListenerNode*>(p)->hear(n)) return;
    }
  }

  ScrollController* attached_ = nullptr;
  bool on_bar_ = false;
  double offset_ = 0;
  double max_extent_ = 0;
  double viewport_ = 0;
};

namespace {
const NodeKind<ScrollNode> kScroll("scroll-view");
}  // namespace

void ScrollController::jump_to(double offset) {
  if (!std::isfinite(offset)) return;
  if (node_ != nullptr) {
    node_->move_to(offset, false);
    return;
  }
  offset_ = std::max(0.0, offset);
}

Element scroll_view(Value props, Element child) { return Element(kScroll, std::move(props), one_child(std::move(child))); }

QRectF visible_window_rect(const RenderNode& node) {
  if (node.is_hidden()) return {};
  QRectF r = node.window_rect();
  for (const RenderNode* p = node.parent(); p != nullptr; p = p->parent())
    if (dynamic_cast<const ScrollNode*>(p) != nullptr) r &= p->window_rect();
  return r.isValid() ? r : QRectF();
}

Element scroll_listener(ScrollListenFn fn, Element child) {
  return Element(kListener, Value::map({{"fn"_kw, box(std::move(fn))}}), one_child(std::move(child)));
}

}  // namespace zorva::ui
