// Scroll views: one child laid out unbounded along an axis and shown through a clipped viewport at
// an offset, moved by drags, the wheel and programs (its controller). Each move sends start, update
// and end notifications that bubble up to scroll listeners; moves the user drives (drag, wheel)
// carry drag details, moves by a program none. Offsets stay within [0, max extent], whatever the
// deltas (NaN and huge ones included). Loop thread only.
//
//   auto c = ui::make_scroll_controller();
//   ui::scroll_view(Value::map({{"controller"_kw, ui::box(c)}}), ui::column(rows));
//   c->jump_to(c->max_extent());
//
// Properties: :axis (:vertical, the default, or :horizontal), :controller (a boxed
// ScrollControllerPtr; the view keeps its own when absent), :scrollbar (false hides the bar),
// :shrink-wrap (truthy: along the axis only as long as its content, within the constraints,
// instead of as long as allowed).
#pragma once

#include <functional>
#include <memory>

#include "ui/toolkit/element.h"
#include "ui/toolkit/gestures.h"

namespace zorva::ui {

class ScrollNode;

class ScrollController {
 public:
  double offset() const { return offset_; }
  // How far the content reaches past the viewport (0 when it fits), after the last layout.
  double max_extent() const { return max_extent_; }
  double viewport_extent() const { return viewport_; }
  bool attached() const { return node_ != nullptr; }
  // Moves to `offset`, clamped, as a program: notifications without drag details.
  void jump_to(double offset);
  // Called after every change of offset.
  void add_listener(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }

 private:
  friend class ScrollNode;
  ScrollNode* node_ = nullptr;
  double offset_ = 0;
  double max_extent_ = 0;
  double viewport_ = 0;
  std::vector<std::function<void()>> listeners_;
};
using ScrollControllerPtr = std::shared_ptr<ScrollController>;

inline ScrollControllerPtr make_scroll_controller() { return std::make_shared<ScrollController>(); }

Element scroll_view(Value props, Element child);

// A column of `count` items made on demand, as the child of a vertical scroll view: only the
// items within the view and `:cache-extent` (250 by default) above and below it are built, laid
// out and painted; scrolling builds the ones that come into reach. Items are as wide as the
// column; an item not measured yet counts as the average of the measured ones (before any, as
// `:estimated-extent`, 60 by default), so the content's length settles as items are seen.
// `build(context, i)` makes item i; an item keeps its node (and state) by its element's key, or
// by its index when it has none. Outside a scroll view, or in one that shrink-wraps, every item is
// built.
using LazyItemBuildFn = std::function<Element(RenderNode& context, std::size_t index)>;
Element lazy_column(std::size_t count, LazyItemBuildFn build, Value props = Value::map({}));

// The part of `node`'s window rectangle its enclosing scroll views show (empty when scrolled away
// or offstage).
QRectF visible_window_rect(const RenderNode& node);

// Scrolls the scroll views around `node` (the innermost first) as little as brings it into view.
void reveal(const RenderNode& node);

struct ScrollNotification {
  enum class Phase { start, update, end };
  Phase phase;
  Axis axis;
  double offset;
  double max_extent;
  double delta;    // how far this update moved (0 for start and end)
  bool user_drag;  // the user drives it (drag, wheel, scroll bar): drag details present
  int depth;       // scroll views between the listener and the source (0: the nearest)
};

// Hears the notifications of the scroll views below it. Returning true stops them there.
using ScrollListenFn = std::function<bool(const ScrollNotification&)>;
Element scroll_listener(ScrollListenFn fn, Element child);

}  // namespace zorva::ui
