// The connection: transactions, listeners, swap and reset, and the facade.
#include <gtest/gtest.h>

#include <vector>

#include "core/fn.h"
#include "store/core.h"
#include "tx_fixture.h"

namespace zorva::store {
namespace conn_test {

using store_test::kw;
using store_test::read;

// The unique name serves two purposes: [:p/name "ann"] can stand for an entity, and giving a taken
// name to another entity makes a transaction fail.
const char* kSchema = "{:p/name {:db/unique :db.unique/identity}}";

TEST(Conn, TransactInstallsTheValueAndTellsEveryListenerTheSameReport) {
  Value conn = conn::create_conn(read(kSchema));
  Value r = conn::transact(conn, read("[{:p/name \"ann\"}]"));
  // identical checks for the same object, so the connection holds the very value that the report
  // carries.
  EXPECT_TRUE(core::db(conn).identical(r.get(kw("db-after"))));

  std::vector<Value> heard;
  conn::listen(conn, kw("a"), [&](const Value& report) { heard.push_back(report); });
  conn::listen(conn, kw("b"), [&](const Value& report) { heard.push_back(report); });
  r = conn::transact(conn, read("[[:db/add 1 :p/age 3]]"), read("{:why \"test\"}"));
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_TRUE(heard[0].identical(r));
  EXPECT_TRUE(heard[1].identical(r));
  EXPECT_EQ(r.get(kw("tx-meta")), read("{:why \"test\"}"));
}

TEST(Conn, AFailedTransactionChangesNothingAndCallsNoListener) {
  Value conn = conn::create_conn(read(kSchema));
  conn::transact(conn, read("[{:p/name \"ann\"} {:p/name \"bob\"}]"));
  int calls = 0;
  conn::listen(conn, [&](const Value&) { ++calls; });
  const Value before = core::db(conn);
  // The first addition is valid alone, while the second gives entity 2 a name already taken. The
  // unchanged value shows that a transaction is applied whole or not at all.
  EXPECT_TRUE(store_test::catch_error(
      [&] { conn::transact(conn, read("[[:db/add 1 :p/age 1] [:db/add 2 :p/name \"ann\"]]")); }));
  EXPECT_TRUE(core::db(conn).identical(before));
  EXPECT_EQ(calls, 0);
}

TEST(Conn, Listeners) {
  Value conn = conn::create_conn();
  std::vector<int> calls;
  conn::listen(conn, kw("k"), [&](const Value&) { calls.push_back(1); });
  conn::listen(conn, kw("k"), [&](const Value&) { calls.push_back(2); });
  const Value key = conn::listen(conn, [&](const Value&) { calls.push_back(3); });
  // Listening without a key returns a generated one, a double from 0 up to but not including 1,
  // which the caller keeps for unlisten.
  ASSERT_TRUE(key.is_double());
  EXPECT_GE(key.as_double(), 0.0);
  EXPECT_LT(key.as_double(), 1.0);
  conn::transact(conn, read("[[:db/add 1 :p/x 1]]"));
  // The second listener under :k replaced the first, so 1 is never recorded.
  EXPECT_EQ(calls, (std::vector<int>{2, 3}));

  const Value state = conn::unlisten(conn, key);
  EXPECT_EQ(state.get(kw("listeners")).count(), 1u);
  // Removing an unknown key does nothing and is no error.
  conn::unlisten(conn, kw("never"));
  calls.clear();
  conn::transact(conn, read("[[:db/add 1 :p/x 2]]"));
  EXPECT_EQ(calls, (std::vector<int>{2}));
}

TEST(Conn, ListenersChangedDuringAPassCountFromTheNextTransaction) {
  Value conn = conn::create_conn();
  int late = 0, inner_reports = 0;
  conn::listen(conn, kw("a"), [&](const Value& report) {
    conn::listen(conn, kw("late"), [&](const Value&) { ++late; });
    // Only the outer report holds a single datom with value 1. The nested transaction writes 2, so
    // its pass fails this test and the recursion ends.
    if (report.get(kw("tx-data")).count() == 1 && report.get(kw("tx-data")).nth(0).nth(2) == Value(1)) {
      conn::transact(conn, read("[[:db/add 1 :p/x 2]]"));  // a nested transaction runs its own pass first
      ++inner_reports;
    }
  });
  conn::transact(conn, read("[[:db/add 1 :p/x 1]]"));
  EXPECT_EQ(inner_reports, 1);
  // The outer pass goes on with the listeners it started with, so :late misses it. The nested
  // transaction starts after :late was added and calls it once.
  EXPECT_EQ(late, 1) << "heard the nested transaction only";
  EXPECT_EQ(core::db(conn).get(kw("max-tx")), Value((db::kTxFloor + 2).value()));
}

TEST(Conn, AThrowingListenerStopsThePassButTheValueStays) {
  Value conn = conn::create_conn();
  int after = 0;
  conn::listen(conn, kw("a"), [&](const Value&) { throw Error("listener failed"); });
  conn::listen(conn, kw("b"), [&](const Value&) { ++after; });
  EXPECT_THROW(conn::transact(conn, read("[[:db/add 1 :p/x 1]]")), Error);
  EXPECT_EQ(after, 0);
  // The new value is installed before the listeners run, so an exception from one does not undo
  // it.
  EXPECT_EQ(db::test::eavt_of(core::db(conn)), "[1 :p/x 1]");
}

TEST(Conn, SwapResetAndWith) {
  Value conn = conn::create_conn();
  EXPECT_EQ(core::db(conn).get(kw("schema")), Value());
  EXPECT_EQ(core::db(conn).count(), 0u);
  int calls = 0;
  conn::listen(conn, kw("k"), [&](const Value&) { ++calls; });
  const Value other = db::test::db_after("{}", {"[[:db/add 1 :p/x 1]]"});
  EXPECT_TRUE(conn::reset(conn, other).identical(other));
  EXPECT_TRUE(core::db(conn).identical(other));
  // swap calls the function with the current database value followed by the extra arguments, so
  // args[1] is the 1 given here, and it installs and returns the result.
  Value swapped = conn::swap(
      conn, make_fn("color", [](std::span<const Value> args) { return args[0].assoc(kw("color"), args[1]); }),
      {Value(1)});
  EXPECT_EQ(core::db(conn).get(kw("color")), Value(1));
  EXPECT_TRUE(core::db(conn).identical(swapped));
  // Neither reset nor swap produces a transaction report, so the listener stays silent.
  EXPECT_EQ(calls, 0);

  // with computes a report from a plain database value; no connection is involved, so conn keeps
  // the swapped value.
  Value r = conn::with(other, read("[[:db/add 1 :p/x 2]]"));
  EXPECT_TRUE(r.get(kw("db-before")).identical(other));
  EXPECT_TRUE(core::db(conn).identical(swapped));
  EXPECT_THROW(conn::transact(Value(1), read("[]")), TypeError);
  EXPECT_THROW(core::db(Value(1)), TypeError);
}

TEST(Facade, EntityAndPull) {
  Value conn = core::create_conn(read(kSchema));
  core::transact(conn, read("[{:p/name \"ann\" :p/age 3}]"));
  EXPECT_EQ(core::entity(core::db(conn), read("[:p/name \"ann\"]")).get(kw("p/age")), Value(3));
  // An id without any datoms gives nil rather than an empty entity.
  EXPECT_EQ(core::entity(core::db(conn), Value(7)), Value());

  EXPECT_EQ(core::pull(core::db(conn), read("[:p/age]"), read("[:p/name \"ann\"]")), read("{:p/age 3}"));
  {
    // With an empty slot, has_pull is false and pull throws instead of calling a null function.
    SlotScope none(core::pull_slot(), nullptr);
    EXPECT_FALSE(core::has_pull());
    EXPECT_STORE_ERROR(core::pull(core::db(conn), read("[*]"), Value(1)),
                       "Pull is not available: no pull engine is installed", "{:error :pull/unavailable}");
  }
  Value seen_opts;
  // Stands in for the engine and writes through a reference, so seen_opts is declared first and
  // outlives it. Returning {pattern eid} shows that both arguments arrive unchanged.
  SlotScope recording(core::pull_slot(), [&](const Value&, const Value& pattern, const Value& eid, const Value& opts) {
    seen_opts = opts;
    return Value::map({{pattern, eid}});
  });
  EXPECT_EQ(core::pull(core::db(conn), kw("p"), Value(1)), read("{:p 1}"));
  // Options left out reach the engine as an empty map, not as nil.
  EXPECT_EQ(seen_opts, Value::map());
  core::pull(core::db(conn), kw("p"), Value(1), read("{:visitor 1}"));
  EXPECT_EQ(seen_opts, read("{:visitor 1}"));
}

}  // namespace conn_test
}  // namespace zorva::store
