// The transaction driver: transaction data forms, operation rules, restarts
// on conflicting upserts, compare-and-swap, transaction functions, datom
// items and transaction-id designators.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/fn.h"
#include "core/log.h"
#include "store/index_access.h"
#include "store/tx_internal.h"
#include "store/util.h"
#include "tx_fixture.h"

namespace zorva::store::db {
namespace tx_driver_test {

using store_test::kw;
using store_test::read;
using test::db_after;
using test::eavt_of;
using test::report_of;
using test::tx_data_of;

// Attributes the tests use without declaring them here, such as :p/age, :p/note and :p/nick, hold
// one value each: adding age 31 over 30 gives a retraction and an assertion. The two identity
// attributes let a map or a temporary id join an existing entity, and :p/ab is derived from :p/a
// and :p/b.
const char* kSchema =
    "{:p/name {:db/unique :db.unique/identity} :p/email {:db/unique :db.unique/identity}"
    " :p/friend {:db/valueType :db.type/ref} :p/tags {:db/cardinality :db.cardinality/many}"
    " :p/pets {:db/valueType :db.type/ref :db/cardinality :db.cardinality/many}"
    " :p/parts {:db/valueType :db.type/ref :db/isComponent true :db/cardinality :db.cardinality/many}"
    " :p/a {} :p/b {} :p/ab {:db/tupleAttrs [:p/a :p/b]}}";

// ann is entity 1, bob entity 2.
Value people() { return db_after(kSchema, {"[{:p/name \"ann\" :p/age 30} {:p/name \"bob\" :p/age 40}]"}); }

TEST(TxDriver, EmptyDataStillTakesATransactionId) {
  // All three forms of "nothing to do" go through the same checks: each must still produce a
  // report with a new transaction id.
  for (const char* data : {"nil", "[]", "()"}) {
    SCOPED_TRACE(data);
    Value r = report_of(people(), data);
    EXPECT_EQ(r.get(kw("tx-data")), read("[]"));
    EXPECT_EQ(r.get(kw("tempids")), read("{:db/current-tx 536870914}"));
    // Building people() takes one transaction, numbered kTxFloor + 1, so the transaction under
    // test is kTxFloor + 2. That is the 536870914 seen as :db/current-tx here and in later tests.
    EXPECT_EQ(r.get(kw("db-after")).get(kw("max-tx")), Value((kTxFloor + 2).value()));
  }
  // A nil among the items is skipped and the items around it are still applied.
  EXPECT_EQ(tx_data_of(report_of(people(), "[nil [:db/add 1 :p/age 31] nil]")),
            "[1 :p/age 30 false] [1 :p/age 31 true]");
}

TEST(TxDriver, RefusesDataThatIsNotASequence) {
  // A map is a collection but has no item order, so it is refused as a whole and the error carries
  // the whole data.
  EXPECT_STORE_ERROR(report_of(people(), "{:p/age 1}"),
                     "Bad transaction data {:p/age 1}, expected sequential collection",
                     "{:error :transact/syntax :tx-data {:p/age 1}}");
  EXPECT_STORE_ERROR(report_of(people(), ":p/age"), "Bad transaction data :p/age, expected sequential collection",
                     "{:error :transact/syntax :tx-data :p/age}");
  // Here the outer vector passes the sequence check and the failure comes from its single item.
  // The :tx-data in the error is therefore the item and not the vector around it.
  EXPECT_STORE_ERROR(report_of(people(), "[:p/age]"), "Bad entity type at :p/age, expected map or vector",
                     "{:error :transact/syntax :tx-data :p/age}");
  EXPECT_STORE_ERROR(report_of(people(), "[42]"), "Bad entity type at 42, expected map or vector",
                     "{:error :transact/syntax :tx-data 42}");
}

TEST(TxDriver, TempidUpsertsThroughIdentity) {
  // One operation: the tempid takes the existing entity and writes nothing.
  Value r = report_of(people(), "[[:db/add \"t\" :p/name \"ann\"]]");
  EXPECT_EQ(r.get(kw("tempids")), read("{\"t\" 1 :db/current-tx 536870914}"));
  // Entity 1 already holds the name "ann", so adding it again yields no datom, although "t" is
  // still reported as 1.
  EXPECT_EQ(tx_data_of(r), "");
  // The tempid was already given a new id when the identity shows up: the
  // transaction starts again with it pinned, both datoms land on ann.
  r = report_of(people(), "[[:db/add \"t\" :p/age 31] [:db/add \"t\" :p/name \"ann\"]]");
  EXPECT_EQ(r.get(kw("tempids")), read("{\"t\" 1 :db/current-tx 536870914}"));
  EXPECT_EQ(tx_data_of(r), "[1 :p/age 30 false] [1 :p/age 31 true]");
  // The id handed to "t" before the restart must not leak: max-eid stays at 2, as if entity 3 had
  // never been allocated.
  EXPECT_EQ(r.get(kw("db-after")).get(kw("max-eid")), Value(2));
}

TEST(TxDriver, RestartPrintsItsLineUnderDebugThroughTheLog) {
  // The capture has to exist before the transaction runs, while the debug binding is confined to
  // the inner block so that it has ended by the time the lines are examined.
  const log::Capture capture;
  {
    async::Binding<bool> on(util::debug, true);
    report_of(people(), "[[:db/add \"t\" :p/age 31] [:db/add \"t\" :p/name \"ann\"]]");
  }
  // Exactly one line is expected: a second one would mean that the pinned id was lost and the
  // transaction started over again.
  EXPECT_EQ(capture.lines_starting("retry "), std::vector<std::string>{"retry \"t\" -> 1"});
  const std::vector<std::string> lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  // Calling rfind with position 0 can match at the very start or not at all, so this is a prefix
  // test that leaves the rest of the line free.
  EXPECT_EQ(lines.front().rfind("transact (", 0), 0u) << lines.front();
}

// A transaction's report (its data, temporary ids and the eavt after it) or
// its error; with `general`, the queue is printed (debug), which takes the
// general road past every shortcut for held values.
std::string outcome(const Value& base, const Value& tx, bool general) {
  // The printed queue would otherwise flood the test output. The capture starts before the try
  // block and is ended after it, so a result and a caught Error both release it; gtest allows one
  // stdout capture at a time, and the next call needs its own.
  testing::internal::CaptureStdout();
  std::string out;
  try {
    async::Binding<bool> on(util::debug, general);
    const Value r = transact_tx_data(base, tx);
    // The resulting datoms are compared as well as the report, so a shortcut that reports the
    // right change but stores something else is still noticed. A failed transaction is compared by
    // its message alone.
    out = tx_data_of(r) + " " + to_edn(r.get(kw("tempids"))) + " " + eavt_of(r.get(kw("db-after")));
  } catch (const Error& e) {
    out = std::string("error: ") + e.what();
  }
  testing::internal::GetCapturedStdout();
  return out;
}

// Text that cannot be read gives its error as the outcome before either road is chosen. Such a
// case compares equal in both modes and does not abort the loop over the remaining cases.
std::string outcome(const Value& base, const char* tx, bool general) {
  Value data;
  try {
    data = read(tx);
  } catch (const Error& e) {
    return std::string("error: ") + e.what();
  }
  return outcome(base, data, general);
}

// An upserted map whose values the entity already holds is done without
// building its assertions; the printed queue (debug) takes the general road.
// Both must leave the same report, error or result.
TEST(TxDriver, UpsertedMapsAlreadyHeldMatchTheGeneralRoad) {
  // The first map becomes entity 1 and the second entity 2, which is why the cases can write
  // :p/friend 1 for ann. :p/ab-ish is an ordinary undeclared attribute, unrelated to the tuple
  // :p/ab.
  const Value base = db_after(kSchema, {"[{:p/name \"ann\" :p/age 30 :p/tags [\"x\"] :p/ab-ish 1}"
                                        " {:p/name \"bob\" :p/age 40 :p/friend 1 :p/v [1 2]}]"});
  // Besides maps that are plainly held, the list has near misses: 30.0 against a stored 30, NaN, a
  // temporary id used as a reference before or after the map that resolves it, and a retraction
  // standing between two equal maps, after which the second one has something to write.
  for (const char* tx : {
           "[{:db/id \"a\" :p/name \"ann\" :p/age 30}]",
           "[{:db/id \"a\" :p/name \"ann\" :p/age 30} {:db/id \"a\" :p/name \"ann\" :p/age 30}]",
           "[{:p/name \"ann\" :p/age 31}]",
           "[{:p/name \"ann\" :p/age 30.0}]",
           "[{:p/name \"ann\" :p/age ##NaN}]",
           "[{:p/name \"bob\" :p/friend 1 :p/v [1 2]}]",
           "[{:p/name \"bob\" :p/friend \"a\"} {:db/id \"a\" :p/name \"ann\"}]",
           "[{:db/id \"a\" :p/name \"ann\"} {:p/name \"bob\" :p/friend \"a\"}]",
           "[{:p/name \"bob\" :p/friend [:p/name \"ann\"]}]",
           "[{:p/name \"ann\" :p/tags \"x\"}]",
           "[{:p/name \"ann\" :p/_friend 2}]",
           "[{:p/name \"bob\" :p/friend {:p/name \"ann\" :p/age 30}}]",
           "[{:db/id \"a\" :p/name \"ann\" :p/age 30} [:db/retract 1 :p/age 30] {:db/id \"b\" :p/name \"ann\" :p/age "
           "30}]",
           "[{:db/id \"a\" :p/age 30} {:db/id \"a\" :p/name \"ann\" :p/age 30}]",
       }) {
    EXPECT_EQ(outcome(base, tx, false), outcome(base, tx, true)) << tx;
  }
}

// Regression: a map found wholly stored was remembered by its address only; a map named by a
// lookup ref is resolved into a new map for its step and freed after it, so the next such map,
// made at the same address, passed for the stored one and its new value was dropped.
TEST(TxDriver, AMapByLookupRefAfterAStoredOneStillWritesItsValue) {
  const Value base = db_after(kSchema, {"[{:p/name \"ann\" :p/age 30 :p/email \"a@x\"}]"});
  // In each case an early map states what ann already holds and a later one brings a new value.
  // The retraction of the tag "none" in the last case removes nothing, so it puts a step between
  // the two maps without changing the data.
  for (const char* tx : {
           "[{:db/id [:p/name \"ann\"] :p/age 30} {:db/id [:p/name \"ann\"] :p/age 31}]",
           "[{:db/id [:p/name \"ann\"] :p/age 30} {:db/id [:p/name \"ann\"] :p/age 30}"
           " {:db/id [:p/name \"ann\"] :p/city \"Oslo\"}]",
           "[{:db/id [:p/email \"a@x\"] :p/age 30} [:db/retract [:p/name \"ann\"] :p/tags \"none\"]"
           " {:db/id [:p/email \"a@x\"] :p/age 32}]",
       }) {
    EXPECT_EQ(outcome(base, tx, false), outcome(base, tx, true)) << tx;
  }
  // Equal outcomes would also result if both roads dropped the value, so the last check looks for
  // the new age directly in the stored datoms.
  const std::string after =
      eavt_of(db_after(kSchema, {"[{:p/name \"ann\" :p/age 30}]",
                                 "[{:db/id [:p/name \"ann\"] :p/age 30} {:db/id [:p/name \"ann\"] :p/age 31}]"}));
  EXPECT_NE(after.find(":p/age 31"), std::string::npos) << after;
}

// The leading entries found stored are left out and the rest is exploded as
// usual: references by id, lookup ref or reverse attribute, values of
// cardinality many, nested maps, and every form that must still fail.
TEST(TxDriver, HeldLeadingEntriesMatchTheGeneralRoad) {
  // Ids follow the order of creation: ann is 1, bob 2, and the nested map of the second
  // transaction makes "pa" entity 3. The cases rely on this: in :p/pets [1 3] the reference to 1
  // is held already, while the one to 3 is new.
  const Value base = db_after(kSchema, {"[{:p/name \"ann\" :p/age 30 :p/tags [\"x\" \"y\"]}"
                                        " {:p/name \"bob\" :p/age 40 :p/friend 1 :p/pets [1]}]",
                                        "[{:p/name \"ann\" :p/parts [{:p/name \"pa\" :p/age 1}]}]"});
  // The position of the first entry that is not held matters, so several cases differ in order
  // alone, as [1 3] and [3 1] do. Others put a held entry before one that must fail, such as a
  // lookup ref to the unknown name "zed", to show that leaving out the first does not hide the
  // error of the second.
  for (const char* tx : {
           "[{:p/name \"bob\" :p/pets [1]}]",
           "[{:p/name \"bob\" :p/pets [[:p/name \"ann\"]]}]",
           "[{:p/name \"bob\" :p/pets [:p/name \"ann\"]}]",
           "[{:p/name \"bob\" :p/pets [1 3] :p/age 40}]",
           "[{:p/name \"bob\" :p/age 40 :p/pets [3 1]}]",
           "[{:p/name \"ann\" :p/tags [\"y\" \"x\"]}]",
           "[{:p/name \"ann\" :p/tags #{\"x\"}}]",
           "[{:p/name \"ann\" :p/tags [\"x\" \"z\"] :p/age 30}]",
           "[{:p/name \"ann\" :p/age 30 :p/parts [{:p/name \"pa\" :p/age 2}] :p/tags \"x\"}]",
           "[{:p/name \"ann\" :p/age 30 :p/parts [{:p/name \"pb\"}] :p/age 30}]",
           "[{:p/name \"ann\" :p/parts [{:p/name \"pa\" :p/age 1}]}]",
           "[{:p/name \"ann\" :p/parts {:p/name \"pa\"}}]",
           "[{:p/name \"pa\" :p/_parts 1 :p/age 1}]",
           "[{:p/name \"pa\" :p/_parts [:p/name \"ann\"]}]",
           "[{:p/name \"pa\" :p/_parts [[:p/name \"ann\"] 2]}]",
           "[{:p/name \"ann\" :p/_pets 2 :p/_friend [2]}]",
           "[{:p/name \"ann\" :p/_pets {:p/name \"bob\"}}]",
           "[{:p/name \"ann\" :p/_age 2}]",
           "[{:p/name \"bob\" :p/friend [:p/name \"zed\"]}]",
           "[{:p/name \"bob\" :p/friend [:p/age 30]}]",
           "[{:p/name \"bob\" :p/friend [:p/name nil]}]",
           "[{:p/name \"bob\" :p/friend (:p/name \"ann\")}]",
           "[{:p/name \"bob\" :p/friend [:p/name \"ann\" 1]}]",
           "[{:p/name \"bob\" :p/friend -1}]",
           "[{:p/name \"bob\" :p/friend 0}]",
           "[{:p/name \"bob\" :p/friend :db/current-tx}]",
           "[{:p/name \"bob\" :p/friend \"t\"} {:db/id \"t\" :p/name \"ann\"}]",
           "[{:p/name \"ann\" :p/age 30 :p/email \"a@x\"}]",
           "[{:p/name \"ann\" :p/age 30 :p/ab [1 2]}]",
           "[{:p/name \"ann\" :p/age 30 \"p/age\" 30}]",
           "[{:p/name \"bob\" :p/friend [:p/name \"ann\"]} [:db/retract 1 :p/name \"ann\"]"
           " {:p/name \"bob\" :p/friend [:p/name \"ann\"]}]",
       }) {
    EXPECT_EQ(outcome(base, tx, false), outcome(base, tx, true)) << tx;
  }
}

// A whole map found stored is done in one walk over its entity's datoms:
// named by entity id or by identity, with reverse references and nested maps
// after its own entries; everything else (and every error) on the general
// road, with the same outcome.
TEST(TxDriver, MapsWhollyStoredMatchTheGeneralRoad) {
  const Value base = db_after(kSchema, {"[{:p/name \"ann\" :p/age 30 :p/tags [\"x\" \"y\"]}"
                                        " {:p/name \"bob\" :p/age 40 :p/friend 1 :p/pets [1]}]",
                                        "[{:p/name \"ann\" :p/parts [{:p/name \"pa\" :p/age 1}]}]"});
  // Naming an entity by number brings cases that an identity cannot: id 2 together with ann's
  // name, id 9 which has no datoms, a map with nothing but its id, and a retraction of the age
  // between two uses of the same id.
  for (const char* tx : {
           "[{:db/id 1 :p/name \"ann\" :p/age 30}]",
           "[{:db/id 1 :p/age 30 :p/tags [\"y\" \"x\"]}]",
           "[{:db/id 1 :p/age 30.0}]",
           "[{:db/id 2 :p/name \"ann\" :p/age 30}]",
           "[{:db/id 9 :p/age 30}]",
           "[{:db/id 1}]",
           "[{:db/id 2 :p/friend 1 :p/pets [1] :p/age 40}]",
           "[{:db/id 2 :p/friend [:p/name \"ann\"] :p/pets [[:p/name \"ann\"]]}]",
           "[{:db/id 2 :p/pets [1 2]}]",
           "[{:db/id 2 :p/pets []}]",
           "[{:p/name \"ann\" :p/parts [{:p/name \"pa\" :p/age 1}]}]",
           "[{:db/id 1 :p/age 30 :p/parts {:p/name \"pa\" :p/age 1}}]",
           "[{:p/name \"ann\" :p/parts [{:p/name \"pa\" :p/age 2}]}]",
           "[{:p/name \"ann\" :p/parts [{:p/name \"pb\"}] :p/age 30}]",
           "[{:p/name \"ann\" :p/parts [{:p/name \"pa\"} 3]}]",
           "[{:db/id \"x\" :p/name \"pa\" :p/age 1 :p/_parts 1}]",
           "[{:db/id \"x\" :p/name \"pa\" :p/_parts 2}]",
           "[{:db/id 1 :p/_friend 2 :p/_pets [2]}]",
           "[{:db/id \"a\" :p/name \"bob\"} {:db/id \"a\" :p/name \"ann\" :p/age 30}]",
           "[{:db/id \"a\" :p/name \"ann\" :p/age 30} {:p/name \"bob\" :p/friend \"a\"}]",
           "[{:db/id 1 :p/age 30} [:db/retract 1 :p/age 30] {:db/id 1 :p/age 30}]",
           "[{:db/id 1 :p/name \"ann\" :p/email nil}]",
           "[{:db/id 1 :p/age 30 :p/ab [1 2]}]",
       }) {
    EXPECT_EQ(outcome(base, tx, false), outcome(base, tx, true)) << tx;
  }
}

// One map object standing several times in the data (as a snapshot's shared identity maps do)
// is found stored again only while nothing was written in between.
TEST(TxDriver, ARepeatedMapObjectMatchesTheGeneralRoad) {
  const Value base = db_after(kSchema, {"[{:p/name \"ann\" :p/age 30} {:p/name \"bob\" :p/age 40 :p/friend 1}]",
                                        "[{:p/name \"ann\" :p/parts [{:p/name \"pa\" :p/age 1}]}]"});
  // These maps are read once and placed in the data as values, because reading them from one text
  // would create a separate map for each occurrence and the repeated object would not be tested.
  const Value ann = read("{:db/id \"a\" :p/name \"ann\" :p/age 30}");
  const Value by_id = read("{:db/id 1 :p/age 30}");
  const Value part = read("{:p/name \"pa\" :p/_parts 1}");
  const Value nested = read("{:p/name \"ann\" :p/parts [{:p/name \"pa\" :p/age 1}]}");
  // In the second case the retraction removes age 30, so the last map has to write it back. In the
  // third, the first by_id after age 31 restores 30 and the next one finds it held again. In the
  // fifth, entity 3 has lost its name, so the last part no longer finds it by identity.
  const std::vector<Value> cases = {
      Value::vector({ann, ann, by_id, ann, by_id}),
      Value::vector({ann, read("[:db/retract 1 :p/age 30]"), ann}),
      Value::vector({by_id, read("[:db/add 1 :p/age 31]"), by_id, by_id}),
      Value::vector({ann, read("{:db/id \"a\" :p/name \"bob\"}"), ann}),
      Value::vector({part, part, read("[:db/retract 3 :p/name \"pa\"]"), part}),
      Value::vector({nested, nested}),
  };
  for (const Value& tx : cases) EXPECT_EQ(outcome(base, tx, false), outcome(base, tx, true)) << to_edn(tx);
}

// An entity's operations name one temporary id object one after the other
// (an entity map's always do); recording it once per run is what recording
// it each time gives, through upserts, restarts and conflicts alike.
TEST(TxDriver, TemporaryIdRunsMatchTheGeneralRoad) {
  const Value base = people();
  // Strings and negative integers are both temporary ids, so a mixture is drawn from.
  const std::vector<Value> tempids = {Value("a"), Value("b"), Value(-7)};
  // "ann" and "bob" are held by people() and lead to upserts; "cy" and "dee" are free, so their
  // first use makes a new holder.
  const std::vector<Value> names = {Value("ann"), Value("bob"), Value("cy"), Value("dee")};
  // The seed comes from gtest, so a run with the same seed repeats the same 300 rounds; the
  // failure message adds the round and the data.
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  auto pick = [&rng](const std::vector<Value>& vs) { return vs[rng() % vs.size()]; };
  for (int round = 0; round < 300; ++round) {
    VectorBuilder tx;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      // The id is drawn once per item, so the operations that one item produces share it.
      const Value t = pick(tempids);
      switch (rng() % 5) {
        case 0:
          tx.conj(Value::vector({kw("db/add"), t, kw("p/name"), pick(names)}));
          break;
        case 1:
          // The value is a temporary id too, possibly one that no other item describes.
          // Transactions that fail are welcome here, since both roads must fail alike.
          tx.conj(Value::vector({kw("db/add"), t, kw("p/friend"), pick(tempids)}));
          break;
        case 2:
          tx.conj(Value::map({{kw("db/id"), t},
                              {kw("p/age"), Value(static_cast<std::int64_t>(rng() % 3))},
                              {kw("p/tags"), Value::vector({Value("x"), Value("y")})}}));
          break;
        case 3:
          // Without :db/id the name decides: a held one joins its entity, a free one needs a new
          // id.
          tx.conj(Value::map({{kw("p/name"), pick(names)}, {kw("p/age"), Value(1)}}));
          break;
        default:
          // Three additions in a row on one temporary id make the run that the recording shortcut
          // is about. The ages are 0 to 2, so a value may be repeated or may replace the one just
          // written.
          for (int k = 0; k < 3; ++k)
            tx.conj(Value::vector({kw("db/add"), t, kw("p/age"), Value(static_cast<std::int64_t>(rng() % 3))}));
      }
    }
    const Value data = std::move(tx).build();
    ASSERT_EQ(outcome(base, data, false), outcome(base, data, true)) << "round " << round << ": " << to_edn(data);
  }
}

// Identity values are looked up once while nothing is written; a write in
// between (here the value leaving its entity) is seen by the next lookup.
TEST(TxDriver, IdentityLookupsSeeTheTransactionsOwnWrites) {
  // The first map finds ann as entity 1 and writes nothing. After the retraction nobody holds the
  // name, so the second map must take the new id 3; a remembered lookup would have put age 5 on
  // entity 1.
  const Value r = report_of(people(),
                            "[{:p/name \"ann\" :p/age 30} [:db/retract 1 :p/name \"ann\"]"
                            " {:p/name \"ann\" :p/age 5}]");
  EXPECT_EQ(tx_data_of(r), "[1 :p/name \"ann\" false] [3 :p/name \"ann\" true] [3 :p/age 5 true]");
  // The same trap for a lookup ref used as a value: the first map resolves it, and after the
  // retraction the identical ref has to fail instead of reusing the earlier answer.
  EXPECT_STORE_ERROR(report_of(people(),
                               "[{:p/name \"bob\" :p/friend [:p/name \"ann\"]}"
                               " [:db/retract 1 :p/name \"ann\"] {:p/name \"bob\" :p/friend [:p/name \"ann\"]}]"),
                     "Nothing found for entity id [:p/name \"ann\"]",
                     "{:error :entity-id/missing :entity-id [:p/name \"ann\"]}");
}

TEST(TxDriver, ATempidPinnedTwiceIsAConflict) {
  // Ann's name pins "t" to entity 1, then bob's name asks for entity 2. The message gives the
  // newly found id first and the pinned one second.
  EXPECT_STORE_ERROR(
      report_of(people(), "[{:db/id \"t\" :p/age 1} {:db/id \"t\" :p/name \"ann\"} {:db/id \"t\" :p/name \"bob\"}]"),
      "Conflicting upsert: \"t\" resolves both to 2 and 1", "{:error :transact/upsert}");
}

TEST(TxDriver, RegressionRetractionsNeverUpsertATempid) {
  // A whole-attribute retraction of an identity on an id that a tempid got
  // once matched every holder of the attribute and merged the tempid into
  // one of them.
  Value r = report_of(people(),
                      "[[:db/add \"t\" :p/age 5] [:db.fn/retractAttribute 3 :p/name] [:db/retract 3 :p/name \"ann\"]]");
  // With max-eid at 2, "t" receives 3, the very id that the two retractions name by number. Entity
  // 3 has no name, so they remove nothing and the age is the whole change.
  EXPECT_EQ(r.get(kw("tempids")), read("{\"t\" 3 :db/current-tx 536870914}"));
  EXPECT_EQ(tx_data_of(r), "[3 :p/age 5 true]");
}

TEST(TxDriver, TempidsOnlyInAdd) {
  EXPECT_STORE_ERROR(report_of(people(), "[[:db/retract \"t\" :p/age 3]]"),
                     "Can't use tempid in '[:db/retract \"t\" :p/age 3]'. Tempids are allowed in :db/add only",
                     "{:error :transact/syntax :op [:db/retract \"t\" :p/age 3]}");
  // A negative number counts as a temporary id just as a string does, and the rule covers
  // operations that take an entity alone.
  EXPECT_STORE_ERROR(report_of(people(), "[[:db.fn/retractEntity -1]]"),
                     "Can't use tempid in '[:db.fn/retractEntity -1]'. Tempids are allowed in :db/add only",
                     "{:error :transact/syntax :op [:db.fn/retractEntity -1]}");
}

TEST(TxDriver, CurrentTransactionDesignators) {
  // The current transaction can be named by the keyword or by either of these strings, and it
  // works in the entity position as well as for the value of a reference.
  Value r = report_of(people(),
                      "[[:db/add :db/current-tx :p/note \"x\"] [:db/add \"norvane.tx\" :p/who \"y\"] [:db/add 1 "
                      ":p/friend \"quorvex.tx\"]]");
  EXPECT_EQ(tx_data_of(r), "[536870914 :p/note \"x\" true] [536870914 :p/who \"y\" true] [1 :p/friend 536870914 true]");
  // A string designator is reported under its own spelling beside :db/current-tx, all with the
  // same id.
  EXPECT_EQ(r.get(kw("tempids")), read("{:db/current-tx 536870914 \"norvane.tx\" 536870914 \"quorvex.tx\" 536870914}"));
  // A transaction id never moves max-eid.
  EXPECT_EQ(r.get(kw("db-after")).get(kw("max-eid")), Value(2));
  r = report_of(people(), "[{:db/id :db/current-tx :p/note \"m\"}]");
  EXPECT_EQ(tx_data_of(r), "[536870914 :p/note \"m\" true]");
}

TEST(TxDriver, EntityMapIds) {
  // A keyword is accepted as :db/id when it designates the current transaction, as in the test
  // above; another keyword such as :p/x is refused.
  EXPECT_STORE_ERROR(report_of(people(), "[{:db/id :p/x :p/age 1}]"),
                     "Expected number, string or lookup ref for :db/id, got :p/x",
                     "{:error :entity-id/syntax :entity {:db/id :p/x :p/age 1}}");
  // A lookup ref names the entity; an upserting map without id joins it.
  Value r = report_of(people(), "[{:db/id [:p/name \"bob\"] :p/age 41} {:p/name \"ann\" :p/age 31}]");
  // The datoms follow the order of the items, so bob's change comes before ann's although his
  // entity id is higher.
  EXPECT_EQ(tx_data_of(r), "[2 :p/age 40 false] [2 :p/age 41 true] [1 :p/age 30 false] [1 :p/age 31 true]");
  EXPECT_EQ(r.get(kw("tempids")), read("{:db/current-tx 536870914}"));
}

TEST(TxDriver, DatomItems) {
  Value db = people();
  // The fifth argument false makes the first datom a retraction; the second leaves it out and is
  // an assertion. Its transaction id, kTxFloor + 7, deliberately differs from kTxFloor + 2, the id
  // of the running transaction.
  Value r = transact_tx_data(
      db, Value::vector({datom(Value(1), kw("p/age"), Value(30), Value((kTxFloor + 1).value()), Value(false)),
                         datom(Value(2), kw("p/nick"), Value("b"), Value((kTxFloor + 7).value()))}));
  EXPECT_EQ(tx_data_of(r), "[1 :p/age 30 false] [2 :p/nick \"b\" true]");
  EXPECT_EQ(r.get(kw("tx-data")).nth(1).nth(3), Value((kTxFloor + 7).value())) << "an asserted datom keeps its own tx";
}

TEST(TxDriver, TransactionIdsOutsideTheirRangeAreRefused) {
  // One id lies below the permitted range and the other just past its upper end. It is passed as
  // the optional fifth element of :db/add.
  for (std::int64_t tx : {std::int64_t{5}, (kTxCeiling + 1).value()}) {
    auto caught = store_test::catch_error([&] {
      transact_tx_data(people(),
                       Value::vector({Value::vector({kw("db/add"), Value(1), kw("p/x"), Value(1), Value(tx)})}));
    });
    ASSERT_TRUE(caught) << tx;
    EXPECT_EQ(caught->data.get(kw("error")), kw("transact/syntax"));
    EXPECT_EQ(caught->data.get(kw("tx")), Value(tx));
  }
}

TEST(TxDriver, CompareAndSwap) {
  Value db = people();
  // An expected nil means that the entity holds no value for the attribute, so the swap becomes a
  // plain assertion.
  EXPECT_EQ(tx_data_of(report_of(db, "[[:db/cas 1 :p/nick nil \"a\"]]")), "[1 :p/nick \"a\" true]");
  EXPECT_EQ(tx_data_of(report_of(db, "[[:db.fn/cas 1 :p/age 30 31]]")), "[1 :p/age 30 false] [1 :p/age 31 true]");
  auto failed = store_test::catch_error([&] { report_of(db, "[[:db/cas 1 :p/age 29 31]]"); });
  ASSERT_TRUE(failed);
  // The failure names :db.fn/cas even though the operation was written :db/cas; both spellings
  // share one message.
  EXPECT_EQ(failed->message, ":db.fn/cas failed on datom [1 :p/age 30], expected 29");
  EXPECT_EQ(failed->data, Value::map({{kw("error"), kw("transact/cas")},
                                      {kw("expected"), Value(29)},
                                      {kw("new"), Value(31)},
                                      {kw("old"), datom(Value(1), kw("p/age"), Value(30))}}));
  // The expected 30 does match here, so the refusal is due to the new value: a swap cannot be used
  // to remove one.
  EXPECT_STORE_ERROR(report_of(db, "[[:db/cas 1 :p/age 30 nil]]"),
                     "Cannot store nil as a value at [:db/cas 1 :p/age 30 nil]",
                     "{:error :transact/syntax :value nil :context [:db/cas 1 :p/age 30 nil]}");
  // Many values: any of them matches; the failure shows them all.
  db = transact_tx_data(db, read("[[:db/add 1 :p/tags 1] [:db/add 1 :p/tags 2]]")).get(kw("db-after"));
  // On an attribute of cardinality many the matched value stays. Tags 1 and 2 are held, 2 matches,
  // and 3 is added beside them without a retraction.
  EXPECT_EQ(tx_data_of(report_of(db, "[[:db/cas 1 :p/tags 2 3]]")), "[1 :p/tags 3 true]");
  auto caught = store_test::catch_error([&] { report_of(db, "[[:db/cas 1 :p/tags 5 3]]"); });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message, ":db.fn/cas failed on datom [1 :p/tags (1 2)], expected 5");
  // References resolve both values.
  db = transact_tx_data(db, read("[[:db/add 1 :p/friend 2]]")).get(kw("db-after"));
  // The lookup refs become 2 and 1 before the comparison, so bob's ref equals the stored reference
  // 2 and ann's id is what gets written.
  EXPECT_EQ(tx_data_of(report_of(db, "[[:db/cas 1 :p/friend [:p/name \"bob\"] [:p/name \"ann\"]]]")),
            "[1 :p/friend 2 false] [1 :p/friend 1 true]");
  EXPECT_STORE_ERROR(report_of(db, "[[:db/cas [:p/name \"zed\"] :p/age 1 2]]"),
                     "Nothing found for entity id [:p/name \"zed\"]",
                     "{:error :entity-id/missing :entity-id [:p/name \"zed\"]}");
}

TEST(TxDriver, RetractEntityTakesReferencesThenComponents) {
  // Explicit ids keep the expected order readable: 1 is retracted, 2 refers to it through two
  // attributes, and 3 is its component.
  Value db = db_after(
      kSchema, {"[{:db/id 1 :p/name \"ann\" :p/parts [{:db/id 3 :p/age 1}]} {:db/id 2 :p/friend 1 :p/pets [1]}]"});
  Value r = report_of(db, "[[:db/retractEntity [:p/name \"ann\"]]]");
  EXPECT_EQ(
      tx_data_of(r),
      "[1 :p/name \"ann\" false] [1 :p/parts 3 false] [2 :p/friend 1 false] [2 :p/pets 1 false] [3 :p/age 1 false]");
  // Entity 2 had no datoms but its two references to ann, so it disappears along with them and the
  // database is left empty.
  EXPECT_EQ(eavt_of(r.get(kw("db-after"))), "");
  // Nothing to retract is no error.
  EXPECT_EQ(
      tx_data_of(report_of(
          db, "[[:db/retractEntity [:p/name \"zed\"]] [:db/retract 9 :p/age 1] [:db.fn/retractAttribute 9 :p/age]]")),
      "");
}

TEST(TxDriver, RegressionAnEntityReferringToItselfIsRetractedOnce) {
  // Its reference to itself is both one of its own datoms and a referring
  // one; retracting it twice wrote a retraction of nothing into tx-data.
  Value db = db_after(kSchema, {"[{:db/id 1 :p/friend 1 :p/age 3}]"});
  EXPECT_EQ(tx_data_of(report_of(db, "[[:db/retractEntity 1]]")), "[1 :p/age 3 false] [1 :p/friend 1 false]");
}

TEST(TxDriver, CompositeTuplesAreNotWrittenDirectly) {
  Value db = db_after(kSchema, {"[{:db/id 1 :p/a 1 :p/b 2}]"});
  // The tuple was computed as [1 2] from :p/a and :p/b, so stating that same value is accepted and
  // changes nothing. The two cases after it differ from the computed value and are refused.
  EXPECT_EQ(tx_data_of(report_of(db, "[[:db/add 1 :p/ab [1 2]]]")), "");
  EXPECT_STORE_ERROR(report_of(db, "[[:db/add 1 :p/ab [1 3]]]"),
                     "Can\u2019t modify tuple attrs directly: [:db/add 1 :p/ab [1 3]]",
                     "{:error :transact/syntax :tx-data [:db/add 1 :p/ab [1 3]]}");
  EXPECT_STORE_ERROR(report_of(db, "[[:db/add 1 :p/ab [1 nil]]]"),
                     "Can\u2019t modify tuple attrs directly: [:db/add 1 :p/ab [1 nil]]",
                     "{:error :transact/syntax :tx-data [:db/add 1 :p/ab [1 nil]]}");
}

TEST(TxDriver, UnknownAndInstalledOperations) {
  // Attribute retraction is built in under its :db.fn spelling alone. The :db spelling gives nil
  // here, which is why the transaction below searches for an installed function of that name and
  // finds no entity.
  EXPECT_EQ(builtin_fn(kw("db/retractAttribute")), Value());
  EXPECT_EQ(builtin_fn(kw("db.fn/cas")), kw("db.fn/cas"));
  EXPECT_STORE_ERROR(report_of(people(), "[[:db/retractAttribute 1 :p/age]]"),
                     "Can\u2019t find entity for transaction fn :db/retractAttribute",
                     "{:error :transact/syntax :operation :db.fn/call :tx-data [:db/retractAttribute 1 :p/age]}");
  // This entity has the ident but no :db/fn, which separates "found, yet not a function" from the
  // missing entity above.
  Value db = db_after(kSchema, {"[{:db/ident :p/not-fn :p/age 1}]"});
  EXPECT_STORE_ERROR(report_of(db, "[[:p/not-fn]]"),
                     "Entity :p/not-fn expected to have :db/fn attribute with fn? value",
                     "{:error :transact/syntax :operation :db.fn/call :tx-data [:p/not-fn]}");
  auto caught = store_test::catch_error([&] { report_of(people(), "[[\"op\" 1 :p/age 2]]"); });
  ASSERT_TRUE(caught);
  // Just the beginning of the message is compared, because the list of expected operations goes on
  // after it.
  EXPECT_EQ(caught->message.rfind("Unknown operation at [\"op\" 1 :p/age 2], expected :db/add, :db/retract,", 0), 0u);
  EXPECT_EQ(caught->data, read("{:error :transact/syntax :operation \"op\" :tx-data [\"op\" 1 :p/age 2]}"));
}

TEST(TxDriver, TransactionFunctions) {
  // Both kinds see the working value; maps returned by :db.fn/call get ids,
  // maps returned by an installed function do not.
  Value seen_age;
  // The function receives the database value first and then the arguments of the operation, here
  // the entity id. It saves the age it saw in a captured variable, so the tests can tell which
  // state it was given.
  Value grow = make_fn("grow", [&](std::span<const Value> args) {
    SearchPattern p;
    p.e = EntityId(args[1].as_int());
    p.a = kw("p/age");
    seen_age = fsearch(db_of(args[0]), p)->v;
    return Value::vector({Value::vector({kw("db/add"), args[1], kw("p/age"), Value(seen_age.as_int() + 1)}),
                          Value::map({{kw("p/note"), Value("made")}})});
  });
  Value r = transact_tx_data(
      people(), Value::vector({read("[:db/add 1 :p/age 50]"), Value::vector({kw("db.fn/call"), grow, Value(1)})}));
  // The stored age is 30; seeing 50 proves that the addition standing before the call had already
  // been applied.
  EXPECT_EQ(seen_age, Value(50));
  // The function turns 50 into 51, so the age changes twice within one transaction and both steps
  // stay in tx-data. The returned map has no id and becomes entity 3.
  EXPECT_EQ(tx_data_of(r),
            "[1 :p/age 30 false] [1 :p/age 50 true] [1 :p/age 50 false] [1 :p/age 51 true] [3 :p/note \"made\" true]");

  // Installing a function means storing it as the :db/fn of an entity whose :db/ident is the
  // operation name used to call it.
  Value db =
      transact_tx_data(people(), Value::vector({Value::map({{kw("db/ident"), kw("p/grow")}, {kw("db/fn"), grow}})}))
          .get(kw("db-after"));
  auto caught = store_test::catch_error([&] { transact_tx_data(db, read("[[:p/grow 1]]")); });
  ASSERT_TRUE(caught) << "a map without :db/id from an installed function names no entity";
  EXPECT_EQ(caught->data.get(kw("error")), kw("entity-id/syntax"));
  // This database starts again from people(), so the age is 30. The new value in seen_age also
  // shows that the function did run and that the error concerns what it returned.
  EXPECT_EQ(seen_age, Value(30));
}

TEST(TxDriver, AFailedTransactionLeavesItsDatabaseValueUnchanged) {
  Value db = people();
  const std::string before = eavt_of(db);
  // The first operation is valid and comes first, so there is work to discard when the second
  // fails because bob's name belongs to entity 2.
  EXPECT_TRUE(store_test::catch_error([&] { report_of(db, "[[:db/add 1 :p/age 99] [:db/add 3 :p/name \"bob\"]]"); }));
  EXPECT_EQ(eavt_of(db), before);
  // Neither the failed transaction's number nor the id 3 it mentioned may remain: both counters
  // stand where people() left them.
  EXPECT_EQ(db.get(kw("max-tx")), Value((kTxFloor + 1).value()));
  EXPECT_EQ(db.get(kw("max-eid")), Value(2));
}

}  // namespace tx_driver_test
}  // namespace zorva::store::db
