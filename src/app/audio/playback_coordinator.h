// The playback coordinator: turns the current session's playback record, as the store holds it,
// into actions on the music and ambience channels. Every request (the store watches, the output
// runtime's snapshots and lifecycle events, the music's completion, the session transactions'
// brackets) is coalesced into one running sync at a time. Loop thread only.
//
// Invariants:
// (1) Two syncs never overlap: one drain runs at a time (Cells::sync_in_progress), and any number
//     of requests that arrive while a sync runs are served by exactly one more.
// (2) schedule_sync() never waits: watches run inside the store's change listener.
// (3) Nothing drains before the audio engine is ready; a request then is only recorded.
// (4) An error inside a sync ends that drain (its future fails, unobserved ones are logged by the
//     loop's boundary); the next request starts a new one.
// (5) teardown() resets everything even when disposing the channels fails, then lets the failure
//     through; the next sync of a current session installs the music's completion callback again.
// (6) No sync starts while a teardown runs, and a running one goes stale: its steps would act on
//     channels being disposed and record a state the teardown resets. Requests meanwhile are
//     served once the teardown is done.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/audio/playback.h"
#include "app/state/cell.h"
#include "audio/contracts/audio_lifecycle.h"
#include "audio/output/audio_output_runtime.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::audio::playback::coordinator {

inline constexpr std::chrono::seconds kPlaybackOperationTimeout{5};

// What an intent the coordinator sends of its own accord leaves of the screen: the loading action
// and the error message as they are (preserve_loading), or the error message only (keep_message).
struct IntentOptions {
  bool preserve_loading = false;
  bool keep_message = false;
};
// How the coordinator sends the playback intents it makes itself (a song's end, a song this
// device cannot play, the host's first anchor); the action folder fills it with its playback
// submission (action::playback::install()). Default: nothing is sent, and the reply is a failure
// (:intent-not-sent) saying so.
using SubmitIntent = std::function<async::Future<Value>(Value intent, Value payload, IntentOptions options)>;
Slot<SubmitIntent>& submit_intent_slot();

// Starts the coordinator once (true), installing it as the playback control; nil when started
// already.
Value start();
// Requests a sync: the running drain's future, or nullopt while the engine is not ready or a
// teardown runs.
std::optional<async::Future<void>> schedule_sync();
async::Task<void> drain_sync();
// One reconciliation (see the result table of the header's users).
async::Task<Value> sync();

// Waits for `operation` at most kPlaybackOperationTimeout; never fails.
async::Task<void> await_playback_operation(async::Future<void> operation);
void begin_playback_transition();
async::Task<void> finish_playback_transition(bool wait = true);
async::Task<Value> teardown();
async::Task<void> resume_after_lifecycle();

void on_output_snapshot(const zorva::audio::OutputRuntimeSnapshot& snapshot);
void on_output_lifecycle(const zorva::audio::AudioLifecycleEvent& event);
void on_music_completed();
// A turn of the loop that comes kStallLateness or more after it was due is a stall: the whole
// process may have been stopped, its mixer with it, while the table played on.
inline constexpr std::chrono::milliseconds kStallCheck{500};
inline constexpr std::chrono::milliseconds kStallLateness{500};
// Looks every kStallCheck, on the wall clock the session's place is reckoned by, whether the loop
// kept its time, and calls on_loop_stalled() when it did not. The app starts it with the
// coordinator; it runs until the cells are reset.
void watch_for_stalls();
// The music may have stood still while the table played on: the next sync puts it back at the
// session's place when it strayed further than the tolerance (a paused session stays paused).
void on_loop_stalled();
// The desktop has no silent web host: nil, nothing done.
Value pause_for_silent_web_host();
// Watches each cell (key :app.audio.playback/session-playback) with a request for a sync.
void attach_sync_watch(std::initializer_list<Ref<state::Cell>> cells);

// The coordinator as the playback control the session actions and settings reach.
std::shared_ptr<PlaybackControl> coordinator_control();

}  // namespace zorva::app::audio::playback::coordinator
