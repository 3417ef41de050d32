// The playback coordinator's process-wide cells and the few reads over them that the sync, the
// track changes, the heard song and the local hold share. Loop thread only.
//
// Invariants:
// (1) The cells are changed only on the loop, by plain writes or compare-and-set; there are no
//     locks. Everything here lives for the process.
// (2) sync_generation only grows; a sync step whose captured generation is behind it is stale.
// (3) track_transition_count and playback_transition_count are never below 0.
// (4) coordinator_state always has exactly the seven keys of initial_coordinator_state().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/state/cell.h"
#include "audio/contracts/audio_lifecycle.h"
#include "audio/contracts/audio_session_owner.h"
#include "audio/output/audio_output_runtime.h"
#include "core/async_future.h"
#include "core/async_loop.h"
#include "core/async_stream.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::audio::playback {

// {:session-id nil :active? false :paused? nil :anchor-position-ms nil :anchor-started-at-ms nil
//  :music {:asset-id nil :url nil} :ambience {:asset-id nil :url nil}}
const Value& initial_coordinator_state();

struct Cells {
  bool started = false;
  // What the last completed sync applied.
  Value coordinator_state = initial_coordinator_state();
  std::int64_t sync_generation = 0;
  bool sync_dirty = false;
  // Syncs begun by drains since start-up; diagnostics and tests read it.
  std::int64_t sync_passes = 0;
  bool sync_in_progress = false;
  // The running drain, handed to every request while it runs.
  std::optional<async::Future<void>> sync_future;
  // Set while a sync runs; completed when a newer one is asked for, so that the running one stops
  // waiting for the plays, pauses and source changes it began (they go on fading or fetching) and
  // the newer one starts at once.
  std::optional<async::Completer<void>> sync_superseded;
  // Teardowns under way; while one runs, sync requests are only recorded.
  int teardowns_running = 0;
  std::int64_t track_transition_count = 0;
  std::int64_t playback_transition_count = 0;
  // The last interrupted flag seen in the output runtime's snapshots.
  bool output_interrupted = false;
  // The output was away (an interruption, an outage) while the session played on, or a sync could
  // not yet put the music at the anchor: the next sync seeks it there as for a new anchor.
  bool music_out_of_place = false;
  // The loop stalled (on_loop_stalled): the next sync of a playing session checks that the music
  // is at the anchor, and seeks it there only when it strayed.
  bool music_place_unsure = false;
  async::Timer stall_watch;
  async::WallTime stall_watch_tick{};
  // The output's engine failed and is not reported recovered yet.
  bool output_failed = false;
  async::Subscription lifecycle_subscription;
  async::Subscription snapshot_subscription;
  // nil, :paused or :stopped: playback held on this device alone.
  Value local_hold;
  bool anchor_bootstrap_in_progress = false;
  // The music asset whose song-end report is under way.
  Value completion_recovery_asset_id;
  // The music assets reported unplayable since the music channel last played: a set, nil when
  // empty. A second failure of one of them is not reported again, so that a backend that keeps
  // naming it cannot drive a report loop.
  Value unplayable_reported;
  // What the member is shown while this device's own output or cache keeps the music from
  // playing (nil otherwise), and the retry that syncs again meanwhile.
  Value local_audio_message;
  async::Timer local_audio_retry;
  // The channels kept from playing so: a set, nil when none.
  Value local_audio_channels;
  // The session song the heard song follows, unconverted; nil without a heard song.
  Value heard_song_baseline;
  // The song and image cells the media-metadata watches read. Held here, not by the watches: a
  // cell that owned itself through its own watch would never be freed.
  std::vector<Ref<state::Cell>> media_metadata_cells;
};

// The one set of cells. Tests may assign a fresh Cells{} (with reset_cells()).
Cells& cells();
// Puts every cell back to its initial value; the subscriptions are cancelled.
void reset_cells();

// The playback state map's keys that drive a channel: {:asset-id <key> :url <key>} for :music
// (:current-song-*) and :ambience (:current-ambience-*). REQUIRES: a valid channel.
const Value& channel_to_keys(const Value& channel);

// True while `generation` is the newest and no track change is open.
bool is_sync_current(std::int64_t generation);

// The result of a channel's play, pause or source change that a sync waits for; within a sync,
// {:success true :superseded? true} as soon as a newer sync is asked for.
async::Future<Value> unless_superseded(async::Future<Value> operation);

// What playback needs of the audio layer's output side. Default: the process's output runtime
// and platform bundle.
struct OutputSide {
  // The current snapshot's interrupted flag.
  std::function<bool()> interrupted;
  std::function<async::Stream<zorva::audio::OutputRuntimeSnapshot>()> snapshots;
  std::function<void()> resume_after_interruption;
  std::function<async::Stream<zorva::audio::AudioLifecycleEvent>()> lifecycle_events;
  std::function<std::shared_ptr<zorva::audio::AudioSessionOwner>()> session_owner;
};
Slot<OutputSide>& output_side_slot();

// The output runtime's interrupted flag; false when it cannot be read.
bool is_output_interrupted();
// True when the session is effectively paused, the output is interrupted or a local hold is set.
bool is_output_paused(const Value& playback_state);

// Without a hold, nothing. Otherwise clears it and forgets the coordinator's anchor, so that the
// next sync positions the music afresh from the session record.
void release_local_hold();

// The audio-session owner of the platform's audio bundle.
std::shared_ptr<zorva::audio::AudioSessionOwner> audio_session();

// --- audibility ------------------------------------------------------------------------------------

// A channel's UI volume of a kind (:live or :ghost); app::state::queries::get_volume.
using VolumeReader = std::function<Value(const Value& channel, const Value& kind)>;

// is_audible_for() over the current session's playback state, the output's interrupted flag and
// the store's volumes.
bool is_audible();
// An interrupted output counts as audible whatever the channels hold; otherwise silenced playback
// is not; otherwise playback is audible when the music or the ambience channel is.
bool is_audible_for(const Value& playback_state, bool interrupted, const VolumeReader& volume);
// The session is paused (its pause flag exactly true) or a local hold is set.
bool is_user_silenced(const Value& playback_state);
// The state names an asset for the channel, the channel is not :muted (:transitioning is not) and
// its live volume is above 0 (nil and anything but a number count as 0).
bool is_channel_audible(const Value& playback_state, const Value& channel, const VolumeReader& volume);

}  // namespace zorva::app::audio::playback
