/*
 * Keeps a scroll offset between 0 and the content's overflow, shifts the child by it when
 * painting, and lays out long columns with just the items near the view. Layout sets the viewport
 * and the largest offset; drags, the wheel and programs then change the offset, copy it to the
 * attached controller, ask for a paint and notify listeners up the parent chain. A lazy column
 * that is the view's direct child reads the offset during its own layout, so a move also marks it
 * for layout. That depends on the view storing its extent before it lays out the child.
 */
#include "ui/toolkit/scroll.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

using namespace literals;

namespace {

class ListenerNode final : public RenderNode {
 public:
  bool hear(const ScrollNotification& n) const {
    // The function is looked up at each notification, so a rebuilt element's new function is used
    // without any copying. A missing or empty one returns false, which lets the notification go on
    // upward.
    const auto* fn = unbox<ScrollListenFn>(element().prop("fn"_kw));
    return fn != nullptr && *fn && (*fn)(n);
  }

 protected:
  // A changed listener function alters neither size nor pixels, so there is nothing to mark.
  void mark_for_change(const Element&) override {}
};
const NodeKind<ListenerNode> kListener("scroll-listener");

}  // namespace

class LazyColumnNode;

class ScrollNode final : public InputNode {
 public:
  // detach leaves attached_ null, so running it here after will_unmount does nothing more. It must
  // have run by now, since a controller can outlive the view and holds a raw pointer to it.
  ~ScrollNode() override { detach(); }

  Axis axis() const { return element().prop("axis"_kw) == "horizontal"_kw ? Axis::horizontal : Axis::vertical; }
  double main(QSizeF s) const { return axis() == Axis::horizontal ? s.width() : s.height(); }

  double scroll_offset() const { return offset_; }
  // Moves to `offset` (clamped) with start, update and end notifications. Returns whether it moved.
  bool move_to(double target, bool user) {
    // NaN would pass through the clamp and then stay in offset_. Infinities are refused too, not
    // taken as the far end.
    if (!std::isfinite(target)) return false;
    const double to = std::clamp(target, 0.0, max_extent_);
    const double delta = to - offset_;
    if (delta == 0) return false;
    // The start notification goes out before offset_ changes, so it carries the old offset; update
    // and end carry the new one. A target that clamps to the current offset sends none of them.
    notify(ScrollNotification::Phase::start, 0, user);
    offset_ = to;
    sync_controller();
    mark_needs_paint();
    offset_moved();
    notify(ScrollNotification::Phase::update, delta, user);
    notify(ScrollNotification::Phase::end, 0, user);
    return true;
  }

  bool takes_drag(Axis a) const override { return a == axis() && max_extent_ > 0; }
  // A press on the bar's strip drags the bar: the content moves the other way, faster.
  void on_press(QPointF local) override {
    // The strip is twice the bar's reach, to be easier to hit. With a thickness of 6 and a view
    // 300 wide, the reach is 8 and presses from x = 284 on take the bar.
    on_bar_ = bar_shown() && main_cross(local) >= cross_extent() - 2 * bar_reach();
  }
  void on_release() override { on_bar_ = false; }
  // A drag sends one start and one end around its updates, while move_to sends all three for each
  // move.
  void on_drag_start(Axis, QPointF) override { notify(ScrollNotification::Phase::start, 0, true); }
  void on_drag_update(Axis, double delta, QPointF) override {
    if (!std::isfinite(delta)) return;
    // A thumb travels the viewport while the content travels its whole length. With a viewport of
    // 200 and a largest offset of 800, dragging the thumb 10 down gives -10 * 1000 / 200 = -50,
    // which moves the offset forward by 50. The viewport is above 0 here because on_bar_ is set
    // only while the bar is shown.
    if (on_bar_) delta = -delta * (viewport_ + max_extent_) / viewport_;
    const double to = std::clamp(offset_ - delta, 0.0, max_extent_);
    const double moved = to - offset_;
    if (moved == 0) return;
    offset_ = to;
    sync_controller();
    mark_needs_paint();
    offset_moved();
    notify(ScrollNotification::Phase::update, moved, true);
  }
  void on_drag_end(Axis) override { notify(ScrollNotification::Phase::end, 0, true); }
  bool on_wheel(QPointF pixels) override {
    const double d = axis() == Axis::horizontal ? pixels.x() : pixels.y();
    // False when the view is already at the end the wheel pushes towards, since move_to then has
    // nothing to move.
    return d != 0 && move_to(offset_ + d, true);
  }

 protected:
  void did_mount() override { attach(); }
  void did_update(const Element& old) override {
    if (old.prop("controller"_kw) != element().prop("controller"_kw)) {
      // Detaching first releases the old controller, so that attach can take the offset from the
      // new one.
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
    // What a lazy child may show: the view's extent when it is known before the content is.
    const double known = horizontal ? c.max_w : c.max_h;
    // Must be set before the child's layout, because a lazy column calls reach() from there. -1
    // means the extent is not known in advance, and the column then builds all its items.
    layout_viewport_ = element().prop("shrink-wrap"_kw).truthy() || !std::isfinite(known) ? -1 : known;
    if (RenderNode* child = first_child()) content = child->run_layout(inner);
    QSizeF size = c.biggest();
    if (!std::isfinite(size.width())) size.setWidth(content.width());
    if (!std::isfinite(size.height())) size.setHeight(content.height());
    if (element().prop("shrink-wrap"_kw).truthy()) {
      if (horizontal)
        size.setWidth(content.width());
      else
        size.setHeight(content.height());
    }
    size = c.constrain(size);
    viewport_ = main(size);
    // Content 1000 long in a view of 300 gives 700. If it later shrinks to 500, this becomes 200
    // and an offset of 600 is pulled back to 200; the controller's listeners then run during
    // layout.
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
    // Without shrink-wrap the child is not asked: bounded constraints alone decide the size. No
    // scroll state is written in a dry layout.
    if (std::isfinite(size.width()) && std::isfinite(size.height())) return size;
    return c.smallest();
  }
  QTransform child_transform(const RenderNode& child) const override {
    QTransform t = RenderNode::child_transform(child);
    // The offset lives in the transform and not in the child's place, so scrolling an ordinary
    // child needs no layout.
    return axis() == Axis::horizontal ? t.translate(-offset_, 0) : t.translate(0, -offset_);
  }
  bool clips_children() const override { return true; }
  bool hit_test_self(QPointF) override { return true; }
  std::optional<ContentShift> content_shift() const override {
    // painted_offset_ is NaN until the first paint, when there are no pixels to move. After a move
    // it keeps the old offset until the next paint, and the difference is the shift.
    if (!std::isfinite(painted_offset_) || painted_offset_ == offset_) return std::nullopt;
    const QTransform to_window = window_transform();
    if (to_window.type() > QTransform::TxTranslate) return std::nullopt;
    const QRectF box(QPointF(), size());
    // The old pixels can be moved only if the view still covers the same window box as when it was
    // painted.
    if (to_window.mapRect(box) != painted_box_) return std::nullopt;
    // Scrolling from 100 to 130 gives -30: the pixels move up, or left, by 30. The bar's strip is
    // reported apart because the bar does not travel with the content.
    const double moved = painted_offset_ - offset_;
    const double reach = bar_reach();
    const QRectF bar = axis() == Axis::horizontal ? QRectF(0, size().height() - reach, size().width(), reach)
                                                  : QRectF(size().width() - reach, 0, reach, size().height());
    return ContentShift{axis() == Axis::horizontal ? QPointF(moved, 0) : QPointF(0, moved), painted_box_,
                        to_window.mapRect(bar)};
  }
  void paint(PaintContext& ctx) override {
    const QTransform& to_window = ctx.painter.worldTransform();
    painted_offset_ = offset_;
    // Under rotation or scaling the box is left empty, so it does not match the view's box in
    // content_shift.
    painted_box_ =
        to_window.type() <= QTransform::TxTranslate ? to_window.mapRect(QRectF(QPointF(), size())) : QRectF();
    {
      PainterSave save(ctx.painter);
      ctx.painter.setClipRect(QRectF(QPointF(), size()), Qt::IntersectClip);
      paint_children(ctx);
    }
    if (!bar_shown()) return;
    const ScrollbarTheme& bar = theme().scrollbar;
    const double content = viewport_ + max_extent_;
    // With a viewport of 200 and content of 1000 the thumb is 40 long, unless the theme's minimum
    // is larger. At offset 400 of 800 it starts at (200 - 40) * 0.5 = 80. bar_shown has ruled out
    // a zero largest offset, by which the next line divides.
    const double length = std::max(bar.min_length, viewport_ * viewport_ / content);
    const double at = (viewport_ - length) * (offset_ / max_extent_);
    const QRectF r = axis() == Axis::horizontal ? QRectF(at, size().height() - bar.thickness - 2, length, bar.thickness)
                                                : QRectF(size().width() - bar.thickness - 2, at, bar.thickness, length);
    PainterSave save(ctx.painter);
    ctx.painter.setRenderHint(QPainter::Antialiasing);
    ctx.painter.setPen(Qt::NoPen);
    ctx.painter.setBrush(bar.thumb);
    ctx.painter.drawRoundedRect(r, bar.thickness / 2, bar.thickness / 2);
  }

 private:
  friend class ScrollController;
  friend class LazyColumnNode;

  // A lazy child builds what comes into reach at its next layout.
  void offset_moved();
  // The content range [from, to) in reach of the view at this layout; empty optional when all is.
  std::optional<std::pair<double, double>> reach(double cache) const {
    if (axis() != Axis::vertical || layout_viewport_ < 0) return std::nullopt;
    // Offset 1000, a view of 600 and a cache of 250 give 750 to 1850.
    return std::make_pair(offset_ - cache, offset_ + layout_viewport_ + cache);
  }

  // Only an explicit false hides the bar; an absent property shows it.
  bool bar_shown() const { return element().prop("scrollbar"_kw) != Value(false) && max_extent_ > 0 && viewport_ > 0; }
  // The 2 is the gap that paint leaves between the bar and the view's edge, so the two must change
  // together.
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
    // A controller serves one view at a time. The earlier view loses its link, so it no longer
    // writes its offset here.
    if (c->node_ != nullptr && c->node_ != this) c->node_->attached_ = nullptr;
    c->node_ = this;
    attached_ = c;
    // The view takes over the controller's offset, which may have been set while no view was
    // attached; the next layout clamps it.
    offset_ = c->offset_;
  }
  void detach() {
    // The controller may already belong to another view, whose link must stay.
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
      // The list is copied because a listener may add another while it runs, which could
      // invalidate the loop. All three values are stored before the first call, so listeners read
      // a matching set.
      auto listeners = attached_->listeners_;
      for (auto& fn : listeners)
        if (fn) fn();
    }
  }
  void notify(ScrollNotification::Phase phase, double delta, bool user) {
    ScrollNotification n{phase, axis(), offset_, max_extent_, delta, user, 0};
    for (RenderNode* p = parent(); p != nullptr; p = p->parent()) {
      if (dynamic_cast<ScrollNode*>(p) != nullptr) ++n.depth;
      // This check on the kind is what makes the static_cast below valid.
      if (&p->element().kind() != &kListener) continue;
      if (static_cast<ListenerNode*>(p)->hear(n)) return;
    }
  }

  ScrollController* attached_ = nullptr;
  bool on_bar_ = false;
  double offset_ = 0;
  double max_extent_ = 0;
  double viewport_ = 0;
  double layout_viewport_ = -1;
  // The offset and window box of the last paint, whose pixels a scroll can move.
  double painted_offset_ = std::numeric_limits<double>::quiet_NaN();
  QRectF painted_box_;
};

class LazyColumnNode final : public RenderNode {
 protected:
  // The items are made in layout, where the view's reach is known.
  void perform_build() override { mark_needs_layout(); }
  // It draws nothing of its own: items repaint as they change or move, and the whole only when
  // its length changes (the scroll bar with it).
  void mark_for_change(const Element&) override { mark_needs_layout(); }

  QSizeF perform_layout(const Constraints& c) override {
    const auto* build = unbox<LazyItemBuildFn>(element().prop("build"_kw));
    const Value count_value = element().prop("count"_kw);
    const std::size_t count = build != nullptr && *build && count_value.is_int() && count_value.as_int() > 0
                                  ? static_cast<std::size_t>(count_value.as_int())
                                  : 0;
    // Measured extents are kept by index. A longer list gets unknown entries at its end; a shorter
    // one drops its tail.
    extents_.resize(count, kUnknown);
    const double estimate = estimated_extent();
    std::optional<std::pair<double, double>> reach;
    // Only a scroll view that is the direct parent limits the items; with anything in between, all
    // are built.
    if (auto* scroll = dynamic_cast<ScrollNode*>(parent())) reach = scroll->reach(cache_extent());

    // The items in reach, by the extents known so far.
    std::vector<std::size_t> shown;
    double y = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const double extent = extents_[i] == kUnknown ? estimate : extents_[i];
      // With every item estimated at 60 and a reach of 750 to 1850, items 12 to 30 are shown. Item
      // 11 ends at 720 and item 31 starts at 1860.
      if (!reach || (y + extent >= reach->first && y <= reach->second)) shown.push_back(i);
      y += extent;
    }
    std::vector<Element> items;
    items.reserve(shown.size());
    {
      // The builder runs in layout, so the element's settings are put in scope around these calls.
      async::SettingsScope scope(element().settings());
      for (std::size_t i : shown) {
        Element item = (*build)(*this, i);
        // The index serves as key because an item's position among the children shifts as the view
        // scrolls; without it, nodes could not be matched to their items.
        items.push_back(item.key().is_nil() ? item.with_key(Value(static_cast<std::int64_t>(i))) : std::move(item));
      }
    }
    update_children(items);

    const double width = c.has_bounded_width() ? c.max_w : 0;
    const Constraints item_constraints =
        c.has_bounded_width() ? Constraints{width, width, 0, kInfinity} : Constraints{0, kInfinity, 0, kInfinity};
    double widest = width;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      // children_ is in the order of shown, so child k is item shown[k].
      const QSizeF s = children_[k]->run_layout(item_constraints);
      extents_[shown[k]] = s.height();
      widest = std::max(widest, s.width());
    }
    // Places the built items among the others, now that they are measured.
    const double settled = estimated_extent();
    y = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (k < shown.size() && shown[k] == i) place(*children_[k++], QPointF(0, y));
      y += extents_[i] == kUnknown ? settled : extents_[i];
    }
    const QSizeF size = c.constrain(QSizeF(widest, y));
    // this->size() is still the size from the previous layout here.
    if (size != this->size()) mark_needs_paint();
    return size;
  }
  QSizeF compute_dry_layout(const Constraints& c) override {
    const Value count = element().prop("count"_kw);
    const double n = count.is_int() && count.as_int() > 0 ? static_cast<double>(count.as_int()) : 0;
    // No item is built for this: 100 items averaging 40 count as 4000.
    return c.constrain(QSizeF(c.has_bounded_width() ? c.max_w : 0, n * estimated_extent()));
  }

 private:
  // Below any real height, so it cannot be mistaken for a measured one.
  static constexpr double kUnknown = -1;
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();

  double cache_extent() const {
    const Value v = element().prop("cache-extent"_kw);
    return v.is_number() && std::isfinite(v.as_number()) && v.as_number() >= 0 ? v.as_number() : 250;
  }
  // The average measured extent, else the element's estimate.
  double estimated_extent() const {
    double sum = 0;
    std::size_t n = 0;
    for (double e : extents_)
      if (e != kUnknown) {
        sum += e;
        ++n;
      }
    // Items measured at 30 and 50 give 40 for each unmeasured one. The property counts only while
    // nothing is measured.
    if (n > 0) return sum / static_cast<double>(n);
    const Value v = element().prop("estimated-extent"_kw);
    return v.is_number() && std::isfinite(v.as_number()) && v.as_number() > 0 ? v.as_number() : 60;
  }

  // The last measured extent of each item by index; kUnknown before it was built.
  std::vector<double> extents_;
};

// Defined down here because the dynamic_cast needs the complete LazyColumnNode.
void ScrollNode::offset_moved() {
  if (auto* lazy = dynamic_cast<LazyColumnNode*>(first_child())) lazy->mark_needs_layout();
}

namespace {
const NodeKind<ScrollNode> kScroll("scroll-view");
const NodeKind<LazyColumnNode> kLazyColumn("lazy-column");
}  // namespace

Element lazy_column(std::size_t count, LazyItemBuildFn build, Value props) {
  if (!props.is_map()) props = Value::map({});
  // Set last, so these two replace entries of the same name in the caller's props.
  props = std::move(props)
              .assoc("count"_kw, Value(static_cast<std::int64_t>(count)))
              .assoc("build"_kw, box(std::move(build)));
  return Element(kLazyColumn, std::move(props));
}

void ScrollController::jump_to(double offset) {
  if (!std::isfinite(offset)) return;
  if (node_ != nullptr) {
    node_->move_to(offset, false);
    return;
  }
  // With no view there is no upper limit to clamp to yet. The offset is kept for attach to pick
  // up.
  offset_ = std::max(0.0, offset);
}

Element scroll_view(Value props, Element child) {
  return Element(kScroll, std::move(props), one_child(std::move(child)));
}

QRectF visible_window_rect(const RenderNode& node) {
  if (node.is_hidden()) return {};
  QRectF r = node.window_rect();
  for (const RenderNode* p = node.parent(); p != nullptr; p = p->parent())
    if (dynamic_cast<const ScrollNode*>(p) != nullptr) r &= p->window_rect();
  return r.isValid() ? r : QRectF();
}

void reveal(const RenderNode& node) {
  if (node.is_hidden()) return;
  for (RenderNode* p = node.parent(); p != nullptr; p = p->parent()) {
    auto* view = dynamic_cast<ScrollNode*>(p);
    if (view == nullptr) continue;
    // Read again for each view, because moving an inner one has shifted the node in the window.
    const QRectF r = node.window_rect();
    const QRectF shown = view->window_rect();
    const bool horizontal = view->axis() == Axis::horizontal;
    const double start = horizontal ? r.left() - shown.left() : r.top() - shown.top();
    const double end = horizontal ? r.right() - shown.right() : r.bottom() - shown.bottom();
    // Its start in view first, where the node is longer than the view.
    if (start < 0)
      view->move_to(view->scroll_offset() + start, false);
    else if (end > 0)
      view->move_to(view->scroll_offset() + std::min(start, end), false);
  }
}

Element scroll_listener(ScrollListenFn fn, Element child) {
  return Element(kListener, Value::map({{"fn"_kw, box(std::move(fn))}}), one_child(std::move(child)));
}

}  // namespace zorva::ui
