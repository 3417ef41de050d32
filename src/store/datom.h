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
#include "store/ids.h"

namespace zorva::store::db {

// Id bounds of the store. Entity ids are handed out upward from
// kEidFloor + 1 and stay below kTxFloor; transaction ids start at
// kTxFloor + 1.
inline constexpr EntityId kEidFloor{0};
inline constexpr EntityId kEidCeiling{2147483647};
inline constexpr TxId kTxFloor{536870912};
inline constexpr TxId kTxCeiling{2147483647};

// A datom's transaction id with the added flag folded into its sign (see
// invariant (1)). A TxId converts implicitly: it stamps an assertion.
class TxStamp {
 public:
  constexpr TxStamp() = default;
  constexpr TxStamp(TxId tx) : raw_(tx.value()) {}  // NOLINT(google-explicit-constructor)
  // The signed form as stored: > 0 added, <= 0 retracted.
  constexpr explicit TxStamp(std::int64_t raw) : raw_(raw) {}
  static constexpr TxStamp retraction(TxId tx) { return TxStamp(-tx.value()); }

  constexpr bool added() const { return raw_ > 0; }
  constexpr TxId id() const { return TxId(raw_ < 0 ? -raw_ : raw_); }
  constexpr std::int64_t raw() const { return raw_; }
  friend constexpr bool operator==(TxStamp, TxStamp) = default;

 private:
  std::int64_t raw_ = 0;
};

struct Datom {
  EntityId e;
  Value a;  // a keyword in stored datoms; nil in search bounds
  Value v;  // nil only in search bounds
  TxStamp tx;

  bool added() const { return tx.added(); }
  TxId tx_id() const { return tx.id(); }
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
TxId datom_tx(const Value& d);
bool datom_added(const Value& d);

}  // namespace zorva::store::db
