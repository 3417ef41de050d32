// EntityId and TxId: the store's two kinds of id, each a 64-bit number
// wrapped in its own type so that passing one where the other is meant does
// not compile.
//
// Plain values, usable from any thread. Intentionally copyable.
//
// Invariants:
// (1) Zero cost: trivially copyable, the size and alignment of std::int64_t,
//     every operation constexpr and inline.
// (2) No implicit conversion to or from a number, nor between the two kinds.
//     value() gives the raw number at the edges (Values, printing, the wire);
//     a transaction used as an entity goes through tx_entity.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zorva::store::db {

template <class Tag>
class Id {
 public:
  constexpr Id() = default;
  constexpr explicit Id(std::int64_t value) : value_(value) {}

  constexpr std::int64_t value() const { return value_; }

  friend constexpr bool operator==(Id, Id) = default;
  friend constexpr auto operator<=>(Id, Id) = default;

  // The id n places on: ids are handed out upward.
  friend constexpr Id operator+(Id id, std::int64_t n) { return Id(id.value_ + n); }

 private:
  std::int64_t value_ = 0;
};

struct EntityIdTag;
struct TxIdTag;
using EntityId = Id<EntityIdTag>;
using TxId = Id<TxIdTag>;

// A transaction is also an entity: facts about it use its id in the entity
// position.
constexpr EntityId tx_entity(TxId tx) { return EntityId(tx.value()); }

// <0, 0 or >0, as the index comparators want.
template <class Tag>
constexpr int cmp_id(Id<Tag> a, Id<Tag> b) {
  return (a.value() > b.value()) - (a.value() < b.value());
}

}  // namespace zorva::store::db

template <class Tag>
struct std::hash<zorva::store::db::Id<Tag>> {
  std::size_t operator()(zorva::store::db::Id<Tag> id) const noexcept { return std::hash<std::int64_t>{}(id.value()); }
};
