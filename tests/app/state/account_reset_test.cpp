#include "app/state/account_reset.h"

#include <gtest/gtest.h>

#include "app/state/db_api.h"
#include "session_fixture.h"

namespace zorva::app::state::connection {
namespace account_reset_test {

using testing::edn;

// Every identity value in the store, as a set of [attribute id].
Value identities() {
  SetBuilder out;
  for (const char* attr :
       {"ui/id", "user/id", "scene/id", "scene-trigger/id", "context-value/id", "asset/id", "asset-list/id",
        "catalog-metadata/id", "session/id", "intent-event/id", "session-history-event/id", "session-membership/id",
        "join-request/id", "session-transcript/id", "session-transcript-analysis/id",
        "session-transcript-analysis-change/id", "session-context-pending-changes/id", "usage-event/id",
        "capacity-lease/id"}) {
    const Value a = Value::keyword(attr);
    for (const Value& id : query_ids(db(), edn("[:find ?v :in $ ?a :where [?e ?a ?v]]"), {a}).items())
      out.conj(Value::vector({a, id}));
  }
  return std::move(out).build();
}

// Counts the transactions made from now on (a subscription that watches nothing is asked after
// every one).
struct TxCounter {
  std::shared_ptr<int> n = std::make_shared<int>(0);
  TxCounter() {
    SubscribeOptions options;
    auto counter = n;
    options.predicate = [counter](const Value&) {
      ++*counter;
      return false;
    };
    app_subscribe(
        edn("[:test/tx-counter]"), [](const Value&) { return Value(); }, std::move(options));
  }
  int count() const { return *n; }
};

class AccountReset : public testing::StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    // The catalog, its preset owner and a preset; the user's own scene with two triggers; the
    // working scene, taken over by the user; usage and intent events of two users.
    app_transact(
        edn("[{:db/id \"cv\" :context-value/id \"mood/calm\" :context-value/type :mood :context-value/value \"Calm\"}"
            " {:asset/id \"song-1\" :asset/moods [\"cv\"]}"
            " {:catalog-metadata/id \"asset-catalog\" :catalog-metadata/context-values [\"cv\"]}"
            " {:db/id \"zorva\" :user/id \"zorva\"}"
            " {:scene/id \"preset-1\" :scene/creator \"zorva\""
            "  :scene/triggers [{:db/id \"pt\" :scene-trigger/id \"pt1\" :scene-trigger/phrase \"enter\"}]}"
            " {:db/id \"u1\" :user/id \"u1\" :user/display-name \"Ada\"}"
            " {:db/id \"u2\" :user/id \"u2\" :user/display-name \"Bo\"}"
            " {:scene/id \"own-1\" :scene/creator \"u1\" :scene/name \"Mine\""
            "  :scene/triggers [{:scene-trigger/id \"tr1\"} {:scene-trigger/id \"tr2\"}]}"
            " {:db/id [:scene/id \"ui-scene-builder\"] :scene/creator \"u1\"}"
            " {:usage-event/id \"ue1\" :usage-event/user \"u1\"}"
            " {:usage-event/id \"ue2\" :usage-event/user \"u2\"}"
            " {:intent-event/id \"ie1\" :intent-event/actor-user-id \"u1\"}"
            " {:intent-event/id \"ie3\" :intent-event/actor-user-id \"u2\"}"
            " {:asset-list/id \"al1\" :asset-list/type :song}"
            " {:capacity-lease/id \"cl1\"}]"));
    testing::import_session(
        "{:session/id \"s1\" :session/host {:user/id \"u1\"}"
        " :session/members [{:session-membership/id \"m1\" :session-membership/user \"u1\"}"
        "                   {:session-membership/id \"m2\" :session-membership/user \"u2\"}]"
        " :session/transcripts"
        " [{:session-transcript/id \"t1\" :session-transcript/speaker-member \"m2\""
        "   :session-transcript/analysis {:session-transcript-analysis/id \"a1\""
        "    :session-transcript-analysis/context-changes [{:session-transcript-analysis-change/id \"c1\""
        "      :session-transcript-analysis-change/type :mood :session-transcript-analysis-change/predicted-value "
        "\"mood/calm\"}]}}]"
        " :session/history-events [{:session-history-event/id \"h1\"}]"
        " :session/pending-context-changes {:session-context-pending-changes/id \"p1\""
        "   :session-context-pending-changes/analysis-source \"a1\" :session-context-pending-changes/mood "
        "\"mood/calm\"}}");
    // An intent event of Bo that the session holds, and a join request to the session.
    app_transact(
        edn("[{:db/id [:session/id \"s1\"] :session/intent-events [{:intent-event/id \"ie2\" "
            ":intent-event/actor-user-id \"u2\"}]"
            "  :session-playback/song-asset-list [:asset-list/id \"al1\"]}"
            " {:join-request/id \"jr1\" :join-request/user [:user/id \"u2\"] :join-request/session [:session/id \"s1\"]"
            "  :join-request/status :pending}]"));
    testing::place("u1", "s1");
  }
};

const char* kStays =
    "#{[:ui/id \"main\"] [:user/id \"zorva\"] [:user/id \"u2\"] [:scene/id \"preset-1\"] [:scene-trigger/id \"pt1\"]"
    "  [:context-value/id \"mood/calm\"] [:asset/id \"song-1\"] [:catalog-metadata/id \"asset-catalog\"]"
    "  [:usage-event/id \"ue2\"] [:intent-event/id \"ie3\"] [:join-request/id \"jr1\"] [:capacity-lease/id \"cl1\"]";

TEST_F(AccountReset, RemovesTheAccountAndEverySessionInOneTransaction) {
  const TxCounter txs;
  // triggers 2, scenes 2 (own and the working scene), usage 1, intent 1, changes 1, analyses 1,
  // pending 1, history 1, transcripts 1, memberships 2, asset lists 1, sessions 1, the user 1.
  EXPECT_EQ(reset_account_state("u1"), edn("{:retracted-count 16}"));
  EXPECT_EQ(txs.count(), 1);
  EXPECT_EQ(identities(), edn(std::string(kStays) + "}"));
  // The join request stays, without its session; the UI entity keeps its values.
  EXPECT_EQ(db_api::pull(db(), edn("[:join-request/status :join-request/session]"), edn("[:join-request/id \"jr1\"]")),
            edn("{:join-request/status :pending}"));
  EXPECT_EQ(db_api::pull(db(), edn("[:ui/current-session-id]"), db::ui_ref()), edn("{:ui/current-session-id \"s1\"}"));
}

TEST_F(AccountReset, WithoutAUserOnlySessionsAndAssetListsGo) {
  const TxCounter txs;
  EXPECT_EQ(reset_account_state(Value()), edn("{:retracted-count 9}"));
  EXPECT_EQ(txs.count(), 1);
  EXPECT_EQ(identities(),
            edn(std::string(kStays) +
                " [:user/id \"u1\"] [:scene/id \"own-1\"] [:scene/id \"ui-scene-builder\"] [:scene-trigger/id \"tr1\"]"
                " [:scene-trigger/id \"tr2\"] [:usage-event/id \"ue1\"] [:intent-event/id \"ie1\"]}"));

  // Nothing left to retract: no transaction at all.
  EXPECT_EQ(reset_account_state(Value()), edn("{:retracted-count 0}"));
  EXPECT_EQ(txs.count(), 1);
  // An unknown user still makes the transaction of their own retraction.
  EXPECT_EQ(reset_account_state("nobody"), edn("{:retracted-count 1}"));
  EXPECT_EQ(txs.count(), 2);
}

TEST(AccountResetOps, OneRetractionPerValueInOrder) {
  EXPECT_EQ(retract_entities_tx("scene/id"_kw, edn("[\"b\" \"a\"]")),
            edn("[[:db/retractEntity [:scene/id \"b\"]] [:db/retractEntity [:scene/id \"a\"]]]"));
  EXPECT_EQ(retract_entities_tx("scene/id"_kw, Value::vector()), Value::vector());
}

}  // namespace account_reset_test
}  // namespace zorva::app::state::connection
