// Playback control against the development backend over loopback, in fake time: the signed-in
// "ada" in a session of the backend (as its host, or as a member of "bo"'s), the store filled by
// the session stream, the channels over scripted outputs, the listening actions faked and the real
// activity tracker in place.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/action/playback.h"
#include "app/action/transactions_ui.h"
#include "app/api/auth/session.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/audio/activity.h"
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
#include "app/sync/sync_queue_internal.h"
#include "audio/contracts/audio_session_owner.h"
#include "core/edn.h"
#include "playback_output_fakes.h"
#include "support/dev_backend_fixture.h"
#include "support/fake_audio.h"
#include "support/scripted_output.h"
#include "support/value_printing.h"

namespace zorva::testing {

namespace activity = app::audio::activity;
namespace playback = app::audio::playback;
namespace session_sync = api::channels::session_sync;

class PlaybackBackendTest : public DevBackendTest, protected PlaybackOutputFakes {
 protected:
  using Ms = std::chrono::milliseconds;

  void SetUp() override {
    DevBackendTest::SetUp();
    app::action::playback::install();
    session_sync::reset_for_testing();
    app::sync::reconcile::reset_for_testing();
    playback::reset_cells();
    activity::reset_for_testing();
    app::state::connection::init(app::state::db::default_conn_config());
    (void)app::audio::engine::ensure_ready();
    backend().sessions().set_session_intents(true);
  }
  void TearDown() override {
    session_sync::disconnect_session_stream();
    session_sync::reset_for_testing();
    activity::reset_for_testing();
    app::audio::channels::set_on_completed(nullptr);
    (void)app::audio::channels::dispose_all();
    settle();
    app::audio::playback::control_slot().reset();
    playback::reset_cells();
    app::sync::reconcile::reset_for_testing();
    DevBackendTest::TearDown();
  }

  // The session "ada" is placed in: hosted by her, or by "bo" with her as a member (given
  // collaborative control when `control`). It plays song "song-1" and ambience "amb-1". Ada is
  // signed in, her session stream authenticated and the session in her store; nothing plays yet.
  void enter_session(bool host, bool control = false) {
    devbackend::SessionServer& sessions = backend().sessions();
    backend().add_account(bo_);
    if (host) {
      backend().add_account(user_);
      session_id_ = sessions.host_session(user_, "Den");
    } else {
      session_id_ = sessions.host_session(bo_, "Hall");
      sessions.place(user_, session_id_);
      if (control) grant_control();
    }
    sessions.add_asset(
        edn::read(R"({:asset/id "song-1" :asset/name "Ballad" :asset/url "https://cdn.test/song-1.mp3"})"));
    sessions.add_asset(edn::read(R"({:asset/id "amb-1" :asset/url "https://cdn.test/amb-1.ogg"})"));
    sessions.set_playback_assets(session_id_, "song-1", "amb-1", "");
    sessions.change(session_id_, [](Value w) {
      return w.assoc("session-playback/is-paused"_kw, false)
          .assoc("session-playback/anchor-position-ms"_kw, 0)
          .assoc("session-playback/anchor-started-at-ms"_kw, api::auth::session::now_ms());
    });
    sign_in(user_);
    app::state::transactions::publish_signed_in(Value(user_.user_id), Value(user_.email));
    open_session_stream(user_);
    pump_until(
        [] { return !app::state::queries::get_session_playback_state().get("current-ambience-url"_kw).is_nil(); });
    settle_session_inbox();
    ASSERT_EQ(app::state::queries::current_session_id(), Value(session_id_));
  }
  void grant_control() {
    Value member_id;
    for (const Value& m : backend().sessions().snapshot(session_id_).get("session/members"_kw).items())
      if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(user_.user_id))
        member_id = m.get("session-membership/id"_kw);
    backend().sessions().answer_intent(
        bo_, "grant-collaborative-control"_kw,
        Value::map({{"session-id"_kw, session_id_}, {"target-member-id"_kw, member_id}}));
  }
  // Starts the coordinator and lets its first sync bring both channels to the session.
  void play_along() {
    ASSERT_EQ(playback::coordinator::start(), Value(true));
    run_until([] { return !playback::cells().sync_in_progress && playback::cells().sync_passes > 0; });
    ASSERT_EQ(app::audio::channels::loaded_asset_id("music"_kw), Value("song-1"));
    ASSERT_TRUE(outputs.at("music")->is_playing);
  }

  // Serves real I/O and moves fake time on in short steps until `done` holds; at most 30 s of fake
  // time, a failure past that.
  void run_until(const std::function<bool()>& done) {
    for (int step = 0; step < 600; ++step) {
      if (loop().pump_until(done, Ms(20))) return;
      loop().advance(Ms(50));
    }
    FAIL() << "not done within 30 s of fake time";
  }
  template <class T>
  T finish(const async::Future<T>& f) {
    run_until([&] { return f.is_ready(); });
    return f.get();
  }
  // Moves fake time on by `d` and lets what that started reach the backend.
  void advance(Ms d) {
    loop().advance(d);
    settle();
  }

  // Every heartbeat ada's session stream has sent so far, as the backend received them: a marker
  // frame sent behind them on the same socket is waited for first. Empty without a stream.
  std::vector<Value> heartbeats() {
    const auto streams = backend().streams(devbackend::DevBackend::kSessionStreamPath);
    if (streams.empty() || !session_sync::is_session_stream_authenticated()) return received_heartbeats();
    const std::string marker = "{:message-type :test-marker :n " + std::to_string(++markers_) + "}";
    EXPECT_TRUE(session_sync::send_frame(marker));
    pump_until([&] {
      const auto& texts = streams.back()->texts();
      return std::find(texts.begin(), texts.end(), marker) != texts.end();
    });
    return received_heartbeats();
  }
  // Waits until the backend has received `n` heartbeats (fails past kRealCap).
  std::vector<Value> heartbeats_when(std::size_t n) {
    pump_until([&] { return received_heartbeats().size() >= n; });
    return heartbeats();
  }
  // The fields the tracker supplies, of the heartbeat.
  static Value activity_of(const Value& heartbeat) {
    return Value::map({{"playback-active?"_kw, heartbeat.get("playback-active?"_kw)},
                       {"listening?"_kw, heartbeat.get("listening?"_kw)},
                       {"interacted?"_kw, heartbeat.get("interacted?"_kw)}});
  }
  static Value activity(bool playing, bool listening, bool interacted) {
    return Value::map({{"playback-active?"_kw, playing}, {"listening?"_kw, listening}, {"interacted?"_kw, interacted}});
  }
  // The requests the backend received for a session intent ("pause", "seek-next", ...).
  std::vector<devbackend::RecordedRequest> intent_requests(const std::string& intent) {
    return backend().requests_to("/v1/session/" + intent);
  }

  static Value hold() { return playback::cells().local_hold; }

 private:
  std::vector<Value> received_heartbeats() {
    std::vector<Value> out;
    const auto streams = backend().streams(devbackend::DevBackend::kSessionStreamPath);
    if (streams.empty()) return out;
    for (const std::string& text : streams.back()->texts()) {
      const Value frame = edn::read(text);
      if (frame.get("message-type"_kw) == "usage-heartbeat"_kw) out.push_back(frame);
    }
    return out;
  }
  int markers_ = 0;

 protected:
  devbackend::Account bo_{"bo@zorva.test", "bopass", "user-bo", false};
  std::string session_id_;

  FakeListeningActions listening_;
  // The real tracker, as start-up installs it.
  SlotScope<activity::Start> tracker_start_{activity::start_slot(), activity::start_tracking};
  SlotScope<activity::NoteInteraction> tracker_note_{activity::note_interaction_slot(), activity::note_interaction_now};

  static constexpr auto kHeartbeatInterval = api::channels::session_sync::kHeartbeatInterval;
  static constexpr auto kPollInterval = app::audio::activity::kPollInterval;
};

}  // namespace zorva::testing
