// The per-channel work of a playback sync: what each channel should hold (its target, read from
// the session's playback state map), where the music should stand (the anchored position), and
// the loads, cross-fades, hand-offs, seeks, pauses, plays and volumes that bring the channels
// there; also the direct playback operations of the session transactions and volume settings.
// Loop thread only.
//
// Invariants:
// (1) Every step taken for a sync first asks is_sync_current() of the sync's generation, and again
//     after each wait; a stale step is skipped and the channel's previous entry handed back, so
//     the coordinator never records a target that was not reached.
// (2) A channel target is {:asset-id <id or nil> :url <trimmed text or nil>}; a nil, empty or
//     blank URL counts as blank.
// (3) The host-anchor bootstrap runs one at a time (Cells::anchor_bootstrap_in_progress) and
//     always clears its flag.
#pragma once

#include <cstdint>
#include <optional>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::audio::playback::coordinator {

Value channel_target(const Value& channel, const Value& playback_state);
// The channel's loaded asset and URL; nil with nothing loaded.
Value loaded_target(const Value& channel);
// True when the two targets' asset ids or URLs differ (nil counts as a target of nils).
bool is_channel_changed(const Value& a, const Value& b);
// False when the channel already holds the target's asset (whatever its URL), else whether the
// loaded target and the target differ.
bool is_channel_needs_sync(const Value& channel, const Value& target);
bool is_blank_url(const Value& url);

// The anchor position, moved on by the time since the anchor started while the session plays;
// never below 0, no upper bound, the device's (loop's) wall clock taken as is.
std::int64_t anchored_position_ms(const Value& playback_state);
// Seeks the music to the anchored position when `seek` and the song is not a heard song; nothing
// (nullopt) otherwise.
std::optional<async::Future<Value>> sync_position(const Value& playback_state, bool seek);
// Whether the session's song has a place to go back to: a paused session's anchor, or one that
// started. A playing session without an anchor start has none yet (the host's bootstrap gives it
// one), and music is not sent back to its standing anchor.
bool has_place(const Value& playback_state);
// How far the music may stray from the session's place before keep_in_place() seeks it back: a
// seek of a sounding song is heard, a few milliseconds of drift are not.
inline constexpr std::int64_t kPlaceToleranceMs = 100;
// Seeks the music to the anchored position when it is further from it than the tolerance; nil
// when it is near enough, holds a heard song or one that ran out, or the session has no place.
async::Task<Value> keep_in_place(Value playback_state);

// Brings one channel to its target: the entry to record, the target or `previous`.
async::Task<Value> sync_channel(Value channel, Value playback_state, bool output_paused, Value previous,
                                std::int64_t generation);
async::Task<void> sync_pause(Value playback_state, bool output_paused, std::int64_t generation);
// Pauses the channel, or starts it when `ready`; the music starts at the anchored position of
// `playback_state` (when given) as it starts.
async::Task<Value> apply_channel_pause(Value channel, bool output_paused, bool ready, std::int64_t generation,
                                       Value playback_state = Value());
// Gives a playing session of this host an anchor when it has none: submits :play with the music
// position. Nil when it does not apply or one is in flight.
async::Task<Value> bootstrap_host_anchor(Value playback_state);

// The channel's volume target when one is recorded; else 0 when muted, else the live volume / 100
// clamped to 0 … 1.
double effective_channel_volume(const Value& channel);
async::Future<Value> sync_channel_volume(const Value& channel);
async::Task<void> sync_volumes();

// Direct operations, forwarded to the channels.
async::Future<Value> set_runtime_channel_volume(const Value& channel, double volume);
async::Future<Value> fade_runtime_channel_volume(const Value& channel, double volume);
// Pauses both channels, started together; the ambience's result.
async::Task<Value> prepare_pause();
async::Future<Value> replay_loaded_song();
// Where a press (pause, play) puts the session's song: the music's heard position while it plays
// the session's song (not paused), else the session's anchored position.
async::Future<std::int64_t> current_song_position_ms();
Value loaded_song_asset_id();
bool is_song_playback_completed();

}  // namespace zorva::app::audio::playback::coordinator
