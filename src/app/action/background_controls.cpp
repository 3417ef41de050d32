/*
 * Turns a media-control action or the closing notice into a chain of awaited steps, in which local
 * playback and listening are dealt with before any session command that follows them.
 * handle_control() picks its branch by the action text and asks is_controls_session() only where a
 * branch needs the answer. handle_app_closed() runs both stops unconditionally and looks at the
 * session afterwards. The two setters pass these handlers through completion_of(), so the audio
 * owner gets a future that carries no value.
 */
#include "app/action/background_controls.h"

#include <utility>

#include "app/action/playback.h"
#include "app/action/recording.h"
#include "app/action/transactions_playback.h"
#include "app/action/transactions_session.h"
#include "app/audio/activity.h"
#include "app/state/queries_session.h"
#include "audio/background_service.h"

namespace zorva::app::audio::background_controls {

namespace tx = state::transactions;
namespace local = action::playback;

namespace {

// The owner ignores what the handlers complete with, a failure included.
async::Task<void> completion_of(async::Task<Value> task) {
  // The task is a by-value parameter, so this coroutine's frame owns it for as long as the wait
  // lasts.
  const async::Future<Value> done = task.future();
  co_await done;
}

}  // namespace

bool is_controls_session() {
  if (state::queries::current_session_id().is_nil()) return false;
  return state::queries::is_collaborative_control_authorized();
}

// Every awaited task is named first: no temporary of an awaited expression outlives a suspension.
async::Task<Value> handle_control(std::string action) {
  activity::note_interaction();
  if (action == "play") {
    const async::Task<void> resumed = local::resume_locally();
    co_await resumed.future();
    // Asked only after the resume: the session or the user's rights may change during that wait,
    // and an earlier answer could play a session the user no longer controls.
    if (!is_controls_session()) co_return Value();
    const async::Task<Value> played = tx::play_session();
    co_return co_await played.future();
  }
  if (action == "pause") {
    // The controller's branch sets no local hold, so none is left on this device to be released
    // when the session plays again.
    if (is_controls_session()) {
      const async::Task<Value> paused = tx::pause_session();
      co_return co_await paused.future();
    }
    const async::Task<void> held = local::hold_locally();
    co_await held.future();
    co_return Value();
  }
  if (action == "next" || action == "previous") {
    if (!is_controls_session()) co_return Value();
    const async::Task<Value> sought = action == "next" ? tx::seek_next_song() : tx::seek_previous_song();
    co_return co_await sought.future();
  }
  if (action == "stop") {
    const async::Future<Value> listening = app::action::recording::stop_listening_for_control();
    co_await listening;
    const async::Task<void> stopped = local::stop_locally();
    co_await stopped.future();
  }
  co_return Value();
}

async::Task<Value> handle_app_closed() {
  const async::Future<Value> listening = app::action::recording::stop_listening_for_control();
  co_await listening;
  const async::Task<void> stopped = local::stop_locally();
  co_await stopped.future();
  // Read after both stops, because the session may have ended while they waited; then there is
  // nothing to end or leave.
  if (state::queries::current_session_id().is_nil()) co_return Value();
  const async::Task<Value> gone = state::queries::is_current_session_host() ? tx::end_session() : tx::leave_session();
  co_return co_await gone.future();
}

void set_audio_action_handler() {
  zorva::audio::setZorvaAudioActionHandler(
      [](std::string action) { return completion_of(handle_control(std::move(action))).future(); });
}

void set_app_closed_handler() {
  zorva::audio::setZorvaAppClosedHandler([] { return completion_of(handle_app_closed()).future(); });
}

}  // namespace zorva::app::audio::background_controls
