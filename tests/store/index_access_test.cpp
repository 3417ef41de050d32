/*
 * Checks how datoms are found through a database's sorted indexes: by pattern search, by walking
 * or seeking in a named index, and by turning entity references into entity numbers. The main test
 * fills a random database and compares each search result with a plain filter over the stored
 * datoms, sorted in the order of the index the search should use. The other tests use small
 * hand-made databases to pin down result order, nil results, argument forms and exact error
 * messages. The results of the Value-based calls are nil, not an empty list, when nothing matches.
 */
#include "store/index_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "db_fixture.h"
#include "store/attr_predicates.h"
#include "store_test_util.h"

namespace zorva::store::db {
namespace index_access_test {

using store_test::kw;
using store_test::read;
using test::add_datoms;
using test::dat;

// The attributes a/plain and a/flag used below are left out on purpose here: with no entry they
// are unindexed, so a search by attribute and value must take another path for them.
const char* kSchema =
    "{:a/ref {:db/valueType :db.type/ref} :a/name {:db/unique :db.unique/identity} "
    ":a/idx {:db/index true} :a/many {:db/cardinality :db.cardinality/many}}";

// Entities 1..40 over indexed and plain attributes, values that repeat
// across entities (false among them), and five transactions.
Value random_db(std::mt19937& rng) {
  const char* attrs[] = {"a/ref", "a/name", "a/idx", "a/many", "a/plain", "a/flag"};
  std::vector<Datom> ds;
  for (int i = 0; i < 1500; ++i) {
    const std::int64_t e = 1 + rng() % 40;
    const char* a = attrs[rng() % 6];
    Value v;
    // Values of several kinds mix under one attribute, so the indexes must also order numbers,
    // strings and booleans against each other.
    switch (rng() % 4) {
      case 0:
        v = Value(static_cast<std::int64_t>(1 + rng() % 40));
        break;
      case 1:
        v = Value("s" + std::to_string(rng() % 10));
        break;
      case 2:
        v = Value(rng() % 2 == 0);
        break;
      default:
        v = Value(static_cast<double>(rng() % 10));
        break;
    }
    // A reference attribute must hold an entity number, so the value drawn above is replaced. The
    // string_view makes this a comparison of text; on the bare pointers it would compare
    // addresses.
    if (std::string_view(a) == "a/ref") v = Value(static_cast<std::int64_t>(1 + rng() % 40));
    ds.push_back(dat(e, a, v, (kTxFloor + 1 + static_cast<std::int64_t>(rng() % 5)).value()));
  }
  return add_datoms(empty_db(read(kSchema)), ds);
}

// Copies the datoms out in entity order, which is the order brute_force filters them in.
std::vector<Datom> all_datoms(const DB& db) {
  return std::vector<Datom>(db.eavt().all().begin(), db.eavt().all().end());
}

// What the search must return: every datom matching the present parts, in
// the order of the index the pattern walks.
std::vector<Datom> brute_force(const DB& db, const SearchPattern& p) {
  // A missing part matches anything. The value is tested for nil and not for truth, so a search
  // for false still filters.
  std::vector<Datom> out;
  for (const Datom& d : all_datoms(db)) {
    if (p.e && d.e != *p.e) continue;
    if (!p.a.is_nil() && !(d.a == p.a)) continue;
    if (!p.v.is_nil() && !(d.v == p.v)) continue;
    if (p.tx && d.tx_id() != *p.tx) continue;
    out.push_back(d);
  }
  auto by = [&](auto cmp) {
    // The sort is stable, so datoms that the comparator holds equal keep their entity order from
    // all_datoms.
    std::stable_sort(out.begin(), out.end(), [&](const Datom& x, const Datom& y) { return cmp(x, y) < 0; });
  };
  // Mirrors the choice of index and must change with it: a known entity wins, then attribute with
  // value if the attribute is indexed, then attribute alone. A pattern with only a value or a
  // transaction falls through to a scan in entity order.
  if (p.e)
    by(CmpEavtQuick{});
  else if (!p.a.is_nil() && !p.v.is_nil() && is_indexing(db, p.a))
    by(CmpAvetQuick{});
  else if (!p.a.is_nil())
    by(CmpAevtQuick{});
  else
    by(CmpEavtQuick{});
  return out;
}

bool same_datoms(const std::vector<Datom>& a, const std::vector<Datom>& b) {
  if (a.size() != b.size()) return false;
  // The transaction is compared on its own, so the check does not depend on whether equiv_datom
  // looks at it.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!equiv_datom(a[i], b[i]) || a[i].tx != b[i].tx) return false;
  return true;
}

std::string describe(const SearchPattern& p) {
  return "[" + (p.e ? std::to_string(p.e->value()) : "nil") + " " + to_edn(p.a) + " " + to_edn(p.v) + " " +
         (p.tx ? std::to_string(p.tx->value()) : "nil") + "]";
}

TEST(IndexAccess, AllSixteenSearchShapesMatchBruteForce) {
  const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  const Value db_value = random_db(rng);
  // The same database in two forms: search takes the DB, while search_impl and fsearch take the
  // Value.
  const DB& db = db_of(db_value);
  const std::vector<Datom> stored = all_datoms(db);
  int nonempty = 0;
  for (int round = 0; round < 60; ++round) {
    // Components taken from one stored datom, so most shapes find something;
    // every fifth round from another datom, so some find nothing.
    const Datom& d = stored[rng() % stored.size()];
    const Datom& other = stored[rng() % stored.size()];
    // Entity and attribute come from d, value and transaction from src2. In every fifth round the
    // two halves may come from different datoms, and patterns that mix them can match nothing.
    const Datom& src2 = round % 5 == 0 ? other : d;
    // The four bits of shape say which parts are present: 8 entity, 4 attribute, 2 value, 1
    // transaction. Shape 10, for example, is 8 + 2, a search by entity and value with the rest
    // left open.
    for (int shape = 0; shape < 16; ++shape) {
      SearchPattern p;
      if (shape & 8) p.e = d.e;
      if (shape & 4) p.a = d.a;
      if (shape & 2) p.v = src2.v;
      if (shape & 1) p.tx = src2.tx_id();
      std::vector<Datom> got;
      for (const Datom& x : search(db, p)) got.push_back(x);
      const std::vector<Datom> want = brute_force(db, p);
      nonempty += !want.empty();
      // Compares order as well as content, so a search that walks the wrong index fails here even
      // if it finds the right datoms.
      ASSERT_TRUE(same_datoms(got, want)) << describe(p) << ": got " << got.size() << ", want " << want.size();
      // The Value form gives the same datoms, nil when none.
      Value pattern =
          Value::vector({p.e ? Value(p.e->value()) : Value(), p.a, p.v, p.tx ? Value(p.tx->value()) : Value()});
      Value listed = search_impl(db_value, pattern);
      // A nil result is counted as 0, since search_impl gives nil when nothing matches.
      ASSERT_EQ(listed.is_nil() ? 0u : listed.count(), want.size()) << describe(p);
      const Datom* first = search(db, p).first();
      ASSERT_EQ(first != nullptr, !want.empty());
      // The single-datom forms must agree with the head of the full result, not just with some
      // match.
      if (first) {
        ASSERT_TRUE(equiv_datom(*first, want.front()));
        ASSERT_EQ(fsearch(db_value, pattern), make_datom_value(want.front()));
      }
    }
  }
  // 60 rounds of 16 shapes make 960 patterns, and more than 480 must find something; otherwise the
  // comparisons above could pass on empty results alone.
  EXPECT_GT(nonempty, 60 * 8) << "the patterns should mostly find datoms";
}

TEST(IndexAccess, PatternForms) {
  Value db = add_datoms(empty_db(read(kSchema)), {dat(1, "a/flag", false), dat(2, "a/flag", true),
                                                  dat(3, "a/flag", false), dat(3, "a/plain", 1)});
  EXPECT_EQ(search_impl(db, read("[nil :a/flag false]")).count(), 2u) << "false is a value to search for";
  // The entity slot differs from the value slot: false is a value in the one and absent in the
  // other, so this finds the three a/flag datoms.
  EXPECT_EQ(search_impl(db, read("[false :a/flag]")).count(), 3u) << "a false entity counts as absent";
  // A pattern may be shorter than four parts; the parts left off count as absent.
  EXPECT_EQ(search_impl(db, read("[]")).count(), 4u);
  EXPECT_EQ(search_impl(db, read("[nil nil nil nil]")).count(), 4u);
  EXPECT_EQ(to_edn(search_impl(db, read("[3]"))),
            "(#pellandra/Datom [3 :a/flag false 536870913 true] #pellandra/Datom [3 :a/plain 1 536870913 true])");
  EXPECT_EQ(search_impl(db, read("[9]")), Value());
  EXPECT_STORE_ERROR(search_impl(Value(1), read("[1]")), "No extension of protocol ISearch found for type int.", "nil");
}

TEST(IndexAccess, NonIndexedAttributeValueUsesAevt) {
  // The same datoms for an indexed and a plain attribute: avet order (by
  // value, then entity) against aevt order (by entity).
  Value db = add_datoms(empty_db(read(kSchema)), {dat(5, "a/idx", 1), dat(2, "a/idx", 1), dat(5, "a/plain", 1),
                                                  dat(2, "a/plain", 1), dat(2, "a/plain", 2)});
  // Entity 5 was added first, yet 2 comes first: the values tie, so the entity decides.
  EXPECT_EQ(to_edn(search_impl(db, read("[nil :a/idx 1]"))),
            "(#pellandra/Datom [2 :a/idx 1 536870913 true] #pellandra/Datom [5 :a/idx 1 536870913 true])");
  // In attribute order, entity 2's datom with value 2 lies between the two matches, so the search
  // has to pass over it and go on to entity 5.
  EXPECT_EQ(to_edn(search_impl(db, read("[nil :a/plain 1]"))),
            "(#pellandra/Datom [2 :a/plain 1 536870913 true] #pellandra/Datom [5 :a/plain 1 536870913 true])");
}

TEST(IndexAccess, DatomsAndSeekDatoms) {
  Value db =
      add_datoms(empty_db(read(kSchema)), {dat(1, "a/idx", 10), dat(2, "a/idx", 20), dat(1, "a/name", Value("n1")),
                                           dat(2, "a/plain", 5), dat(3, "a/ref", 1)});
  // Components follow the order of the named index: the entity comes first for eavt, the attribute
  // first for aevt and avet.
  EXPECT_EQ(datoms_impl(db, kw("eavt"), Value(1)).count(), 2u);
  EXPECT_EQ(datoms_impl(db, kw("aevt"), kw("a/idx")).count(), 2u);
  EXPECT_EQ(datoms_impl(db, kw("avet"), kw("a/idx"), 20).count(), 1u);
  // Four of the five datoms are in avet: the two of a/idx, one of the unique a/name and one of the
  // reference a/ref. Only a/plain is left out.
  EXPECT_EQ(datoms_impl(db, kw("avet")).count(), 4u) << "a nil attribute checks nothing and walks all of avet";
  EXPECT_EQ(datoms_impl(db, kw("eavt"), Value(9)), Value());
  // Naming an attribute that is not indexed is an error, not an empty result. The error data lists
  // four components, with nil for those not given.
  EXPECT_STORE_ERROR(datoms_impl(db, kw("avet"), kw("a/plain"), 5),
                     "Attribute :a/plain should be marked as :db/index true",
                     "{:error :index-access, :components [:a/plain 5 nil nil], :index :avet}");
  auto e = store_test::catch_error([&] { datoms_impl(db, kw("foo"), Value(1)); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "ArgumentError");
  EXPECT_EQ(e->message, "No matching clause: :foo");
  // A reference value given as a lookup ref resolves before the walk.
  EXPECT_EQ(datoms_impl(db, kw("avet"), kw("a/ref"), read("[:a/name \"n1\"]")).count(), 1u);

  // seek: that attribute's datoms and then every later attribute's.
  Value seek = seek_datoms_impl(db, kw("aevt"), kw("a/name"));
  std::vector<Value> attrs;
  for (const Value& d : seek.items()) attrs.push_back(d.get(kw("a")));
  // The a/idx datoms sort before the starting point and are left out. Where datoms_impl would stop
  // after a/name, the seek goes on to the end of the index.
  EXPECT_EQ(Value::vector(attrs), read("[:a/name :a/plain :a/ref]"));
  // No entity from 4 on exists, so the seek starts past the last datom and gives nil.
  EXPECT_EQ(seek_datoms_impl(db, kw("eavt"), Value(4)), Value());

  EXPECT_TRUE(is_numeric_eid_exists(db, Value(2)));
  EXPECT_FALSE(is_numeric_eid_exists(db, Value(9))) << "above every entity";
  // The first datom at or after entity 3 belongs to 5, so finding some datom there does not show
  // that 3 exists; the entity must match exactly.
  Value gap = add_datoms(empty_db(), {dat(1, "a", 1), dat(5, "a", 1)});
  EXPECT_FALSE(is_numeric_eid_exists(gap, Value(3))) << "between two entities";
}

TEST(IndexAccess, Entid) {
  Value db = add_datoms(empty_db(read(kSchema)),
                        {dat(7, "a/name", Value("seven")), dat(8, "db/ident", kw("my/ident")), dat(9, "a/plain", 1)});
  EXPECT_EQ(entid(db, Value(42)), Value(42)) << "a positive number is returned whether or not it exists";
  EXPECT_EQ(entid(db, read("[:a/name \"seven\"]")), Value(7));
  EXPECT_EQ(entid(db, Value::vector({kw("a/name"), Value("seven")})), Value(7));
  EXPECT_EQ(entid(db, read("(:a/name \"seven\")")), Value(7));
  EXPECT_EQ(entid(db, read("[:a/name \"none\"]")), Value());
  // A nil value in a lookup ref resolves to nil, without an error.
  EXPECT_EQ(entid(db, read("[:a/name nil]")), Value());
  // A keyword is looked up as a db/ident value, here that of entity 8.
  EXPECT_EQ(entid(db, kw("my/ident")), Value(8));
  // An unknown ident gives nil here; entid_strict below turns the same miss into an error.
  EXPECT_EQ(entid(db, kw("no/ident")), Value());

  // The input is kept as text, parsed by read inside the loop, and also names the case when a
  // check fails.
  struct Case {
    const char* eid;
    const char* message;
    const char* data;
  };
  const Case cases[] = {
      {"0", "Expected number or lookup ref for entity id, got 0", "{:error :entity-id/syntax, :entity-id 0}"},
      {"-3", "Expected number or lookup ref for entity id, got -3", "{:error :entity-id/syntax, :entity-id -3}"},
      {"\"x\"", "Expected number or lookup ref for entity id, got \"x\"",
       "{:error :entity-id/syntax, :entity-id \"x\"}"},
      {"nil", "Expected number or lookup ref for entity id, got nil", "{:error :entity-id/syntax, :entity-id nil}"},
      {"2147483648", "Highest supported entity id is 2147483647, got 2147483648",
       "{:error :entity-id, :value 2147483648}"},
      {"[:a/plain 1 2]", "Lookup ref should contain 2 elements: [:a/plain 1 2]",
       "{:error :lookup-ref/syntax, :entity-id [:a/plain 1 2]}"},
      {"[:a/plain 1]", "Lookup ref attribute should be marked as :db/unique: [:a/plain 1]",
       "{:error :lookup-ref/unique, :entity-id [:a/plain 1]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eid);
    EXPECT_STORE_ERROR(entid(db, read(c.eid)), c.message, c.data);
  }
  EXPECT_STORE_ERROR(entid_strict(db, kw("no/ident")), "Nothing found for entity id :no/ident",
                     "{:error :entity-id/missing, :entity-id :no/ident}");
  EXPECT_EQ(entid_strict(db, kw("my/ident")), Value(8));
  // A reference value that resolves to nothing fails as missing.
  EXPECT_STORE_ERROR(datoms_impl(db, kw("avet"), kw("a/ref"), kw("no/ident")), "Nothing found for entity id :no/ident",
                     "{:error :entity-id/missing, :entity-id :no/ident}");
}

TEST(IndexAccess, ResolveDatomAndTupleRefs) {
  Value db = add_datoms(
      empty_db(read("{:a/name {:db/unique :db.unique/identity} :a/ref {:db/valueType :db.type/ref} "
                    ":t/refs {:db/tupleTypes [:db.type/ref :db.type/long]} :t/all {:db/tupleType :db.type/ref} "
                    ":t/comp {:db/tupleAttrs [:a/ref :a/plain]}}")),
      {dat(7, "a/name", Value("seven"))});
  const DB& d = db_of(db);
  EXPECT_STORE_ERROR(resolve_datom(d, Value(1), Value(5), Value(), Value(), kEidFloor, kTxFloor),
                     "Bad entity attribute 5 at (resolve-datom db 1 5 nil nil), expected keyword or string",
                     "{:error :transact/syntax, :attribute 5, :context (resolve-datom db 1 5 nil nil)}");
  // The missing entity and transaction take the two defaults passed last, while the value resolves
  // to 7 because a/ref is a reference attribute. Using a floor for one and a ceiling for the other
  // shows that each default reaches its own field.
  Datom b = resolve_datom(d, Value(), kw("a/ref"), read("[:a/name \"seven\"]"), Value(), kEidFloor, kTxCeiling);
  EXPECT_EQ(b.e, kEidFloor);
  EXPECT_EQ(b.v, Value(7));
  EXPECT_EQ(b.tx, kTxCeiling);

  // The context only has to appear in error messages; the length error below shows it.
  const Value ctx = read("[:ctx]");
  // Slot 1 is declared a long, so -1 passes through untouched. In a reference slot a negative
  // number is an error, as the -2 case below shows.
  EXPECT_EQ(resolve_tuple_refs(db, kw("t/refs"), read("[[:a/name \"seven\"] -1]"), ctx), read("[7 -1]"))
      << "only reference slots resolve";
  Value from_list = resolve_tuple_refs(db, kw("t/comp"), read("([:a/name \"seven\"] 5)"), ctx);
  EXPECT_EQ(from_list, read("[7 5]"));
  EXPECT_TRUE(from_list.is_vector()) << "a list becomes a vector";
  // With tupleType each slot is a reference, whatever the length: the plain number 3 stays as it
  // is, the lookup ref becomes 7 and nil is kept.
  EXPECT_EQ(resolve_tuple_refs(db, kw("t/all"), read("[3 [:a/name \"seven\"] nil]"), ctx), read("[3 7 nil]"));
  // For tupleAttrs the kind of a slot comes from the attribute it is built from. Slot 1 comes from
  // a/plain, so a vector there stays as data even though it looks like a lookup ref.
  EXPECT_EQ(resolve_tuple_refs(db, kw("t/comp"), read("[[:a/name \"seven\"] [:x 1]]"), ctx), read("[7 [:x 1]]"));
  EXPECT_EQ(resolve_tuple_refs(db, kw("t/refs"), Value(), ctx), Value());
  // A value that is not a sequence has no slots to resolve and comes back unchanged, as nil does
  // above.
  EXPECT_EQ(resolve_tuple_refs(db, kw("t/comp"), Value("scalar"), ctx), Value("scalar"));
  EXPECT_STORE_ERROR(resolve_tuple_refs(db, kw("t/all"), read("[-2]"), ctx),
                     "Expected number or lookup ref for entity id, got -2",
                     "{:error :entity-id/syntax, :entity-id -2}");
  // With tupleTypes the value must have one element for each listed type, so a single element is
  // refused.
  EXPECT_STORE_ERROR(resolve_tuple_refs(db, kw("t/refs"), read("[1]"), ctx),
                     "Attribute :t/refs expected a 2-element vector, got: [1] in [:ctx]",
                     "{:error :transact/syntax, :attribute :t/refs, :value [1], :context [:ctx]}");
  // The slot number indexes the list in the attribute's schema entry: slot 0 is a/ref, a
  // reference, and slot 1 is a/plain, which is not.
  EXPECT_TRUE(is_tuple_ref_slot(d, d.schema().get(kw("t/comp")), 0));
  EXPECT_FALSE(is_tuple_ref_slot(d, d.schema().get(kw("t/comp")), 1));
  EXPECT_FALSE(is_tuple_ref_slot(d, d.schema().get(kw("t/comp")), 5)) << "past the list";
}

}  // namespace index_access_test
}  // namespace zorva::store::db
