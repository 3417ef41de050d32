// The notched playback panel: the playback panel's body in the simple style, a rectangle whose top
// edge carries a round bump behind the central play button. Frosted glass (a backdrop blur with a
// gradient and a fill) covers the whole notched outline; the slate or parchment fill covers the
// rectangle only. Everything is clipped to the notched outline, whose bump reaches above the
// panel's own box. Loop thread only.
#pragma once

#include <QPainterPath>
#include <QSizeF>

#include "ui/toolkit/element.h"

namespace zorva::ui::widgets {

class NotchedPlaybackPanel {
 public:
  Element child{};  // already padded
  bool showBump = true;
  double bumpRadius = 0;
  double bumpProtrusion = 0;  // how far the bump rises above the top edge
  int glassTopAlpha = 48;
  int glassBottomAlpha = 100;
  int glassFillAlpha = 46;
  bool slate = false;
  bool parchment = false;

  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a panel stands wherever an element does

  // The bump's radius (0 without a bump) and its centre's height above the top edge, so that the
  // circle's top lies bumpProtrusion above it.
  double radius() const { return showBump ? bumpRadius : 0; }
  double centerLift() const { return bumpProtrusion - radius(); }
};

// The union of the panel's rectangle and the bump's circle, centred on the top edge's middle and
// `centerLift` above it. A radius that is not positive gives the plain rectangle.
QPainterPath buildNotchedPath(QSizeF size, double bumpRadius, double centerLift);

}  // namespace zorva::ui::widgets
