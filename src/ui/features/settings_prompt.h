// The prompt shown while a device choice is held back because one Bluetooth device would serve as
// microphone and output: its message over "No" and "Continue" (or "Switch"), announced as a live
// region. Pure. Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::settings {

// A text button in the frame colour (size 14, weight 600); disabled without a handler.
Element shared_device_button(const Value& label, const Value& semantic_label, const Value& on_press);
// The record of the held choice, and the two handlers [] (cancel, confirm).
Element shared_device_prompt(const Value& record, const Value& on_cancel, const Value& on_confirm);

}  // namespace zorva::ui::features::settings
