// The selection indicator of the microphone and output lines: which option the device choice
// applies to and where it stands (:pending, :failed, :fallback, :verified, :unverified, :accepted,
// :stored). Pure, except that the output side asks the output runtime whether a binding is its
// latest selection. Loop thread only.
//
// An indicator is nil or {:key :state [:reason] [:resolved-label]}.
#pragma once

#include <optional>

#include "audio/contracts/audio_input_runtime.h"
#include "core/value.h"
#include "ui/features/settings_audio.h"

namespace zorva::ui::features::settings {

// What the common rule reads. A failure record's :binding counts only while it is the very
// binding instance given here (both absent counts too).
struct SelectionFacts {
  audio::AudioBindingRef binding;
  bool current = false;
  Value pending_key;
  Value failure;
  Value stored_key;
};

// The input readinesses in which the microphone counts as bound to its device.
bool is_input_bound_readiness(audio::ListeningReadiness readiness);

Value selection_indicator(const SelectionFacts& facts);
// `facts`: {:pending-key :failure :stored-key}.
Value input_selection_indicator(const std::optional<audio::InputRuntimeSnapshot>& snapshot, const Value& facts);
Value microphone_indicator(const Value& view_state, const std::optional<audio::InputRuntimeSnapshot>& snapshot);
// `facts`: {:latest? :pending-key :failure :stored-key}.
Value output_selection_indicator(const OutputSnapshot& snapshot, const Value& facts);
Value output_indicator(const Value& view_state, const OutputSnapshot& snapshot);

}  // namespace zorva::ui::features::settings
