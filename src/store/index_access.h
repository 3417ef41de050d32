// Reads of a database value: datoms matching a pattern (search), walks of
// one index between bounds given in that index's order (datoms,
// seek_datoms), and entity-id resolution from numbers, lookup refs and idents
// (entid, entid_strict).
//
// Two layers:
//  - typed, over `const DB&`: results are ranges over the index trees
//    (DatomSlice, SearchResult) that allocate nothing per datom; this is what
//    the store's own code and the query engine use;
//  - Value, over a Value database (the protocol operations search_impl,
//    datoms_impl, seek_datoms_impl): results are lists of datom Values, or
//    nil when nothing matches. Evaluation is eager.
//
// The index walked is the narrowest the pattern allows: eavt whenever the
// entity is known; avet for attribute-and-value only when the attribute is
// indexed, else aevt over the attribute with a value filter; the whole eavt
// when neither entity nor attribute is given.
//
// Loop thread only. Results keep the trees they walk alive.
#pragma once

#include <cstdint>
#include <optional>

#include "core/value.h"
#include "store/db.h"
#include "store/index.h"

namespace zorva::store::db {

// A search pattern. Absent: nullopt for e and tx, nil for a and v (so false
// is a value that can be searched for).
struct SearchPattern {
  std::optional<EntityId> e;
  Value a;
  Value v;
  std::optional<TxId> tx;
};

// A pattern read from [e a v tx] (shorter vectors leave the rest absent; e,
// a and tx count as absent when nil or false, v only when nil). TypeError
// for a present e or tx that is not an integer.
SearchPattern search_pattern(const Value& pattern);

// The datoms of a slice that pass the pattern's value and transaction
// filters, in index order. Intentionally copyable.
class SearchResult {
 public:
  SearchResult() = default;
  SearchResult(DatomSlice slice, Value v, std::optional<TxId> tx)
      : slice_(std::move(slice)), v_(std::move(v)), tx_(tx) {}

  bool matches(const Datom& d) const {
    if (tx_ && d.tx_id() != *tx_) return false;
    if (!v_.is_nil() && !(v_ == d.v)) return false;
    return true;
  }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Datom;
    using difference_type = std::ptrdiff_t;
    using pointer = const Datom*;
    using reference = const Datom&;
    iterator() = default;
    iterator(const SearchResult* r, DatomSlice::iterator it, DatomSlice::iterator end) : r_(r), it_(it), end_(end) {
      skip();
    }
    reference operator*() const { return *it_; }
    pointer operator->() const { return &*it_; }
    iterator& operator++() {
      ++it_;
      skip();
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.it_ == b.it_; }

   private:
    void skip() {
      while (it_ != end_ && !r_->matches(*it_)) ++it_;
    }
    const SearchResult* r_ = nullptr;
    DatomSlice::iterator it_, end_;
  };
  iterator begin() const { return iterator(this, slice_.begin(), slice_.end()); }
  iterator end() const { return iterator(this, slice_.end(), slice_.end()); }

  bool empty() const { return begin() == end(); }
  // The first matching datom, or nullptr.
  const Datom* first() const {
    iterator it = begin();
    return it == end() ? nullptr : &*it;
  }
  std::size_t count() const;
  // The walked range before filtering.
  const DatomSlice& slice() const { return slice_; }

 private:
  DatomSlice slice_;
  Value v_;
  std::optional<TxId> tx_;
};

// --- typed reads ----------------------------------------------------------

SearchResult search(const DB& db, const SearchPattern& p);

// Datoms of the index whose leading components equal the given ones
// (components in the index's own order; nil for the rest). Lookup refs and
// idents among them are resolved.
DatomSlice datoms(const DB& db, IndexName index, const Value& c1 = Value(), const Value& c2 = Value(),
                  const Value& c3 = Value(), const Value& c4 = Value());
// datoms(db, Avet, a, v) for an attribute name and a value given: read
// straight from the index when the value needs no resolving (the attribute
// neither a reference nor a tuple).
DatomSlice avet_datoms(const DB& db, const Value& a, const Value& v);
// Every datom of entity e, from eavt.
DatomSlice entity_datoms(const DB& db, EntityId e);
// Datoms from the first one at or after the components to the index's end.
DatomSlice seek_datoms(const DB& db, IndexName index, const Value& c1 = Value(), const Value& c2 = Value(),
                       const Value& c3 = Value(), const Value& c4 = Value());

// The bound datom for components given in the index's order.
Datom components_to_pattern(const DB& db, IndexName index, const Value& c1, const Value& c2, const Value& c3,
                            const Value& c4, EntityId default_e, TxId default_tx);
// A bound datom with resolved entity, value (references and tuple refs) and
// transaction.
Datom resolve_datom(const DB& db, const Value& e, const Value& a, const Value& v, const Value& t, EntityId default_e,
                    TxId default_tx);

// An entity id (positive numbers are returned as given), or nil when a
// lookup ref or ident names no entity. Errors: :entity-id (above the
// ceiling), :lookup-ref/syntax, :lookup-ref/unique, :entity-id/syntax.
Value entid(const DB& db, const Value& eid);
// entid, failing with :entity-id/missing when it finds nothing.
Value entid_strict(const DB& db, const Value& eid);
// At least one datom has this entity id (one seek in eavt).
bool is_numeric_eid_exists(const DB& db, EntityId eid);
// The first datom of search, or nullopt.
std::optional<Datom> fsearch(const DB& db, const SearchPattern& p);
// The tuple value with lookup refs and idents in its reference slots
// replaced by entity ids; a sequential value becomes a vector, anything
// else is returned as it is.
Value resolve_tuple_refs(const DB& db, const Value& attr, const Value& value, const Value& context);
// Slot i of a tuple with this attribute map holds references.
bool is_tuple_ref_slot(const DB& db, const Value& attr_map, std::size_t i);

// --- Value protocol operations ----------------------------------------------

// ISearch: a list of datoms, nil when none.
Value search_impl(const Value& db, const Value& pattern);
// IIndexAccess: lists of datoms, nil when none.
Value datoms_impl(const Value& db, const Value& index, const Value& c1 = Value(), const Value& c2 = Value(),
                  const Value& c3 = Value(), const Value& c4 = Value());
Value seek_datoms_impl(const Value& db, const Value& index, const Value& c1 = Value(), const Value& c2 = Value(),
                       const Value& c3 = Value(), const Value& c4 = Value());
Value entid(const Value& db, const Value& eid);
Value entid_strict(const Value& db, const Value& eid);
bool is_numeric_eid_exists(const Value& db, const Value& eid);
// The first datom of search_impl, or nil.
Value fsearch(const Value& db, const Value& pattern);
Value resolve_tuple_refs(const Value& db, const Value& attr, const Value& value, const Value& context);

}  // namespace zorva::store::db
