// Playback control in fake time: a fresh store with a session the signed-in user hosts, the
// channels over scripted outputs, the output runtime's snapshots and lifecycle events on the
// test's command, and the playback intents answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/action/playback.h"
#include "app/api/auth/session.h"
#include "app/audio/channels.h"
#include "app/audio/engine.h"
#include "app/audio/playback_coordinator.h"
#include "app/audio/playback_heard_song.h"
#include "app/audio/playback_state.h"
#include "app/audio/playback_sync.h"
#include "app/audio/playback_track.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries_playback.h"
#include "app/sync/sync_queue_internal.h"
#include "audio/output/location_transition.h"
#include "core/async.h"
#include "core/edn.h"
#include "playback_output_fakes.h"
#include "support/scripted_output.h"
#include "support/value_printing.h"

namespace zorva::testing {

namespace playback = app::audio::playback;
namespace coordinator = app::audio::playback::coordinator;
namespace channels = app::audio::channels;

// The loop's wall clock at the start, in ms since the epoch.
inline constexpr std::int64_t kStartMs = 1704067200000;

class PlaybackTest : public ::testing::Test, protected PlaybackOutputFakes {
 protected:
  struct Submitted {
    std::string intent;
    Value payload;
    bool preserve_loading;
    std::int64_t at_ms;  // the loop's wall clock
    bool keep_message = false;
  };

  async::ManualLoop loop;
  std::vector<Submitted> submitted;
  // The reply to each playback intent; default: a success naming no next song.
  std::function<Value(const Submitted&)> reply = [](const Submitted&) { return Value::map({{"success"_kw, true}}); };
  // While set, replies wait in `held` until the test completes them.
  bool hold_replies = false;
  std::vector<async::Completer<Value>> held;
  SlotScope<app::action::playback::Submit> submit{
      app::action::playback::submit_slot(),
      [this](Value intent, Value payload, app::action::session::SubmitOptions options) {
        submitted.push_back({std::string(intent.name()), payload, options.preserve_loading,
                             api::auth::session::now_ms(), options.keep_message});
        if (hold_replies) {
          held.emplace_back();
          return held.back().future();
        }
        return async::Future<Value>::ready(reply(submitted.back()));
      }};

  std::vector<std::string> transitions;
  SlotScope<zorva::audio::LocationTransitionHost> host{
      zorva::audio::locationTransitionHostSlot(),
      zorva::audio::LocationTransitionHost{
          [this] { transitions.push_back("full"); }, [this] { transitions.push_back("first-half"); }, {}}};

  void SetUp() override {
    // The coordinator's own intents go through the submission above, as the app's start-up sets.
    app::action::playback::install();
    playback::reset_cells();
    app::state::connection::init(app::state::db::default_conn_config());
    app::sync::reconcile::reset_for_testing();
    (void)app::audio::engine::ensure_ready();
    zorva::audio::setLocationTransitionPending(false);
    seed();
  }
  void TearDown() override {
    channels::set_on_completed(nullptr);
    (void)channels::dispose_all();
    loop.run_until_idle();
    app::audio::playback::control_slot().reset();
    playback::reset_cells();
    zorva::audio::setLocationTransitionPending(false);
  }

  static Value edn(std::string_view text) { return edn::read(text); }
  static void transact(std::string_view text) { app::state::connection::app_transact(edn(text)); }
  static void set_ui(const Value& attr, const Value& v) {
    app::state::connection::app_transact(
        Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()}, {attr, v}})}));
  }
  // Session "s1", hosted by the signed-in "user-1", playing song "a" and ambience "rain" from
  // 5000 ms since kStartMs - 1000; more assets "b", "wind" and "c" (no URL yet).
  static void seed() {
    transact(R"([
      {:asset/id "a" :asset/name "Ballad" :asset/url "https://cdn.test/a.mp3"}
      {:asset/id "b" :asset/name "Reel" :asset/artist "Piper" :asset/url "https://cdn.test/b.mp3"}
      {:asset/id "rain" :asset/url "https://cdn.test/rain.ogg"}
      {:asset/id "wind" :asset/url "https://cdn.test/wind.ogg"}
      {:asset/id "c" :asset/name "Hymn"}
      {:user/id "user-1"}
      {:session/id "s1" :session/host [:user/id "user-1"] :session-playback/is-paused false
       :session-playback/anchor-position-ms 5000 :session-playback/anchor-started-at-ms 1704067199000
       :session-playback/current-song-asset [:asset/id "a"]
       :session-playback/current-ambience-asset [:asset/id "rain"]}])");
    set_ui("ui/current-user-id"_kw, "user-1");
    set_ui("ui/current-session-id"_kw, "s1");
  }
  static void set_playback(std::string_view edn_map) {
    app::state::connection::app_transact(Value::vector({edn(edn_map).assoc("session/id"_kw, "s1")}));
  }

  static Value state_map() { return app::state::queries::get_session_playback_state(); }

  ScriptedOutput& out(const char* name) { return *outputs.at(name); }
  std::vector<std::string> calls(const char* name) {
    return outputs.count(name) ? outputs.at(name)->calls : std::vector<std::string>{};
  }
  void clear_calls() {
    for (auto& [name, o] : outputs) o->calls.clear();
  }
  // Runs the loop, moving fake time on through every timer, until the future is ready.
  template <class T>
  T settle(const async::Future<T>& f) {
    loop.run_until_idle();
    while (!f.is_ready() && loop.advance_to_next_timer()) {
    }
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }
  void settle() {
    loop.run_until_idle();
    while (loop.advance_to_next_timer()) {
    }
  }
  // One sync, as the drain would run it.
  Value sync_once() { return settle(coordinator::sync().future()); }
  std::vector<std::string> intents() const {
    std::vector<std::string> out;
    for (const auto& s : submitted) out.push_back(s.intent);
    return out;
  }
};

}  // namespace zorva::testing
