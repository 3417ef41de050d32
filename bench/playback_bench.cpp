// Playback control's reaction to a live-volume write: the store write alone (the peer), and the
// same write followed by the one coalesced sync its watches request, run to its end over
// instant output channels on a manual loop. The sync should cost a small multiple of the write.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/action/playback.h"
#include "app/audio/channels.h"
#include "app/audio/engine.h"
#include "app/audio/playback_coordinator.h"
#include "app/audio/playback_heard_song.h"
#include "app/audio/playback_state.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"
#include "core/async_manual_loop.h"
#include "core/edn.h"

namespace {

using namespace zorva;
namespace channels = app::audio::channels;
namespace playback = app::audio::playback;

// An output that does everything at once.
class InstantOutput final : public channels::OutputChannel {
 public:
  async::Future<void> load_url(audio::LoadOptions) override { return done(); }
  async::Future<void> play() override {
    // The only state the channel keeps. `play()` sets it, `set_paused()` sets it to the opposite
    // of its argument, and the load, seek, volume and fade calls leave it alone.
    playing_ = true;
    return done();
  }
  async::Future<void> play_and_restore_volume(double) override { return play(); }
  async::Future<void> set_paused(bool paused) override {
    playing_ = !paused;
    return done();
  }
  // Stopping is the same as pausing here, so `playing()` reads false afterwards and a later
  // `play()` turns it back on.
  async::Future<void> stop() override { return set_paused(true); }
  async::Future<void> seek_ms(std::int64_t) override { return done(); }
  async::Future<void> set_volume(double) override { return done(); }
  async::Future<void> fade_to_volume(double) override { return done(); }
  async::Future<void> crossfade_to_url(audio::LoadOptions) override { return done(); }
  async::Future<void> handoff_to_url(audio::LoadOptions) override { return done(); }
  async::Future<void> set_looping(bool) override { return done(); }
  async::Future<std::int64_t> position_ms() override { return async::Future<std::int64_t>::ready(0); }
  bool playing() const override { return playing_; }
  // Together with `set_on_completed()`, which drops its callback, this means a song never ends
  // here, so no end-of-track work mixes into the measured sync.
  bool completed() const override { return false; }
  async::Future<std::optional<std::int64_t>> content_length(std::string) override {
    return async::Future<std::optional<std::int64_t>>::ready(std::nullopt);
  }
  async::Future<void> dispose() override { return done(); }
  void set_on_completed(std::function<void()>) override {}

 private:
  // The future is ready before the caller sees it, so no step waits for an output to finish.
  static async::Future<void> done() { return async::Future<void>::ready(); }
  bool playing_ = false;
};

// A store with a playing session whose song and ambience are loaded, and the coordinator started
// on it (or not).
struct World {
  // Declared first, so it is built before the slots below are filled and destroyed after them.
  async::ManualLoop loop;
  // The factory ignores its argument and builds a new output per call, so channels share no
  // playing flag.
  SlotScope<channels::OutputFactory> outputs{channels::output_factory_slot(),
                                             [](const std::string&) { return std::make_shared<InstantOutput>(); }};
  SlotScope<channels::BackgroundState> background{
      channels::background_state_slot(),
      [](std::string, audio::BackgroundPlaybackState) { return async::Future<bool>::ready(true); }};
  SlotScope<playback::MediaMetadata> metadata{
      playback::media_metadata_slot(), [](std::optional<std::string>, std::optional<std::string>,
                                          std::optional<std::string>) { return async::Future<bool>::ready(true); }};
  SlotScope<playback::OutputSide> side{playback::output_side_slot(),
                                       playback::OutputSide{[] { return false; }, {}, {}, {}, {}}};
  // Answers success at once without looking at what was submitted.
  SlotScope<app::action::playback::Submit> submit{
      app::action::playback::submit_slot(), [](Value, Value, app::action::session::SubmitOptions) {
        return async::Future<Value>::ready(Value::map({{"success"_kw, true}}));
      }};

  // Filled only in the uncoordinated world, where it holds the subscription cells for as long as
  // the world lives.
  std::vector<Ref<app::state::Cell>> kept;

  explicit World(bool coordinated) {
    playback::reset_cells();
    app::state::connection::init(app::state::db::default_conn_config());
    // The assets are listed ahead of the session that refers to them by id, and the session ahead
    // of the UI entity that makes it current.
    app::state::connection::app_transact(edn::read(R"([
      {:asset/id "a" :asset/url "https://cdn.test/a.mp3"}
      {:asset/id "rain" :asset/url "https://cdn.test/rain.ogg"}
      {:session/id "s1" :session-playback/is-paused false :session-playback/anchor-position-ms 0
       :session-playback/anchor-started-at-ms 1 :session-playback/current-song-asset [:asset/id "a"]
       :session-playback/current-ambience-asset [:asset/id "rain"]}
      {:db/id [:ui/id "main"] :ui/current-session-id "s1"}])"));
    (void)app::audio::engine::ensure_ready();
    if (coordinated) {
      (void)playback::coordinator::start();
      // Finishes the start-up work here, before a benchmark reads its pass count or starts timing.
      drain();
    } else {
      // The coordinator's subscriptions without its watches: the write recomputes the same reads.
      namespace q = app::state::queries;
      for (const Ref<app::state::Cell>& cell :
           {q::subscribe_to_session_playback_state(), q::subscribe_to_session_playback_paused(),
            q::subscribe_to_current_session_song(), q::subscribe_to_current_session_ambience(),
            q::subscribe_to_current_session_image(), q::subscribe_to_current_session_id(),
            q::subscribe_to_volume("music"_kw), q::subscribe_to_volume("ambience"_kw),
            q::subscribe_to_mute_state("music"_kw), q::subscribe_to_mute_state("ambience"_kw)}) {
        kept.push_back(cell);
      }
    }
  }
  // The body runs before the members are destroyed, so disposal and the work it queues still have
  // the loop and the instant outputs. The control slot and the cells are cleared only after that.
  ~World() {
    (void)channels::dispose_all();
    loop.run_until_idle();
    playback::control_slot().reset();
    playback::reset_cells();
  }
  // Runs ready work, then steps from timer to timer until none is left. A timer that kept
  // re-arming itself would keep this from returning.
  void drain() {
    loop.run_until_idle();
    while (loop.advance_to_next_timer()) {
    }
  }
  static void write_volume(double v) {
    app::state::connection::app_transact(
        Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()}, {"ui/music-volume"_kw, v}})}));
  }
};

// The peer: the live-volume write recomputing the coordinator's subscriptions, nobody watching.
void BM_LiveVolumeWrite(benchmark::State& state) {
  World world(false);
  double volume = 0;
  for (auto _ : state) {
    // Steps 1, 2, up to 100, then back to 0, so each write differs from the one before and really
    // changes the store.
    volume = volume >= 100 ? 0 : volume + 1;
    World::write_volume(volume);
    world.loop.run_until_idle();
  }
}
BENCHMARK(BM_LiveVolumeWrite);

// The same write and the one sync it sets off, to its end.
void BM_LiveVolumeWriteAndItsSync(benchmark::State& state) {
  World world(true);
  // Taken after the constructor has drained, so the passes made at start-up are left out of the
  // count.
  const std::int64_t passes_before = playback::cells().sync_passes;
  double volume = 0;
  for (auto _ : state) {
    volume = volume >= 100 ? 0 : volume + 1;
    World::write_volume(volume);
    // Unlike the peer's `run_until_idle()`, this also steps through timers, so work the write puts
    // behind one ends within the same iteration.
    world.drain();
  }
  // Passes added during the loop divided by writes: 1000 writes that add 1000 passes give 1.0, and
  // a figure near 2 would mean that a write is no longer coalesced into one sync.
  state.counters["syncs_per_write"] =
      static_cast<double>(playback::cells().sync_passes - passes_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LiveVolumeWriteAndItsSync);

}  // namespace

BENCHMARK_MAIN();
