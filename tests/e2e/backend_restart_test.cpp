// The development backend killed mid-session and started again on its data folder: the app's
// session stream reconnects by itself, authenticates with the credentials it had, is placed back
// in its session with the transcripts, context and members it had, and goes on changing it.
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/action/asset_catalog.h"
#include "app/action/session.h"
#include "app/action/transactions_session.h"
#include "app/api/auth/session.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/state/connection.h"
#include "app/state/queries_context.h"
#include "app/state/queries_members.h"
#include "app/state/queries_session.h"
#include "app/state/queries_transcripts.h"
#include "app/sync/sync_queue.h"
#include "core/edn.h"
#include "devbackend/persistence.h"
#include "restartable_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::app {
namespace backend_restart_test {

using namespace literals;
using namespace std::chrono_literals;
namespace session_sync = api::channels::session_sync;
namespace queries = state::queries;

class BackendRestartTest : public zorva::testing::RestartableBackendTest {
 protected:
  void SetUp() override {
    RestartableBackendTest::SetUp();
    if (HasFatalFailure()) return;
    // The context values the session's context names.
    ASSERT_EQ(await<Value>(action::asset_catalog::load_bundled_public_catalog()).get("success"_kw), Value(true));
    serve_as_the_program();
  }

  // What the development program turns on at every start; placements it pushes are counted.
  void serve_as_the_program() {
    backend().sessions().set_session_intents(true);
    backend().sessions().intercept_pushes([this](devbackend::Push p) {
      if (p.message.get("message-type"_kw) == "session-placed"_kw)
        placements_.push_back(p.message.get("session-id"_kw));
      p.deliver();
    });
  }

  // Runs the app in fake time, timer by timer, until `done`; the fake time that took, or nullopt
  // past `limit`.
  std::optional<async::Duration> fake_time_until(const std::function<bool()>& done, async::Duration limit) {
    const async::TimePoint start = loop().clock().now();
    for (;;) {
      pump_until([&] { return done() || session_sync::cells().reconnect_scheduled; });
      if (done()) return loop().clock().now() - start;
      const std::optional<async::TimePoint> next = loop().next_deadline();
      if (!next || *next - start > limit) return std::nullopt;
      loop().advance(*next - loop().clock().now());
    }
  }
  bool back_in_session() {
    return session_sync::is_session_stream_authenticated() && !placements_.empty() &&
           session_sync::cells().inbox.empty() && !session_sync::cells().draining_inbox;
  }

  // The session as the app shows it.
  static Value app_view() {
    const Value db = state::connection::db();
    const Value id = queries::db_current_session_id(db);
    SetBuilder transcripts;
    for (const Value& row : queries::session_transcript_data(db, id).items())
      transcripts.conj(Value::vector({row.get("session-transcript/id"_kw), row.get("session-transcript/text"_kw)}));
    SetBuilder members;
    for (const Value& m : queries::session_members(db).items()) members.conj(m.get("user-id"_kw));
    return Value::map({{"session"_kw, id},
                       {"transcripts"_kw, std::move(transcripts).build()},
                       {"members"_kw, std::move(members).build()},
                       {"mood"_kw, queries::get_session_mood()},
                       {"location"_kw, queries::get_session_location()},
                       {"scene"_kw, queries::get_session_scene_id()}});
  }

  devbackend::Account bo_{"bo@zorva.test", "bopass", "user-bo", false};
  std::vector<Value> placements_;
};

TEST_F(BackendRestartTest, KilledMidSessionTheAppIsBackInItsSessionWithinTenSecondsWithNothingLost) {
  open_session_stream(user_);
  backend().add_account(bo_);
  const std::string id = backend().sessions().host_session(user_, "Crypt");
  backend().sessions().place(bo_, id);
  backend().sessions().add_transcript(id, bo_, "The torches gutter.");
  ASSERT_TRUE(session_sync::send_frame(edn::print(edn::read(
      R"({:intent-key :submit-transcript-event
          :payload {:event :transcript-final :text "We go down the stairs." :segment-id "seg-1" :provider :local}})"))));
  const Value chosen =
      await<Value>(action::session::submit("set-context"_kw, Value::map({{"session-id"_kw, id},
                                                                         {"mood"_kw, "Tense"},
                                                                         {"location"_kw, "Dungeon"},
                                                                         {"scene-id"_kw, "preset-dungeon-crawl"}})));
  ASSERT_EQ(chosen.get("success"_kw), Value(true)) << to_edn(chosen);
  pump_until(
      [&] { return app_view().get("transcripts"_kw).count() == 2 && app_view().get("mood"_kw) == Value("Tense"); });
  settle_session_inbox();
  const Value before = app_view();
  const Value snapshot_before = backend().sessions().snapshot(id);
  ASSERT_EQ(before.get("session"_kw), Value(id));
  ASSERT_EQ(before.get("members"_kw), Value::set({"user-ada", "user-bo"})) << to_edn(before);
  ASSERT_EQ(Value::vector({before.get("location"_kw), before.get("scene"_kw)}),
            Value::vector({"Dungeon", "preset-dungeon-crawl"}));

  kill_backend();
  // The app notices and tries again, in vain, while the backend is down.
  pump_until([] { return session_sync::cells().reconnect_scheduled; });
  const std::int64_t attempts = session_sync::cells().connection_token;
  ASSERT_TRUE(fake_time_until([&] { return session_sync::cells().connection_token >= attempts + 2; }, 10s).has_value());
  EXPECT_FALSE(session_sync::is_session_stream_authenticated());

  start_backend_again();
  placements_.clear();
  serve_as_the_program();
  const std::optional<async::Duration> took = fake_time_until([&] { return back_in_session(); }, 10s);
  ASSERT_TRUE(took.has_value()) << "not back within 10 s of fake time";
  EXPECT_EQ(placements_, std::vector<Value>{Value(id)});
  EXPECT_EQ(backend().sessions().snapshot(id), snapshot_before) << "the restarted backend has the session as it was";
  EXPECT_EQ(app_view(), before);

  // The app goes on with the same session: an intent over HTTP and a transcript over the stream.
  const Value moved = await<Value>(
      action::session::submit("set-context"_kw, Value::map({{"session-id"_kw, id}, {"mood"_kw, "Eerie"}})));
  ASSERT_EQ(moved.get("success"_kw), Value(true)) << to_edn(moved);
  ASSERT_TRUE(session_sync::send_frame(edn::print(edn::read(
      R"({:intent-key :submit-transcript-event
          :payload {:event :transcript-final :text "Something moves." :segment-id "seg-2" :provider :local}})"))));
  pump_until([&] { return app_view().get("transcripts"_kw).count() == 3; });
  settle_session_inbox();
  const Value after = app_view();
  EXPECT_EQ(after.get("session"_kw), Value(id));
  EXPECT_EQ(after.get("mood"_kw), Value("Eerie"));
  EXPECT_EQ(after.get("scene"_kw), before.get("scene"_kw));
  for (const Value& t : before.get("transcripts"_kw).items())
    EXPECT_TRUE(after.get("transcripts"_kw).contains(t)) << to_edn(t) << " kept under its id";
  EXPECT_EQ(backend().sessions().version(id), snapshot_before.get("session/version"_kw).as_int() + 2)
      << "the version goes on from where it was";
}

// Started afresh (its data folder emptied), the backend no longer knows the app's auth session and
// refuses the reconnected stream. The app opens a new auth session and connects again, so that a
// session it creates next is placed over the stream.
TEST_F(BackendRestartTest, StartedAfreshTheBackendRefusesTheOldAuthSessionAndTheAppOpensANewOne) {
  open_session_stream(user_);
  const Value before = api::auth::session::auth_session_credential();
  kill_backend();
  pump_until([] { return session_sync::cells().reconnect_scheduled; });
  for (const QString& name : QDir(tmp_.path()).entryList(QDir::Files)) ASSERT_TRUE(QDir(tmp_.path()).remove(name));
  start_backend_again();
  // A fresh backend has its accounts, none of their sign-ins.
  backend().add_account(user_);
  serve_as_the_program();

  ASSERT_TRUE(fake_time_until([] { return session_sync::is_session_stream_authenticated(); }, 10s).has_value())
      << "the stream is not authenticated again";
  EXPECT_NE(api::auth::session::auth_session_credential(), before);
  const Value created = await<Value>(state::transactions::create_hosted_session());
  ASSERT_EQ(created.get("success"_kw), Value(true)) << to_edn(created);
  const Value id = created.get("session-snapshot"_kw).get("session/id"_kw);
  ASSERT_FALSE(id.is_nil()) << to_edn(created);
  pump_until([&] { return std::find(placements_.begin(), placements_.end(), id) != placements_.end(); });
  settle_session_inbox();
  EXPECT_EQ(queries::current_session_id(), id);
}

// The backend restarted without the app's session or the user's place in it: it places the user in
// a new session of theirs, and the app shows that one and changes it.
TEST_F(BackendRestartTest, ASessionTheRestartedBackendNoLongerKnowsGivesWayToTheOneItPlacesTheUserIn) {
  open_session_stream(user_);
  const std::string gone = backend().sessions().host_session(user_, "Crypt");
  backend().sessions().add_transcript(gone, user_, "The crypt is cold.");
  pump_until([&] { return app_view().get("transcripts"_kw).count() == 1; });
  settle_session_inbox();

  kill_backend();
  pump_until([] { return session_sync::cells().reconnect_scheduled; });
  {
    devbackend::StateFile file(data_dir_);
    Value state = file.load();
    ASSERT_TRUE(state.get("session").contains(Value(gone))) << to_edn(state.get("session"));
    state = state.assoc("session", state.get("session").dissoc(Value(gone)))
                .assoc("placement", state.get("placement").dissoc(Value(user_.user_id)));
    file.save(state);
  }
  start_backend_again();
  placements_.clear();
  backend().sessions().set_home_sessions(true);
  serve_as_the_program();

  ASSERT_TRUE(fake_time_until([&] { return back_in_session(); }, 10s).has_value()) << "not placed within 10 s";
  ASSERT_EQ(placements_.size(), 1u);
  const Value home = placements_.front();
  EXPECT_NE(home, Value(gone));
  // Nothing of the old one shows in the new one.
  const Value shown = app_view();
  EXPECT_EQ(shown.get("session"_kw), home);
  EXPECT_EQ(shown.get("transcripts"_kw), Value::set({})) << to_edn(shown);
  EXPECT_EQ(shown.get("mood"_kw), Value("Calm"));
  EXPECT_EQ(queries::db_current_session_value(state::connection::db(), "session/name"_kw, Value()), Value("Home"));

  const Value moved = await<Value>(action::session::submit(
      "set-context"_kw, Value::map({{"session-id"_kw, queries::current_session_id()}, {"mood"_kw, "Eerie"}})));
  ASSERT_EQ(moved.get("success"_kw), Value(true)) << to_edn(moved);
  pump_until([&] { return app_view().get("mood"_kw) == Value("Eerie"); });
}

}  // namespace backend_restart_test
}  // namespace zorva::app
