// Spans tx_driver, tx_upsert, tx_tuples, tx_report, entity_map and index_access.
// The parts the driver is built from: datom application, id allocation,
// upserts and temporary-id resolution, composite tuples.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store/entity_map.h"
#include "store/index_access.h"
#include "store/tx_internal.h"
#include "tx_fixture.h"

namespace zorva::store::db {
namespace tx_parts_test {

using store_test::kw;
using store_test::read;
using test::db_after;
using test::eavt_of;
using test::report_of;
using test::tx_data_of;

// Runs the transaction pipeline piece by piece and as a whole over one small schema. The database
// values come from transactions applied up front; a test then either runs a further transaction
// and compares its datoms as text, or opens a bare report and calls the allocation, upsert and
// tuple helpers on it directly. Those helpers change the report they are given, so within a test
// the order of calls decides which ids come out, while the database value the report started from
// keeps its own state. Expected ids are literal: entity ids continue from the highest one in use,
// and transaction ids count up from 536870913.
const char* kSchema =
    "{:p/name {:db/unique :db.unique/identity} :p/handle {:db/unique :db.unique/identity}"
    " :p/code {:db/unique :db.unique/value} :p/tags {:db/cardinality :db.cardinality/many}"
    " :p/friend {:db/valueType :db.type/ref} :p/boss {:db/valueType :db.type/ref :db/unique :db.unique/identity}"
    " :p/alias {:db/unique :db.unique/identity :db/cardinality :db.cardinality/many}"
    " :p/pets {:db/valueType :db.type/ref :db/cardinality :db.cardinality/many}"
    " :p/a {} :p/b {} :p/c {}"
    " :p/ab {:db/tupleAttrs [:p/a :p/b]} :p/bc {:db/tupleAttrs [:p/b :p/c]}"
    " :p/pair {:db/valueType :db.type/tuple :db/tupleTypes [:db.type/ref :db.type/string]}"
    " :p/key {:db/valueType :db.type/tuple :db/tupleTypes [:db.type/ref :db.type/string] :db/unique "
    ":db.unique/identity}}";

// Entity 5 holds :p/name "ann", entity 6 :p/handle "bo".
Value base() {
  // Both maps go in as one transaction, 536870913, so a transaction on top of this value gets
  // 536870914. The highest entity id is 6, which is why the first temporary id allocated in later
  // tests becomes 7.
  return db_after(kSchema,
                  {"[{:db/id 5 :p/name \"ann\" :p/age 30 :p/code 7 :p/alias \"a1\"} {:db/id 6 :p/handle \"bo\"}]"});
}

// The nil second argument leaves the transaction metadata empty. Helpers can then be called on the
// report without running a transaction.
Report working(const Value& db) { return Report::start(db, Value()); }

// --- datom application ---------------------------------------------------------

TEST(TxApply, CardinalityAndRedundancy) {
  Value db = base();
  // Age 30 is already there from the base data, so this step contributes just the tag. The next
  // transaction then repeats both.
  Value same = report_of(db, "[[:db/add 5 :p/age 30] [:db/add 5 :p/tags 1]]").get(kw("db-after"));
  // 30.0 equals the stored 30 by value, so it counts as already held and does not replace the
  // integer.
  Value r = report_of(same, "[[:db/add 5 :p/age 30] [:db/add 5 :p/tags 1] [:db/add 5 :p/age 30.0]]");
  EXPECT_EQ(tx_data_of(r), "") << "a value the entity holds is written nowhere";
  const DB& before = db_of(same);
  const DB& after = db_of(r.get(kw("db-after")));
  // Identity is stronger than equality here: a redundant transaction must hand back the same index
  // structures, not rebuilt copies with equal contents.
  EXPECT_TRUE(after.eavt().identical(before.eavt()));
  EXPECT_TRUE(after.aevt().identical(before.aevt()));
  EXPECT_TRUE(after.avet().identical(before.avet()));

  // A cardinality-one attribute replaces its value, giving a retraction followed by an addition.
  // The cardinality-many tag below gains a second value and retracts nothing.
  EXPECT_EQ(tx_data_of(report_of(db, "[[:db/add 5 :p/age 31]]")), "[5 :p/age 30 false] [5 :p/age 31 true]");
  EXPECT_EQ(tx_data_of(report_of(same, "[[:db/add 5 :p/tags 2]]")), "[5 :p/tags 2 true]");
  const Value replaced = report_of(db, "[[:db/add 5 :p/age 31]]").get(kw("tx-data"));
  EXPECT_EQ(replaced.nth(0).nth(3), replaced.nth(1).nth(3)) << "the old value goes with the same transaction id";
}

TEST(TxApply, ValueChecks) {
  Value db = base();
  // :p/code is unique by value, not an identity, so writing entity 5's code to entity 6 is a
  // conflict and not an upsert.
  auto unique = store_test::catch_error([&] { report_of(db, "[[:db/add 6 :p/code 7]]"); });
  ASSERT_TRUE(unique);
  EXPECT_EQ(unique->message,
            "Cannot add #pellandra/Datom [6 :p/code 7 536870914 true] because of unique constraint: "
            "(#pellandra/Datom [5 :p/code 7 536870913 true])");
  EXPECT_EQ(unique->data.get(kw("error")), kw("transact/unique"));
  EXPECT_EQ(unique->data.get(kw("attribute")), kw("p/code"));
  // The lookup ref [:p/name "zed"] names no entity, yet the nil value is what gets reported: the
  // value is checked before the entity is resolved.
  EXPECT_STORE_ERROR(report_of(db, "[[:db/add [:p/name \"zed\"] :p/age nil]]"),
                     "Cannot store nil as a value at [:db/add [:p/name \"zed\"] :p/age nil]",
                     "{:error :transact/syntax :value nil :context [:db/add [:p/name \"zed\"] :p/age nil]}");
  EXPECT_STORE_ERROR(report_of(db, "[[:db/add 5 42 1]]"),
                     "Bad entity attribute 42 at [:db/add 5 42 1], expected keyword or string",
                     "{:error :transact/syntax :attribute 42 :context [:db/add 5 42 1]}");
  // NaN is refused, alone or inside a value.
  for (Value v : {Value(std::nan("")), Value::vector({Value(1), Value(std::nan(""))})}) {
    auto caught = store_test::catch_error([&] {
      // The operation is built from values, since the NaN comes from C++ and not from EDN text.
      transact_tx_data(db, Value::vector({Value::vector({kw("db/add"), Value(5), kw("p/x"), v})}));
    });
    ASSERT_TRUE(caught);
    // Finding the text at position 0 makes this a prefix test, so the printed form of the NaN
    // operation does not matter.
    EXPECT_EQ(caught->message.rfind("Cannot store NaN as a value at ", 0), 0u);
  }
  // A string attribute is an attribute like a keyword one.
  EXPECT_EQ(tx_data_of(report_of(db, "[[:db/add 5 \"p/nick\" \"a\"]]")), "[5 \"p/nick\" \"a\" true]");
}

TEST(TxApply, IndexesByAttributeKind) {
  // :p/plain and :p/age have no schema entry, :p/friend is a reference and :p/code is unique. The
  // last two kinds are the ones expected in avet below.
  Value db = report_of(base(), "[[:db/add 5 :p/plain 1] [:db/add 5 :p/friend 6]]").get(kw("db-after"));
  const DB& d = db_of(db);
  auto in_avet = [&](const char* a) {
    for (const Datom& x : d.avet().all())
      if (x.a == kw(a)) return true;
    return false;
  };
  EXPECT_FALSE(in_avet("p/plain"));
  EXPECT_FALSE(in_avet("p/age"));
  EXPECT_TRUE(in_avet("p/friend"));
  EXPECT_TRUE(in_avet("p/code"));
  // Unlike avet, these two indexes hold the same number of datoms whatever the attribute kind.
  EXPECT_EQ(d.eavt().count(), d.aevt().count());
}

TEST(TxApply, RetractComponentsOnlyOfComponents) {
  Value db = db_after("{:c/part {:db/valueType :db.type/ref :db/isComponent true}}",
                      {"[{:db/id 1 :c/part 2 :c/x 3} {:db/id 2 :c/x 1}]"});
  SearchPattern p;
  p.e = EntityId(1);
  SearchResult r = search(db_of(db), p);
  std::vector<Datom> own(r.begin(), r.end());
  // Entity 1 has one component reference and one plain number, so a single follow-up operation
  // results, and it targets the referenced entity 2.
  std::vector<TxOp> ops = retract_components(db_of(db), own);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].to_value(), read("[:db.fn/retractEntity 2]"));
  // The :c/part datom comes first because entity datoms are ordered by attribute. Without it, just
  // the plain :c/x value is left and there is nothing to cascade to.
  own.erase(own.begin());
  EXPECT_TRUE(retract_components(db_of(db), own).empty());
}

// --- ids -----------------------------------------------------------------------

TEST(TxIds, AllocationAndTransactionIds) {
  Value empty = empty_db();
  EXPECT_EQ(next_eid(db_of(empty)), kEidFloor + 1);
  Report r = working(empty);
  EXPECT_EQ(current_tx(r), kTxFloor + 1);

  // Allocation records the temporary id in both directions and raises max-eid to 3. The checks
  // that follow depend on this running maximum.
  allocate_eid(r, Value("t"), EntityId(3));
  EXPECT_EQ(r.tempids, read("{\"t\" 3}"));
  EXPECT_EQ(r.reverse_tempids[EntityId(3)], std::vector<Value>{Value("t")});
  EXPECT_EQ(r.db().max_eid(), EntityId(3));
  allocate_eid(r, kw("db/current-tx"), tx_entity(current_tx(r)));
  EXPECT_EQ(r.tempids.get(kw("db/current-tx")), Value((kTxFloor + 1).value()));
  EXPECT_EQ(r.reverse_tempids[tx_entity(kTxFloor + 1)], std::vector<Value>{kw("db/current-tx")});
  EXPECT_EQ(r.db().max_eid(), EntityId(3)) << "a transaction id never moves max-eid";
  // A numeric id above the current maximum of 3 counts as new, so it is recorded as mapping to
  // itself and max-eid becomes 7. That makes the following id 4 an old one.
  allocate_eid(r, Value(7), EntityId(7));
  EXPECT_EQ(r.tempids.get(Value(7)), Value(7));
  allocate_eid(r, Value(4), EntityId(4));
  EXPECT_FALSE(r.tempids.contains(Value(4))) << "below max-eid is not new";
  EXPECT_TRUE(db_of(empty).max_eid() == kEidFloor) << "the value the report started from is untouched";

  // The first and last entries differ: one is a string that starts with a colon, the other a real
  // keyword. Both forms are accepted.
  for (const char* s : {"\":db/current-tx\"", "\"norvane.tx\"", "\"quorvex.tx\"", ":db/current-tx"})
    EXPECT_TRUE(is_tx_id(read(s))) << s;
  // The near misses are a keyword where a string is expected, a string without its colon, nil, and
  // an actual transaction id number.
  for (const char* s : {":quorvex.tx", ":db/tx", "\"db/current-tx\"", "nil", "536870913"})
    EXPECT_FALSE(is_tx_id(read(s))) << s;
}

TEST(TxIds, EntityIdsNeverReachTheTransactionRange) {
  // 536870911 is one below the transaction floor, the highest id an entity can be allocated. The
  // next allocation would land on 536870912, so the temporary id "t" has to fail.
  Value db = report_of(empty_db(), "[[:db/add 536870911 :p/x 1]]").get(kw("db-after"));
  EXPECT_EQ(db.get(kw("max-eid")), Value(kTxFloor.value() - 1));
  auto caught = store_test::catch_error([&] { report_of(db, "[[:db/add \"t\" :p/x 1]]"); });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->data.get(kw("error")), kw("entity-id"));
  // An id written out explicitly inside the transaction range is still accepted; the limit applies
  // to allocation.
  EXPECT_EQ(tx_data_of(report_of(db, "[[:db/add 536870950 :p/x 1]]")), "[536870950 :p/x 1 true]");
}

// --- upserts ---------------------------------------------------------------------

TEST(TxUpserts, ResolveAndValidate) {
  Value db = base();
  Report r = working(db);
  Upserts u = resolve_upserts(r, Value::map());
  EXPECT_EQ(u.entity, Value::map());
  EXPECT_EQ(u.upserts, Value::map());
  EXPECT_EQ(validate_upserts(u.entity, u.upserts), Value());

  EXPECT_STORE_ERROR(resolve_upserts(r, read("{:db/id nil :p/age 1}")),
                     "Cannot store nil as a value at {:db/id nil, :p/age 1}",
                     "{:error :transact/syntax :value nil :context {:db/id nil :p/age 1}}");

  // An identity value that finds an entity moves out of the map into upserts, stored as attribute
  // to value to entity id.
  u = resolve_upserts(r, read("{:db/id \"t\" :p/name \"ann\"}"));
  EXPECT_EQ(u.entity, read("{:db/id \"t\"}"));
  EXPECT_EQ(u.upserts, read("{:p/name {\"ann\" 5}}"));
  // A temporary :db/id takes on the upserted entity, and an explicit id passes when it is the same
  // 5. A different explicit id, such as 7, is a conflict.
  EXPECT_EQ(validate_upserts(u.entity, u.upserts), Value(5));
  EXPECT_EQ(validate_upserts(read("{:db/id 5}"), u.upserts), Value(5));
  EXPECT_STORE_ERROR(validate_upserts(read("{:db/id 7}"), u.upserts),
                     "Conflicting upsert: [:p/name \"ann\"] resolves to 5, but entity already has :db/id 7",
                     "{:error :transact/upsert :assertion [5 :p/name \"ann\"] :conflict {:db/id 7}}");

  u = resolve_upserts(r, read("{:p/name \"ann\" :p/handle \"bo\"}"));
  EXPECT_STORE_ERROR(validate_upserts(u.entity, u.upserts),
                     "Conflicting upserts: [:p/name \"ann\"] resolves to 5, but [:p/handle \"bo\"] resolves to 6",
                     "{:error :transact/upsert :assertion [5 :p/name \"ann\"] :conflict [6 :p/handle \"bo\"]}");
  // Two identity attributes may be given together as long as they lead to the same entity, here 5
  // both times.
  u = resolve_upserts(r, read("{:p/name \"ann\" :p/alias \"a1\"}"));
  EXPECT_EQ(validate_upserts(u.entity, u.upserts), Value(5));

  // No entity is named "zed", so the name stays in the map to be written as an ordinary value.
  u = resolve_upserts(r, read("{:p/name \"zed\" :p/age 3}"));
  EXPECT_EQ(u.entity, read("{:p/name \"zed\" :p/age 3}"));
  EXPECT_EQ(u.upserts, Value::map());

  // Values of a cardinality-many identity are split one by one: "a1" becomes an upsert, while "x"
  // and "y" stay behind as a vector. The count is checked and not the order, because the input is
  // a set.
  u = resolve_upserts(r, read("{:p/alias #{\"x\" \"a1\" \"y\"}}"));
  EXPECT_EQ(u.upserts, read("{:p/alias {\"a1\" 5}}"));
  ASSERT_TRUE(u.entity.get(kw("p/alias")).is_vector());
  EXPECT_EQ(u.entity.get(kw("p/alias")).count(), 2u);

  // A reference identity value naming no entity makes no upsert and fails
  // only when the value is written.
  u = resolve_upserts(r, read("{:p/boss [:p/name \"zed\"]}"));
  EXPECT_EQ(u.upserts, Value::map());
  EXPECT_EQ(u.entity, read("{:p/boss [:p/name \"zed\"]}"));
  EXPECT_STORE_ERROR(report_of(db, "[{:p/boss [:p/name \"zed\"]}]"), "Nothing found for entity id [:p/name \"zed\"]",
                     "{:error :entity-id/missing :entity-id [:p/name \"zed\"]}");
}

TEST(TxUpserts, UpsertedMapsMergeIntoTheEntity) {
  // Both maps resolve through an identity, so the names are not written again. "t" ends up as 5,
  // and just the age changes appear.
  Value r = report_of(base(), "[{:db/id \"t\" :p/name \"ann\" :p/age 31} {:p/handle \"bo\" :p/age 9}]");
  EXPECT_EQ(tx_data_of(r), "[5 :p/age 30 false] [5 :p/age 31 true] [6 :p/age 9 true]");
  EXPECT_EQ(r.get(kw("tempids")), read("{\"t\" 5 :db/current-tx 536870914}"));
  // A tuple identity holding a temporary id in a reference slot never upserts.
  Value db = report_of(base(), "[{:db/id 9 :p/key [5 \"k\"]}]").get(kw("db-after"));
  Report w = working(db);
  // Slot types decide: "t" in the reference slot is a temporary id, while in the string slot of [5
  // "t"] it is plain text.
  EXPECT_TRUE(is_tuple_has_tempids(w.db(), kw("p/key"), read("[\"t\" \"k\"]")));
  EXPECT_FALSE(is_tuple_has_tempids(w.db(), kw("p/key"), read("[5 \"t\"]")));
  EXPECT_EQ(resolve_upserts(w, read("{:p/key [\"t\" \"k\"]}")).upserts, Value::map());
  // The lookup ref is resolved to 5 to find the stored tuple [5 "k"] on entity 9, but the upserts
  // map keeps the value as it was written.
  EXPECT_EQ(resolve_upserts(w, read("{:p/key [[:p/name \"ann\"] \"k\"]}")).upserts,
            read("{:p/key {[[:p/name \"ann\"] \"k\"] 9}}"));
}

TEST(TxUpserts, ReferenceTempids) {
  Value db = base();
  Report r = working(db);
  // The first use of "f" allocates 7, one above the base maximum, and notes it as seen in value
  // position. A repeat returns the same id, so -1 below gets 8.
  EXPECT_EQ(resolve_ref_tempids(r, kw("p/friend"), Value("f")), Value(7));
  EXPECT_EQ(r.value_tempids.at(EntityId(7)), Value("f"));
  EXPECT_EQ(resolve_ref_tempids(r, kw("p/friend"), Value("f")), Value(7));
  EXPECT_EQ(resolve_ref_tempids(r, kw("p/pets"), read("#{-1}")), read("[8]"));
  // A two-element vector starting with an identity attribute is read as a lookup ref, not as two
  // separate references.
  EXPECT_EQ(resolve_ref_tempids(r, kw("p/pets"), read("[:p/name \"ann\"]")), read("[:p/name \"ann\"]"))
      << "one lookup ref";
  // The attribute is not a reference, so the string is ordinary data and no id is allocated.
  EXPECT_EQ(resolve_ref_tempids(r, kw("p/age"), Value("f")), Value("f"));

  // "f" gets 7 and -2 gets 8, but neither is ever the entity of an operation. Accepting them would
  // leave references to entities without any datoms.
  EXPECT_STORE_ERROR(report_of(db, "[{:db/id 5 :p/friend \"f\" :p/pets [-2 \"f\"]}]"),
                     "Tempids used only as value in transaction: (-2 \"f\")",
                     "{:error :transact/syntax :tempids {7 \"f\" 8 -2}}");
  EXPECT_EQ(tx_data_of(report_of(db, "[{:db/id 5 :p/friend \"f\"} {:db/id \"f\" :p/age 1}]")),
            "[5 :p/friend 7 true] [7 :p/age 1 true]");
  // An upserted entity counts as used.
  EXPECT_EQ(tx_data_of(report_of(db, "[[:db/add 6 :p/friend \"f\"] {:db/id \"f\" :p/name \"ann\"}]")),
            "[6 :p/friend 5 true]");

  Report clean = working(db);
  // With no value-only temporary ids pending, the check must pass and also empty the set of
  // redundant entity ids.
  clean.note_redundant(EntityId(5));
  check_value_tempids(clean);
  EXPECT_TRUE(clean.redundant_eids.empty());
}

// --- composite tuples ------------------------------------------------------------

TEST(TxTuples, KeptInStepWithTheirSources) {
  Value db = db_after(kSchema);
  // A tuple appears once one of its sources has a value, with nil for the absent one. :p/bc has
  // neither source yet, so it is not written.
  Value r = report_of(db, "[[:db/add 1 :p/a 1]]");
  EXPECT_EQ(tx_data_of(r), "[1 :p/a 1 true] [1 :p/ab [1 nil] true]");
  // :p/b feeds both tuples: [1 nil] is replaced by [1 2], and [2 nil] is new.
  r = report_of(r.get(kw("db-after")), "[[:db/add 1 :p/b 2]]");
  EXPECT_EQ(tx_data_of(r), "[1 :p/b 2 true] [1 :p/ab [1 nil] false] [1 :p/ab [1 2] true] [1 :p/bc [2 nil] true]");

  r = report_of(db, "[{:db/id 1 :p/a 1 :p/b 2 :p/c 3}]");
  EXPECT_EQ(tx_data_of(r), "[1 :p/a 1 true] [1 :p/b 2 true] [1 :p/c 3 true] [1 :p/ab [1 2] true] [1 :p/bc [2 3] true]")
      << "one tuple datom per map, and a source feeding two tuples updates both";
  Value full = r.get(kw("db-after"));

  EXPECT_EQ(tx_data_of(report_of(full, "[[:db/retract 1 :p/a 1]]")),
            "[1 :p/a 1 false] [1 :p/ab [1 2] false] [1 :p/ab [nil 2] true]");
  EXPECT_EQ(tx_data_of(report_of(full, "[[:db/add 1 :p/a 3]]")),
            "[1 :p/a 1 false] [1 :p/a 3 true] [1 :p/ab [1 2] false] [1 :p/ab [3 2] true]");
  EXPECT_EQ(tx_data_of(report_of(full, "[[:db/add 1 :p/a 1]]")), "");
  // Once both sources of a tuple are gone the tuple goes too, and no [nil nil] datom is left
  // behind.
  Value gone =
      report_of(full, "[[:db/retract 1 :p/a 1] [:db/retract 1 :p/b 2] [:db/retract 1 :p/c 3]]").get(kw("db-after"));
  EXPECT_EQ(eavt_of(gone), "");
  // Retracting the entity removes the tuples as they stand, in attribute order, without
  // intermediate values such as [nil 2].
  EXPECT_EQ(tx_data_of(report_of(full, "[[:db/retractEntity 1]]")),
            "[1 :p/a 1 false] [1 :p/ab [1 2] false] [1 :p/b 2 false] [1 :p/bc [2 3] false] [1 :p/c 3 false]");
}

TEST(TxTuples, ResolveTupleValue) {
  Value db = base();
  Report r = working(db);
  // The operation serves as context for error messages; its x is a placeholder and is not the
  // value being resolved.
  const Value op = read("[:db/add 1 :p/pair x]");
  EXPECT_EQ(resolve_tuple_value(r, kw("p/pair"), read("[\"t\" \"s\"]"), op), read("[7 \"s\"]"));
  EXPECT_EQ(r.value_tempids.at(EntityId(7)), Value("t"));
  // A number in the reference slot is taken as an entity id already, even 0.
  EXPECT_EQ(resolve_tuple_value(r, kw("p/pair"), read("[0 \"s\"]"), op), read("[0 \"s\"]"));
  EXPECT_EQ(resolve_tuple_value(r, kw("p/pair"), read("[[:p/name \"ann\"] \"s\"]"), op), read("[5 \"s\"]"));
  // The reference slot turns :db/current-tx into 536870914, the id after the base transaction,
  // while "t" in the string slot stays text.
  EXPECT_EQ(resolve_tuple_value(r, kw("p/pair"), read("[:db/current-tx \"t\"]"), op), read("[536870914 \"t\"]"));
  // :p/ab is composed from other attributes and has no declared slot types, so the value passes
  // through unchanged, even one that is not a vector.
  EXPECT_EQ(resolve_tuple_value(r, kw("p/ab"), read("\"x\""), op), read("\"x\""));
  EXPECT_STORE_ERROR(resolve_tuple_value(r, kw("p/pair"), read("[1]"), op),
                     "Attribute :p/pair expected a 2-element vector, got: [1] in [:db/add 1 :p/pair x]",
                     "{:error :transact/syntax :attribute :p/pair :value [1] :context [:db/add 1 :p/pair x]}");
  // Written in a transaction, the resolved value lands.
  EXPECT_EQ(tx_data_of(report_of(db, "[[:db/add 5 :p/pair [[:p/handle \"bo\"] \"s\"]]]")),
            "[5 :p/pair [6 \"s\"] true]");
}

}  // namespace tx_parts_test
}  // namespace zorva::store::db
