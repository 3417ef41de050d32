// The local sign-out reset: the signed-out UI values, the emptied working scene, the account
// reset for the user read before anything was cleared, and volume animations stopped first.
#include "app/action/transactions_sign_out.h"

#include <gtest/gtest.h>

#include "../state/settings_fixture.h"
#include "app/action/transactions_volumes.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_session.h"
#include "support/fake_playback.h"

namespace zorva::app::state::testing {
namespace transactions_sign_out_test {

namespace tx = transactions;

// Each test fills the UI values, the database and the working scene, calls tx::sign_out(), which
// returns its result directly, and reads the state back. The user to reset comes from the UI
// values that the same call clears, so the order inside it matters.
class SignOut : public SettingsTest {
 protected:
  Value working_scene() {
    // A pull leaves out attributes that are not there, so comparing the whole map also proves that
    // the lists are gone, and a nil result means that the scene itself is.
    return db_api::pull(connection::db(),
                        edn("[:scene/name :scene/icon :scene/description :scene/active? "
                            "{:scene/moods [:context-value/id]} :scene/locations :scene/triggers "
                            "{:scene/creator [:user/id]}]"),
                        db::ui_scene_ref());
  }
  // The values differ from the emptied scene's, even :scene/active?, so each reset shows. A
  // creator is written as a lookup ref, so that user must be in the database first; nil leaves the
  // scene without one.
  void fill_working_scene(const Value& creator) {
    Value scene = edn(R"({:scene/name "Mine" :scene/icon "star" :scene/description "d" :scene/active? false
                          :scene/moods ["m"]})")
                      .assoc("db/id"_kw, db::ui_scene_ref());
    if (!creator.is_nil()) scene = scene.assoc("scene/creator"_kw, Value::vector({"user/id"_kw, creator}));
    connection::app_transact(Value::vector(
        {edn(R"({:db/id "m" :context-value/id "mood/calm" :context-value/type :mood :context-value/value "Calm"})"),
         scene}));
  }

  zorva::testing::FakePlayback playback_;
};

TEST_F(SignOut, TheUiReturnsToItsSignedOutValuesAndTheRestStays) {
  connection::app_transact(edn(R"([{:user/id "u1"}
                                   {:db/id "s" :session/id "s1" :session/host [:user/id "u1"]}])"));
  // The last five entries, from :ui/listening? on, must survive the reset. :ui/current-user-id
  // names the user whose account is reset.
  const Value before = edn(R"({:ui/authenticated? true :ui/current-user-id "u1" :ui/current-user-email "a@b.c"
      :ui/current-user-admin? true :ui/current-session-id "s1" :ui/session-stage :active :ui/moving :join-session
      :ui/fullscreen-view :scene-builder :ui/cinematic-mode? true :ui/loading-action :join-session
      :ui/api-error-message "e" :ui/api-diagnostic "d" :ui/music-volume 10.0 :ui/music-ghost-volume 20.0
      :ui/ambience-volume 30.0 :ui/ambience-ghost-volume 40.0 :ui/music-mute-state :muted
      :ui/ambience-mute-state :transitioning
      :ui/listening? true :ui/loading-stage :joining-session :ui/context-tab 3 :ui/visual-style :simple
      :ui/frame-gap 3.0})");
  for (const MapEntry& e : before.entries()) set_ui(e.key, e.val);

  const Value result = tx::sign_out();

  EXPECT_TRUE(result.get("retracted-count"_kw).is_int());
  EXPECT_GE(result.get("retracted-count"_kw).as_int(), 2) << "the user and the session went";
  // The loop below walks this same table and would not miss a key dropped from it, so the count is
  // fixed here.
  EXPECT_EQ(tx::signed_out_ui_values().count(), 24u);
  // The nil default lets a signed-out value of nil match a UI value that is absent.
  for (const MapEntry& e : tx::signed_out_ui_values().entries())
    EXPECT_EQ(queries::ui_value(e.key, Value()), e.val) << edn::print(e.key);
  for (const char* kept : {"ui/listening?", "ui/loading-stage", "ui/context-tab", "ui/visual-style", "ui/frame-gap"})
    EXPECT_EQ(ui(kept), before.get(Value::keyword(kept))) << kept;
  // A second call finds no user and no session and must still return a result.
  EXPECT_FALSE(tx::sign_out().is_nil());
}

TEST_F(SignOut, TheAccountIsResetForTheUserReadBeforeTheUiWasCleared) {
  sign_in("u1");
  connection::app_transact(edn(R"([{:user/id "u1"} {:user/id "u2"}])"));
  // The scene belongs to u2 while u1 signs out, so the account reset must spare it and only its
  // contents are emptied.
  fill_working_scene("u2");
  tx::sign_out();
  // If the user were read after the UI was cleared, there would be nobody to reset and u1 would
  // still be here.
  EXPECT_EQ(queries::db_user_attr(connection::db(), "u1", "user/id"_kw), Value()) << "u1's data was retracted";
  EXPECT_EQ(queries::db_user_attr(connection::db(), "u2", "user/id"_kw), Value("u2"));
  EXPECT_EQ(working_scene(), edn(R"({:scene/name "" :scene/icon "" :scene/description "" :scene/active? true
                                    :scene/creator {:user/id "u2"}})"))
      << "emptied: its lists retracted, its other attributes untouched";

  // Once the user has loaded a scene of their own, the working scene goes with the account.
  sign_in("u2");
  fill_working_scene("u2");
  tx::sign_out();
  EXPECT_EQ(working_scene(), Value()) << "the working scene is gone";
}

// The working scene that went with an account's scenes is made again only when the scene builder
// opens. A later sign-out without that once stopped at the missing scene: the account's data stayed
// in the store and the sign-out went no further.
TEST_F(SignOut, ASignOutAfterTheWorkingSceneWentWithAnEarlierAccountStillResetsEverything) {
  sign_in("u1");
  connection::app_transact(edn(R"([{:user/id "u1"}])"));
  fill_working_scene("u1");
  tx::sign_out();
  // The case depends on the scene really being gone before the second sign-out.
  ASSERT_EQ(working_scene(), Value());

  sign_in("u2");
  connection::app_transact(edn(R"([{:user/id "u2"} {:db/id "s" :session/id "s2" :session/host [:user/id "u2"]}])"));
  // Declared outside because EXPECT_NO_THROW runs its statement in a block of its own.
  Value result;
  EXPECT_NO_THROW(result = tx::sign_out());
  EXPECT_GE(result.get("retracted-count"_kw).as_int(), 2) << "the user and the session went";
  EXPECT_EQ(queries::db_user_attr(connection::db(), "u2", "user/id"_kw), Value());
  EXPECT_EQ(ui("ui/current-user-id"), Value());
  // No creator this time: the scene is a new one, not the old one emptied.
  EXPECT_EQ(working_scene(), edn(R"({:scene/name "" :scene/icon "" :scene/description "" :scene/active? true})"))
      << "back with its starting values";
}

TEST_F(SignOut, WithNobodySignedInTheUiAndTheWorkingSceneAreStillReset) {
  fill_working_scene(Value());
  set_ui("ui/authenticated?"_kw, true);
  // The count covers account data only: the scene loses its moods in this call and the result is
  // still 0.
  EXPECT_EQ(tx::sign_out(), edn("{:retracted-count 0}"));
  EXPECT_EQ(ui("ui/authenticated?"), Value(false));
  EXPECT_EQ(working_scene().get("scene/name"_kw), Value(""));
  EXPECT_FALSE(working_scene().contains("scene/moods"_kw));
}

TEST_F(SignOut, ARunningVolumeAnimationIsStoppedFirst) {
  set_ui("ui/music-volume"_kw, 60.0);
  set_ui("ui/ambience-volume"_kw, 20.0);
  // Calls of this name stay unfinished until release(), so both fades are still open when the
  // sign-out comes.
  playback_.held.insert("fade-runtime-channel-volume");
  async::Future<void> music = tx::toggle_muted("music"_kw);
  async::Future<void> ambience = tx::toggle_muted("ambience"_kw);
  loop_.advance(std::chrono::seconds(1));

  tx::sign_out();
  // Counted after the sign-out, so calls it makes itself are not taken for late ticks.
  const std::size_t calls = playback_.calls().size();
  // First the timers get their chance, then the held fades end and their continuations run. An
  // animation still alive would show up in one of these steps.
  loop_.advance(std::chrono::seconds(5));
  playback_.release("fade-runtime-channel-volume");
  loop_.run_until_idle();
  // A stopped animation still completes its future, so whoever waits for it does not hang.
  EXPECT_TRUE(music.is_ready());
  EXPECT_TRUE(ambience.is_ready());
  EXPECT_EQ(playback_.calls().size(), calls) << "no tick and no end after the reset";
  // 75.0 and 50.0 are the signed-out volumes. They differ from the starting 60.0 and 20.0, so a
  // late write that restored those would be seen.
  EXPECT_EQ(ui("ui/music-volume"), Value(75.0));
  EXPECT_EQ(ui("ui/ambience-volume"), Value(50.0));
  EXPECT_EQ(ui("ui/music-mute-state"), "unmuted"_kw);
  EXPECT_EQ(ui("ui/ambience-mute-state"), "unmuted"_kw);
}

}  // namespace transactions_sign_out_test
}  // namespace zorva::app::state::testing
