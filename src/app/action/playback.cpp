#include "app/action/playback.h"

#include <utility>

#include "app/audio/channels.h"
#include "app/audio/playback_coordinator.h"
#include "app/audio/playback_state.h"
#include "app/data/session_platform.h"
#include "app/state/queries.h"
#include "app/state/queries_playback.h"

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

void release_local_hold() {
  audio::playback::Cells& c = audio::playback::cells();
  if (c.local_hold.is_nil()) return;
  c.local_hold = Value();
  c.coordinator_state =
      c.coordinator_state.assoc("anchor-position-ms"_kw, Value()).assoc("anchor-started-at-ms"_kw, Value());
}

std::shared_ptr<zorva::audio::AudioSessionOwner> audio_session() {
  const auto& owner = audio::playback::output_side_slot().get().session_owner;
  return owner ? owner() : nullptr;
}

namespace {

namespace coordinator = audio::playback::coordinator;

async::Task<void> sync_and_wait() {
  const std::optional<async::Future<void>> synced = coordinator::schedule_sync();
  if (synced) co_await *synced;
}

}  // namespace

async::Task<void> hold_locally() {
  Value& hold = audio::playback::cells().local_hold;
  if (hold.is_nil()) hold = "paused"_kw;
  co_await sync_and_wait();
}

async::Task<void> resume_locally() {
  release_local_hold();
  co_await sync_and_wait();
}

async::Task<void> stop_locally() {
  audio::playback::Cells& c = audio::playback::cells();
  c.local_hold = "stopped"_kw;
  ++c.sync_generation;
  const async::Future<Value> music = audio::channels::stop("music"_kw);
  co_await music;
  const async::Future<Value> ambience = audio::channels::stop("ambience"_kw);
  co_await ambience;
  const Value empty = Value::map({{"asset-id"_kw, Value()}, {"url"_kw, Value()}});
  // Read again: the stops waited, and the cells are the coordinator's to change meanwhile.
  audio::playback::Cells& after = audio::playback::cells();
  after.coordinator_state = after.coordinator_state.assoc("music"_kw, empty)
                                .assoc("ambience"_kw, empty)
                                .assoc("anchor-position-ms"_kw, Value())
                                .assoc("anchor-started-at-ms"_kw, Value());
}

bool is_audible() {
  return is_audible_for(
      state::queries::get_session_playback_state(), audio::playback::is_output_interrupted(),
      [](const Value& channel, const Value& kind) { return state::queries::get_volume(channel, kind); });
}

bool is_audible_for(const Value& playback_state, bool interrupted, const VolumeReader& volume) {
  if (interrupted) return true;
  if (is_user_silenced(playback_state)) return false;
  return is_channel_audible(playback_state, "music"_kw, volume) ||
         is_channel_audible(playback_state, "ambience"_kw, volume);
}

bool is_user_silenced(const Value& playback_state) {
  return app::session::platform::is_effective_session_paused(playback_state) ||
         !audio::playback::cells().local_hold.is_nil();
}

bool is_channel_audible(const Value& playback_state, const Value& channel, const VolumeReader& volume) {
  const Value asset_key = audio::playback::channel_to_keys(channel).get("asset-id"_kw);
  if (playback_state.get(asset_key).is_nil()) return false;
  if (state::queries::get_mute_state(channel) == "muted"_kw) return false;
  const Value live = volume(channel, "live"_kw);
  return live.is_number() && live.as_number() > 0.0;
}

}  // namespace zorva::app::action::playback
