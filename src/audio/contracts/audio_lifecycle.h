// Lifecycle signals of the audio engines (sleep, wake, engine failure) and the recovery records
// both runtimes step through. Records are plain values. Loop thread only.
#pragma once

#include <cstdint>
#include <set>

#include "audio/contracts/audio_device.h"
#include "core/async_stream.h"

namespace zorva::audio {

enum class AudioLifecycleSignal { suspended, resumed, engineFailed, engineRecovered, discarded };
// Declaration order matters: none 0, hold 1, restore 2, abandon 3 (both runtimes dispatch on it).
enum class AudioRecoveryAction { none, hold, restore, abandon };

ZORVA_AUDIO_DECLARE_ENUM_TEXT(AudioLifecycleSignal)
ZORVA_AUDIO_DECLARE_ENUM_TEXT(AudioRecoveryAction)

struct AudioLifecycleEvent {
  AudioLifecycleSignal signal = AudioLifecycleSignal::suspended;
  std::set<AudioRole> roles;  // the host channel always sends both
};

// The default value is the initial state.
struct AudioRecoveryState {
  std::int64_t generation = 0;
  bool suspended = false;
  bool engineFailed = false;
  friend bool operator==(const AudioRecoveryState&, const AudioRecoveryState&) = default;
};

struct AudioRecoveryStep {
  AudioRecoveryState state;  // the next state
  AudioRecoveryAction action = AudioRecoveryAction::none;
};

class AudioLifecycleSource {
 public:
  virtual ~AudioLifecycleSource() = default;
  virtual async::Stream<AudioLifecycleEvent> events() const = 0;
};

}  // namespace zorva::audio
