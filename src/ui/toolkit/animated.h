// Implicit animations: elements that animate on their own from what they showed to a new target
// whenever a rebuild gives them one, on the frame clock. All stop when their element leaves.
// `curve` is a curve name (:linear, :ease-out, :ease-out-cubic, :ease-in-out-cubic) or a boxed
// Curve. Loop thread only.
#pragma once

#include <chrono>

#include "ui/toolkit/decoration.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/theme.h"

namespace zorva::ui {

using Millis = std::chrono::milliseconds;

Element animated_opacity(double opacity, Millis duration, Element child, Value curve = Value());
Element animated_scale(double scale, Millis duration, Element child, Value curve = Value());
// Fill, borders, radii and shadows move to the new decoration's.
Element animated_decorated_box(Decoration decoration, Millis duration, Element child = {}, Value curve = Value());
// Gives `child`'s subtree a theme that moves to `theme`.
Element animated_theme(Theme theme, Millis duration, Element child, Value curve = Value());

// Cross-fades from the old child to a new one whenever the child's identity (kind and key)
// changes; a child of the same identity is updated in place.
Element animated_switcher(Element child, Millis duration, Value curve = Value());

}  // namespace zorva::ui
