/*
 * Lays out one child under the parent's own constraints and reports a box shorter than it by a top
 * and a bottom slack. The two numbers travel from build() as element properties, and layout turns
 * them into slacks once the child's height is known. The real and the dry pass do the same sums,
 * so their sizes agree.
 */
#include "ui/widgets/panel_overflow.h"

#include <algorithm>
#include <cmath>

#include "ui/toolkit/render_node.h"

namespace zorva::ui::widgets {

using namespace literals;

namespace {

// NaN, infinity and negatives all count as 0, so an infinite slack does not become the limit.
double clamp_slack(double v, double limit) { return std::isfinite(v) && v > 0 ? std::min(v, std::max(limit, 0.0)) : 0; }

class PanelOverflowNode final : public RenderNode {
 protected:
  QSizeF perform_layout(const Constraints& c) override {
    RenderNode* child = first_child();
    if (child == nullptr) return c.smallest();
    const QSizeF s = child->run_layout(c);
    const OverflowSlacks k = slacks(s.height());
    place(*child, QPointF(0, -k.top));
    return c.constrain({s.width(), s.height() - k.top - k.bottom});
  }
  QSizeF compute_dry_layout(const Constraints& c) override {
    RenderNode* child = first_child();
    if (child == nullptr) return c.smallest();
    const QSizeF s = child->dry_layout(c);
    const OverflowSlacks k = slacks(s.height());
    return c.constrain({s.width(), s.height() - k.top - k.bottom});
  }
  // The child is placed at (0, −top slack): painting follows its offset, and a hit is tested on
  // the child at the point moved down by the same amount.
  bool hit_test_within_bounds() const override { return false; }

 private:
  OverflowSlacks slacks(double child_height) const {
    return overflow_slacks(element().number("top"_kw, 0), element().number("bottom"_kw, 0), child_height);
  }
};
const NodeKind<PanelOverflowNode> kPanelOverflow("panel-overflow");

}  // namespace

OverflowSlacks overflow_slacks(double top, double bottom, double child_height) {
  OverflowSlacks k;
  k.top = clamp_slack(top, child_height);
  // The bottom gets only what the top left over: for a child 100 high, 70 and 50 become 70 and 30.
  k.bottom = clamp_slack(bottom, child_height - k.top);
  return k;
}

Element PanelOverflow::build() const {
  return Element(kPanelOverflow, Value::map({{"top"_kw, top}, {"bottom"_kw, bottom}}), one_child(child));
}

}  // namespace zorva::ui::widgets
