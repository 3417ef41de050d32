// Datom: one fact of the store (entity id, attribute, value, transaction id),
// with the added flag folded into the sign of the transaction id.
//
// Two forms of one thing:
//  - `Datom`, the typed struct held by value in the index trees and handed
//    out by the typed read API (searches, slices);
//  - `DatomObject`, the Value form (`datom_raw`, `datom`, ...) that callers of
//    the dynamic API see: map-like lookup, nth, seq, assoc, hash, printing.
//
// Loop thread only, like every Value.
//
// Invariants:
// (1) tx > 0 means added (an assertion), tx <= 0 retracted; every accessor
//     reports the transaction id as |tx|. tx is never INT64_MIN, so |tx| is
//     always representable.
// (2) Equality and hash cover e, a and v only: an assertion and a retraction
//     of one fact are equal and hash alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"

namespace zorva::store::db {

// Id bounds of the store. Entity ids are handed out upward from
// kEidFloor + 1 and stay below kTxFloor; transaction ids start at
// kTxFloor + 1.
inline constexpr std::int64_t kEidFloor = 0;
inline constexpr std::int64_t kEidCeiling = 2147483647;
inline constexpr std::int64_t kTxFloor = 536870912;
inline constexpr std::int64_t kTxCeiling = 2147483647;

struct Datom {
  std::int64_t e = 0;
  Value a;  // a keyword in stored datoms; nil in search bounds
  Value v;  // nil only in search bounds
  std::int64_t tx = 0;

  bool added() const { return tx > 0; }
  std::int64_t tx_id() const { return tx < 0 ? -tx : tx; }
};

// The store's hash combiner: 31 * x, then xor y, wrapping.
inline std::uint64_t combine_hashes(std::uint64_t x, std::uint64_t y) { return (31 * x) ^ y; }

// combine(combine(hash e, hash a), hash v); tx takes no part.
std::uint64_t hash_datom(const Datom& d);
// Equality of facts: e, a and v under the value layer's equality.
bool equiv_datom(const Datom& x, const Datom& y);

// The Value form of a datom.
class DatomObject final : public Object {
 public:
  explicit DatomObject(Datom d) : d_(std::move(d)) {}
  const Datom& datom() const { return d_; }

  std::string_view type_name() const override { return "Datom"; }
  bool equals(const Object& other) const override;
  std::uint64_t compute_hash() const override { return hash_datom(d_); }
  // #pellandra/Datom [e a v |tx| added]
  void print(std::string& out) const override;
  // :e :a :v :tx :added and the texts "e" "a" "v" "tx" "added".
  std::optional<Value> lookup(const Value& key) const override;
  // Only the five keywords (not the texts).
  bool contains(const Value& key) const override;
  // 0 e, 1 a, 2 v, 3 |tx|, 4 added; else "Datom/-nth: Index out of bounds: i".
  Value nth(std::int64_t i) const override;
  std::optional<Value> nth_opt(std::int64_t i) const override;
  // (e a v |tx| added)
  Value seq() const override;
  // A new datom with one of :e :a :v :tx :added replaced.
  Value assoc(const Value& key, const Value& val) const override;

 private:
  Datom d_;
};

// A new datom with exactly these fields. TypeError unless e and tx are
// integers.
Value datom_raw(const Value& e, Value a, Value v, const Value& tx);
// Transaction id kTxFloor, added.
Value datom(const Value& e, Value a, Value v);
Value datom(const Value& e, Value a, Value v, const Value& tx);
// tx negated when `added` is false or nil (the given sign is not normalised
// first).
Value datom(const Value& e, Value a, Value v, const Value& tx, const Value& added);

Value make_datom_value(Datom d);
// The typed datom of a Value, or nullptr when it is not a datom.
const Datom* as_datom(const Value& v);
inline bool is_datom(const Value& v) { return as_datom(v) != nullptr; }
// The typed datom. ProtocolError "No extension of protocol <protocol> found
// for type T." when v is not a datom.
const Datom& datom_of(const Value& v, std::string_view protocol);

// |tx| and tx > 0; ProtocolError for IDatom on anything but a datom.
std::int64_t datom_tx(const Value& d);
bool datom_added(const Value& d);

}  // namespace zorva::store::db
