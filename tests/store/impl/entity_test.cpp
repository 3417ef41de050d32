// The entity view: lazy loading, references both ways, touch, equality.
#include "store/impl/entity.h"

#include <gtest/gtest.h>

#include <random>

#include "store/db_fixture.h"
#include "store/index_access.h"
#include "store/tx_fixture.h"
#include "support/seeded_rng.h"

namespace zorva::store::impl::entity {
namespace entity_test {

using store_test::kw;
using store_test::read;

// :p/part and :p/parts are components, which touch loads along with their owner; :p/friend and
// :p/pets are references that it leaves lazy. :p/flag and :p/n are not declared and act as plain
// single values.
const char* kSchema =
    "{:p/name {:db/unique :db.unique/identity} :p/friend {:db/valueType :db.type/ref}"
    " :p/tags {:db/cardinality :db.cardinality/many}"
    " :p/pets {:db/valueType :db.type/ref :db/cardinality :db.cardinality/many}"
    " :p/part {:db/valueType :db.type/ref :db/isComponent true}"
    " :p/parts {:db/valueType :db.type/ref :db/isComponent true :db/cardinality :db.cardinality/many}}";

// 1 ann (friend 2, pets 2 3, tags, part 4, flag false), 2 bob, 3 cat, 4 a component of 1.
Value people() {
  // Entity 3 also has 2 as its friend, so the reverse lookup on bob finds two owners.
  return db::test::db_after(
      kSchema, {"[{:db/id 1 :p/name \"ann\" :p/friend 2 :p/pets [2 3] :p/tags [\"x\" \"y\"] :p/part 4 :p/flag false}"
                " {:db/id 2 :p/name \"bob\"} {:db/id 3 :p/name \"cat\" :p/friend 2} {:db/id 4 :p/n 1}]"});
}

TEST(EntityView, Resolution) {
  Value db = people();
  // An id without datoms, a bare string, nil and a lookup reference that finds nothing all give
  // nil and not an error.
  EXPECT_EQ(entity(db, Value(9)), Value());
  EXPECT_EQ(entity(db, Value("ann")), Value());
  EXPECT_EQ(entity(db, Value()), Value());
  EXPECT_EQ(entity(db, read("[:p/name \"zed\"]")), Value());
  EXPECT_EQ(entity(db, read("[:p/name \"bob\"]")).get(kw("db/id")), Value(2));
  // Zero and negative numbers are no valid entity ids and raise instead of giving nil.
  for (Value bad : {Value(0), Value(-1)}) {
    auto caught = store_test::catch_error([&] { entity(db, bad); });
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught->data.get(kw("error")), kw("entity-id/syntax"));
  }
}

TEST(EntityView, Lookups) {
  Value db = people();
  Value ann = entity(db, Value(1));
  const Entity& e = *as_entity(ann);
  EXPECT_EQ(ann.get(kw("db/id")), Value(1));
  EXPECT_TRUE(ann.contains(kw("db/id")));
  EXPECT_EQ(ann.get(kw("p/flag")), Value(false)) << "false is a value";
  EXPECT_TRUE(ann.contains(kw("p/flag")));
  EXPECT_EQ(ann.get(kw("p/tags")), read("#{\"x\" \"y\"}"));
  EXPECT_EQ(ann.get(kw("p/friend")), entity(db, Value(2)));
  EXPECT_EQ(ann.get(kw("p/pets")), Value::set({entity(db, Value(2)), entity(db, Value(3))}));
  // A missing attribute gives nil or the default passed in. It leaves no trace in the cache, as
  // the check below shows.
  EXPECT_EQ(ann.get(kw("p/age")), Value());
  EXPECT_EQ(ann.get(kw("p/age"), Value(7)), Value(7));
  EXPECT_FALSE(e.cache().contains(kw("p/age"))) << "an absent attribute is not cached";
  // Printing does not load anything: only the attributes read so far appear, in the order they
  // were first read, so :p/name and :p/part are absent. References print as their id alone, which
  // keeps the output from following them.
  EXPECT_EQ(
      to_edn(ann),
      "{:p/flag false, :p/tags #{\"x\" \"y\"}, :p/friend {:db/id 2}, :p/pets #{{:db/id 2} {:db/id 3}}, :db/id 1}");

  // Reverse attributes: a component gives one view, others a set.
  Value bob = entity(db, Value(2));
  EXPECT_EQ(bob.get(kw("p/_friend")), Value::set({entity(db, Value(1)), entity(db, Value(3))}));
  EXPECT_EQ(entity(db, Value(4)).get(kw("p/_part")), entity(db, Value(1)));
  // No entity has 4 as its friend, so the default is returned and not an empty set.
  EXPECT_EQ(entity(db, Value(4)).get(kw("p/_friend"), Value(5)), Value(5));
  EXPECT_STORE_ERROR(ann.get(Value(42)), "Bad attribute type: 42, expected keyword or string",
                     "{:error :transact/syntax :attribute 42}");
  EXPECT_STORE_ERROR(ann.assoc(kw("p/x"), Value(1)), "Entities are immutable", "{}");
}

TEST(EntityView, TouchLoadsEverythingOnce) {
  Value db = people();
  Value ann = entity(db, Value(1));
  // Nothing has been read yet, so only the id is printed. Asking for the count then touches the
  // entity and finds six attributes; :db/id is not one of them.
  EXPECT_EQ(to_edn(ann), "{:db/id 1}");
  EXPECT_EQ(ann.count(), 6u);
  const Entity& e = *as_entity(ann);
  EXPECT_TRUE(e.touched());
  EXPECT_TRUE(as_entity(e.cache().get(kw("p/part")))->touched()) << "components are touched with their owner";
  EXPECT_FALSE(as_entity(e.cache().get(kw("p/friend")))->touched()) << "other references stay lazy";
  EXPECT_EQ(ann.seq().count(), 6u);
  EXPECT_EQ(ann.get(kw("p/age")), Value());
  // Entity 4 has only :p/n. The reference that entity 1 holds to it is not counted.
  EXPECT_EQ(entity(db, Value(4)).count(), 1u);
}

TEST(EntityView, RegressionComponentCyclesAndMissingComponentsTouch) {
  // Two entities that are each other's component, and a component that
  // names an entity without datoms: touching ends and keeps nil.
  Value db = db::test::db_after(kSchema, {"[{:db/id 1 :p/part 2} {:db/id 2 :p/part 1 :p/parts [9]}]"});
  Value one = entity(db, Value(1));
  // Touching 1 touches its component 2, whose own component is 1 again; the call has to return
  // instead of going round for ever.
  EXPECT_EQ(one.count(), 1u);
  Value two = as_entity(one)->cache().get(kw("p/part"));
  EXPECT_TRUE(as_entity(two)->touched());
  // Entity 9 has no datoms, so its view is nil, and that nil is kept as a member of the set.
  EXPECT_EQ(two.get(kw("p/parts")), read("#{nil}"));
}

TEST(EntityView, EqualityFollowsTheDatabaseValueObject) {
  Value db = people();
  // The transaction states a name that entity 1 already has, so the entity reads the same in both
  // databases. The views still differ, because equality looks at which database object they belong
  // to.
  Value same = db::test::report_of(db, "[[:db/add 1 :p/name \"ann\"]]").get(kw("db-after"));
  EXPECT_EQ(entity(db, Value(1)), entity(db, Value(1)));
  EXPECT_EQ(entity(db, Value(1)).hash(), entity(db, Value(1)).hash());
  EXPECT_FALSE(entity(db, Value(1)) == entity(same, Value(1)));
  EXPECT_FALSE(entity(db, Value(1)) == entity(db, Value(2)));
}

// A touched view holds what the entity's datoms, searched one by one, give:
// the first value of a plain attribute (one with two values too), a set for
// a many-valued one, views for references; in the datoms' order. Entities
// span several index leaves; some views are read before they are touched.
TEST(EntityView, TouchMatchesTheEntitysDatomsSearchedOneByOne) {
  ZORVA_SEEDED_RNG(rng);
  const char* attrs[] = {"p/a", "p/b", "p/tags", "p/friend", "p/pets"};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<db::Datom> ds;
    constexpr std::int64_t kEntities = 60;
    // The step of 1 or 2 leaves gaps, so some ids have no datoms and some references point at
    // nothing. Each attribute gets 0 to 2 values, which also gives single-valued attributes two of
    // them at times.
    for (std::int64_t e = 1; e <= kEntities; e += 1 + static_cast<std::int64_t>(rng() % 2))
      for (const char* a : attrs)
        for (std::uint32_t k = rng() % 3; k-- > 0;)
          ds.push_back(db::test::dat(e, a, Value(static_cast<std::int64_t>(1 + rng() % kEntities))));
    const Value db = db::test::add_datoms(db::empty_db(read(kSchema)), ds);
    // Going one past kEntities guarantees at least one id without datoms in each round.
    for (std::int64_t e = 1; e <= kEntities + 1; ++e) {
      db::SearchPattern p;
      // With only the entity set, the search returns that entity's datoms whatever their
      // attribute.
      p.e = db::EntityId(e);
      MapBuilder model;
      for (const db::Datom& d : db::search(db::db_of(db), p)) {
        const std::uint32_t bits = db::db_of(db).props().bits(d.a);
        // The model wraps references in views just as the entity does; a target without datoms
        // becomes nil here too.
        const Value v = (bits & db::kPropRef) ? entity(db, Value(d.v)) : d.v;
        if (!(bits & db::kPropCardinalityMany)) {
          (void)model.assoc_new(d.a, v);
          continue;
        }
        const Value* held = model.find(d.a);
        // The set starts empty at the first value and grows with each further one, so two
        // references to missing entities leave a single nil.
        model.assoc(d.a, (held ? *held : Value::set()).conj(v));
      }
      const Value want = std::move(model).build();
      const Value view = entity(db, Value(e));
      // An entity with no datoms must have no view at all, not an empty one.
      if (want.empty()) {
        EXPECT_EQ(view, Value()) << "entity " << e;
        continue;
      }
      ASSERT_NE(view, Value()) << "entity " << e;
      // Every third entity has one attribute cached before it is touched, so touching must also
      // give the right result from a partly filled cache.
      if (e % 3 == 0) (void)view.get(kw("p/tags"));
      // The count is what touches the view, so it has to come before the cache is compared.
      // Comparing the printed text covers the order of the entries as well as their values.
      EXPECT_EQ(view.count(), want.count()) << "entity " << e;
      EXPECT_EQ(to_edn(as_entity(view)->cache()), to_edn(want)) << "entity " << e;
    }
  }
}

}  // namespace entity_test
}  // namespace zorva::store::impl::entity
