// Choosing a microphone or an output device in the Speech Recognition section, the check that
// holds a choice back while one Bluetooth device would serve as both, the prompt's answers,
// opening and closing the pickers, the show-all toggles and the system output picker. Loop
// thread only.
//
// Invariants:
// (1) Each role applies at most one choice at a time: its selecting flag is tested and set in one
//     turn, before the first wait, and cleared through the rebuild callback in every case.
// (2) A failed choice puts the previous selection back and records {:key :reason :binding}, the
//     binding being the runtime's at that moment.
// (3) At most one choice is held back: a new confirmation record replaces the old, and the start
//     of any choice clears it.
#pragma once

#include "core/async_future.h"
#include "core/value.h"
#include "ui/features/settings_state.h"

namespace zorva::ui::features::settings {

// Selection options: {:confirmed? true} skips the shared-device check. Completes with the
// microphone change's result, or nil when the choice was not started.
async::Task<Value> select_speech_microphone(Rebuild rebuild, Value option, Value selection_options = Value());
async::Task<void> select_speech_output(Rebuild rebuild, Value option, Value selection_options = Value());

// True when the choice is held back (the confirmation record is then stored).
bool is_shared_device_confirmation_needed(const Rebuild& rebuild, const Value& role, const Value& option);
// Context: {:input-options :output-options :mobile? :mobile-web?}; the three-argument form reads
// the lists from the cells, on the desktop layout.
Value shared_device_pairing(const Value& role, const Value& chosen, const Value& other, const Value& context);
Value shared_device_pairing(const Value& role, const Value& chosen, const Value& other);
// The first option whose :selection-id is `id`, or nil.
Value selected_option(const Value& options, const Value& id);

void toggle_speech_dropdown(const Rebuild& rebuild, const Value& picker);
async::Task<void> toggle_show_all_input_devices(Rebuild rebuild, Value user_id);
async::Task<void> toggle_show_all_output_devices(Rebuild rebuild, Value user_id);
// Errors are only logged ("Output picker failed: …").
async::Task<void> show_system_output_picker(Rebuild rebuild);
// A text only for a web build on a phone whose options are all default routes; nil here.
Value output_notice(const Value& options, bool web, const Value& platform);
Value output_notice(const Value& options);

// The prompt's text for a confirmation record.
std::string shared_device_message(const Value& record);
// Applies the held-back choice (first moving the other side to its default for :other-device).
async::Task<Value> confirm_shared_device(Rebuild rebuild);
void cancel_shared_device(const Rebuild& rebuild);

}  // namespace zorva::ui::features::settings
