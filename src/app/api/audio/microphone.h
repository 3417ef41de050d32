// The microphone as the settings and the sign-in flow reach it: the preferred input target that
// the next capture binds, and the input gain. The capture layer installs its microphone at
// start-up; until it does, one without capture keeps the same values in memory. Loop thread only.
#pragma once

#include <memory>

#include "audio/contracts/audio_input_runtime.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::api::audio::microphone {

inline constexpr double kDefaultInputGainDb = -5.0;
inline constexpr double kMinInputGainDb = -50.0;
inline constexpr double kMaxInputGainDb = 0.0;

class Microphone {
 public:
  virtual ~Microphone() = default;
  // The preferred target's key and label (texts), each nil when there is none.
  virtual Value preferred_target_key() const = 0;
  virtual Value preferred_target_label() const = 0;
  // Sets the preferred target to {:key <text form of key> :label <text form of label, nil when
  // absent or empty>}, or clears it when the key is nil.
  virtual void set_preferred_target_key(const Value& key, const Value& label) = 0;
  // Keeps the gain for the next capture and applies it to a running one.
  // REQUIRES: kMinInputGainDb <= gain_db <= kMaxInputGainDb.
  virtual void apply_input_gain_db(double gain_db) = 0;
};

// The microphone in force. Default: one without capture. Never empty.
Slot<std::shared_ptr<Microphone>>& microphone_slot();
Microphone& installed();

Value preferred_target_key();
Value preferred_target_label();
// The one-argument form passes no label.
void set_preferred_target_key(const Value& key, const Value& label = Value());
// Nil (or false) means kDefaultInputGainDb; a number is clamped into the gain range; anything
// else is a TypeError. Returns the gain applied.
double set_input_gain_db(const Value& gain_db);

// The preferred target as the microphone takes it from (key, label).
struct PreferredTarget {
  Value key;    // text, or nil: no preferred target
  Value label;  // text, or nil
};
PreferredTarget preferred_target_of(const Value& key, const Value& label);

// The process's one input runtime, as the screens reach it. The capture layer installs its own;
// until it does, an idle one that stays off, publishes nothing and has nothing to dismiss. Never
// empty.
Slot<std::shared_ptr<zorva::audio::AudioInputRuntime>>& input_runtime_slot();
std::shared_ptr<zorva::audio::AudioInputRuntime> input_runtime();

}  // namespace zorva::api::audio::microphone
