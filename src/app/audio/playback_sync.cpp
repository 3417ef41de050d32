#include "app/audio/playback_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/api/auth/session.h"
#include "app/audio/channels.h"
#include "app/audio/playback_coordinator_internal.h"
#include "app/audio/playback_heard_song.h"
#include "app/audio/playback_state.h"
#include "app/audio/playback_track.h"
#include "app/data/session_platform.h"
#include "app/state/queries.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"
#include "core/text.h"

namespace zorva::app::audio::playback::coordinator {
namespace {

std::int64_t whole(const Value& v) {
  if (!v.is_number() || std::isnan(v.as_number())) return 0;
  return static_cast<std::int64_t>(v.as_number());
}

Value target_map(Value asset_id, Value url) {
  return Value::map({{"asset-id"_kw, std::move(asset_id)}, {"url"_kw, std::move(url)}});
}

// What the channel snapshot says under :loaded?, read without building the snapshot.
bool is_loaded(const Value& channel) { return channels::channel_state(channel).source != nullptr; }

void log_music_failure(const char* event, const Value& failure, const Value& target) {
  playback_log(event, Value::map({{"failure"_kw, failure},
                                  {"asset-id"_kw, target.get("asset-id"_kw)},
                                  {"url"_kw, target.get("url"_kw)},
                                  {"channel-snapshot"_kw, channels::channel_snapshot(kMusic)}}));
}

}  // namespace

bool is_blank_url(const Value& url) { return !url.is_string() || text::trim(url.as_string()).empty(); }

Value channel_target(const Value& channel, const Value& playback_state) {
  const Value& keys = channel_to_keys(channel);
  const Value url = playback_state.get(keys.get("url"_kw));
  return target_map(playback_state.get(keys.get("asset-id"_kw)),
                    url.is_string() ? Value(text::trim(url.as_string())) : Value());
}

Value loaded_target(const Value& channel) {
  channels::check_channel(channel);
  const channels::ChannelState& state = channels::channel_state(channel);
  if (!state.source) return Value();
  return target_map(state.asset_id, state.url);
}

bool is_channel_changed(const Value& a, const Value& b) {
  return a.get("asset-id"_kw) != b.get("asset-id"_kw) || a.get("url"_kw) != b.get("url"_kw);
}

namespace {

bool is_same_source(const Value& a, const Value& b) {
  const Value id = a.get("asset-id"_kw);
  if (!id.is_nil() && id == b.get("asset-id"_kw)) return true;
  return !is_channel_changed(a, b);
}

// A song's change for the music: its end, once it sounds, is an end of its own to report. Also
// when the sync that began it was overtaken meanwhile.
void on_music_source_changed(const async::Future<Value>& change) {
  change.then(
      [](const Value& result) {
        if (result.get("success"_kw).truthy() && !result.get("superseded?"_kw).truthy()) {
          cells().completion_recovery_asset_id = Value();
        }
      },
      [](std::exception_ptr) {});
}

}  // namespace

bool is_channel_needs_sync(const Value& channel, const Value& target) {
  return !is_same_source(loaded_target(channel), target);
}

std::int64_t anchored_position_ms(const Value& playback_state) {
  const std::int64_t position =
      std::max<std::int64_t>(0, whole(playback_state.get("session-playback/anchor-position-ms"_kw)));
  const std::int64_t started = whole(playback_state.get("session-playback/anchor-started-at-ms"_kw));
  const bool still = playback_state.get("session-playback/is-paused"_kw) == Value(true) || started <= 0;
  if (still) return position;
  const std::int64_t elapsed = api::auth::session::now_ms() - started;
  return elapsed > 0 ? position + elapsed : position;
}

bool has_place(const Value& playback_state) {
  return whole(playback_state.get("session-playback/anchor-started-at-ms"_kw)) > 0 ||
         playback_state.get("session-playback/is-paused"_kw) == Value(true);
}

std::optional<async::Future<Value>> sync_position(const Value& playback_state, bool seek) {
  const std::int64_t position = anchored_position_ms(playback_state);
  // A heard song is never seeked to the session's anchor, which belongs to another song.
  if (!seek || playback_state.get("local-song?"_kw) == Value(true)) return std::nullopt;
  return channels::seek_ms(kMusic, Value(position));
}

async::Task<Value> keep_in_place(Value playback_state) {
  if (playback_state.get("local-song?"_kw) == Value(true) || channels::playback_completed(kMusic)) co_return Value();
  if (!has_place(playback_state)) co_return Value();
  const async::Future<std::int64_t> heard = channels::current_position_ms();
  const std::int64_t at = co_await heard;
  const std::int64_t anchored = anchored_position_ms(playback_state);
  if (std::abs(at - anchored) <= kPlaceToleranceMs) co_return Value();
  const async::Future<Value> seeked = channels::seek_ms(kMusic, Value(anchored));
  co_return co_await seeked;
}

async::Task<Value> sync_channel(Value channel, Value playback_state, bool output_paused, Value previous,
                                std::int64_t generation) {
  if (!is_sync_current(generation)) co_return previous;
  const Value target = channel_target(channel, playback_state);
  // A change begun by an overtaken sync may still be fetching its file: one to this target is
  // waited for, not begun again; one elsewhere is overtaken, even by the source loaded now.
  std::optional<channels::ChannelState::Change> changing = channels::channel_state(channel).changing;
  if (!changing && !is_channel_needs_sync(channel, target)) co_return target;
  const bool music = channel == kMusic;
  // Paused while a hand-off still fetches its file: the song heard fades out as at any pause, and
  // the file is loaded, not handed to (a hand-off would start it on this device alone).
  if (changing && changing->replaces && output_paused) {
    if (channels::channel_snapshot(channel).get("playing?"_kw) == Value(true)) {
      const async::Future<Value> paused = channels::pause(channel);
      co_await paused;
      if (!is_sync_current(generation)) co_return previous;
    }
    changing = channels::channel_state(channel).changing;
    if (!changing && !is_channel_needs_sync(channel, target)) co_return target;
  }
  if (is_blank_url(target.get("url"_kw))) {
    // An asset whose URL has not arrived yet: a later sync tries again.
    if (!target.get("asset-id"_kw).is_nil()) co_return previous;
    const async::Future<Value> stopped = channels::stop(channel);
    co_await stopped;
    co_return target;
  }
  const bool joins = changing && is_same_source(target_map(changing->asset_id, changing->url), target) &&
                     !(changing->replaces && output_paused);
  const bool loaded = is_loaded(channel);
  const bool replace =
      joins ? changing->replaces : loaded && (changing || is_channel_changed(previous, target)) && !output_paused;
  if (!is_sync_current(generation)) co_return previous;
  if (!loaded && !joins) {
    const async::Future<Value> volume = sync_channel_volume(channel);
    co_await volume;
  }
  if (!is_sync_current(generation)) co_return previous;
  const Value url = target.get("url"_kw);
  const Value asset_id = target.get("asset-id"_kw);
  // Where the song stands at the table now (a heard song from its start): a load's file may take
  // long to come, so this is asked again once it is there.
  const bool heard = playback_state.get("local-song?"_kw) == Value(true);
  const auto start = [&] { return heard ? 0 : anchored_position_ms(playback_state); };
  async::Future<Value> operation;
  if (joins) {
    operation = changing->result;
  } else {
    operation = replace ? (music ? channels::handoff_url(channel, url, asset_id, Value(start()))
                                 : channels::crossfade_url(channel, url, asset_id))
                        : channels::load_url(channel, url, asset_id);
    if (music) on_music_source_changed(operation);
  }
  // A newer sync takes over at once: the change goes on fetching, and the newer one finds it.
  const async::Future<Value> settled = unless_superseded(operation);
  const Value result = co_await settled;
  if (!is_sync_current(generation) || result.get("superseded?"_kw).truthy()) co_return previous;
  if (!result.get("success"_kw).truthy()) {
    if (is_local_audio_failure(result)) {
      // This device's trouble, not the song's: the table plays on; this member hears it again
      // once the output or the cache is back.
      note_local_audio_failure(channel, result);
    } else if (music) {
      log_music_failure("music_asset_load_failed", result, target);
      const async::Future<Value> skipped = skip_unplayable_music(target, result).future();
      co_await skipped;
    }
    co_return previous;
  }
  Value outcome = Value::map({{"success"_kw, true}});
  if (!replace) {
    if (music) {
      const async::Future<Value> seeked = channels::seek_ms(channel, Value(start()));
      co_await seeked;
    }
    if (is_sync_current(generation)) {
      const async::Future<Value> settled =
          unless_superseded(output_paused ? channels::pause(channel) : channels::play(channel));
      outcome = co_await settled;
    } else {
      outcome = Value::map({{"success"_kw, false}});
    }
  }
  if (is_sync_current(generation)) {
    if (outcome.get("success"_kw).truthy()) {
      if (music) cells().unplayable_reported = Value();
      clear_local_audio_failure(channel);
      co_return target;
    }
    if (is_local_audio_failure(outcome)) {
      note_local_audio_failure(channel, outcome);
    } else if (music) {
      log_music_failure("music_asset_play_failed", outcome, target);
      const async::Future<Value> skipped = skip_unplayable_music(target, outcome).future();
      co_await skipped;
    }
  }
  co_return previous;
}

async::Task<void> sync_pause(Value playback_state, bool output_paused, std::int64_t generation) {
  if (cells().track_transition_count != 0 || !is_sync_current(generation)) co_return;
  const auto ready = [&](const Value& channel) {
    const Value target = channel_target(channel, playback_state);
    return !is_blank_url(target.get("url"_kw)) && !loaded_target(channel).is_nil() &&
           !is_channel_needs_sync(channel, target);
  };
  const bool music_ready = ready(kMusic);
  const bool ambience_ready = ready(kAmbience);
  const async::Future<Value> music =
      apply_channel_pause(kMusic, output_paused, music_ready, generation, playback_state).future();
  const async::Future<Value> ambience =
      apply_channel_pause(kAmbience, output_paused, ambience_ready, generation).future();
  co_await music;
  co_await ambience;
}

async::Task<Value> apply_channel_pause(Value channel, bool output_paused, bool ready, std::int64_t generation,
                                       Value playback_state) {
  const Value snapshot = channels::channel_snapshot(channel);
  if (snapshot.get("loaded?"_kw) != Value(true) || !is_sync_current(generation)) co_return Value();
  if (output_paused) {
    if (snapshot.get("paused?"_kw) == Value(true)) co_return Value();
    const async::Future<Value> paused = unless_superseded(channels::pause(channel));
    const Value result = co_await paused;
    co_return result;
  }
  // An out-of-date channel is never started here, nor a finished song (song-end recovery's).
  const bool start = ready && is_sync_current(generation) && cells().track_transition_count == 0 &&
                     !channels::playback_completed(channel) &&
                     (snapshot.get("paused?"_kw) == Value(true) || snapshot.get("playing?"_kw) != Value(true));
  if (!start) co_return Value();
  // The song goes on where the table is as its sound starts, not where it was when this sync began
  // (which may have waited meanwhile, for another channel's file say).
  if (channel == kMusic && !playback_state.is_nil()) {
    if (const std::optional<async::Future<Value>> placed = sync_position(playback_state, has_place(playback_state))) {
      co_await *placed;
      if (!is_sync_current(generation)) co_return Value();
    }
  }
  const async::Future<Value> played = unless_superseded(channels::play(channel));
  const Value result = co_await played;
  co_return result;
}

async::Task<Value> bootstrap_host_anchor(Value playback_state) {
  Cells& c = cells();
  const bool applies = state::queries::is_current_session_host() &&
                       !session::platform::is_effective_session_paused(playback_state) &&
                       whole(playback_state.get("session-playback/anchor-started-at-ms"_kw)) < 1 && is_loaded(kMusic) &&
                       !c.anchor_bootstrap_in_progress;
  if (!applies) co_return Value();
  c.anchor_bootstrap_in_progress = true;
  std::exception_ptr thrown;
  Value result;
  try {
    const Value session_id = state::queries::current_session_id();
    const async::Future<std::int64_t> position = channels::current_position_ms();
    const std::int64_t at = co_await position;
    const async::Future<Value> submitted = submit_intent_slot().get()(
        "play"_kw, Value::map({{"session-id"_kw, session_id}, {"anchor-position-ms"_kw, at}}),
        IntentOptions{.keep_message = true});
    result = co_await submitted;
  } catch (...) {
    thrown = std::current_exception();
  }
  cells().anchor_bootstrap_in_progress = false;
  if (thrown) std::rethrow_exception(thrown);
  co_return result;
}

double effective_channel_volume(const Value& channel) {
  const Value target = channels::volume_target(channel);
  if (target.truthy()) return target.as_number();
  if (state::queries::get_mute_state(channel) == "muted"_kw) return 0.0;
  const Value live = state::queries::get_volume(channel, "live"_kw);
  const double volume = live.is_number() && !std::isnan(live.as_number()) ? live.as_number() : 0.0;
  return std::clamp(volume, 0.0, 100.0) / 100.0;
}

async::Future<Value> sync_channel_volume(const Value& channel) {
  return channels::set_volume(channel, effective_channel_volume(channel));
}

async::Task<void> sync_volumes() {
  const async::Future<Value> music = sync_channel_volume(kMusic);
  co_await music;
  const async::Future<Value> ambience = sync_channel_volume(kAmbience);
  co_await ambience;
}

async::Future<Value> set_runtime_channel_volume(const Value& channel, double volume) {
  return channels::set_output_volume(channel, volume);
}

async::Future<Value> fade_runtime_channel_volume(const Value& channel, double volume) {
  return channels::fade_to_volume(channel, volume);
}

async::Task<Value> prepare_pause() {
  const async::Future<Value> music = channels::pause(kMusic);
  const async::Future<Value> ambience = channels::pause(kAmbience);
  co_await music;
  const Value result = co_await ambience;
  co_return result;
}

async::Future<Value> replay_loaded_song() { return channels::play(kMusic); }
namespace {

// The music channel plays the song the session plays here (the session's, or the heard one that
// follows it): no change under way, not run out, and not paused (a paused song went on through
// its fade-out, past the place the pause was pressed at).
bool plays_session_song(const Value& playback_state) {
  const Value loaded = channels::loaded_asset_id(kMusic);
  return !loaded.is_nil() && loaded == playback_state.get("current-song-asset-id"_kw) &&
         !channels::channel_state(kMusic).changing && !channels::playback_completed(kMusic) &&
         channels::channel_snapshot(kMusic).get("playing?"_kw) == Value(true);
}

async::Task<std::int64_t> press_position_ms() {
  const Value playback_state = state::queries::get_session_playback_state();
  // A member still on the previous song, or waiting for its copy, would move the table to a place
  // in a song it does not hear: it sends where the table is.
  if (!plays_session_song(playback_state)) co_return anchored_position_ms(playback_state);
  const async::Future<std::int64_t> heard = channels::current_position_ms();
  co_return co_await heard;
}

}  // namespace

async::Future<std::int64_t> current_song_position_ms() { return press_position_ms(); }
Value loaded_song_asset_id() { return channels::loaded_asset_id(kMusic); }
bool is_song_playback_completed() { return channels::playback_completed(kMusic); }

}  // namespace zorva::app::audio::playback::coordinator
