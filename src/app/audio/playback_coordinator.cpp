#include "app/audio/playback_coordinator.h"

#include <algorithm>
#include <utility>

#include "app/audio/channels.h"
#include "app/audio/engine.h"
#include "app/audio/playback_coordinator_internal.h"
#include "app/audio/playback_heard_song.h"
#include "app/audio/playback_state.h"
#include "app/audio/playback_sync.h"
#include "app/audio/playback_track.h"
#include "app/data/action_result.h"
#include "app/data/session_platform.h"
#include "app/state/connection.h"
#include "app/state/queries.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"
#include "app/state/subscriptions.h"
#include "app/sync/sync_queue.h"
#include "audio/output/location_transition.h"
#include "audio/time_limit.h"
#include "core/async_dynamic.h"
#include "core/best_effort.h"
#include "core/log.h"

namespace zorva::app::audio::playback::coordinator {

Value current_session() { return state::connection::db().is_nil() ? Value() : state::queries::current_session_id(); }

namespace {

Value ok() { return Value::map({{"success"_kw, true}}); }

// The playback control the session actions and the settings reach once the coordinator runs.
class CoordinatorControl final : public PlaybackControl {
 public:
  void begin_playback_transition() override { coordinator::begin_playback_transition(); }
  async::Future<void> finish_playback_transition(bool wait) override {
    return coordinator::finish_playback_transition(wait).future();
  }
  async::Future<void> prepare_track_change(bool location_transition) override {
    coordinator::prepare_track_change(location_transition);
    return async::Future<void>::ready();
  }
  async::Future<void> finish_track_change() override { return coordinator::finish_track_change().future(); }
  async::Future<Value> recover_completed_song(bool ignore_pause, bool force) override {
    return coordinator::recover_completed_song(ignore_pause, force).future();
  }
  Value loaded_song_asset_id() override { return coordinator::loaded_song_asset_id(); }
  async::Future<std::int64_t> current_song_position_ms() override { return coordinator::current_song_position_ms(); }
  bool song_playback_completed() override { return coordinator::is_song_playback_completed(); }
  async::Future<void> prepare_pause() override { return discard(coordinator::prepare_pause().future()).future(); }
  async::Future<Value> replay_loaded_song() override { return coordinator::replay_loaded_song(); }
  async::Future<Value> set_runtime_channel_volume(Value channel, double volume) override {
    return coordinator::set_runtime_channel_volume(channel, volume);
  }
  async::Future<Value> fade_runtime_channel_volume(Value channel, double volume) override {
    return coordinator::fade_runtime_channel_volume(channel, volume);
  }
  async::Future<Value> teardown() override { return coordinator::teardown().future(); }
  double set_volume_target(Value channel, double volume) override {
    return channels::set_volume_target(channel, volume);
  }
  Value set_runtime_output_volume(Value channel, Value volume) override {
    return channels::set_runtime_output_volume(channel, volume);
  }

 private:
  static async::Task<void> discard(async::Future<Value> f) { co_await f; }
};

// :ui/playback-transitioning? := on.
void set_transitioning(bool on) { transact_ui(Value::map({{"ui/playback-transitioning?"_kw, on}})); }

}  // namespace

Slot<SubmitIntent>& submit_intent_slot() {
  static Slot<SubmitIntent> slot([](Value, Value, IntentOptions) {
    return async::Future<Value>::ready(action_result::failure("intent-not-sent"_kw, "No playback intent is sent."));
  });
  return slot;
}

std::shared_ptr<PlaybackControl> coordinator_control() {
  static const std::shared_ptr<PlaybackControl> control = std::make_shared<CoordinatorControl>();
  return control;
}

Value start() {
  Cells& c = cells();
  if (c.started) return Value();
  c.started = true;
  control_slot().install(coordinator_control());
  set_transitioning(false);
  {
    async::Binding<Value> scope(state::connection::subscription_scope, "app.audio.playback/start"_kw);
    namespace q = state::queries;
    const Ref<state::Cell> playback_state = q::subscribe_to_session_playback_state();
    const Ref<state::Cell> paused = q::subscribe_to_session_playback_paused();
    const Ref<state::Cell> song = q::subscribe_to_current_session_song();
    const Ref<state::Cell> ambience = q::subscribe_to_current_session_ambience();
    const Ref<state::Cell> image = q::subscribe_to_current_session_image();
    const Ref<state::Cell> session_id = q::subscribe_to_current_session_id();
    const Ref<state::Cell> music_volume = q::subscribe_to_volume(kMusic);
    const Ref<state::Cell> ambience_volume = q::subscribe_to_volume(kAmbience);
    const Ref<state::Cell> music_mute = q::subscribe_to_mute_state(kMusic);
    const Ref<state::Cell> ambience_mute = q::subscribe_to_mute_state(kAmbience);
    attach_sync_watch(
        {playback_state, paused, song, ambience, session_id, music_volume, ambience_volume, music_mute, ambience_mute});
    // The metadata names the song heard, which a hand-off in progress has not left yet.
    const Ref<state::Cell> credits = q::subscribe_to_song_credits();
    c.media_metadata_cells = {credits, image};
    (void)attach_media_metadata_watch(credits, image);
    session_id->add_watch("app.audio.playback/silent-web-host"_kw,
                          [](const Value&, const Value& old_value, const Value& new_value) {
                            if (new_value.truthy() && new_value != old_value) pause_for_silent_web_host();
                          });
    pause_for_silent_web_host();
    channels::set_on_completed(on_music_completed);
    const OutputSide& side = output_side_slot().get();
    c.lifecycle_subscription.cancel();
    try {
      if (side.lifecycle_events) c.lifecycle_subscription = side.lifecycle_events().listen(on_output_lifecycle);
      c.output_interrupted = is_output_interrupted();
      if (side.snapshots) c.snapshot_subscription = side.snapshots().listen(on_output_snapshot);
    } catch (...) {
      // Without an audio layer playback still follows the session; nothing will interrupt it.
      playback_log("audio_output_unavailable", Value::map({{"error"_kw, log::describe(std::current_exception())}}));
    }
  }
  (void)schedule_sync();
  return Value(true);
}

void attach_sync_watch(std::initializer_list<Ref<state::Cell>> watched) {
  for (const Ref<state::Cell>& cell : watched) {
    cell->add_watch("app.audio.playback/session-playback"_kw,
                    [](const Value&, const Value&, const Value&) { (void)schedule_sync(); });
  }
}

std::optional<async::Future<void>> schedule_sync() {
  Cells& c = cells();
  ++c.sync_generation;
  c.sync_dirty = true;
  if (c.sync_superseded && !c.sync_superseded->is_completed()) c.sync_superseded->complete();
  if (!engine::ready() || c.teardowns_running > 0) return std::nullopt;
  if (c.sync_future) return *c.sync_future;
  const async::Future<void> drain = drain_sync().future();
  c.sync_future = drain;
  return drain;
}

async::Task<void> drain_sync() {
  Cells& c = cells();
  if (c.sync_in_progress) co_return;
  c.sync_in_progress = true;
  std::exception_ptr failure;
  try {
    while (c.sync_dirty && c.teardowns_running == 0) {
      c.sync_dirty = false;
      ++c.sync_passes;
      c.sync_superseded.emplace();
      const async::Future<Value> pass = sync().future();
      co_await pass;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  c.sync_superseded.reset();
  c.sync_in_progress = false;
  c.sync_future.reset();
  if (failure) std::rethrow_exception(failure);
}

async::Task<Value> sync() {
  Cells& c = cells();
  if (c.track_transition_count > 0) {
    co_return Value::map({{"success"_kw, true}, {"transition-in-progress?"_kw, true}});
  }
  if (!current_session().truthy()) {
    if (c.coordinator_state.get("active?"_kw) == Value(true)) {
      const async::Future<Value> torn = teardown().future();
      const Value result = co_await torn;
      co_return result;
    }
    co_return Value();
  }
  if (c.local_hold == "stopped"_kw) {
    co_return Value::map({{"active?"_kw, true}, {"paused?"_kw, true}, {"success"_kw, true}});
  }
  // A teardown removed the music's completion callback; a current session needs it back.
  channels::set_on_completed(on_music_completed);

  Value map = state::queries::get_session_playback_state();
  const Value alignment = map.get("alignment-song-asset-id"_kw);
  const Value changed = app::sync::reconcile::consume_playback_event_type() == "host-advance"_kw
                            ? shift_heard_song_baseline(alignment)
                            : realign_heard_song(alignment);
  if (changed.truthy()) map = state::queries::get_session_playback_state();

  const bool paused = is_output_paused(map);
  const Value session_id = current_session();
  const std::int64_t generation = c.sync_generation;
  Value copy = c.coordinator_state;

  const bool session_changed = session_id != copy.get("session-id"_kw);
  if (session_changed && copy.get("active?"_kw) == Value(true)) {
    copy = std::move(copy).assoc("music"_kw, Value()).assoc("ambience"_kw, Value());
    for (const Value& channel : {kMusic, kAmbience}) {
      if (is_blank_url(channel_target(channel, map).get("url"_kw))) {
        const async::Future<Value> stopped = channels::stop(channel);
        co_await stopped;
      }
    }
  }

  const Value anchor_position = map.get("session-playback/anchor-position-ms"_kw);
  const Value anchor_started = map.get("session-playback/anchor-started-at-ms"_kw);
  const bool anchor_changed = session_changed || anchor_position != copy.get("anchor-position-ms"_kw) ||
                              anchor_started != copy.get("anchor-started-at-ms"_kw) ||
                              (std::exchange(cells().music_out_of_place, false) && has_place(map));
  // After a stall only music that strayed is sought: a loop held up while the mixer played on is
  // still in place.
  bool unsure = std::exchange(cells().music_place_unsure, false) && has_place(map) && !paused;
  const Value music_target = channel_target(kMusic, map);
  // Music handed over, or still changing, to its target is put in place once it holds it (below);
  // a plain load onto an empty channel seeks there itself.
  bool place_after_change = false;
  if (anchor_changed) {
    const Value snapshot = channels::channel_snapshot(kMusic);
    const bool loaded = snapshot.get("loaded?"_kw) == Value(true);
    const bool holds = !is_channel_needs_sync(kMusic, music_target) && loaded;
    place_after_change =
        !holds && (loaded || channels::channel_state(kMusic).changing) && !is_blank_url(music_target.get("url"_kw));
    // Paused music the session plays is put in place as it starts (sync_pause), not before.
    const bool seek = holds && (paused || snapshot.get("paused?"_kw) != Value(true));
    const std::optional<async::Future<Value>> positioned = sync_position(map, seek);
    if (positioned) co_await *positioned;
  }

  // A heard song that finished plays again from its start.
  if (map.get("local-song?"_kw) == Value(true) && is_sync_current(generation) && channels::playback_completed(kMusic) &&
      channels::loaded_asset_id(kMusic) == music_target.get("asset-id"_kw) &&
      !is_blank_url(music_target.get("url"_kw))) {
    const async::Future<Value> rewound = channels::seek_ms(kMusic, Value(0));
    co_await rewound;
    if (!paused) {
      const async::Future<Value> played = unless_superseded(channels::play(kMusic));
      co_await played;
      // Played anew, the song's next end is an end of its own to report.
      if (played.get().get("success"_kw).truthy()) c.completion_recovery_asset_id = Value();
    }
  }

  const async::Future<Value> music_entry = sync_channel(kMusic, map, paused, copy.get("music"_kw), generation).future();
  const async::Future<Value> ambience_entry =
      sync_channel(kAmbience, map, paused, copy.get("ambience"_kw), generation).future();
  const Value music = co_await music_entry;
  const Value ambience = co_await ambience_entry;

  // A change begun before this anchor (or before an output outage) started its song at the place
  // it knew then, and music that stood still through a stall is where the stall found it.
  if ((place_after_change || unsure) && is_sync_current(generation) && !is_channel_needs_sync(kMusic, music_target)) {
    const async::Future<Value> placed = keep_in_place(map).future();
    co_await placed;
    place_after_change = false;
    unsure = false;
  }

  if (is_sync_current(generation)) {
    const async::Future<Value> anchored = bootstrap_host_anchor(map).future();
    co_await anchored;
  }
  if (is_sync_current(generation)) {
    const async::Future<void> held = sync_pause(map, paused, generation).future();
    co_await held;
  }
  if (is_sync_current(generation)) {
    const async::Future<void> volumes = sync_volumes().future();
    co_await volumes;
  }
  if (is_sync_current(generation) && zorva::audio::locationTransitionPending()) {
    zorva::audio::beginLocationTransitionFull();
  }

  // Recorded even when stale: a channel not brought to its target keeps its previous entry, so
  // a later sync sees the difference again, and music not yet put at the anchor is put there then.
  if (place_after_change) cells().music_out_of_place = true;
  if (unsure) cells().music_place_unsure = true;
  cells().coordinator_state = Value::map({{"session-id"_kw, session_id},
                                          {"active?"_kw, true},
                                          {"paused?"_kw, paused},
                                          {"anchor-position-ms"_kw, anchor_position},
                                          {"anchor-started-at-ms"_kw, anchor_started},
                                          {"music"_kw, music},
                                          {"ambience"_kw, ambience}});
  co_return Value::map({{"active?"_kw, true}, {"paused?"_kw, paused}, {"success"_kw, true}});
}

async::Task<void> await_playback_operation(async::Future<void> operation) {
  try {
    const async::Future<void> limited = zorva::audio::withinLimit(std::move(operation), kPlaybackOperationTimeout);
    co_await limited;
  } catch (...) {
    best_effort::gave_up("the playback operation", "a time-out or a failed sync closes the transition all the same",
                         std::current_exception());
  }
}

namespace {

// Ready when the sync is done (failed as it failed), or once all it still waits for is this
// device's late copy of the music: what was pressed has reached the session, and the copy plays
// where the table is when it comes, so the transport is free again meanwhile. A sync that fails
// after that is logged here, as no one waits for it any more.
async::Future<void> synced_but_for_a_late_copy(async::Future<void> synced) {
  struct Race {
    async::Completer<void> first;
    bool settled = false;
  };
  auto race = std::make_shared<Race>();
  const auto settle = [race] {
    if (!std::exchange(race->settled, true)) race->first.complete();
  };
  synced.then(settle, [race](std::exception_ptr e) {
    if (!std::exchange(race->settled, true)) {
      race->first.complete_error(std::move(e));
    } else {
      best_effort::gave_up("the playback operation", "the transport was freed for a late copy of the music", e);
    }
  });
  channels::music_fetch_late(synced).then(settle, [settle](std::exception_ptr) { settle(); });
  return race->first.future();
}

}  // namespace

void begin_playback_transition() {
  ++cells().playback_transition_count;
  set_transitioning(true);
}

async::Task<void> finish_playback_transition(bool wait) {
  const std::optional<async::Future<void>> synced = schedule_sync();
  if (wait && synced) {
    const async::Future<void> waited = await_playback_operation(synced_but_for_a_late_copy(*synced)).future();
    co_await waited;
  }
  Cells& c = cells();
  c.playback_transition_count = std::max<std::int64_t>(0, c.playback_transition_count - 1);
  if (c.track_transition_count == 0 && c.playback_transition_count == 0) set_transitioning(false);
}

async::Task<Value> teardown() {
  std::exception_ptr failure;
  {
    // Syncs wait while this runs; counted down however it ends, so a failure blocks none for good.
    struct Running {
      Running() {
        ++cells().teardowns_running;
        ++cells().sync_generation;
      }
      ~Running() { cells().teardowns_running = std::max(0, cells().teardowns_running - 1); }
    } const running;
    channels::set_on_completed(nullptr);
    try {
      const async::Future<Value> disposed = channels::dispose_all();
      co_await disposed;
    } catch (...) {
      failure = std::current_exception();
    }
    // Everything is reset even when a channel failed to go: the next session starts clean.
    Cells& c = cells();
    c.anchor_bootstrap_in_progress = false;
    c.track_transition_count = 0;
    c.playback_transition_count = 0;
    c.completion_recovery_asset_id = Value();
    c.unplayable_reported = Value();
    c.music_out_of_place = false;
    c.music_place_unsure = false;
    c.output_failed = false;
    clear_local_audio_failure(kMusic);
    clear_local_audio_failure(kAmbience);
    clear_heard_song();
    c.local_hold = Value();
    session::platform::reset_web_playback();
    c.coordinator_state = initial_coordinator_state();
    set_transitioning(false);
  }
  // Requests recorded meanwhile: a running drain takes them up itself, otherwise one starts now.
  const Cells& c = cells();
  if (c.teardowns_running == 0 && c.sync_dirty && !c.sync_in_progress) (void)schedule_sync();
  if (failure) std::rethrow_exception(failure);
  co_return ok();
}

async::Task<void> resume_after_lifecycle() {
  if (const std::shared_ptr<zorva::audio::AudioSessionOwner> owner = playback::audio_session()) {
    const async::Future<void> declared = owner->declareNeeds({.playback = true, .recording = std::nullopt});
    co_await declared;
  }
  if (!cells().started) co_return;
  if (const auto& resume = output_side_slot().get().resume_after_interruption) resume();
  playback::release_local_hold();
  const async::Future<Value> recovered = recover_completed_song(false, false).future();
  co_await recovered;
  const std::optional<async::Future<void>> synced = schedule_sync();
  if (synced) co_await *synced;
}

void on_output_snapshot(const zorva::audio::OutputRuntimeSnapshot& snapshot) {
  Cells& c = cells();
  // A binding published while the output is down: it plays again, maybe before its recovery is
  // reported (another attempt may still be under way), and the music must not wait there.
  if (c.output_failed && snapshot.binding) {
    c.music_out_of_place = true;
    (void)schedule_sync();
  }
  if (snapshot.interrupted == c.output_interrupted) return;
  c.output_interrupted = snapshot.interrupted;
  // The interruption ended: the next sync seeks the music to the anchored position again.
  if (!snapshot.interrupted) c.music_out_of_place = true;
  (void)schedule_sync();
}

void on_output_lifecycle(const zorva::audio::AudioLifecycleEvent& event) {
  using zorva::audio::AudioLifecycleSignal;
  const bool resumes =
      event.signal == AudioLifecycleSignal::resumed || event.signal == AudioLifecycleSignal::engineRecovered;
  if (!event.roles.count(zorva::audio::AudioRole::output)) return;
  if (event.signal == AudioLifecycleSignal::engineFailed) cells().output_failed = true;
  if (!resumes) return;
  cells().output_failed = false;
  // The music waited where the output stopped while the table played on: the next sync puts it
  // back at the session's place.
  cells().music_out_of_place = true;
  (void)resume_after_lifecycle();
}

void on_music_completed() { (void)recover_completed_song(false, false); }

void watch_for_stalls() {
  Cells& c = cells();
  c.stall_watch_tick = async::Loop::current().clock().wall_now();
  c.stall_watch = async::Timer::periodic(kStallCheck, [] {
    const async::WallTime now = async::Loop::current().clock().wall_now();
    const auto since = now - std::exchange(cells().stall_watch_tick, now);
    if (since < kStallCheck + kStallLateness) return;
    playback_log(
        "loop_stalled",
        Value::map({{"between-turns-ms"_kw, std::chrono::duration_cast<std::chrono::milliseconds>(since).count()}}));
    on_loop_stalled();
  });
}

void on_loop_stalled() {
  cells().music_place_unsure = true;
  (void)schedule_sync();
}

Value pause_for_silent_web_host() {
  // Guarded by a condition that is false on the desktop: there is no silent web host here.
  return Value();
}

}  // namespace zorva::app::audio::playback::coordinator
