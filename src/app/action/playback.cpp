/*
 * Sends playback intents through a replaceable submission and controls the hold that silences this
 * device alone. Intents from the coordinator enter by the function install() hands over and reach
 * submit(), which calls whatever submit_slot() holds. The local operations change the
 * coordinator's shared cells first and only then wait, so a sync that runs meanwhile already finds
 * the new hold.
 */
#include "app/action/playback.h"

#include <utility>

#include "app/audio/channels.h"
#include "app/audio/playback_coordinator.h"
#include "app/audio/playback_state.h"

namespace zorva::app::action::playback {

async::Task<Value> submit(Value intent, Value payload, session::SubmitOptions options) {
  const async::Future<Value> submitted = submit_slot().get()(std::move(intent), std::move(payload), options);
  const Value result = co_await submitted;
  co_return result;
}

Slot<Submit>& submit_slot() {
  static Slot<Submit> slot([](Value intent, Value payload, session::SubmitOptions options) {
    return session::submit(std::move(intent), std::move(payload), options).future();
  });
  return slot;
}

void install() {
  // The function goes through submit() rather than straight to session::submit, so a submission
  // put in the slot later also serves the coordinator's intents.
  audio::playback::coordinator::submit_intent_slot().install(
      [](Value intent, Value payload, audio::playback::coordinator::IntentOptions options) {
        return playback::submit(std::move(intent), std::move(payload),
                                session::SubmitOptions{.preserve_loading = options.preserve_loading,
                                                       .keep_message = options.keep_message})
            .future();
      });
}

namespace {

namespace coordinator = audio::playback::coordinator;

async::Task<void> sync_and_wait() {
  const std::optional<async::Future<void>> synced = coordinator::schedule_sync();
  // No future means there is nothing to wait for, and the caller goes on at once.
  if (synced) co_await *synced;
}

}  // namespace

async::Task<void> hold_locally() {
  Value& hold = audio::playback::cells().local_hold;
  // Only nil becomes :paused; a :stopped hold stays, and the sync still runs.
  if (hold.is_nil()) hold = "paused"_kw;
  co_await sync_and_wait();
}

async::Task<void> resume_locally() {
  // Released before the sync is scheduled, since a sync that still saw the hold would keep the
  // device silent.
  release_local_hold();
  co_await sync_and_wait();
}

async::Task<void> stop_locally() {
  audio::playback::Cells& c = audio::playback::cells();
  c.local_hold = "stopped"_kw;
  // Raised before the first wait, so a sync already under way is stale by the time the channels
  // are being stopped.
  ++c.sync_generation;
  const async::Future<Value> music = audio::channels::stop("music"_kw);
  co_await music;
  const async::Future<Value> ambience = audio::channels::stop("ambience"_kw);
  co_await ambience;
  const Value empty = Value::map({{"asset-id"_kw, Value()}, {"url"_kw, Value()}});
  // Read again: the stops waited, and the cells are the coordinator's to change meanwhile.
  audio::playback::Cells& after = audio::playback::cells();
  // Only these four keys are replaced. If music held asset "a1", its :asset-id is now nil, so a
  // later sync that wants "a1" sees a change instead of taking the emptied channel for up to date.
  after.coordinator_state = after.coordinator_state.assoc("music"_kw, empty)
                                .assoc("ambience"_kw, empty)
                                .assoc("anchor-position-ms"_kw, Value())
                                .assoc("anchor-started-at-ms"_kw, Value());
}

}  // namespace zorva::app::action::playback
