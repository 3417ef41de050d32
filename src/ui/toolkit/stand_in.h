// Places for screens that are built later: an element that draws nothing, keyed by the screen's
// qualified name and carrying the arguments it was called with, so that the frames around it
// can be built and checked now. Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui {

// Keyed by the keyword `name`; its :args property holds `args`.
Element stand_in(const char* name, Value args);

}  // namespace zorva::ui
