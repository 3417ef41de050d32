// Spans app/state/transaction_repeat.cpp and the repeat check of connection.cpp.
#include "app/state/transaction_repeat.h"

#include <gtest/gtest.h>

#include <string>

#include "state_fixture.h"
#include "store/conn.h"
#include "store/core.h"

namespace zorva::app::state {
namespace transaction_repeat_test {

using connection::app_transact;
using connection::repeated_writes;
using connection::same_data;
using testing::edn;
using TransactionRepeat = testing::StateTest;

const Value& resolve() {
  static const Value v = edn("{:resolve-existing-refs? true}").make_immortal();
  return v;
}

// Writes the data twice through the transaction entry, read afresh each time (equal data,
// other objects), and checks the second write against what the store makes of the prepared
// data on the same value: the same facts, transaction data, temporary ids and counter.
void expect_repeat_as_the_store_writes(const std::string& text, bool resolve_existing, bool noticed) {
  SCOPED_TRACE(text + (resolve_existing ? " (existing resolved)" : ""));
  const Value options = resolve_existing ? resolve() : Value();
  app_transact(edn(text), options);
  const Value before = connection::db();
  const Value expected =
      store::conn::with(before, connection::prepare_tx_data(before, connection::connection_state().get("schema"_kw),
                                                            edn(text), resolve_existing));
  const std::uint64_t repeats = repeated_writes();
  const Value report = app_transact(edn(text), options);
  EXPECT_EQ(repeated_writes() - repeats, noticed ? 1u : 0u);
  EXPECT_EQ(report.get("tx-data"_kw), expected.get("tx-data"_kw));
  EXPECT_EQ(report.get("tempids"_kw), expected.get("tempids"_kw));
  EXPECT_TRUE(report.get("db-before"_kw).identical(before));
  EXPECT_TRUE(report.get("db-after"_kw).identical(connection::db()));
  EXPECT_EQ(connection::db(), expected.get("db-after"_kw));
}

TEST_F(TransactionRepeat, ARepeatWritesWhatTheStoreWould) {
  struct Case {
    const char* tx;
    bool resolve;
    bool noticed;
  };
  const Case cases[] = {
      // Snapshot-like data: every entity by identity, references by temporary id, lookup ref
      // and a collection of them.
      {R"([{:db/id "user-id-u1" :user/id "u1" :user/display-name "Ada"}
           {:db/id "session-transcript-id-t1" :session-transcript/id "t1" :session-transcript/text "hi"}
           {:db/id "session-id-s1" :session/id "s1" :session/name "Table" :session/host "user-id-u1"
            :session/transcripts ["session-transcript-id-t1" [:session-transcript/id "t1"]]}])",
       true, true},
      {R"([{:db/id "user-id-u1" :user/id "u1" :user/display-name "Ada"}
           {:session/id "s1" :session/host "user-id-u1" :session/name nil}])",
       false, true},
      {R"([{:user/id "u1" :user/display-name "Ada"} {:db/id [:user/id "u1"] :user/visual-style :simple}])", true, true},
      {R"([{:session/id "s1" :session/host {:db/id "u" :user/id "u1"}
            :session/transcripts [{:session-transcript/id "t1" :session-transcript/text "hi"}]}])",
       true, true},
      // Each of these makes a new entity or changes a fact when written again.
      {R"([{:user/display-name "nobody's"}])", true, false},
      {R"([{:db/id "t" :user/display-name "nobody's"}])", false, false},
      {R"([{:session/id "s1" :session/host {:user/display-name "nested"}}])", true, false},
      {R"([{:db/id -1 :user/display-name "nobody's"}])", false, false},
      {R"([[:db/add "t" :user/display-name "by operation"]])", false, false},
      // The second map moves the first one's identity: written again, the first makes a new user.
      {R"([{:db/id "t" :user/id "first"} {:db/id "t" :user/id "second"}])", false, false},
  };
  for (const Case& c : cases) {
    connection::init(db::default_conn_config());
    expect_repeat_as_the_store_writes(c.tx, c.resolve, c.noticed);
  }
}

TEST_F(TransactionRepeat, OnlyARepeatOntoTheValueTheWriteLeftIsNoticed) {
  const std::string data = R"([{:user/id "u1" :user/display-name "Ada"}])";
  auto name = [] {
    return store::core::entity(connection::db(), edn(R"([:user/id "u1"])")).get("user/display-name"_kw);
  };
  const std::uint64_t repeats = repeated_writes();
  app_transact(edn(data));
  // Changed since, even past the transaction entry: the same data is written again.
  store::conn::transact(connection::conn(), edn(R"([{:user/id "u1" :user/display-name "Bea"}])"));
  app_transact(edn(data));
  EXPECT_EQ(name(), "Ada");
  app_transact(edn(R"([{:user/id "u1" :user/display-name "Cy"}])"));
  app_transact(edn(data));
  EXPECT_EQ(name(), "Ada");
  // Asked otherwise (existing entities resolved), it is written again too.
  app_transact(edn(data), resolve());
  EXPECT_EQ(repeated_writes() - repeats, 0u);
  // Then repeats, and repeats of a repeat, are noticed; a new connection forgets the last write.
  app_transact(edn(data), resolve());
  app_transact(edn(data), resolve());
  EXPECT_EQ(repeated_writes() - repeats, 2u);
  connection::init(db::default_conn_config());
  app_transact(edn(data), resolve());
  EXPECT_EQ(repeated_writes() - repeats, 2u);
  EXPECT_EQ(name(), "Ada");
}

TEST(SameData, TellsApartWhatIsWrittenApart) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {R"({:a [1 "x" {:b #{"y" :z}}] :c 2.5})", R"({:c 2.5 :a [1 "x" {:b #{:z "y"}}]})", true},
      {"{:a 1}", "{:a 1.0}", false},
      {"[1 2]", "(1 2)", false},
      {"0.0", "-0.0", false},
      {"{1 :a}", "{1.0 :a}", false},
      {"#{1}", "#{1.0}", false},
      {"[{:a nil}]", "[{:a false}]", false},
      {"[{:a 1}]", "[{:a 1} {}]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(same_data(edn(c.a), edn(c.b)), c.same);
    EXPECT_EQ(same_data(edn(c.b), edn(c.a)), c.same);
  }
}

}  // namespace transaction_repeat_test
}  // namespace zorva::app::state
