// Panel overflow: lets a panel be taller than the slot its parent gives it. The child keeps its
// full height; the box is shorter by a top and a bottom slack, and the child is painted moved up by
// the top slack, so the slacks overhang the slot above and below while still taking taps there.
// Loop thread only.
#pragma once

#include "ui/toolkit/element.h"

namespace zorva::ui::widgets {

class PanelOverflow {
 public:
  double top = 0;
  double bottom = 0;
  Element child{};

  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a panel part stands wherever an element does
};

struct OverflowSlacks {
  double top = 0;
  double bottom = 0;
};
// The slacks for a child `child_height` high: the top one clamped to [0, h], the bottom one to
// [0, h − top], so together they never exceed the child. A slack that is not a number counts as 0.
OverflowSlacks overflow_slacks(double top, double bottom, double child_height);

}  // namespace zorva::ui::widgets
