// The microphone and output lists of the Speech Recognition section: listing both roles from the
// audio layer, a placeholder for a stored microphone that is not connected, whether the device
// filter hides devices, and relisting a role, coalesced, when its devices change. Every cell write
// goes through the caller's rebuild callback. Loop thread only.
//
// Invariants:
// (1) A listing commits nothing when nobody is signed in at its end.
// (2) A microphone listing that comes back empty keeps an earlier non-empty list untouched.
// (3) Per role at most one relist pass runs; any number of requests during it cost exactly one
//     follow-up pass, and the role's mark is gone once the passes end (also when one fails).
#pragma once

#include <functional>
#include <vector>

#include "audio/contracts/audio_device.h"
#include "core/async_future.h"
#include "core/async_stream.h"
#include "core/value.h"
#include "ui/features/settings_state.h"

namespace zorva::ui::features::settings {

// Options: {:relist? true} shows no loading state and migrates no stored preference.
async::Task<void> refresh_speech_microphones(Rebuild rebuild, Value options = Value());
async::Task<void> refresh_speech_outputs(Rebuild rebuild, Value options = Value());

// The options with the placeholder for `id` appended when no option has that id (nil id: none).
Value with_missing_option(const Value& options, const Value& id, const Value& label);
// Some target of `other` has a key that none of `targets` has.
bool has_additional_targets(const std::vector<audio::AudioTargetRef>& targets,
                            const std::vector<audio::AudioTargetRef>& other);

// Relists :input (microphones) or any other role (outputs) with {:relist? true}.
async::Task<void> relist_role(Rebuild rebuild, Value role);

// Calls on_role with :input or :output for every device topology event of that role.
async::Subscription follow_device_topology(std::function<void(const Value& role)> on_role);

}  // namespace zorva::ui::features::settings
