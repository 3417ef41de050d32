/*
 * Wraps a child in a node that takes taps over its whole area and invokes the element's :on-tap
 * value; activation goes through the same on_tap().
 */
#include "ui/toolkit/tap.h"

#include <QPainterPath>

#include "ui/toolkit/gestures.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

using namespace literals;

namespace {

class TapNode final : public InputNode {
 public:
  bool takes_tap() const override { return true; }
  // The handler comes from the element passed in, which need not be the current element().
  void on_tap(const Element& as_pressed) override { invoke(as_pressed.prop("on-tap"_kw)); }
  // One that only takes taps away from what lies below has no handler and is no stop.
  bool takes_focus() const override { return !element().prop("on-tap"_kw).is_nil(); }
  void on_activate() override { on_tap(element()); }

 protected:
  bool hit_test_self(QPointF) override { return true; }
  // The handler is looked up at each call, so a new callback needs no marking.
  void mark_for_change(const Element&) override {}
  void paint(PaintContext& ctx) override {
    paint_children(ctx);
    // Painted after the children so that the mark lies over them.
    paint_box_focus_mark(ctx, *this, kMarkRadius);
  }

 private:
  static constexpr double kMarkRadius = 4;
};
const NodeKind<TapNode> kTap("tap-region");

}  // namespace

Element tap_region(Value on_tap, Element child) {
  return Element(kTap, Value::map({{"on-tap"_kw, std::move(on_tap)}}), one_child(std::move(child)));
}

}  // namespace zorva::ui
