// The speech language, the recognition mode and the microphone sensitivity, changed from the
// Speech Recognition section. Loop thread only.
#pragma once

#include "core/async_future.h"
#include "core/value.h"
#include "ui/features/settings_state.h"

namespace zorva::ui::features::settings {

// The code of a label of the language table, or nil.
Value speech_language_code(const Value& label);
// Shows the label and closes the picker at once, then changes the language (its errors reach the
// caller; the cells are not put back).
async::Task<Value> select_speech_language(Rebuild rebuild, Value label);
// The changing flag is up from the start to the end of the change, whatever its outcome.
async::Task<Value> change_local_asr(Rebuild rebuild, bool enabled);
// Applies the sensitivity (clamped, not saved) inside the rebuild callback.
void set_microphone_sensitivity_ui(const Rebuild& rebuild, const Value& decibels);

}  // namespace zorva::ui::features::settings
