// The transaction report as a record value.
#include "store/tx_report.h"

#include <gtest/gtest.h>

#include "core/record.h"
#include "tx_fixture.h"

namespace zorva::store::db {
namespace tx_report_test {

using store_test::kw;
using store_test::read;

// Checks that a transaction report acts as a record with five fixed fields: it can be extended,
// compared, reduced and viewed like other values, while staying distinct from a plain map. Most
// checks start from a report built by hand over one empty database; the last runs a real
// transaction to see which keys and temporary ids are handed out.
Value fresh() {
  Value db = empty_db();
  return make_tx_report(db, db, Value::vector(), Value::map(), Value());
}

TEST(TxReport, FieldsAndExtension) {
  Value r = fresh();
  EXPECT_EQ(r.count(), 5u);
  Value s = r.seq();
  ASSERT_EQ(s.count(), 5u);
  const char* keys[] = {"db-before", "db-after", "tx-data", "tempids", "tx-meta"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.nth(i).nth(0), kw(keys[i]));
  EXPECT_EQ(r.get(kw("tx-meta"), Value(7)), Value()) << "a nil field is still a field";

  // An unknown key extends the record after its fixed fields and keeps its type.
  Value colored = r.assoc(kw("color"), Value(1));
  EXPECT_TRUE(is_tx_report(colored));
  EXPECT_EQ(colored.count(), 6u);
  EXPECT_EQ(colored.seq().nth(5), read("[:color 1]"));
  EXPECT_EQ(colored.get(kw("color")), Value(1));
  EXPECT_EQ(colored.get(Value("color")), Value());

  Value with_meta = r.with_meta(read("{:m 1}"));
  // Removing a fixed field leaves a plain map that keeps the metadata; removing an absent key
  // changes nothing.
  Value plain = with_meta.dissoc(kw("tempids"));
  EXPECT_TRUE(plain.is_map());
  EXPECT_EQ(plain.count(), 4u);
  EXPECT_EQ(plain.meta(), read("{:m 1}"));
  EXPECT_EQ(r.dissoc(kw("color")), r);
  EXPECT_EQ(r.conj(Value::vector({kw("tx-meta"), read("{:a 1}")})).get(kw("tx-meta")), read("{:a 1}"));
  EXPECT_EQ(r.conj(Value()), r);
}

TEST(TxReport, EqualityHashAndViews) {
  Value a = fresh(), b = fresh().with_meta(read("{:x 1}"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  Value as_map = Value::map({});
  for (const MapEntry& e : as_record(a)->entries()) as_map = as_map.assoc(e.key, e.val);
  // The entries match, but the record type takes part in equality. Metadata does not.
  EXPECT_FALSE(a == as_map);
  EXPECT_FALSE(a == a.assoc(kw("color"), Value(1)));

  int calls = 0;
  Value stopped = a.kv_reduce(
      [&](Value acc, const Value& k, const Value&) {
        ++calls;
        // Returning a reduced value stops the walk at the second field, and the caller gets the
        // key itself, unwrapped.
        return calls == 2 ? reduced(k) : acc;
      },
      Value());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(stopped, kw("db-after"));

  KeyedView view(a);
  EXPECT_EQ(view[kw("tx-data")], read("[]"));
  EXPECT_THROW(view.set(kw("tx-data"), Value(1)), UnsupportedError);
  EXPECT_EQ(a.get(kw("tx-data")), read("[]"));
}

TEST(TxReport, TransactionsHandOutOnlyPublicKeys) {
  // "t" is used for an age before its name shows it to be entity 1. The map without :db/id gets an
  // automatic id, which must not show up in tempids.
  Value r = test::report_of(test::db_after("{:p/name {:db/unique :db.unique/identity}}", {"[{:p/name \"a\"}]"}),
                            "[[:db/add \"t\" :p/age 1] [:db/add \"t\" :p/name \"a\"] {:p/x 1}]");
  EXPECT_EQ(r.count(), 5u) << to_edn(r);
  EXPECT_EQ(r.get(kw("tempids")), read("{\"t\" 1 :db/current-tx 536870914}")) << "automatic ids stay inside";
}

}  // namespace tx_report_test
}  // namespace zorva::store::db
