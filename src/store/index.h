// The three datom indexes of a database value and their Value form.
//
// EavtIndex, AevtIndex and AvetIndex are persistent sorted sets of typed
// datoms, each created with the nil-tolerant comparator of its order (so
// partial datoms serve as slice bounds); writes pass the quick comparators.
// IndexObject is what `(:eavt db)` and friends give a Value caller: count,
// lookup, sequence, hash, printing, conj.
//
// Loop thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/edn.h"
#include "core/error.h"
#include "core/value.h"
#include "store/datom.h"
#include "store/impl/persistent_sorted_set/persistent_sorted_set.h"
#include "store/value_order.h"

namespace zorva::store::db {

namespace pss = impl::persistent_sorted_set;

using EavtIndex = pss::PersistentSortedSet<Datom, CmpEavt>;
using AevtIndex = pss::PersistentSortedSet<Datom, CmpAevt>;
using AvetIndex = pss::PersistentSortedSet<Datom, CmpAvet>;
using DatomSlice = pss::Slice<Datom>;

enum class IndexName { eavt, aevt, avet };
// :eavt, :aevt or :avet; ArgumentError "No matching clause: <index>" else.
// (No inverse: nothing turns an index back into its keyword.)
IndexName index_name(const Value& index);

// A list of the slice's datoms as Values, or nil when it is empty.
Value datoms_list(const DatomSlice& s);

// The unordered-collection hash of a set of datoms (what a hash set of the
// same datoms hashes to).
std::uint64_t hash_datoms(const DatomSlice& s);

// "#{d1 d2 ...}" in index order.
void print_datom_set(std::string& out, const DatomSlice& s);

template <class Set>
class IndexObject final : public Object {
 public:
  explicit IndexObject(Set set, Value meta = Value()) : set_(std::move(set)) { meta_ = std::move(meta); }
  const Set& set() const { return set_; }

  std::string_view type_name() const override { return "BTSet"; }
  std::size_t count() const override { return set_.count(); }
  // The stored datom equal to key under the index order.
  std::optional<Value> lookup(const Value& key) const override {
    const Datom* d = as_datom(key);
    if (d == nullptr) return std::nullopt;
    const Datom* found = set_.lookup(*d);
    if (found == nullptr) return std::nullopt;
    return make_datom_value(*found);
  }
  bool contains(const Value& key) const override { return lookup(key).has_value(); }
  Value seq() const override { return datoms_list(set_.all()); }
  std::uint64_t compute_hash() const override { return hash_datoms(set_.all()); }
  void print(std::string& out) const override { print_datom_set(out, set_.all()); }
  // Two index values are equal when they hold the same datoms (under their
  // order).
  bool equals(const Object& other) const override {
    const auto* o = dynamic_cast<const IndexObject*>(&other);
    if (o == nullptr || o->set_.count() != set_.count()) return false;
    for (const Datom& d : o->set_.all())
      if (!set_.contains(d)) return false;
    return true;
  }
  // Equality with a hash set of the value layer: same count, and every one
  // of its elements is found under the index order.
  bool equiv_set(const Value& other) const {
    if (!other.is_set() || other.count() != set_.count()) return false;
    for (const Value& x : other.items()) {
      const Datom* d = as_datom(x);
      if (d == nullptr || !set_.contains(*d)) return false;
    }
    return true;
  }
  // Adds a datom with the index's own order; the same object when present.
  Value conj(const Value& x) const override {
    Set next = set_.conj(datom_of(x, "IDatom"));
    if (next.identical(set_)) return self();
    return Value(make_ref<IndexObject>(std::move(next), meta_));
  }
  Value with_meta(Value m) const override { return Value(make_ref<IndexObject>(set_, std::move(m))); }

 private:
  Set set_;
};

template <class Set>
Value index_value(const Set& s) {
  return Value(make_ref<IndexObject<Set>>(s));
}

// The typed set of an index Value. TypeError when v is not an index of
// that order.
template <class Set>
const Set& index_of(const Value& v) {
  const auto* o = v.object_if<IndexObject<Set>>();
  if (o == nullptr) throw_type_error("an index set", v);
  return o->set();
}

// The datoms of an index Value between two inclusive bounds (datom Values,
// nil for an open end) under the index's own order: a list, or nil when
// none. TypeError when `set` is not an index.
Value slice(const Value& set, const Value& from, const Value& to);

}  // namespace zorva::store::db
