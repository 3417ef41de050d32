// Playback control as the session actions and settings see it: the brackets around session
// changes, the music channel's song, pausing, the runtime channel volumes and the tear-down at
// sign-out. The playback layer installs its implementation at start-up; until one is installed
// nothing plays (see control_slot()). Loop thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/state/cell.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::audio::playback {

class PlaybackControl {
 public:
  virtual ~PlaybackControl() = default;

  // Raises the playback-transition count and marks playback as transitioning.
  virtual void begin_playback_transition() = 0;
  // Schedules a playback sync, awaits it when `wait` (a time-out is ignored), then lowers the
  // transition count, also on error.
  virtual async::Future<void> finish_playback_transition(bool wait) = 0;
  // Opens a track change (and a playback transition); completes at once and never fails.
  virtual async::Future<void> prepare_track_change(bool location_transition) = 0;
  // Closes a track change, recovering a song that completed meanwhile, then finishes the
  // playback transition.
  virtual async::Future<void> finish_track_change() = 0;
  // Reports the music channel's completed song once; nil when nothing was reported.
  virtual async::Future<Value> recover_completed_song(bool ignore_pause, bool force) = 0;
  // The asset id loaded in the music channel, nil when none.
  virtual Value loaded_song_asset_id() = 0;
  // The song's position a press sends, in whole milliseconds: the music channel's while it plays
  // the session's song (0 when unreadable), else the session's anchored position.
  virtual async::Future<std::int64_t> current_song_position_ms() = 0;
  // Whether the music channel's song has played to its end.
  virtual bool song_playback_completed() = 0;
  // Fades out and pauses the music and ambience channels together.
  virtual async::Future<void> prepare_pause() = 0;
  // Plays the loaded song; completes with the play's result.
  virtual async::Future<Value> replay_loaded_song() = 0;
  // `{:success true :channel … :volume …}` or `{:success false :channel … :error {:code :volume-failed …}}`.
  virtual async::Future<Value> set_runtime_channel_volume(Value channel, double volume) = 0;
  // The same over a 3-second fade; the error code is :volume-fade-failed.
  virtual async::Future<Value> fade_runtime_channel_volume(Value channel, double volume) = 0;
  // Disposes every channel and resets the playback state; `{:success true}`.
  virtual async::Future<Value> teardown() = 0;

  // app.audio.channels: the channel's volume target (clamped to 0..1, returned) and the runtime
  // output volume the slider watches (nil clears it; returns what was given). Both raise
  // "Invalid audio playback channel" for a channel other than :music and :ambience.
  virtual double set_volume_target(Value channel, double volume) = 0;
  virtual Value set_runtime_output_volume(Value channel, Value volume) = 0;
};

// The control in force. Default: the silent control, which plays nothing: its brackets complete
// at once, no song is loaded or completed, its position is 0, and its volume operations succeed
// without an engine behind them. Never empty.
Slot<std::shared_ptr<PlaybackControl>>& control_slot();
PlaybackControl& control();

// Forwarders under the names callers use.
void begin_playback_transition();
async::Future<void> finish_playback_transition(bool wait = true);
async::Future<void> prepare_track_change(bool location_transition = false);
async::Future<void> finish_track_change();
async::Future<Value> recover_completed_song(bool ignore_pause, bool force);
Value loaded_song_asset_id();
async::Future<std::int64_t> current_song_position_ms();
bool song_playback_completed();
async::Future<void> prepare_pause();
async::Future<Value> replay_loaded_song();
async::Future<Value> set_runtime_channel_volume(const Value& channel, double volume);
async::Future<Value> fade_runtime_channel_volume(const Value& channel, double volume);
async::Future<Value> teardown();
// The settings' volume writes: set_runtime_output_volume() stores the runtime output volume cell
// (as channels::set_runtime_output_volume does), then both hand the volume to the control.
double set_volume_target(const Value& channel, double volume);
Value set_runtime_output_volume(const Value& channel, const Value& volume);

}  // namespace zorva::app::audio::playback

namespace zorva::app::audio::channels {

// Checks `channel` is :music or :ambience; raises "Invalid audio playback channel" with
// {:channel … :valid-channels #{:music :ambience}} otherwise.
void check_channel(const Value& channel);
// Stores the volume clamped to 0 … 1 as the channel's target and as the volume its loads and plays
// apply, without touching the output; returns the clamped volume.
double set_volume_target(const Value& channel, double volume);

// The channel's runtime output volume, the level the volume rows follow: 0 … 1, or nil before the
// channel was given a volume and after the channels were disposed. One cell per channel for the
// life of the process, whatever playback control is installed: store_output_volume() is its one
// writer, called by set_runtime_output_volume(), the channels' volume operations and
// dispose_all(), playback::set_runtime_output_volume(), playback::set_runtime_channel_volume()
// (the volume set directly) and playback::teardown() (nil).
Ref<state::Cell> runtime_output_volume_atom(const Value& channel);
void store_output_volume(const Value& channel, const Value& volume);

// Stores the volume clamped to 0 … 1 in the channel's cell (nil, NaN and anything but a number
// store nil); returns what it was given.
Value set_runtime_output_volume(const Value& channel, const Value& volume);

}  // namespace zorva::app::audio::channels
