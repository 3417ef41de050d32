#include "ui/toolkit/gestures.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/fn.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

using namespace literals;

namespace {

Value axis_prop(Axis a, const char* horizontal, const char* vertical) {
  return Value::keyword(a == Axis::horizontal ? horizontal : vertical);
}

class GestureNode final : public InputNode {
 public:
  bool takes_tap() const override { return has("on-tap"_kw) || has("on-double-tap"_kw); }
  bool takes_double_tap() const override { return has("on-double-tap"_kw); }
  bool takes_drag(Axis a) const override {
    return has(axis_prop(a, "on-horizontal-drag-update", "on-vertical-drag-update")) ||
           has(axis_prop(a, "on-horizontal-drag-start", "on-vertical-drag-start"));
  }
  bool takes_hover() const override { return has("on-hover-enter"_kw) || has("on-hover-exit"_kw); }
  bool takes_tap_outside() const override { return has("on-tap-outside"_kw); }
  bool translucent() const { return behavior() == "translucent"_kw; }
  bool shields_subtree() const override {
    const Value b = behavior();
    return b == "ignore"_kw || b == "absorb"_kw;
  }

  void on_press(QPointF local) override { invoke(element().prop("on-press"_kw), {props::point(local)}); }
  void on_tap(const Element& as_pressed) override { invoke(as_pressed.prop("on-tap"_kw)); }
  void on_double_tap() override { invoke(element().prop("on-double-tap"_kw)); }
  void on_tap_outside() override { invoke(element().prop("on-tap-outside"_kw)); }
  void on_drag_start(Axis a, QPointF local) override {
    invoke(element().prop(axis_prop(a, "on-horizontal-drag-start", "on-vertical-drag-start")), {props::point(local)});
  }
  void on_drag_update(Axis a, double delta, QPointF local) override {
    invoke(element().prop(axis_prop(a, "on-horizontal-drag-update", "on-vertical-drag-update")),
           {Value(delta), props::point(local)});
  }
  void on_drag_end(Axis a) override {
    invoke(element().prop(axis_prop(a, "on-horizontal-drag-end", "on-vertical-drag-end")));
  }
  void on_hover(bool inside) override { invoke(element().prop(inside ? "on-hover-enter"_kw : "on-hover-exit"_kw)); }
  bool takes_focus() const override { return element().flag("focusable"_kw) && takes_tap(); }
  void on_activate() override { on_tap(element()); }

 protected:
  void paint(PaintContext& ctx) override {
    paint_children(ctx);
    paint_box_focus_mark(ctx, *this, kMarkRadius);
  }
  // Callbacks and the behaviour change neither layout nor painting.
  void mark_for_change(const Element&) override {}
  bool hit_test_self(QPointF) override {
    const Value b = behavior();
    return b == "opaque"_kw || b == "absorb"_kw;
  }
  bool hit_test_children(std::vector<RenderNode*>& path, QPointF local) override {
    const Value b = behavior();
    if (b == "ignore"_kw || b == "absorb"_kw) return false;
    const bool hit = RenderNode::hit_test_children(path, local);
    // Translucent: on the path, yet the parent goes on to test the layers below.
    if (!hit && b == "translucent"_kw) path.push_back(this);
    return hit;
  }

 private:
  static constexpr double kMarkRadius = 4;
  bool has(const Value& k) const { return !element().prop(k).is_nil(); }
  Value behavior() const { return element().prop("behavior"_kw); }
};
const NodeKind<GestureNode> kGesture("gesture-detector");

class HoverState final : public State {
 public:
  Element build() override {
    const auto* fn = unbox<HoverBuildFn>(element().prop("build"_kw));
    if (fn == nullptr || !*fn) return {};
    Element child = (*fn)(context(), hovered_);
    return gesture_detector(Value::map({{"on-hover-enter"_kw, enter_}, {"on-hover-exit"_kw, exit_}}), std::move(child));
  }

 private:
  void set(bool h) {
    if (h == hovered_) return;
    hovered_ = h;
    rebuild();
  }
  bool hovered_ = false;
  // Made once, so the detector's properties stay equal across builds.
  Value enter_ = make_fn("hover-enter", [this](std::span<const Value>) {
    set(true);
    return Value();
  });
  Value exit_ = make_fn("hover-exit", [this](std::span<const Value>) {
    set(false);
    return Value();
  });
};
const StateKind<HoverState> kHover("hover-builder");

std::chrono::milliseconds double_click_interval() {
  const auto* hints = QGuiApplication::styleHints();
  return std::chrono::milliseconds(hints ? hints->mouseDoubleClickInterval() : 400);
}

void visit(RenderNode& n, const std::function<void(RenderNode&)>& fn) {
  fn(n);
  for (std::size_t i = 0; i < n.child_count(); ++i) visit(n.child(i), fn);
}

std::size_t index_in(const RenderNode& parent, const RenderNode& child) {
  std::size_t i = 0;
  while (i < parent.child_count() && &parent.child(i) != &child) ++i;
  return i;
}

// Whether a node of `hit` lies on a layer over `n`: below their nearest common ancestor its branch
// comes after n's (drawn over it, hit before it) and overlaps n's. Rows laid side by side cover
// none of each other, whichever comes first.
bool covered(const std::vector<RenderNode*>& hit, const RenderNode& n) {
  std::vector<const RenderNode*> line;  // n and its ancestors
  for (const RenderNode* a = &n; a != nullptr; a = a->parent()) line.push_back(a);
  const auto on_line = [&](const RenderNode* a) { return std::find(line.begin(), line.end(), a); };
  for (const RenderNode* branch : hit) {
    if (on_line(branch) != line.end()) continue;
    while (branch->parent() != nullptr && on_line(branch->parent()) == line.end()) branch = branch->parent();
    const auto common = on_line(branch->parent());
    if (common == line.end() || common == line.begin()) continue;  // apart, or inside n
    const RenderNode& own = **(common - 1);
    if (index_in(**common, *branch) > index_in(**common, own) && branch->window_rect().intersects(own.window_rect()))
      return true;
  }
  return false;
}

}  // namespace

Element gesture_detector(Value props, Element child) {
  return Element(kGesture, std::move(props), one_child(std::move(child)));
}

Element hover_builder(HoverBuildFn build) { return Element(kHover, Value::map({{"build"_kw, box(std::move(build))}})); }

// --- the router ---------------------------------------------------------------------------------

InputNode* PointerRouter::live(const Handle& h) {
  const auto p = h.lock();
  InputNode* n = p ? *p : nullptr;
  return n != nullptr && n->mounted() ? n : nullptr;
}

std::vector<InputNode*> PointerRouter::input_path(QPointF p) const {
  std::vector<InputNode*> out;
  for (RenderNode* n : surface_.hit_test(p))
    if (auto* in = dynamic_cast<InputNode*>(n)) out.push_back(in);
  return out;
}

void PointerRouter::press(QPointF p) {
  if (changed_unseen(p)) return;
  down_ = true;
  press_point_ = last_point_ = p;
  dragging_.reset();
  taps_.clear();
  const std::vector<InputNode*> path = input_path(p);

  std::vector<InputNode*> outside;
  if (RenderNode* root = surface_.root_node()) {
    visit(*root, [&](RenderNode& n) {
      auto* in = dynamic_cast<InputNode*>(&n);
      if (in != nullptr && in->takes_tap_outside() && std::find(path.begin(), path.end(), in) == path.end())
        outside.push_back(in);
    });
  }

  // Taps go to the innermost taker and to the translucent takers in front of it.
  for (InputNode* n : path) {
    if (!n->takes_tap()) continue;
    taps_.push_back({n->handle(), n->element(), n->window_rect()});
    const auto* g = dynamic_cast<GestureNode*>(n);
    if (g == nullptr || !g->translucent()) break;
  }
  for (Axis a : {Axis::horizontal, Axis::vertical}) {
    auto& slot = drag_candidate_[static_cast<int>(a)];
    slot.reset();
    for (InputNode* n : path)
      if (n->takes_drag(a)) {
        slot = n->handle();
        break;
      }
  }
  // A press somewhere else rules out a double tap of the waiting node.
  if (InputNode* waiting = live(pending_); waiting != nullptr && (taps_.empty() || live(taps_.back().node) != waiting))
    flush_pending_tap();

  pressed_.clear();
  for (InputNode* n : path) pressed_.push_back(n->handle());
  const std::vector<Handle> pressed = pressed_;
  for (auto& h : pressed)
    if (InputNode* n = live(h)) n->on_press(n->to_local(p));
  for (InputNode* n : outside) n->on_tap_outside();
}

void PointerRouter::move(QPointF p, bool button_down) {
  if (!button_down || !down_) {
    update_hover(p);
    return;
  }
  const QPointF step = p - last_point_;
  last_point_ = p;
  if (InputNode* d = live(dragging_)) {
    const double delta = drag_axis_ == Axis::horizontal ? step.x() : step.y();
    if (std::isfinite(delta) && delta != 0) d->on_drag_update(drag_axis_, delta, d->to_local(p));
    return;
  }
  const QPointF moved = p - press_point_;
  if (std::hypot(moved.x(), moved.y()) <= kSlop) return;
  // Moved too far for a tap.
  for (const Pressed& t : std::exchange(taps_, {}))
    if (InputNode* n = live(t.node)) n->on_tap_cancel();
  const Axis a = std::abs(moved.x()) >= std::abs(moved.y()) ? Axis::horizontal : Axis::vertical;
  InputNode* d = live(drag_candidate_[static_cast<int>(a)]);
  if (d == nullptr) return;
  dragging_ = d->handle();
  drag_axis_ = a;
  d->on_drag_start(a, d->to_local(press_point_));
  if (InputNode* still = live(dragging_)) {
    const double delta = a == Axis::horizontal ? moved.x() : moved.y();
    still->on_drag_update(a, delta, still->to_local(p));
  }
}

void PointerRouter::release(QPointF p) {
  if (!down_) return;
  down_ = false;
  const std::vector<Handle> pressed = std::exchange(pressed_, {});
  const std::vector<Pressed> taps = std::exchange(taps_, {});
  if (InputNode* d = live(std::exchange(dragging_, {}))) {
    d->on_drag_end(drag_axis_);
  } else {
    // The release must land where the pressed node lay at the press: rows laid out anew during
    // the click neither take it from the node nor bring another one under it. Where the node
    // still lies under the release, it must be hit there too; where it has moved away, nothing
    // over it may lie there: a layer that came over it (a modal, a barrier) takes the click. A
    // node that takes no taps any more (disabled while pressed) gets none.
    const std::vector<RenderNode*> now = surface_.hit_test(p);
    for (const Pressed& t : taps) {
      InputNode* n = live(t.node);
      if (n == nullptr || !n->takes_tap() || !t.window_rect.contains(p)) continue;
      const bool hit = std::find(now.begin(), now.end(), n) != now.end();
      if (hit || (!n->window_rect().contains(p) && !covered(now, *n))) finish_tap(n, t.as_pressed);
    }
  }
  for (const Handle& h : pressed)
    if (InputNode* n = live(h)) n->on_release();
  update_hover(p);
}

void PointerRouter::finish_tap(InputNode* n, const Element& as_pressed) {
  if (!n->takes_double_tap()) {
    n->on_tap(as_pressed);
    return;
  }
  if (live(pending_) == n) {
    pending_.reset();
    pending_timer_.cancel();
    n->on_double_tap();
    return;
  }
  flush_pending_tap();
  pending_ = n->handle();
  pending_as_ = as_pressed;
  pending_timer_ = async::Timer::once(double_click_interval(), [this] { flush_pending_tap(); });
}

void PointerRouter::flush_pending_tap() {
  pending_timer_.cancel();
  const Element as_pressed = std::exchange(pending_as_, {});
  if (InputNode* n = live(std::exchange(pending_, {}))) n->on_tap(as_pressed);
}

void PointerRouter::after_frame() {
  if (!down_ && hover_point_) update_hover(*hover_point_);
}

void PointerRouter::frame_shown() {
  shown_point_ = hover_point_;
  shown_under_.clear();
  if (hover_point_)
    for (InputNode* n : input_path(*hover_point_)) shown_under_.push_back(n->handle());
}

bool PointerRouter::changed_unseen(QPointF p) const {
  if (!shown_point_ || *shown_point_ != p) return false;
  const std::vector<InputNode*> now = input_path(p);
  // Moved or rebuilt in place, a node under the pointer is still the one the user saw there.
  return now.size() != shown_under_.size() || !std::equal(now.begin(), now.end(), shown_under_.begin(),
                                                          [](InputNode* n, const Handle& h) { return live(h) == n; });
}

void PointerRouter::leave() {
  hover_point_.reset();
  shown_point_.reset();
  std::vector<Handle> was = std::move(hovered_);
  hovered_.clear();
  for (auto it = was.rbegin(); it != was.rend(); ++it)
    if (InputNode* n = live(*it)) n->on_hover(false);
}

void PointerRouter::update_hover(QPointF p) {
  // The pointer moved on: what the user saw there is not known.
  if (shown_point_ && *shown_point_ != p) shown_point_.reset();
  hover_point_ = p;
  std::vector<InputNode*> now;
  for (InputNode* n : input_path(p))
    if (n->takes_hover()) now.push_back(n);
  std::vector<Handle> was = std::move(hovered_);
  hovered_.clear();
  for (InputNode* n : now) hovered_.push_back(n->handle());
  for (const Handle& h : was)
    if (InputNode* n = live(h); n != nullptr && std::find(now.begin(), now.end(), n) == now.end()) n->on_hover(false);
  for (InputNode* n : now) {
    const bool entered = std::none_of(was.begin(), was.end(), [n](const Handle& h) { return live(h) == n; });
    if (entered) n->on_hover(true);
  }
}

bool PointerRouter::wheel(QPointF p, QPointF angle, QPointF pixels) {
  QPointF step = pixels.isNull() ? angle / 120.0 * kWheelStep : pixels;
  // Qt reports a vertical wheel with Shift held as horizontal already; a wheel scrolls down for a
  // negative angle.
  step = -step;
  if (!std::isfinite(step.x())) step.setX(0);
  if (!std::isfinite(step.y())) step.setY(0);
  if (step.isNull()) return false;
  for (InputNode* n : input_path(p))
    if (n->on_wheel(step)) return true;
  return false;
}

}  // namespace zorva::ui
