// AnimatedFrameColor: a piece of screen built from one colour that blends into a new colour over
// three seconds instead of jumping. It shows builder(colour); when its parent rebuilds it with
// another colour it runs from the colour on screen to the new one on the ease-in-out cubic curve,
// and each tick rebuilds only the builder's piece, never the parent. A global key keeps the
// transition going when the element moves elsewhere in the tree. Loop thread only.
//
//   widgets::AnimatedFrameColor{.color = c, .builder = [](QColor c) { return line(c); }, .key = k}
//
// Invariants:
// (1) At rest (after creation and after each transition) the transition stands at its end: the
//     first colour shows at once.
// (2) Colours compare by their ARGB value. A rebuild with the colour it is running to, or with
//     the colour on screen, changes nothing; any other colour restarts a full transition from the
//     colour shown at that moment.
// (3) The builder is handed every colour it shows, at each tick and each build.
#pragma once

#include <QColor>
#include <chrono>
#include <functional>

#include "ui/toolkit/element.h"

namespace zorva::ui::widgets {

inline constexpr std::chrono::milliseconds kFrameColorTransition{3000};

using ColorBuilder = std::function<Element(QColor color)>;

struct AnimatedFrameColor {
  QColor color{};
  ColorBuilder builder{};
  Value key{};  // a global key, or nil

  Element build() const;
  operator Element() const { return build(); }  // NOLINT: it stands wherever an element does
};

}  // namespace zorva::ui::widgets
