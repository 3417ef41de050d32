/*
 * Checks the number types for entity ids, transaction ids and signed transaction stamps. Most
 * rules are compile-time assertions, so breaking one stops the build before a test runs. The tests
 * that run cover how a stamp splits into id and flag, and that ids order and hash by their number.
 */
#include "store/ids.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <unordered_set>

#include "store/datom.h"

namespace zorva::store::db {
namespace ids_test {

// A mix-up of the two kinds, or of an id and a bare number, must not compile.
static_assert(!std::is_convertible_v<EntityId, TxId>);
static_assert(!std::is_convertible_v<TxId, EntityId>);
// Constructibility is stricter than convertibility: this also rules out an explicit cast from one
// kind to the other.
static_assert(!std::is_constructible_v<EntityId, TxId>);
static_assert(!std::is_constructible_v<TxId, EntityId>);
// Only the silent conversion is ruled out; writing EntityId(5) explicitly is still allowed.
static_assert(!std::is_convertible_v<std::int64_t, EntityId>);
static_assert(!std::is_convertible_v<std::int64_t, TxId>);
static_assert(!std::is_convertible_v<EntityId, std::int64_t>);
static_assert(!std::is_convertible_v<TxId, std::int64_t>);
static_assert(!std::is_convertible_v<std::int64_t, TxStamp>);
static_assert(!std::is_convertible_v<EntityId, TxStamp>);
// The one implicit step allowed: a bare transaction id becomes a stamp marked as added.
static_assert(std::is_convertible_v<TxId, TxStamp>);

// Zero cost: held and passed as a bare 64-bit number.
static_assert(std::is_trivially_copyable_v<EntityId> && std::is_trivially_copyable_v<TxId>);
static_assert(std::is_trivially_copyable_v<TxStamp>);
static_assert(sizeof(EntityId) == sizeof(std::int64_t) && alignof(EntityId) == alignof(std::int64_t));
static_assert(sizeof(TxId) == sizeof(std::int64_t) && sizeof(TxStamp) == sizeof(std::int64_t));

// Usable in constant expressions.
static_assert(kEidFloor < kEidCeiling && kTxFloor < kTxCeiling);
static_assert((kTxFloor + 1).value() == 536870913);
static_assert(tx_entity(kTxFloor) == EntityId(536870912));
// Only the sign of the result is relied on, not its size.
static_assert(cmp_id(EntityId(3), EntityId(5)) < 0 && cmp_id(TxId(5), TxId(5)) == 0 && cmp_id(TxId(6), TxId(5)) > 0);

TEST(TxStamp, FoldsTheAddedFlagIntoTheSign) {
  struct Case {
    TxStamp stamp;
    std::int64_t raw;
    bool added;
    std::int64_t id;
  };
  // The id is the absolute value of the raw number, so -7 gives 7. Zero cannot carry a sign and
  // reads as not added, which is also the state of a default stamp.
  const Case cases[] = {
      {TxStamp(kTxFloor + 1), 536870913, true, 536870913},
      {TxStamp::retraction(kTxFloor + 1), -536870913, false, 536870913},
      {TxStamp(std::int64_t{-7}), -7, false, 7},
      {TxStamp(std::int64_t{0}), 0, false, 0},
      {TxStamp(), 0, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.stamp.raw(), c.raw);
    EXPECT_EQ(c.stamp.added(), c.added) << c.raw;
    EXPECT_EQ(c.stamp.id(), TxId(c.id)) << c.raw;
  }
  // Both stamps have the same id and differ only in the flag.
  EXPECT_FALSE(TxStamp(kTxFloor) == TxStamp::retraction(kTxFloor)) << "the sign is part of the stamp";
}

TEST(Ids, OrderAndHashFollowTheNumber) {
  EXPECT_LT(EntityId(-1), EntityId(0));
  EXPECT_EQ(EntityId(41) + 1, EntityId(42));
  // The repeated id 1 collapses, so three entries leave two; this needs equality and the hash to
  // agree.
  std::unordered_set<EntityId> seen{EntityId(1), EntityId(2), EntityId(1)};
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen.contains(EntityId(2)));
  EXPECT_FALSE(seen.contains(EntityId(3)));
}

}  // namespace ids_test
}  // namespace zorva::store::db
