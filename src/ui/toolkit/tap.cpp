#include "ui/toolkit/tap.h"

#include "ui/toolkit/gestures.h"

namespace zorva::ui {

using namespace literals;

namespace {

class TapNode final : public InputNode {
 public:
  bool takes_tap() const override { return true; }
  void on_tap() override { invoke(element().prop("on-tap"_kw)); }

 protected:
  bool hit_test_self(QPointF) override { return true; }
  void mark_for_change(const Element&) override {}
};
const NodeKind<TapNode> kTap("tap-region");

}  // namespace

Element tap_region(Value on_tap, Element child) {
  return Element(kTap, Value::map({{"on-tap"_kw, std::move(on_tap)}}), one_child(std::move(child)));
}

}  // namespace zorva::ui
