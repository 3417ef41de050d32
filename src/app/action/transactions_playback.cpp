#include "app/action/transactions_playback.h"

#include <exception>
#include <utility>

#include "app/action/playback.h"
#include "app/action/session.h"
#include "app/action/transactions_internal.h"
#include "app/action/transient.h"
#include "app/audio/playback.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"

namespace zorva::app::state::transactions {

using namespace internal;
namespace playback = audio::playback;

namespace {

// Closes the transition of a play or pause and clears the pending flag, then raises the first
// error of the request or of the closing.
async::Task<Value> close_play_or_pause(Value result, std::exception_ptr error) {
  auto finishing = caught([] { return playback::finish_playback_transition(true); });
  std::exception_ptr finish_error = co_await finishing;
  action::transient::clear_playback_pending();
  if (!error) error = finish_error;
  if (error) std::rethrow_exception(error);
  co_return result;
}

async::Task<Value> seek(Value intent, const char* no_session_message) {
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session(no_session_message);
  action::transient::begin(intent);
  co_return co_await submit_in_track_change(
      [&session_id, &intent] {
        Value payload = Value::map({{"session-id"_kw, session_id}, {"asset-list-type"_kw, "song"_kw}});
        // With nothing loaded the optional key is left out rather than sent without a value.
        if (const Value song = device_song_asset_id(); !song.is_nil())
          payload = std::move(payload).assoc("member-current-asset-id"_kw, song);
        return action::session::submit(intent, std::move(payload), {.preserve_loading = true});
      },
      {});
}

}  // namespace

Value device_song_asset_id() {
  const Value id = queries::get_session_playback_state().get("current-song-asset-id"_kw);
  return id.is_nil() ? playback::loaded_song_asset_id() : id;
}

async::Task<Value> pause_session() {
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session("No active session to pause.");
  action::transient::set_playback_pending(true);
  std::exception_ptr error;
  Value result;
  try {
    playback::begin_playback_transition();
    // The pause goes out as the fade-out begins, not after it: the others begin theirs at once.
    // The anchor is where the press found the music.
    const std::int64_t position = co_await playback::current_song_position_ms();
    const async::Future<void> fading = playback::prepare_pause();
    Value payload = Value::map({{"session-id"_kw, session_id}, {"anchor-position-ms"_kw, position}});
    auto submitting = action::playback::submit("pause"_kw, std::move(payload));
    result = co_await submitting;
    co_await fading;
  } catch (...) {
    error = std::current_exception();
  }
  co_return co_await close_play_or_pause(std::move(result), error);
}

async::Task<Value> play_session() {
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session("No active session to play.");
  action::transient::set_playback_pending(false);
  std::exception_ptr error;
  Value result;
  try {
    playback::begin_playback_transition();
    // Its song ran out here while the session still plays it: the table goes on from its start. A
    // copy that ran out while the session's next song is still coming sends where the table is.
    const Value finished = playback::loaded_song_asset_id();
    if (playback::song_playback_completed() &&
        finished == queries::get_session_playback_state().get("current-song-asset-id"_kw)) {
      co_await playback::recover_completed_song(true, true);
      Value payload = Value::map({{"session-id"_kw, session_id}, {"anchor-position-ms"_kw, 0}});
      auto submitting = action::playback::submit("play"_kw, std::move(payload));
      co_await submitting;
      if (finished == queries::get_session_playback_state().get("current-song-asset-id"_kw))
        result = co_await playback::replay_loaded_song();
    } else {
      const std::int64_t position = co_await playback::current_song_position_ms();
      Value payload = Value::map({{"session-id"_kw, session_id}, {"anchor-position-ms"_kw, position}});
      auto submitting = action::playback::submit("play"_kw, std::move(payload));
      result = co_await submitting;
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_return co_await close_play_or_pause(std::move(result), error);
}

async::Task<Value> toggle_session_playback() {
  if (queries::is_effective_session_paused()) return play_session();
  return pause_session();
}

async::Task<Value> seek_next_song() { return seek("seek-next"_kw, "No active session to seek next song."); }

async::Task<Value> seek_previous_song() { return seek("seek-previous"_kw, "No active session to seek previous song."); }

async::Task<Value> cycle_next_image() {
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session("No active session to advance image.");
  const Value image = queries::get_session_playback_state().get("current-image-asset-id"_kw);
  if (image.is_nil())
    co_return action_result::failure("no-current-image"_kw, "No current image asset to advance from.");
  Value payload = Value::map(
      {{"session-id"_kw, session_id}, {"asset-list-type"_kw, "image"_kw}, {"member-current-asset-id"_kw, image}});
  co_return co_await action::playback::submit("member-ready-for-next"_kw, std::move(payload));
}

}  // namespace zorva::app::state::transactions
