/*
 * Exercises the database value, the predicates that read its schema, and the index sets it holds.
 * Databases start from empty_db with a schema; add_datoms then puts datoms straight into the
 * indexes, so the read side is tested without running a transaction. Derived databases share their
 * pull caches, while the hash cell is shared only by copies that differ in metadata, and many
 * checks therefore compare object identity and not just equality. Equality rests on schema and
 * datoms alone. The last test treats an index as a set whose membership follows the index order
 * instead of datom equality.
 */
#include "store/db.h"

#include <gtest/gtest.h>

#include "db_fixture.h"
#include "store/attr_predicates.h"
#include "store/lru.h"
#include "store_test_util.h"

namespace zorva::store::db {
namespace db_test {

using store_test::kw;
using store_test::read;
using test::add_datoms;
using test::dat;

TEST(Db, EmptyDb) {
  Value db = empty_db();
  const DB& d = db_of(db);
  EXPECT_EQ(d.count(), 0u);
  EXPECT_EQ(db.count(), 0u);
  EXPECT_TRUE(d.eavt().empty() && d.aevt().empty() && d.avet().empty());
  EXPECT_EQ(db.get(kw("max-eid")), Value(kEidFloor.value()));
  // The built-in fields answer to string keys as well as keywords, unlike the extension keys in
  // the next test.
  EXPECT_EQ(db.get(Value("max-eid")), Value(kEidFloor.value()));
  EXPECT_EQ(db.get(kw("max-tx")), Value(kTxFloor.value()));
  EXPECT_EQ(db.get(kw("schema"), Value("nf")), Value()) << "a nil field is answered, not the not-found value";
  EXPECT_EQ(schema_impl(db), Value());
  EXPECT_TRUE(db.is_map_like());
  EXPECT_EQ(to_edn(db), "#pellandra/DB {:schema nil, :datoms ()}");
  EXPECT_STORE_ERROR(empty_db(read("{:a {:db/valueType :x}}")),
                     "Bad attribute specification for {:a {:db/valueType :x}}, expected one of #{:db.type/ref "
                     ":db.type/tuple}",
                     "{:error :schema/validation, :attribute :a, :key :db/valueType, :value :x}");
}

TEST(Db, ExtensionKeysAndFields) {
  Value db = empty_db();
  Value with_color = db.assoc(kw("color"), 1);
  EXPECT_EQ(with_color.get(kw("color")), Value(1));
  EXPECT_EQ(with_color.get(Value("color")), Value()) << "lookup keeps a string key as it is";
  // Here contains finds the :color entry through a string key, although get with the same string
  // gives nil.
  EXPECT_TRUE(with_color.contains(Value("color")));
  EXPECT_EQ(with_color.seq().items().back(), read("[:color 1]"));
  // The sequence runs over the ten built-in fields and then the one extension entry, so it has 11
  // items while the datom count is 0.
  EXPECT_EQ(with_color.seq().count(), 11u);
  EXPECT_EQ(with_color.count(), 0u) << "count is the number of datoms";
  EXPECT_EQ(db.assoc(Value("color"), 1).get(kw("color")), Value(1)) << "assoc turns a string key into a keyword";
  EXPECT_FALSE(db.contains(kw("color"))) << "the original is unchanged";

  // A two-element vector is taken as a key and its value, a map as several such pairs, and nil
  // changes nothing and returns the same object.
  EXPECT_EQ(db.conj(read("[:max-tx 5]")).get(kw("max-tx")), Value(5));
  Value two = db.conj(read("{:x 1 :y 2}"));
  EXPECT_EQ(two.get(kw("x")), Value(1));
  EXPECT_EQ(two.get(kw("y")), Value(2));
  EXPECT_TRUE(db.conj(Value()).identical(db));

  // Removing a built-in field by keyword leaves something that can no longer be a database, so the
  // result is a plain map: 11 entries less :eavt makes 10. The metadata is nil on it.
  Value plain = with_color.dissoc(kw("eavt"));
  EXPECT_TRUE(plain.is_map());
  EXPECT_EQ(plain.count(), 10u) << "nine fields and the extension entry";
  EXPECT_FALSE(plain.contains(kw("eavt")));
  EXPECT_EQ(plain.meta(), Value());
  // A string key does not match the field for removal, so the value stays a database.
  Value still_db = db.dissoc(Value("eavt"));
  EXPECT_TRUE(is_db(still_db));
  EXPECT_EQ(still_db, db);

  // The built-in fields are typed: an index must be an index and max-eid a number, so wrong values
  // raise instead of being stored.
  auto e = store_test::catch_error([&] { (void)db.assoc(kw("eavt"), 5); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "TypeError");
  e = store_test::catch_error([&] { (void)db.assoc(kw("max-eid"), "x"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "TypeError");
}

TEST(Db, EmptyingKeepsSchemaCachesAndExtension) {
  Value db = empty_db(read("{:a/r {:db/valueType :db.type/ref}}")).assoc(kw("color"), 1);
  // :a/r is a reference and so goes into avet, while :a/n does not. That gives the avet check
  // below something to find emptied.
  db = add_datoms(db, {dat(1, "a/r", 2), dat(3, "a/n", 4)});
  db = db.with_meta(read("{:m 1}"));
  Value emptied = db_empty(db);
  const DB& a = db_of(db);
  const DB& b = db_of(emptied);
  EXPECT_EQ(b.count(), 0u);
  EXPECT_TRUE(b.avet().empty());
  EXPECT_EQ(b.max_eid(), kEidFloor);
  EXPECT_EQ(b.max_tx(), kTxFloor);
  EXPECT_EQ(b.schema(), a.schema());
  // Identity is checked, not equality: the reverse schema and the caches depend on the schema,
  // which stays the same, so they are carried over instead of being rebuilt.
  EXPECT_TRUE(b.rschema().identical(a.rschema()));
  EXPECT_TRUE(b.pull_patterns().identical(a.pull_patterns()));
  EXPECT_TRUE(b.pull_attrs().identical(a.pull_attrs()));
  EXPECT_EQ(emptied.meta(), read("{:m 1}"));
  EXPECT_EQ(emptied.get(kw("color")), Value(1));
  // The datoms differ now, so the cell must be a new one. With a shared cell, a hash computed for
  // one database would be reported for the other.
  EXPECT_NE(b.hash_cell().get(), a.hash_cell().get());
}

TEST(Db, DerivedValuesShareCaches) {
  Value db = empty_db();
  Value derived = db_transient(db.assoc(kw("x"), 1)).assoc(kw("max-tx"), 7);
  EXPECT_TRUE(derived.get(kw("pull-patterns")).identical(db.get(kw("pull-patterns"))));
  // The entry is stored through the derived database and then asked for through the first one. The
  // second loader must not run, so the answer is 1 and calls stays 0.
  lru::get_impl(derived.get(kw("pull-attrs")), kw("k"), [] { return Value(1); });
  int calls = 0;
  EXPECT_EQ(lru::get_impl(db.get(kw("pull-attrs")), kw("k"),
                          [&] {
                            ++calls;
                            return Value(2);
                          }),
            Value(1));
  EXPECT_EQ(calls, 0);
  EXPECT_STORE_ERROR(db_conj_transient(db_transient(db), Value(1)), "quorvex.DB/conj! is not supported", "{}");
}

TEST(Db, EqualityHashAndPrint) {
  Value schema = read("{:name {:db/index true}}");
  Value a = add_datoms(empty_db(schema), {dat(1, "name", Value("x"), 7)});
  // The transaction 9 against 7, the raised max-eid, the extra key and the metadata all differ
  // from a, yet none of them affects equality or the hash.
  Value b = add_datoms(empty_db(schema), {dat(1, "name", Value("x"), 9)}).assoc(kw("max-eid"), 40).assoc(kw("k"), 1);
  b = b.with_meta(read("{:m 1}"));
  EXPECT_EQ(a, b) << "ids, extension and metadata take no part";
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a, add_datoms(a, {dat(2, "name", Value("y"))}));
  EXPECT_NE(a, add_datoms(empty_db(), {dat(1, "name", Value("x"), 7)})) << "schemas differ";
  EXPECT_NE(a, db_map(db_of(a))) << "a plain map is never equal to a DB";
  EXPECT_EQ(to_edn(a), "#pellandra/DB {:schema {:name {:db/index true}}, :datoms ([1 :name \"x\" 7])}");
  // The transaction is printed as its id without the sign, so the retracted -7 shows as 7 and the
  // added 8 as 8.
  EXPECT_EQ(to_edn(add_datoms(empty_db(), {dat(1, "a", 1, -7), dat(1, "b", 2, 8)})),
            "#pellandra/DB {:schema nil, :datoms ([1 :a 1 7] [1 :b 2 8])}");

  // A value and its copy with other metadata share the hash cell.
  Value c = add_datoms(empty_db(), {dat(3, "a", 1)});
  Value c2 = c.with_meta(read("{:x 1}"));
  EXPECT_TRUE(c.with_meta(c.meta()).identical(c));
  EXPECT_EQ(db_of(c2).hash_cell().get(), db_of(c).hash_cell().get());
  // Zero stands for a hash not computed yet; the first call to hash fills the cell.
  EXPECT_EQ(db_of(c).hash_cell()->value, 0u);
  (void)c2.hash();
  EXPECT_NE(db_of(c).hash_cell()->value, 0u) << "hashing one fills the cell for both";
  // The cell is new even though an extension key takes no part in the hash.
  EXPECT_EQ(db_of(c.assoc(kw("k"), 1)).hash_cell()->value, 0u) << "association gives a fresh cell";
}

TEST(Db, MapToDbAndKvReduce) {
  Value db = empty_db().assoc(kw("k"), 1);
  // The map form includes the hash entry, so building a database from it gets the same cell back.
  Value m = db_map(db_of(db));
  Value back = map_to_db(m);
  EXPECT_EQ(back, db);
  EXPECT_EQ(back.get(kw("k")), Value(1));
  EXPECT_TRUE(back.get(kw("hash")).identical(db.get(kw("hash"))));
  // Without a usable hash entry, map_to_db makes a new cell instead of keeping the old one.
  Value no_hash = map_to_db(m.assoc(kw("hash"), false));
  EXPECT_FALSE(no_hash.get(kw("hash")).identical(db.get(kw("hash"))));
  Value keys = db.kv_reduce([](Value acc, const Value& k, const Value&) { return acc.conj(k); }, Value::vector());
  // The fields come in a fixed order and the extension entries follow them.
  EXPECT_EQ(keys, read("[:schema :eavt :aevt :avet :max-eid :max-tx :rschema :pull-patterns :pull-attrs :hash :k]"));
}

TEST(Db, Seqable) {
  struct Case {
    Value x;
    bool want;
  };
  // Strings and sets do not count as seqable here, while nil, an empty map and a database do.
  const Case cases[] = {{Value("abc"), false}, {read("#{1}"), false}, {Value(), true},  {read("[1]"), true},
                        {read("{}"), true},    {empty_db(), true},    {Value(1), false}};
  for (const Case& c : cases) EXPECT_EQ(is_seqable(c.x), c.want) << to_edn(c.x);
}

TEST(AttrPredicates, FromTheReverseSchema) {
  Value nil_schema = empty_db();
  // :db/ident is indexed even with a nil schema.
  EXPECT_TRUE(is_indexing(nil_schema, kw("db/ident")));
  using Pred = bool (*)(const Value&, const Value&);
  // The casts to Pred pick the overloads that take two Values; is_indexing, for one, can also be
  // called with a DB, as add_datoms does.
  for (Pred pred : {Pred(is_multival), Pred(is_ref), Pred(is_component), Pred(is_tuple), Pred(is_indexing),
                    Pred(is_composite_tuple)})
    EXPECT_FALSE(pred(nil_schema, kw("a/x")));

  // Each attribute reaches the index by another route: tuple attributes, a reference type, an
  // explicit index flag and uniqueness.
  Value db =
      empty_db(read("{:a/t {:db/tupleAttrs [:a/x :a/y]} :a/r {:db/valueType :db.type/ref :db/isComponent true "
                    ":db/cardinality :db.cardinality/many} :a/i {:db/index true} :a/u {:db/unique "
                    ":db.unique/value}}"));
  struct Case {
    const char* attr;
    bool multival, ref, component, tuple, indexing, composite;
  };
  // :a/t names no value type, yet :db/tupleAttrs alone makes it a tuple, a composite one and
  // indexed. :a/x is only a part of that tuple and gains none of these properties.
  const Case cases[] = {
      {"a/t", false, false, false, true, true, true},    {"a/r", true, true, true, false, true, false},
      {"a/i", false, false, false, false, true, false},  {"a/u", false, false, false, false, true, false},
      {"a/x", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr);
    EXPECT_EQ(is_multival(db, kw(c.attr)), c.multival);
    EXPECT_EQ(is_ref(db, kw(c.attr)), c.ref);
    EXPECT_EQ(is_component(db, kw(c.attr)), c.component);
    EXPECT_EQ(is_tuple(db, kw(c.attr)), c.tuple);
    EXPECT_EQ(is_indexing(db, kw(c.attr)), c.indexing);
    EXPECT_EQ(is_composite_tuple(db, kw(c.attr)), c.composite);
  }
  // :a/x has no entry of its own in the schema; the reverse schema records it because :a/t lists
  // it as a part.
  EXPECT_TRUE(is_attr(db, kw("a/x"), kw("db/attrTuples")));
  EXPECT_TRUE(is_attr(db, kw("a/u"), kw("db.unique/value")));
  EXPECT_FALSE(is_attr(db, kw("a/u"), kw("db.unique/identity")));
  EXPECT_FALSE(is_attr(db, kw("a/u"), kw("no/such-property")));
  EXPECT_EQ(attrs_by_impl(db, kw("db/isComponent")), read("#{:a/r}"));
  EXPECT_EQ(attrs_by_impl(db, kw("db.type/tuple")), read("#{:a/t}"));
  // A property that no attribute has gives nil, not an empty set.
  EXPECT_EQ(attrs_by_impl(db, kw("db/tupleType")), Value());
  EXPECT_STORE_ERROR(is_ref(Value(3), kw("a")), "No extension of protocol IDB found for type int.", "nil");
}

TEST(AttrPredicates, ValidateIndexed) {
  // The database stays in a named variable because db_of returns a reference to the DB inside it.
  const Value db_value = empty_db(read("{:a/r {:db/valueType :db.type/ref}}"));
  const DB& db = db_of(db_value);
  // Only avet holds a subset of the attributes, so eavt and aevt accept a plain one. For avet a
  // nil attribute passes, and a reference passes without an explicit index flag.
  EXPECT_NO_THROW(validate_indexed(db, IndexName::eavt, kw("a/plain")));
  EXPECT_NO_THROW(validate_indexed(db, IndexName::aevt, kw("a/plain")));
  EXPECT_NO_THROW(validate_indexed(db, IndexName::avet, Value()));
  EXPECT_NO_THROW(validate_indexed(db, IndexName::avet, kw("a/r")));
  // The reported components are filled up to four places with nil.
  EXPECT_STORE_ERROR(validate_indexed(db, IndexName::avet, kw("a/plain"), 1),
                     "Attribute :a/plain should be marked as :db/index true",
                     "{:error :index-access, :components [:a/plain 1 nil nil], :index :avet}");
}

TEST(AttrPredicates, ValidateTuple) {
  const Value db_value =
      empty_db(read("{:a/pair {:db/tupleTypes [:db.type/long :db.type/long]} :a/any {:db/tupleType :db.type/long} "
                    ":a/comp {:db/tupleAttrs [:a/x :a/y]}}"));
  const DB& db = db_of(db_value);
  const Value ctx = read("{:db/id 1}");
  // The two entries of :db/tupleTypes fix the length at 2. A nil value is accepted without a
  // length check.
  EXPECT_NO_THROW(validate_tuple(db, kw("a/pair"), read("[1 2]"), ctx));
  EXPECT_NO_THROW(validate_tuple(db, kw("a/pair"), Value(), ctx));
  EXPECT_STORE_ERROR(validate_tuple(db, kw("a/pair"), read("[1]"), ctx),
                     "Attribute :a/pair expected a 2-element vector, got: [1] in {:db/id 1}",
                     "{:error :transact/syntax, :attribute :a/pair, :value [1], :context {:db/id 1}}");
  // A list of the right length is still refused, since the value has to be a vector.
  EXPECT_STORE_ERROR(validate_tuple(db, kw("a/pair"), read("(1 2)"), ctx),
                     "Attribute :a/pair expected a 2-element vector, got: (1 2) in {:db/id 1}",
                     "{:error :transact/syntax, :attribute :a/pair, :value (1 2), :context {:db/id 1}}");
  // :db/tupleType gives one type for the elements and no length, so four elements pass and only a
  // value that is not a vector fails.
  EXPECT_NO_THROW(validate_tuple(db, kw("a/any"), read("[1 2 3 4]"), ctx));
  EXPECT_STORE_ERROR(validate_tuple(db, kw("a/any"), Value("s"), ctx),
                     "Attribute :a/any expected a vector, got: \"s\" in {:db/id 1}",
                     "{:error :transact/syntax, :attribute :a/any, :value \"s\", :context {:db/id 1}}");
  // Neither a composite tuple nor a plain attribute has its value checked here, so a string passes
  // for both.
  EXPECT_NO_THROW(validate_tuple(db, kw("a/comp"), Value("anything"), ctx));
  EXPECT_NO_THROW(validate_tuple(db, kw("a/plain"), Value("anything"), ctx));
}

}  // namespace db_test
}  // namespace zorva::store::db

namespace zorva::store::db {
namespace db_test {

TEST(IndexValue, SetBehaviour) {
  using store_test::kw;
  using store_test::read;
  // With no tx given, dat uses kTxFloor + 1, which is the 536870913 in the printed datoms.
  Value db = add_datoms(empty_db(), {dat(1, "a", 1), dat(2, "a", 2), dat(2, "b", Value("x"))});
  Value eavt = db.get(kw("eavt"));
  EXPECT_EQ(eavt.count(), 3u);
  EXPECT_EQ(to_edn(eavt),
            "#{#pellandra/Datom [1 :a 1 536870913 true] #pellandra/Datom [2 :a 2 536870913 true] "
            "#pellandra/Datom [2 :b \"x\" 536870913 true]}");
  EXPECT_EQ(to_edn(db_empty(db).get(kw("eavt"))), "#{}");
  // An index with no datoms gives nil as its sequence, not an empty list.
  EXPECT_EQ(db_empty(db).get(kw("eavt")).seq(), Value());

  // Equal to a hash set of the same datoms and hashing alike.
  const Value tx((kTxFloor + 1).value());
  Value same =
      Value::set({datom(Value(1), kw("a"), 1, tx), datom(Value(2), kw("a"), 2, tx), datom(Value(2), kw("b"), "x", tx)});
  const auto* idx = eavt.object_if<IndexObject<EavtIndex>>();
  ASSERT_NE(idx, nullptr);
  EXPECT_TRUE(idx->equiv_set(same));
  // The hash has to match that of the ordinary set, because the two can compare as equal.
  EXPECT_EQ(eavt.hash(), same.hash());
  // One datom fewer and one datom more are both tried, so the comparison cannot get by with
  // checking for a subset in one direction.
  EXPECT_FALSE(idx->equiv_set(same.disj(datom(Value(1), kw("a"), 1, tx))));
  EXPECT_FALSE(idx->equiv_set(same.conj(datom(Value(3), kw("a"), 1, tx))));
  EXPECT_FALSE(idx->equiv_set(Value::set(
      {datom(Value(1), kw("a"), 1, Value(7)), datom(Value(2), kw("a"), 2, tx), datom(Value(2), kw("b"), "x", tx)})))
      << "membership is under the index order, which includes the transaction";

  // Lookup under the index order; conj of a present datom is the same set.
  EXPECT_EQ(to_edn(eavt.get(datom(Value(2), kw("a"), 2, Value(-(kTxFloor + 1).value())))),
            "#pellandra/Datom [2 :a 2 536870913 true]")
      << "the sign of tx takes no part";
  // A different transaction means no match under the index order, although the two datoms are
  // equal as values.
  EXPECT_EQ(eavt.get(datom(Value(2), kw("a"), 2, Value(7))), Value());
  EXPECT_EQ(eavt.get(datom(Value(2), kw("a"), 3, tx)), Value());
  EXPECT_TRUE(eavt.conj(datom(Value(1), kw("a"), 1, tx)).identical(eavt));
  // This datom gets the default transaction. The result has four members while the index it came
  // from keeps its three.
  EXPECT_EQ(eavt.conj(datom(Value(5), kw("a"), 1)).count(), 4u);
  EXPECT_EQ(eavt.count(), 3u);

  // Slices with datom bounds, nil ends and a from after its to.
  Value lo = datom_raw(Value(2), Value(), Value(), Value(kTxFloor.value()));
  // The nil attribute and value in the bounds match anything, and the transactions run from the
  // floor to the ceiling, so the slice covers both datoms of entity 2.
  Value hi = datom_raw(Value(2), Value(), Value(), Value(kTxCeiling.value()));
  EXPECT_EQ(slice(eavt, lo, hi).count(), 2u);
  EXPECT_EQ(slice(eavt, Value(), Value()).count(), 3u);
  EXPECT_EQ(slice(eavt, hi, lo), Value());
  // With an open end the slice runs from entity 2 to the end of the index, leaving out only the
  // datom of entity 1.
  EXPECT_EQ(slice(eavt, lo, Value()).count(), 2u);
}

}  // namespace db_test
}  // namespace zorva::store::db
