// The process's playback engine and its one-time start. The channel players, the output device
// list and the output route controller all make sure the engine runs before they touch it.
// Loop thread only.
//
// Invariants:
// (1) At most one start of an engine is in flight: callers that come while it runs share its
//     outcome, failure included; once it ended, the next call asks the engine again.
// (2) An engine that says it is initialised is never started again.
#pragma once

#include <memory>

#include "audio/contracts/playback_engine.h"
#include "core/async_future.h"
#include "core/slot.h"

namespace zorva::audio {

// The engine of the process: the host's mixer once the application has started; empty before.
Slot<std::shared_ptr<PlaybackEngine>>& mixerEngineSlot();

// The options every start uses: the automatic back end, voices that release themselves when
// they end, 44100 Hz.
PlaybackEngineOptions mixerEngineOptions();

// Starts `engine` unless it runs already. Fails with the engine's reason, or at once with a
// StateError when there is no engine.
async::Future<void> ensureMixerInitialized(std::shared_ptr<PlaybackEngine> engine = mixerEngineSlot().get());

}  // namespace zorva::audio
