/*
 * Holds the one set of cells the coordinator works on and answers questions over them: whether a
 * sync step is still current, whether output is paused, whether anything can be heard. The answers
 * combine the cells with the store and with the output runtime, which is reached through a slot of
 * functions. The pause and audibility checks share the session's pause and the local hold but
 * treat an interruption in opposite ways, as paused in one and as audible in the other.
 */
#include "app/audio/playback_state.h"

#include <utility>

#include "app/audio/playback.h"
#include "app/data/session_platform.h"
#include "app/state/queries.h"
#include "app/state/queries_playback.h"
#include "audio/audio_composition.h"
#include "core/best_effort.h"

namespace zorva::app::audio::playback {

Cells& cells() {
  static Cells c;
  return c;
}

// The one object is assigned over, so references obtained from cells() stay valid and see the
// initial values.
void reset_cells() { cells() = Cells{}; }

const Value& initial_coordinator_state() {
  static const Value state = [] {
    const Value empty_target = Value::map({{"asset-id"_kw, Value()}, {"url"_kw, Value()}});
    return Value::map({{"session-id"_kw, Value()},
                       {"active?"_kw, false},
                       {"paused?"_kw, Value()},
                       {"anchor-position-ms"_kw, Value()},
                       {"anchor-started-at-ms"_kw, Value()},
                       {"music"_kw, empty_target},
                       {"ambience"_kw, empty_target}});
  }();
  return state;
}

const Value& channel_to_keys(const Value& channel) {
  static const Value music =
      Value::map({{"asset-id"_kw, "current-song-asset-id"_kw}, {"url"_kw, "current-song-url"_kw}});
  static const Value ambience =
      Value::map({{"asset-id"_kw, "current-ambience-asset-id"_kw}, {"url"_kw, "current-ambience-url"_kw}});
  // The check comes before the choice because the line below takes everything but :music for
  // :ambience.
  channels::check_channel(channel);
  return channel == "music"_kw ? music : ambience;
}

bool is_sync_current(std::int64_t generation) {
  const Cells& c = cells();
  // A step that captured generation 4 is stale once the cell holds 5. An open track change makes
  // even the newest generation stale.
  return generation == c.sync_generation && c.track_transition_count == 0;
}

async::Future<Value> unless_superseded(async::Future<Value> operation) {
  const Cells& c = cells();
  // Outside a sync nothing can overtake the operation, so its own future is handed back.
  if (!c.sync_superseded) return operation;
  struct Race {
    async::Completer<Value> winner;
    bool settled = false;
  };
  // Whichever callback comes first sets the flag and completes the winner; the later one finds it
  // set and does nothing. Both share ownership, so the race outlives this call. The operation
  // itself is not cancelled.
  auto race = std::make_shared<Race>();
  operation.then(
      [race](Value result) {
        if (!std::exchange(race->settled, true)) race->winner.complete(std::move(result));
      },
      [race](std::exception_ptr error) {
        if (!std::exchange(race->settled, true)) race->winner.complete_error(std::move(error));
      });
  c.sync_superseded->future().then([race] {
    if (!std::exchange(race->settled, true))
      race->winner.complete(Value::map({{"success"_kw, true}, {"superseded?"_kw, true}}));
  });
  return race->winner.future();
}

Slot<OutputSide>& output_side_slot() {
  using namespace zorva::audio;
  // Each function looks up the runtime or bundle when it is called, so the slot holds no object of
  // the audio layer.
  static Slot<OutputSide> slot(OutputSide{[] { return defaultAudioOutputRuntime()->snapshot().interrupted; },
                                          [] { return defaultAudioOutputRuntime()->snapshots(); },
                                          [] { defaultAudioOutputRuntime()->resumeAfterInterruption(); },
                                          // The platform parts the output runtime above was made from.
                                          [] { return audioCompositionSlot().get()->bundle()->lifecycle->events(); },
                                          [] { return audioCompositionSlot().get()->bundle()->audioSession; }});
  return slot;
}

bool is_output_interrupted() {
  try {
    const OutputSide& side = output_side_slot().get();
    return side.interrupted && side.interrupted();
  } catch (...) {
    best_effort::gave_up("the output's interruption flag", "an output that cannot say counts as not interrupted",
                         std::current_exception());
    return false;
  }
}

bool is_output_paused(const Value& playback_state) {
  if (session::platform::is_effective_session_paused(playback_state)) return true;
  if (is_output_interrupted()) return true;
  return !cells().local_hold.is_nil();
}

void release_local_hold() {
  Cells& c = cells();
  if (c.local_hold.is_nil()) return;
  c.local_hold = Value();
  // The anchor keys are set to nil, not removed, which keeps the state's seven keys.
  c.coordinator_state =
      c.coordinator_state.assoc("anchor-position-ms"_kw, Value()).assoc("anchor-started-at-ms"_kw, Value());
}

std::shared_ptr<zorva::audio::AudioSessionOwner> audio_session() {
  const auto& owner = output_side_slot().get().session_owner;
  // The result is null when the slot has no owner function, so callers have to check it.
  return owner ? owner() : nullptr;
}

bool is_audible() {
  return is_audible_for(
      state::queries::get_session_playback_state(), is_output_interrupted(),
      [](const Value& channel, const Value& kind) { return state::queries::get_volume(channel, kind); });
}

bool is_audible_for(const Value& playback_state, bool interrupted, const VolumeReader& volume) {
  // This comes before the silence check: a paused session with an interrupted output is audible,
  // and without the interruption it is not.
  if (interrupted) return true;
  if (is_user_silenced(playback_state)) return false;
  return is_channel_audible(playback_state, "music"_kw, volume) ||
         is_channel_audible(playback_state, "ambience"_kw, volume);
}

bool is_user_silenced(const Value& playback_state) {
  // An interruption is left out here, unlike in is_output_paused(), because it is not the user's
  // doing.
  return session::platform::is_effective_session_paused(playback_state) || !cells().local_hold.is_nil();
}

bool is_channel_audible(const Value& playback_state, const Value& channel, const VolumeReader& volume) {
  const Value asset_key = channel_to_keys(channel).get("asset-id"_kw);
  if (playback_state.get(asset_key).is_nil()) return false;
  if (state::queries::get_mute_state(channel) == "muted"_kw) return false;
  const Value live = volume(channel, "live"_kw);
  // A live volume of 30 on an unmuted channel with an asset gives true; 0 or nil gives false.
  return live.is_number() && live.as_number() > 0.0;
}

}  // namespace zorva::app::audio::playback
