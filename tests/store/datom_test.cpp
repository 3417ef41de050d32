/*
 * Checks a datom as a value: how it is built, read by key and by position, changed, compared,
 * hashed and printed. One signed number carries both the transaction id and the added flag, so
 * most cases feed in a signed tx and look at the two readings taken from it. The helper d builds
 * datoms through the public constructor, while as_datom reaches the stored struct so that the raw
 * sign can be compared. Errors are checked by kind, or by message and data together.
 */
#include "store/datom.h"

#include <gtest/gtest.h>

#include "store_test_util.h"

namespace zorva::store::db {
namespace datom_test {

using store_test::kw;
using store_test::read;

// The sign of tx decides the flag here, since no explicit added argument is passed: 3 builds an
// addition and -3 a retraction of the same transaction.
Value d(std::int64_t e, std::string_view a, Value v, std::int64_t tx) {
  return datom(Value(e), kw(a), std::move(v), Value(tx));
}

TEST(Datom, AddedFlagAndTransactionIdFromSign) {
  struct Case {
    std::int64_t tx;
    bool added;
    std::int64_t tx_id;
  };
  // Only a positive tx counts as added. Zero has no sign to carry the flag, so it reads as id 0
  // and not added.
  for (Case c : {Case{0, false, 0}, Case{-7, false, 7}, Case{7, true, 7}}) {
    Value x = d(1, "a", 2, c.tx);
    EXPECT_EQ(datom_added(x), c.added) << c.tx;
    EXPECT_EQ(datom_tx(x).value(), c.tx_id) << c.tx;
    EXPECT_EQ(x.get(kw("tx")), Value(c.tx_id));
    EXPECT_EQ(x.nth(3), Value(c.tx_id));
    EXPECT_EQ(x.get(kw("added")), Value(c.added));
    EXPECT_EQ(x.nth(4), Value(c.added));
  }
}

TEST(Datom, Constructors) {
  EXPECT_EQ(as_datom(datom(Value(1), kw("a"), 2))->tx, kTxFloor);
  EXPECT_TRUE(datom_added(datom(Value(1), kw("a"), 2)));
  // The added flag negates the given tx as it is, without normalising it.
  EXPECT_EQ(as_datom(datom(Value(1), kw("a"), 2, Value(-5), Value(false)))->tx.raw(), 5);
  // A true flag leaves the number alone, so the stored -5 still reads as a retraction.
  EXPECT_EQ(as_datom(datom(Value(1), kw("a"), 2, Value(-5), Value(true)))->tx.raw(), -5);
  // A nil flag counts as false and negates the tx, 5 to -5.
  EXPECT_EQ(as_datom(datom(Value(1), kw("a"), 2, Value(5), Value()))->tx.raw(), -5);
  EXPECT_EQ(as_datom(datom_raw(Value(1), Value(), Value(), Value(-3)))->tx.raw(), -3);

  auto e = store_test::catch_error([] { datom_raw(Value("1"), kw("a"), 2, Value(3)); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "TypeError");
  e = store_test::catch_error([] { datom(Value(1), kw("a"), 2, Value(3.0)); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "TypeError");

  EXPECT_TRUE(is_datom(d(1, "a", 2, 3)));
  EXPECT_FALSE(is_datom(Value::vector({1, kw("a"), 2, 3, true})));
}

TEST(Datom, LookupContainsAndNth) {
  Value x = d(10, "user/age", 7, -3);
  struct Case {
    Value key;
    Value want;
    bool contained;
  };
  // Lookup accepts the field names as keywords or strings, but contains answers true only for the
  // keywords. A namespaced key such as :x/e is not matched by its name part, and a number is no
  // key.
  const Case cases[] = {
      {kw("e"), 10, true},
      {Value("e"), 10, false},
      {kw("a"), kw("user/age"), true},
      {Value("a"), kw("user/age"), false},
      {kw("v"), 7, true},
      {kw("tx"), 3, true},
      {kw("added"), false, true},
      {Value("added"), false, false},
      {kw("x/e"), Value(), false},
      {Value(0), Value(), false},
      {kw("value"), Value(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(x.get(c.key), c.want) << to_edn(c.key);
    EXPECT_EQ(x.contains(c.key), c.contained) << to_edn(c.key);
  }
  EXPECT_EQ(x.get(kw("x/e"), Value("nf")), Value("nf"));
  EXPECT_EQ(x.seq(), read("(10 :user/age 7 3 false)"));

  EXPECT_EQ(x.nth(5, Value("nf")), Value("nf"));
  // A negative position is out of range too; it does not count from the end.
  EXPECT_EQ(x.nth(-1, Value("nf")), Value("nf"));
  EXPECT_STORE_ERROR(x.nth(5), "Datom/-nth: Index out of bounds: 5", "{}");
}

TEST(Datom, Assoc) {
  Value retracted = d(1, "a", 2, -3);
  Value added = d(1, "a", 2, 4);
  struct Case {
    Value from;
    Value key;
    Value val;
    std::int64_t e, tx;
    Value v;
  };
  // Changing tx keeps the old flag, so 9 on a retracted datom is stored as -9. Changing the flag
  // keeps the id: 4 becomes -4 for false or nil, and a later true brings back 4.
  const Case cases[] = {
      {retracted, kw("tx"), 9, 1, -9, 2},
      {added, kw("added"), false, 1, -4, 2},
      {added, kw("added"), Value(), 1, -4, 2},
      {added.assoc(kw("added"), false), kw("added"), true, 1, 4, 2},
      {added, kw("e"), 5, 5, 4, 2},
      {retracted, kw("v"), "x", 1, -3, "x"},
  };
  for (const Case& c : cases) {
    Value r = c.from.assoc(c.key, c.val);
    const Datom* got = as_datom(r);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->e.value(), c.e) << to_edn(c.key);
    EXPECT_EQ(got->tx.raw(), c.tx) << to_edn(c.key);
    EXPECT_EQ(got->v, c.v) << to_edn(c.key);
  }
  EXPECT_EQ(as_datom(added.assoc(kw("a"), kw("b")))->a, kw("b"));
  EXPECT_EQ(as_datom(retracted)->tx.raw(), -3) << "the receiver is unchanged";
  EXPECT_STORE_ERROR(added.assoc(Value("e"), 1), "invalid key for #pellandra/Datom: \"e\"", "{}");
  EXPECT_STORE_ERROR(added.assoc(kw("x/e"), 1), "invalid key for #pellandra/Datom: :x/e", "{}");
}

TEST(Datom, EqualityHashAndPrint) {
  Value a = d(10, "user/age", 7, 3), b = d(10, "user/age", 7, -9);
  EXPECT_EQ(a, b) << "the transaction and the added flag take no part";
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a.hash(), hash_datom(*as_datom(a)));
  EXPECT_NE(a, d(10, "user/age", 8, 3));
  EXPECT_NE(a, d(11, "user/age", 7, 3));
  EXPECT_NE(a, d(10, "user/height", 7, 3));
  EXPECT_NE(a, read("[10 :user/age 7 3 true]"));
  EXPECT_EQ(d(10, "user/age", 7, 3), d(10, "user/age", 7.0, 3)) << "1 equals 1.0 in the value layer";

  // Printing splits the stored -9 into the id 9 and the flag false.
  EXPECT_EQ(to_edn(b), "#pellandra/Datom [10 :user/age 7 9 false]");
  EXPECT_EQ(to_edn(d(1, "n", Value("x"), 0)), "#pellandra/Datom [1 :n \"x\" 0 false]");
  EXPECT_EQ(to_edn(a), "#pellandra/Datom [10 :user/age 7 3 true]");

  // With these numbers, 31 * 2 is 62, and 62 xor 5 is 59; the order of the arguments matters.
  EXPECT_EQ(combine_hashes(2, 5), (31u * 2) ^ 5);
}

TEST(Datom, ProtocolErrorOnOtherValues) {
  EXPECT_STORE_ERROR(datom_tx(Value(5)), "No extension of protocol IDatom found for type int.", "nil");
  EXPECT_STORE_ERROR(datom_added(read("[1 :a 2 3]")), "No extension of protocol IDatom found for type Vector.", "nil");
}

}  // namespace datom_test
}  // namespace zorva::store::db
