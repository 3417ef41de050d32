#include "ui/toolkit/tap.h"

#include <algorithm>

#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

using namespace literals;

namespace {

class TapNode final : public RenderNode {
 protected:
  bool hit_test_self(QPointF) override { return true; }
  void mark_for_change(const Element&) override {}
};
const NodeKind<TapNode> kTap("tap-region");

RenderNode* innermost_tap(Surface& surface, QPointF p) {
  for (RenderNode* n : surface.hit_test(p))
    if (&n->element().kind() == &kTap) return n;
  return nullptr;
}

}  // namespace

Element tap_region(Value on_tap, Element child) {
  return Element(kTap, Value::map({{"on-tap"_kw, std::move(on_tap)}}), one_child(std::move(child)));
}

void PressTracker::press(Surface& surface, QPointF p) {
  pressed_ = innermost_tap(surface, p);
}

bool PressTracker::release(Surface& surface, QPointF p) {
  RenderNode* pressed = std::exchange(pressed_, nullptr);
  if (pressed == nullptr) return false;
  RenderNode* now = innermost_tap(surface, p);
  // The pressed node may have left since (its address reused): only the node still under the
  // pointer counts.
  if (now != pressed) return false;
  invoke(now->element().prop("on-tap"_kw));
  return true;
}

}  // namespace zorva::ui
