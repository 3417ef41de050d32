/*
 * Checks the reads of UI state and of the current session: defaults against stored values, errors
 * for unsupported keys, sharing of cells, and recomputation after writes. A test changes state
 * through set_ui or a transaction, then compares plain getters, reads on a db value, and cells
 * held across the change. Session reads go through two UI attributes, :ui/current-session-id and
 * :ui/current-user-id, which pick the session and the user; while no session is picked, the reads
 * fall back to nil, false, an empty string or the caller's default.
 */
#include "app/state/queries.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/data/config.h"
#include "app/state/connection.h"
#include "app/state/db_api.h"
#include "app/state/queries_session.h"
#include "core/error.h"
#include "state_fixture.h"

namespace zorva::app::state::queries {
namespace queries_test {

using testing::edn;
using testing::set_ui;
using UiReads = testing::StateTest;
using SessionReads = testing::StateTest;

TEST_F(UiReads, DefaultsReplaceOnlyAbsentValues) {
  EXPECT_EQ(ui_value("ui/cinematic-mode?"_kw, true), false);  // a stored false stays false
  EXPECT_EQ(ui_value("ui/moving"_kw, "none"_kw), "none"_kw);
  EXPECT_EQ(get_volume("music"_kw), 75.0);
  EXPECT_EQ(get_volume("ambience"_kw, "ghost"_kw), 50.0);
  // A volume kind has an attribute of its own, so this write changes the ghost volume of music and
  // not its plain volume.
  set_ui("ui/music-ghost-volume"_kw, 12.0);
  EXPECT_EQ(get_volume("music"_kw, "ghost"_kw), 12.0);
  // Writing nil makes the attribute absent: the same read that gave the stored 75.0 now gives the
  // default 50.0.
  set_ui("ui/music-volume"_kw, Value());
  EXPECT_EQ(get_volume("music"_kw), 50.0);
  EXPECT_EQ(get_mute_state("ambience"_kw), "unmuted"_kw);
  EXPECT_EQ(get_speech_language(), "en");
  set_ui("ui/speech-language"_kw, Value());
  EXPECT_EQ(get_speech_language(), "en");
  EXPECT_EQ(get_api_state(), edn("{:error nil :loading-action nil :diagnostic nil}"));
  EXPECT_EQ(is_authenticated(), false);
  EXPECT_EQ(is_listening(), true);
  set_ui("ui/authenticated?"_kw, Value());
  // With the stored flag gone the result is nil rather than false, so callers must expect a third
  // outcome.
  EXPECT_EQ(is_authenticated(), Value());
  EXPECT_EQ(get_asr_provider(), "auto"_kw);
  {
    api::config::Config locked = api::config::Config::built_in();
    locked.configured_asr_provider = "backend"_kw;
    // The configured provider applies within this block, which keeps it away from the checks that
    // follow.
    api::config::ScopedConfig scoped(locked);
    EXPECT_TRUE(is_asr_provider_locked());
    EXPECT_EQ(get_asr_provider(), "backend"_kw);
    // With no stored choice left, the cell's value has to come from the configuration. The
    // provider is also part of the subscription key, in the place of the default, so a different
    // configured provider would lead to a different key.
    set_ui("ui/asr-provider"_kw, Value());
    EXPECT_EQ(subscribe_to_asr_provider()->value(), "backend"_kw);
    EXPECT_TRUE(connection::subscriptions().subscriptions.count(
        edn("[:ui/value :ui/asr-provider :backend :configured-asr-provider]")));
  }

  // Each entry pairs a call that must throw with the data its error must carry. A volume error
  // names both key and kind, a mute error the key alone, and the number of entries later selects
  // the expected message.
  for (const auto& [call, data] : std::vector<std::pair<std::function<void()>, Value>>{
           {[] { get_volume("voice"_kw); }, edn("{:volume-key :voice :volume-kind :live}")},
           {[] { subscribe_to_volume("music"_kw, "loud"_kw); }, edn("{:volume-key :music :volume-kind :loud}")},
           {[] { get_mute_state("voice"_kw); }, edn("{:volume-key :voice}")},
       }) {
    try {
      call();
      // Reached only when the call returns normally; without it a missing error would let the test
      // pass.
      ADD_FAILURE() << "no error for " << to_edn(data);
    } catch (const Error& e) {
      EXPECT_EQ(e.data(), data);
      EXPECT_EQ(e.message(), data.count() == 2 ? "Unsupported volume attribute." : "Unsupported volume key.");
    }
  }
}

// The direct index read of a UI value against the query form it stands for, over random
// values, absent attributes, and a UI entity that is missing altogether.
TEST_F(UiReads, DirectReadMatchesTheQueryForm) {
  const Value form = edn("[:find ?value :in $ ?ui ?attr :where [?ui ?attr ?value]]");
  // The query gives nil when nothing matches, and only then does the default step in. A stored
  // false or empty string is returned as it is.
  auto by_query = [&](const Value& db, const Value& attr, const Value& dflt) {
    Value v = single_db_query_value(db, form, {db::ui_ref(), attr});
    return v.is_nil() ? dflt : v;
  };
  // The seed comes from gtest, so a run with the same seed repeats the same writes.
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  const std::vector<Value> attrs = {"ui/frame-gap"_kw,     "ui/moving"_kw,     "ui/session-stage"_kw,
                                    "ui/selected-mood"_kw, "ui/listening?"_kw, "ui/unknown"_kw};
  // The nil entry clears attributes again along the way, while false, 0 and "" would expose a read
  // that takes such values for absent ones.
  const std::vector<Value> values = {Value(), false, 0, "", "text"_kw, edn("{:a 1}"), 2.5};
  // The mood has to exist before the loop, which stores a lookup ref to it in :ui/selected-mood;
  // the other attributes get plain values.
  connection::app_transact(edn(R"([{:context-value/id "mood/a"}])"));
  for (int i = 0; i < 200; ++i) {
    const Value attr = attrs[rng() % attrs.size()];
    Value v = attr == "ui/selected-mood"_kw ? edn(R"([:context-value/id "mood/a"])") : values[rng() % values.size()];
    set_ui(attr, v);
    // All attributes are compared after each write, not just the one written, so the check also
    // covers values left from earlier rounds and ones not set yet.
    for (const Value& a : attrs) EXPECT_EQ(db_ui_value(connection::db(), a, "d"), by_query(connection::db(), a, "d"));
  }
  // Without the UI entity its lookup ref no longer resolves. Both reads must then throw, not
  // return the default "d".
  connection::app_transact(Value::vector({Value::vector({"db/retractEntity"_kw, db::ui_ref()})}));
  for (const Value& a : attrs) {
    // These stay empty if nothing is thrown, so a read that wrongly succeeds fails the comparison
    // with the expected message.
    std::string direct, query;
    try {
      db_ui_value(connection::db(), a, "d");
    } catch (const Error& e) {
      direct = e.message();
    }
    try {
      by_query(connection::db(), a, "d");
    } catch (const Error& e) {
      query = e.message();
    }
    EXPECT_EQ(direct, R"(Nothing found for entity id [:ui/id "main"])");
    EXPECT_EQ(direct, query);
  }
}

TEST_F(UiReads, SubscriptionKeysAndRecomputation) {
  // A cell is shared when attribute, default and the optional third argument all agree; a
  // difference in any one of them gives another cell. Named subscriptions follow the same rule, as
  // the session id below shows.
  Ref<Cell> a = subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw);
  EXPECT_EQ(a.get(), subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw).get());
  EXPECT_NE(subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw, "a"_kw).get(),
            subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw, "b"_kw).get());
  EXPECT_NE(subscribe_to_ui_value("ui/visual-style"_kw, "simple"_kw).get(), a.get());
  EXPECT_EQ(subscribe_to_current_session_id().get(),
            subscribe_to_ui_value("ui/current-session-id"_kw, Value(), "session/current-id"_kw).get());
  EXPECT_TRUE(connection::subscriptions().subscriptions.count(
      edn("[:ui/value :ui/current-session-id nil :session/current-id]")));

  Ref<Cell> authenticated = is_subscribe_to_authenticated();
  EXPECT_EQ(authenticated->value(), false);
  EXPECT_EQ(authenticated.get(), is_subscribe_to_authenticated().get());
  Ref<Cell> api = subscribe_to_api_state();
  Ref<Cell> loading = subscribe_to_ui_value("ui/loading-action"_kw, Value());
  // These subscriptions do not depend on :ui/loading-action. They are opened so that the exact
  // count of selector runs below would grow if one of them ran needlessly.
  subscribe_to_volume("music"_kw);
  subscribe_to_mute_state("music"_kw);
  is_subscribe_to_audio_ready();
  is_subscribe_to_listening_transitioning();
  subscribe_to_asr_lifecycle();
  subscribe_to_listening_readiness(Value());
  subscribe_to_session_inactivity_notice();
  subscribe_to_listening_error_message();

  // A change of :ui/loading-action runs its two watchers and the fallback authentication flag.
  const std::uint64_t before = connection::selector_runs();
  set_ui("ui/loading-action"_kw, "seek-next"_kw);
  EXPECT_EQ(connection::selector_runs() - before, 3u);
  EXPECT_EQ(api->value(), edn("{:error nil :loading-action :seek-next :diagnostic nil}"));
  EXPECT_EQ(loading->value(), "seek-next"_kw);
  set_ui("ui/authenticated?"_kw, true);
  EXPECT_EQ(authenticated->value(), true);

  // Regression: after the connection was made anew the cached cell was handed out although
  // nothing updated it any more.
  connection::init(db::default_conn_config());
  Ref<Cell> renewed = is_subscribe_to_authenticated();
  // The old cell is still held here, so its address cannot have been reused and the comparison of
  // pointers is meaningful.
  EXPECT_NE(renewed.get(), authenticated.get());
  set_ui("ui/authenticated?"_kw, true);
  EXPECT_EQ(renewed->value(), true);
  EXPECT_EQ(renewed.get(), is_subscribe_to_authenticated().get());
}

TEST_F(UiReads, Primitives) {
  // The id is taken out of a lookup ref or a map when the attribute matches. A map without the
  // attribute gives nil, while a ref on another attribute, a plain id and nil come back unchanged.
  EXPECT_EQ(normalize_ref_id(edn(R"([:asset/id "x"])"), "asset/id"_kw), "x");
  EXPECT_EQ(normalize_ref_id(edn(R"({:asset/id "x"})"), "asset/id"_kw), "x");
  EXPECT_EQ(normalize_ref_id(edn(R"({:asset/name "x"})"), "asset/id"_kw), Value());
  EXPECT_EQ(normalize_ref_id(edn(R"([:scene/id "x"])"), "asset/id"_kw), edn(R"([:scene/id "x"])"));
  EXPECT_EQ(normalize_ref_id("x", "asset/id"_kw), "x");
  EXPECT_EQ(normalize_ref_id(Value(), "asset/id"_kw), Value());
  const Value none = edn("[:find ?e :where [?e :asset/id _]]");
  EXPECT_EQ(query_entity_ids(connection::db(), none), Value::vector());
  EXPECT_EQ(single_db_query_value(connection::db(), none), Value());
  // The form declares both $ and ?ui, but only the ref is passed: this call supplies the current
  // db itself.
  EXPECT_EQ(single_query_value(edn("[:find ?v :in $ ?ui :where [?ui :ui/frame-fill ?v]]"), {db::ui_ref()}), "glass"_kw);
  EXPECT_EQ(current_session_change_attrs().count(), 8u);
}

// A session with host u1, and members u1 (no collaborative control flag) and u2 (with it).
void seed_session() {
  // The strings under :db/id are temporary ids that tie the new entities together within this one
  // transaction, so host, members and the back references to "s" need no entity numbers.
  connection::app_transact(edn(R"([
    {:db/id "u1" :user/id "u1" :user/display-name "Ada" :user/visual-style :simple}
    {:db/id "u2" :user/id "u2" :user/display-name "Bo"}
    {:db/id "s" :session/id "s1" :session/code "ROOM" :session/name "Table" :session/joinable? false
     :session/host "u1"
     :session/members [{:session-membership/id "m1" :session-membership/user "u1" :session-membership/session "s"}
                       {:session-membership/id "m2" :session-membership/user "u2" :session-membership/session "s"
                        :session-membership/collaborative-control? true}]}])"));
}

// The user is u1, who hosts the seeded session, so the false results come from the missing session
// id alone. The authority map still has all four keys.
TEST_F(SessionReads, WithoutACurrentSession) {
  seed_session();
  set_ui("ui/current-user-id"_kw, "u1");
  EXPECT_FALSE(is_current_session_host());
  EXPECT_FALSE(is_current_session_collaborative_control());
  EXPECT_EQ(current_user_authority(),
            edn("{:host? false :session-id nil :collaborative-control? false :can-control? false}"));
  EXPECT_EQ(db_current_session_value(connection::db(), "session/name"_kw, "Session"), "Session");
  EXPECT_EQ(subscribe_to_session_invite_code()->value(), Value());
  EXPECT_EQ(current_session_host_user_id(), Value());
  EXPECT_EQ(subscribe_to_current_session_host_display_name()->value(), "");
  EXPECT_EQ(db_current_session_eid(connection::db()), Value());
}

TEST_F(SessionReads, AuthorityMaps) {
  seed_session();
  set_ui("ui/current-session-id"_kw, "s1");
  struct Case {
    Value user;
    const char* authority;
  };
  // Either being host or having the flag is enough for control: u1 has it without the flag, u2
  // without hosting. The id "u3" belongs to no seeded user and gets no rights, just like nil.
  const std::vector<Case> cases = {
      {"u1", R"({:host? true :session-id "s1" :collaborative-control? false :can-control? true})"},
      {"u2", R"({:host? false :session-id "s1" :collaborative-control? true :can-control? true})"},
      {"u3", R"({:host? false :session-id "s1" :collaborative-control? false :can-control? false})"},
      {Value(), R"({:host? false :session-id "s1" :collaborative-control? false :can-control? false})"},
  };
  // One cell serves all the cases, so it has to follow each change of user and agree with both
  // direct reads.
  Ref<Cell> live = subscribe_to_current_user_authority();
  for (const Case& c : cases) {
    set_ui("ui/current-user-id"_kw, c.user);
    EXPECT_EQ(current_user_authority(), edn(c.authority)) << to_edn(c.user);
    EXPECT_EQ(current_user_authority_in_db(connection::db()), edn(c.authority)) << to_edn(c.user);
    EXPECT_EQ(live->value(), edn(c.authority)) << to_edn(c.user);
    EXPECT_EQ(is_collaborative_control_authorized(), edn(c.authority).get("can-control?"_kw) == true);
  }
}

// Regression: with nobody signed in, a current session without a host made the missing user
// its host.
TEST_F(SessionReads, NobodyHostsASessionWithoutHost) {
  connection::app_transact(edn(R"([{:session/id "s2"}])"));
  set_ui("ui/current-session-id"_kw, "s2");
  EXPECT_FALSE(is_current_session_host());
  EXPECT_FALSE(is_current_session_host_in_db(connection::db()));
  // Signing in does not help either: u1 is no match for an absent host.
  set_ui("ui/current-user-id"_kw, "u1");
  EXPECT_FALSE(is_current_session_host());
  EXPECT_EQ(subscribe_to_current_session_host_display_name()->value(), "");
}

TEST_F(SessionReads, SessionValuesNamesAndUserSettings) {
  seed_session();
  // The cells are created before a session or user is chosen, so the writes below have to reach
  // cells that began with their defaults.
  Ref<Cell> name = subscribe_to_current_session_value("session/name"_kw, "Session");
  Ref<Cell> joinable = subscribe_to_current_session_value("session/joinable?"_kw, true);
  Ref<Cell> host_name = subscribe_to_current_session_host_display_name();
  Ref<Cell> me = subscribe_to_current_user_display_name();
  Ref<Cell> style = subscribe_to_user_visual_style("u1");
  Ref<Cell> frames = subscribe_to_user_location_frames("u1");
  EXPECT_EQ(name->value(), "Session");
  EXPECT_EQ(me->value(), "");
  set_ui("ui/current-session-id"_kw, "s1");
  EXPECT_EQ(name->value(), "Table");
  EXPECT_EQ(joinable->value(), false);  // a stored false, not the default
  EXPECT_EQ(host_name->value(), "Ada");
  EXPECT_EQ(subscribe_to_session_invite_code()->value(), "ROOM");
  // This changes the session entity and no UI attribute, so the cell must also watch the session
  // it was led to.
  connection::app_transact(edn(R"([{:db/id [:session/id "s1"] :session/name "Renamed"}])"));
  EXPECT_EQ(name->value(), "Renamed");
  set_ui("ui/current-user-id"_kw, "u2");
  EXPECT_EQ(me->value(), "Bo");
  EXPECT_EQ(current_user_display_name(), "Bo");
  // This cell was made for u1 by id and keeps u1's style although u2 is now the current user.
  EXPECT_EQ(style->value(), "simple"_kw);
  EXPECT_EQ(frames->value(), Value());
  connection::app_transact(edn(R"([{:db/id [:user/id "u1"] :user/location-frames "{}"}])"));
  EXPECT_EQ(frames->value(), "{}");
  // An empty user id and a nil db both give nil instead of an error.
  EXPECT_EQ(db_user_attr(connection::db(), "", "user/visual-style"_kw), Value());
  EXPECT_EQ(db_user_attr(Value(), "u1", "user/visual-style"_kw), Value());
  EXPECT_EQ(subscribe_to_current_session_host_user_id()->value(), "u1");
  // Entity numbers are assigned by the store, so the expected one is pulled through the session's
  // lookup ref.
  EXPECT_EQ(db_current_session_eid(connection::db()),
            db_api::pull(connection::db(), edn("[:db/id]"), edn(R"([:session/id "s1"])")).get("db/id"_kw));
}

}  // namespace queries_test
}  // namespace zorva::app::state::queries
