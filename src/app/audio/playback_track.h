// Track changes and the end of a song. A user's change of mood, location, song or filter opens a
// track change, during which every sync gives up at once; a song that ends on this device is
// reported to the backend (with retries while the situation still calls for it) and the next
// song it names plays at once as the heard song; a song that cannot be played is skipped, once.
// Loop thread only.
//
// Invariants:
// (1) One song-end recovery per finished song: Cells::completion_recovery_asset_id is claimed
//     by compare-and-set and stays claimed until released (no playable next song, or the song
//     played again where the table is once the session came round to it), cleared once the
//     music channel holds a song anew (a load, cross-fade or hand-off that succeeded, or a
//     finished song played again from its start) or by a forced recovery, replaced by another
//     asset's claim, or cleared by teardown.
// (2) A skip started inside a sync never waits for a sync (it would wait for its own drain).
// (3) A song is reported unplayable once until the music channel plays again
//     (Cells::unplayable_reported), however often the backend names it meanwhile.
#pragma once

#include <chrono>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::audio::playback::coordinator {

// Opens a playback transition and a track change; with `location_change` arms the pending
// location transition. Every sync in flight goes stale.
void prepare_track_change(bool location_change = false);
// Closes a track change; once none is open, recovers the song the music channel may have
// finished meanwhile; then closes the playback transition (waiting for its sync while playing).
async::Task<void> finish_track_change();

// Reports the music channel's finished song (once per song) and plays the next one; the applied
// reply, or nil when nothing was reported.
async::Task<Value> recover_completed_song(bool ignore_pause, bool force = false);
bool claim_completion_recovery(const Value& asset_id);
bool release_completion_recovery(const Value& asset_id);
bool is_song_end_retry_allowed(const Value& session_id, const Value& asset_id, bool ignore_pause);

// Remembers the reply's next song as the heard song and syncs to it (awaited when `await_sync`),
// or releases the claim of `asset_id` when there is no playable next song. A next song that is
// already the baseline (the session's own song) is no heard song, nor is any once the session has
// left `reported_place`, its song and anchor as the report went out (nil: not checked): then it
// only syncs. Answers the reply.
async::Task<Value> apply_song_ended_result(Value reply, Value baseline_id, Value asset_id, bool await_sync,
                                           Value reported_place = Value());
Value next_song_id_from_result(const Value& reply);

// Logs the failure and reports the target's song as unplayable; nothing without an asset id, or
// when the song was reported already since the music last played.
async::Task<Value> skip_unplayable_music(Value target, Value failure);
// One :member-ready-for-next for the asset, without retry or claim; nil without a session.
async::Task<Value> submit_unplayable_song(Value asset_id);

// A channel result that failed because of this device's own output or cache (:local-audio), not
// because of the song: the session is not told, the member is.
bool is_local_audio_failure(const Value& result);
// Shows the member why the channel does not play (the session screen's message line) and syncs
// again after kLocalAudioRetry, and whenever the output recovers, until it plays.
void note_local_audio_failure(const Value& channel, const Value& result);
// The channel plays: once no channel is kept from playing, the message goes (only when it is
// still ours) and so do the retries.
void clear_local_audio_failure(const Value& channel);
inline constexpr std::chrono::seconds kLocalAudioRetry{5};

}  // namespace zorva::app::audio::playback::coordinator
