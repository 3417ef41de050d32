// What the development backend holds of a session's settings is what the app was told: every
// setting the settings request accepts, the volumes among them, is kept, served back in the
// session and still there after the backend is killed and started again; a refusal reaches the
// app as one.
#include <gtest/gtest.h>

#include <string>

#include "app/action/session.h"
#include "app/action/transactions_settings.h"
#include "app/api/channels/session_sync.h"
#include "app/state/connection.h"
#include "app/state/db_api.h"
#include "app/state/queries_session.h"
#include "app/sync/sync_queue.h"
#include "core/edn.h"
#include "restartable_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::app {
namespace true_words_settings_test {

using namespace literals;
namespace tx = state::transactions;

class TrueWordsSettingsTest : public zorva::testing::RestartableBackendTest {
 protected:
  void SetUp() override {
    RestartableBackendTest::SetUp();
    if (HasFatalFailure()) return;
    backend().sessions().set_session_intents(true);
    open_session_stream(user_);
    id_ = backend().sessions().host_session(user_, "Den");
    pump_until([&] { return state::queries::current_session_id() == Value(id_); });
  }
  // The session's setting as the app's store holds it.
  static Value app_setting(const std::string& id, const char* key) {
    const Value attr = Value::keyword("session-settings/" + std::string(key));
    return state::db_api::pull(state::connection::db(), Value::vector({attr}), Value::vector({"session/id"_kw, id}))
        .get(attr);
  }

  std::string id_;
};

// Each setting the request accepts: the reply's snapshot, the backend's session and, after the
// sync, the app's store hold it; and it outlives a restart of the backend.
TEST_F(TrueWordsSettingsTest, EverySettingTheRequestAcceptsIsKeptAndServedBack) {
  const Value settings = edn::read(R"({:music-volume 0.4 :ambience-volume 0.25 :music-ghost-volume 0.1
                                       :ambience-ghost-volume 0.05 :music-muted? true :ambience-muted? false
                                       :prompt-scene-changes? false :prompt-location-changes? true
                                       :guest-audio-prompts-changes? true :mood-change-sensitivity 0.7})");
  const Value reply = await<Value>(tx::submit_session_settings(settings));
  ASSERT_EQ(reply.get("success"_kw), Value(true)) << to_edn(reply);
  for (const MapEntry& e : settings.entries()) {
    const Value attr = Value::keyword("session-settings/" + std::string(e.key.name()));
    SCOPED_TRACE(to_edn(attr));
    EXPECT_EQ(reply.get("session-snapshot"_kw).get(attr), e.val) << "the reply";
    EXPECT_EQ(backend().sessions().snapshot(id_).get(attr), e.val) << "the backend";
  }
  settle_session_inbox();
  for (const char* key : {"music-volume", "ambience-volume", "music-ghost-volume", "ambience-ghost-volume"})
    EXPECT_EQ(app_setting(id_, key), settings.get(Value::keyword(key))) << key << " in the app's store";

  kill_backend();
  start_backend_again();
  EXPECT_EQ(backend().sessions().snapshot(id_).get("session-settings/music-volume"_kw), Value(0.4))
      << "kept across a restart";
  EXPECT_EQ(backend().sessions().snapshot(id_).get("session-settings/ambience-ghost-volume"_kw), Value(0.05));
}

// A volume that is no number, or not a finite one, is refused with an error status and words,
// and the session keeps what it had.
TEST_F(TrueWordsSettingsTest, AVolumeThatIsNoFiniteNumberIsRefused) {
  ASSERT_EQ(await<Value>(tx::submit_session_settings(edn::read("{:music-volume 0.6}"))).get("success"_kw), Value(true));
  for (const char* refused : {"{:music-volume ##NaN}", "{:ambience-volume ##Inf}", "{:music-volume \"loud\"}"}) {
    SCOPED_TRACE(refused);
    const Value reply = await<Value>(
        action::session::submit("update-session-settings"_kw, edn::read(refused).assoc("session-id"_kw, Value(id_))));
    EXPECT_EQ(reply.get("success"_kw), Value(false));
    EXPECT_EQ(reply.get("http/status"_kw), Value(400)) << to_edn(reply);
  }
  EXPECT_EQ(backend().sessions().snapshot(id_).get("session-settings/music-volume"_kw), Value(0.6));
  EXPECT_FALSE(backend().sessions().snapshot(id_).contains("session-settings/ambience-volume"_kw));
}

// Another member's colour is not the app's to change: the refusal comes with its status.
TEST_F(TrueWordsSettingsTest, ARefusedColourIsARefusal) {
  const devbackend::Account bo{"bo@zorva.test", "bopass", "user-bo", false};
  backend().add_account(bo);
  backend().sessions().place(bo, id_);
  Value bos;
  for (const Value& m : backend().sessions().snapshot(id_).get("session/members"_kw).items())
    if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(bo.user_id))
      bos = m.get("session-membership/id"_kw);
  const Value reply =
      await<Value>(action::session::submit("update-user-display-color"_kw, Value::map({{"session-id"_kw, id_},
                                                                                       {"member-id"_kw, bos},
                                                                                       {"hue"_kw, 120},
                                                                                       {"saturation"_kw, 0.5},
                                                                                       {"brightness"_kw, 0.5}})));
  EXPECT_EQ(reply.get("success"_kw), Value(false));
  EXPECT_EQ(reply.get("http/status"_kw), Value(403)) << to_edn(reply);
  for (const Value& m : backend().sessions().snapshot(id_).get("session/members"_kw).items())
    EXPECT_FALSE(m.contains("session-membership/display-color-h"_kw)) << "nothing was changed";
}

}  // namespace true_words_settings_test
}  // namespace zorva::app
