// Signals that live outside the store: cells that widgets watch directly. Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::signals {

// The microphone's input level, a double from 0.0 to 1.0; 0.0 at start-up. Lives for the whole
// run; every write replaces the value and notifies the watches.
const Ref<Cell>& microphone_input_level();

// Nil (or false) means 0.0; a number is clamped to 0.0 … 1.0; anything else is a TypeError.
// Stores the level and returns it.
double set_microphone_input_level(const Value& level);

}  // namespace zorva::app::state::signals
