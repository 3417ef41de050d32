// Tap regions: a region that calls its :on-tap function value when a press and its release both
// land on it. It takes every tap on it, with a callback or without. Loop thread only.
#pragma once

#include "ui/toolkit/element.h"

namespace zorva::ui {

// Calls `on_tap` (a function value; nil does nothing) with no arguments on a tap inside `child`.
Element tap_region(Value on_tap, Element child);

}  // namespace zorva::ui
