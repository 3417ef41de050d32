#include "app/audio/playback_track.h"

#include <algorithm>
#include <utility>

#include "app/audio/channels.h"
#include "app/audio/playback_coordinator.h"
#include "app/audio/playback_coordinator_internal.h"
#include "app/audio/playback_heard_song.h"
#include "app/audio/playback_state.h"
#include "app/audio/playback_sync.h"
#include "app/audio/song_end_retry.h"
#include "app/data/session_platform.h"
#include "app/state/connection.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"
#include "audio/output/location_transition.h"
#include "core/text.h"

namespace zorva::app::audio::playback::coordinator {
namespace {

Value song_end_payload(const Value& session_id, const Value& asset_id) {
  return Value::map(
      {{"session-id"_kw, session_id}, {"asset-list-type"_kw, "song"_kw}, {"member-current-asset-id"_kw, asset_id}});
}

// The session's own song and its anchor: a move of the session gives it a new anchor, also one
// that comes back round to the same song.
Value session_place(const Value& playback_state) {
  return Value::vector({playback_state.get("alignment-song-asset-id"_kw),
                        playback_state.get("session-playback/anchor-position-ms"_kw),
                        playback_state.get("session-playback/anchor-started-at-ms"_kw)});
}

// The session came round again to the song that ended here (a move since its end was reported):
// the copy that ran out plays again where the table is, and its next end is one of its own.
async::Task<void> replay_at_session_place(Value asset_id) {
  const Value map = state::queries::get_session_playback_state();
  if (map.get("alignment-song-asset-id"_kw) != asset_id || map.get("local-song?"_kw) == Value(true) ||
      loaded_song_asset_id() != asset_id || !is_song_playback_completed() || is_output_paused(map) ||
      cells().track_transition_count != 0)
    co_return;
  const async::Future<Value> sought = channels::seek_ms(kMusic, Value(anchored_position_ms(map)));
  co_await sought;
  const async::Future<Value> played = channels::play(kMusic);
  const Value result = co_await played;
  if (result.get("success"_kw).truthy()) release_completion_recovery(asset_id);
}

// One attempt of a song-end report, logged.
async::Task<Value> submit_song_end(Value session_id, Value asset_id) {
  // Nobody pressed anything: what the Session tab says stays.
  const async::Future<Value> submitted = submit_intent_slot().get()(
      "member-ready-for-next"_kw, song_end_payload(session_id, asset_id), IntentOptions{.keep_message = true});
  const Value reply = co_await submitted;
  playback_log("song_end_submitted", Value::map({{"asset-id"_kw, asset_id},
                                                 {"success"_kw, reply.get("success"_kw)},
                                                 {"error"_kw, reply.get("error"_kw)}}));
  co_return reply;
}

}  // namespace

void prepare_track_change(bool location_change) {
  begin_playback_transition();
  if (location_change) zorva::audio::setLocationTransitionPending(true);
  Cells& c = cells();
  ++c.sync_generation;
  ++c.track_transition_count;
}

async::Task<void> finish_track_change() {
  Cells& c = cells();
  c.track_transition_count = std::max<std::int64_t>(0, c.track_transition_count - 1);
  if (c.track_transition_count == 0) {
    const Value map = state::queries::get_session_playback_state();
    // The channel still holds the target song, which may have finished while the change was open.
    if (loaded_song_asset_id() == channel_target(kMusic, map).get("asset-id"_kw)) {
      (void)recover_completed_song(false, false);
    }
  }
  const bool wait = !is_output_paused(state::queries::get_session_playback_state());
  const async::Future<void> finished = finish_playback_transition(wait).future();
  co_await finished;
}

async::Task<Value> recover_completed_song(bool ignore_pause, bool force) {
  Cells& c = cells();
  if (force) c.completion_recovery_asset_id = Value();
  if (!is_song_playback_completed()) co_return Value();
  const Value map = state::queries::get_session_playback_state();
  const Value session_id = current_session();
  const Value loaded = loaded_song_asset_id();
  const Value alignment = map.get("alignment-song-asset-id"_kw);
  const Value baseline = alignment.is_nil() ? loaded : alignment;
  const Value place = session_place(map);
  if (!session_id.truthy() || loaded.is_nil()) co_return Value();
  // The end of the song this device played to its end, while the session still plays it: a song
  // the session left (its next copy still coming), or a flag left over from an earlier song, ends
  // nothing at the table.
  if (channels::ended_asset_id(kMusic) != loaded || map.get("current-song-asset-id"_kw) != loaded) co_return Value();
  if (!ignore_pause && session::platform::is_effective_session_paused(map)) co_return Value();
  if (!force && c.track_transition_count != 0) co_return Value();
  if (!claim_completion_recovery(loaded)) co_return Value();

  song_end_retry::RetryRequest request;
  request.submit = [session_id, loaded] { return submit_song_end(session_id, loaded).future(); };
  request.retry = [session_id, loaded, ignore_pause] {
    return is_song_end_retry_allowed(session_id, loaded, ignore_pause);
  };
  if (force) request.delays_ms = std::vector<std::int64_t>{};  // a single attempt
  const async::Future<Value> replied = song_end_retry::submit(std::move(request)).future();
  const Value reply = co_await replied;
  const async::Future<Value> applied = apply_song_ended_result(reply, baseline, loaded, true, place).future();
  const Value result = co_await applied;
  co_return result;
}

bool claim_completion_recovery(const Value& asset_id) {
  Value& claimed = cells().completion_recovery_asset_id;
  if (claimed == asset_id) return false;
  claimed = asset_id;
  return true;
}

bool release_completion_recovery(const Value& asset_id) {
  Value& claimed = cells().completion_recovery_asset_id;
  if (claimed != asset_id) return false;
  claimed = Value();
  return true;
}

bool is_song_end_retry_allowed(const Value& session_id, const Value& asset_id, bool ignore_pause) {
  return current_session() == session_id && loaded_song_asset_id() == asset_id && is_song_playback_completed() &&
         (ignore_pause ||
          !session::platform::is_effective_session_paused(state::queries::get_session_playback_state()));
}

async::Task<Value> apply_song_ended_result(Value reply, Value baseline_id, Value asset_id, bool await_sync,
                                           Value reported_place) {
  const Value next = next_song_id_from_result(reply);
  // The session named that song already (its update came as this song ended), or it has moved
  // since the report went out (maybe round to the very song that ended, whose id is the baseline
  // again): the channel follows the session, and a heard song would keep it from the session's
  // own song and anchor.
  const bool moved =
      !reported_place.is_nil() && session_place(state::queries::get_session_playback_state()) != reported_place;
  if (reply.get("success"_kw).truthy() && !next.is_nil() && ((next == baseline_id && next != asset_id) || moved)) {
    if (moved) {
      const async::Future<void> replayed = replay_at_session_place(asset_id).future();
      co_await replayed;
    }
    const std::optional<async::Future<void>> synced = schedule_sync();
    if (await_sync && synced) co_await *synced;
    co_return reply;
  }
  Value fields;
  if (reply.get("success"_kw).truthy() && !next.is_nil()) {
    const async::Future<Value> found = song_fields(next).future();
    fields = co_await found;
  }
  const Value url = fields.get("url"_kw);
  if (url.is_string() && !url.as_string().empty()) {
    remember_heard_song(Value::map({{"name"_kw, fields.get("name"_kw)},
                                    {"asset-id"_kw, next},
                                    {"artist"_kw, fields.get("artist"_kw)},
                                    {"baseline-id"_kw, baseline_id},
                                    {"url"_kw, url}}));
    const std::optional<async::Future<void>> synced = schedule_sync();
    if (await_sync && synced) co_await *synced;
  } else {
    release_completion_recovery(asset_id);
  }
  co_return reply;
}

Value next_song_id_from_result(const Value& reply) {
  for (const Value& id :
       {get_in(reply, {"action-result"_kw, "data"_kw, "tx-result"_kw, "next-asset-id"_kw}),
        get_in(reply, {"action-result"_kw, "tx-result"_kw, "next-asset-id"_kw}), reply.get("next-asset-id"_kw)}) {
    if (!id.is_nil()) return id;
  }
  return Value();
}

async::Task<Value> skip_unplayable_music(Value target, Value failure) {
  const Value asset_id = target.get("asset-id"_kw);
  if (asset_id.is_nil()) co_return Value();
  // Reported once until the music plays again: a backend that names the same song again (a
  // one-song list, two broken songs in turn) would otherwise be told of it in a loop.
  Value& reported = cells().unplayable_reported;
  if (reported.is_set() && reported.contains(asset_id)) co_return Value();
  reported = reported.is_set() ? std::move(reported).conj(asset_id) : Value::set({asset_id});
  playback_log("music_asset_unplayable",
               Value::map({{"failure"_kw, failure},
                           {"asset-id"_kw, asset_id},
                           {"playback-state"_kw, state::queries::get_session_playback_state()},
                           {"channel-snapshot"_kw, channels::channel_snapshot(kMusic)}}));
  const async::Future<Value> submitted = submit_unplayable_song(asset_id).future();
  const Value result = co_await submitted;
  co_return result;
}

bool is_local_audio_failure(const Value& result) {
  return !result.get("success"_kw).truthy() && result.get("local-audio"_kw).is_keyword();
}

namespace {

Value local_audio_text(const Value& part) {
  if (part == "cache"_kw)
    return Value("This device can't play the music: it has no room to store the songs. It tries again shortly.");
  return Value(
      "This device can't play the music: its sound output is unavailable. It plays again when the output is back.");
}

}  // namespace

void note_local_audio_failure(const Value& channel, const Value& result) {
  Cells& c = cells();
  c.local_audio_channels =
      c.local_audio_channels.is_set() ? std::move(c.local_audio_channels).conj(channel) : Value::set({channel});
  const Value text = local_audio_text(result.get("local-audio"_kw));
  if (c.local_audio_message != text) {
    playback_log("local_audio_unavailable", Value::map({{"failure"_kw, result}}));
    // Another action's error is not hidden by this one.
    const Value shown = state::queries::get_session_api_error();
    if (shown.is_nil() || shown == c.local_audio_message) {
      transact_ui(Value::map({{"ui/api-error-message"_kw, text}}));
    }
    c.local_audio_message = text;
  }
  if (!c.local_audio_retry.is_active()) {
    c.local_audio_retry = async::Timer::once(kLocalAudioRetry, [] { (void)schedule_sync(); });
  }
}

void clear_local_audio_failure(const Value& channel) {
  Cells& c = cells();
  if (!c.local_audio_channels.is_set() || !c.local_audio_channels.contains(channel)) return;
  c.local_audio_channels = std::move(c.local_audio_channels).disj(channel);
  if (!c.local_audio_channels.empty()) return;
  c.local_audio_retry.cancel();
  if (c.local_audio_message.is_nil()) return;
  if (state::queries::get_session_api_error() == c.local_audio_message) {
    transact_ui(Value::map({{"ui/api-error-message"_kw, Value()}}));
  }
  c.local_audio_message = Value();
}

async::Task<Value> submit_unplayable_song(Value asset_id) {
  const Value session_id = current_session();
  if (!session_id.truthy()) co_return Value();
  const Value place = session_place(state::queries::get_session_playback_state());
  const async::Future<Value> submitted = submit_intent_slot().get()(
      "member-ready-for-next"_kw, song_end_payload(session_id, asset_id), IntentOptions{.preserve_loading = true});
  const Value reply = co_await submitted;
  playback_log("music_asset_skip_submitted", Value::map({{"asset-id"_kw, asset_id}, {"result"_kw, reply}}));
  const Value alignment = state::queries::get_session_playback_state().get("alignment-song-asset-id"_kw);
  // Inside a sync: waiting for a sync here would wait for this very drain.
  const async::Future<Value> applied =
      apply_song_ended_result(reply, alignment.is_nil() ? asset_id : alignment, asset_id, false, place).future();
  const Value result = co_await applied;
  co_return result;
}

}  // namespace zorva::app::audio::playback::coordinator
