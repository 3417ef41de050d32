/*
 * Answers reads of a database value by building two bound datoms and slicing a sorted index
 * between them. search takes a pattern as given and picks the index itself, while datoms and
 * seek_datoms are told the index and pass its components through components_to_pattern to
 * resolve_datom, which turns lookup refs and idents into entity ids. That resolution goes through
 * entid, which itself reads avet, so index reads and id resolution call each other. The functions
 * at the end take a Value database, unwrap it and hand over to the typed ones.
 */
#include "store/index_access.h"

#include <string>

#include "core/edn.h"
#include "core/error.h"
#include "store/attr_predicates.h"
#include "store/util.h"

namespace zorva::store::db {
namespace {

Value kw(std::string_view s) { return Value::keyword(s); }

Value error_data(std::string_view cls, std::string_view key, const Value& v) {
  return Value::map({{kw("error"), kw(cls)}, {kw(key), v}});
}

// A present e, a or tx: neither nil nor false.
bool present(const Value& x) { return x.truthy(); }

template <class Set>
DatomSlice slice_of(const Set& set, const Datom& from, const Datom& to) {
  return set.slice(from, to);
}

DatomSlice slice_index(const DB& db, IndexName index, const Datom& from, const Datom& to) {
  switch (index) {
    case IndexName::eavt:
      return slice_of(db.eavt(), from, to);
    case IndexName::aevt:
      return slice_of(db.aevt(), from, to);
    default:
      return slice_of(db.avet(), from, to);
  }
}

// A nil attribute or value leaves that component open, so the same nil can stand in the lower and
// the upper bound; only the entity and transaction need a floor and a ceiling.
Datom bound(EntityId e, Value a, Value v, TxId tx) { return Datom{e, std::move(a), std::move(v), tx}; }

// The call as a list in e, a, v, t order, whatever index the components came from, so that error
// messages show the unresolved input.
Value resolve_datom_context(const Value& e, const Value& a, const Value& v, const Value& t) {
  return Value::list({Value::symbol("resolve-datom"), Value::symbol("db"), e, a, v, t});
}

// Needed after entid_strict, which returns a positive number as given: 1.5 passes there and is
// rejected here, before as_int.
Value int_or_throw(const Value& x) {
  if (!x.is_int()) throw_type_error("int", x);
  return x;
}

}  // namespace

SearchPattern search_pattern(const Value& pattern) {
  SearchPattern p;
  Value e = pattern.nth(0, Value()), tx = pattern.nth(3, Value());
  if (present(e)) p.e = EntityId(e.as_int());
  Value a = pattern.nth(1, Value());
  if (present(a)) p.a = a;
  p.v = pattern.nth(2, Value());
  if (present(tx)) p.tx = TxId(tx.as_int());
  return p;
}

// Linear in the walked slice: the filters run during iteration, so the number of matches is not
// known beforehand.
std::size_t SearchResult::count() const {
  std::size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

// Components that the bounds can fix go into the slice; the rest are handed to SearchResult as
// filters, and a component already fixed is passed as absent so that it is not compared again.
// Nothing is resolved here, so a lookup ref in the pattern is compared as a plain value.
SearchResult search(const DB& db, const SearchPattern& p) {
  const bool has_a = !p.a.is_nil(), has_v = !p.v.is_nil();
  if (p.e) {
    const EntityId e = *p.e;
    if (has_a) {
      if (has_v) {
        // All four components are known, so both bounds are the same datom.
        if (p.tx)
          return SearchResult(slice_of(db.eavt(), bound(e, p.a, p.v, *p.tx), bound(e, p.a, p.v, *p.tx)), {}, {});
        return SearchResult(slice_of(db.eavt(), bound(e, p.a, p.v, kTxFloor), bound(e, p.a, p.v, kTxCeiling)), {}, {});
      }
      return SearchResult(slice_of(db.eavt(), bound(e, p.a, {}, kTxFloor), bound(e, p.a, {}, kTxCeiling)), {}, p.tx);
    }
    // In eavt the attribute comes before the value, so without an attribute the value cannot
    // narrow the range and has to be a filter.
    return SearchResult(slice_of(db.eavt(), bound(e, {}, {}, kTxFloor), bound(e, {}, {}, kTxCeiling)), p.v, p.tx);
  }
  if (has_a) {
    // Here the transaction stays a filter because the open entity precedes it in avet. An
    // attribute that is not indexed takes the aevt walk below, with the value as a filter.
    if (has_v && is_indexing(db, p.a))
      return SearchResult(
          slice_of(db.avet(), bound(kEidFloor, p.a, p.v, kTxFloor), bound(kEidCeiling, p.a, p.v, kTxCeiling)), {},
          p.tx);
    return SearchResult(
        slice_of(db.aevt(), bound(kEidFloor, p.a, {}, kTxFloor), bound(kEidCeiling, p.a, {}, kTxCeiling)), p.v, p.tx);
  }
  return SearchResult(db.eavt().all(), p.v, p.tx);
}

// Reorders components from the index's own order to e, a, v, t. For avet, c1 = :name, c2 = "Ivan",
// c3 = 7 becomes e = 7, a = :name, v = "Ivan"; the transaction is last in all of them.
Datom components_to_pattern(const DB& db, IndexName index, const Value& c1, const Value& c2, const Value& c3,
                            const Value& c4, EntityId default_e, TxId default_tx) {
  switch (index) {
    case IndexName::eavt:
      return resolve_datom(db, c1, c2, c3, c4, default_e, default_tx);
    case IndexName::aevt:
      return resolve_datom(db, c2, c1, c3, c4, default_e, default_tx);
    default:
      return resolve_datom(db, c3, c1, c2, c4, default_e, default_tx);
  }
}

// The defaults fill in only an absent entity or transaction. Callers pass the floors for a lower
// bound and the ceilings for an upper one, so a component that is given comes out the same in
// both.
Datom resolve_datom(const DB& db, const Value& e, const Value& a, const Value& v, const Value& t, EntityId default_e,
                    TxId default_tx) {
  if (!a.is_nil() && !a.is_keyword() && !a.is_string()) {
    Value context = resolve_datom_context(e, a, v, t);
    throw Error("Bad entity attribute " + quote_edn(a) + " at " + quote_edn(context) + ", expected keyword or string",
                Value::map({{kw("error"), kw("transact/syntax")}, {kw("attribute"), a}, {kw("context"), context}}));
  }
  EntityId entity = e.is_nil() ? default_e : EntityId(int_or_throw(entid_strict(db, e)).as_int());
  Value value = v;
  if (!v.is_nil()) {
    if (is_ref(db, a))
      value = entid_strict(db, v);
    else if (is_tuple(db, a))
      value = resolve_tuple_refs(db, a, v, resolve_datom_context(e, a, v, t));
  }
  // A given transaction is taken as stored, sign and all.
  TxStamp tx = t.is_nil() ? TxStamp(default_tx) : TxStamp(int_or_throw(entid_strict(db, t)).as_int());
  return Datom{entity, a, std::move(value), tx};
}

// Validation runs first, so a refused index access fails before any lookup ref is read. With eavt
// and c1 = 5 the bounds are entity 5 at the transaction floor and at the ceiling; with no c1 the
// entity also runs from floor to ceiling.
DatomSlice datoms(const DB& db, IndexName index, const Value& c1, const Value& c2, const Value& c3, const Value& c4) {
  validate_indexed(db, index, c1, c2, c3, c4);
  Datom from = components_to_pattern(db, index, c1, c2, c3, c4, kEidFloor, kTxFloor);
  Datom to = components_to_pattern(db, index, c1, c2, c3, c4, kEidCeiling, kTxCeiling);
  return slice_index(db, index, from, to);
}

DatomSlice avet_datoms(const DB& db, const Value& a, const Value& v) {
  // An attribute that is not a keyword gets no bits and so takes the general path through datoms,
  // which validates and resolves. The direct slice may skip both steps because the bits show that
  // the attribute is indexed and is neither a reference nor a tuple.
  const std::uint32_t bits = a.is_keyword() ? db.props().bits(a) : 0;
  if (v.is_nil() || !(bits & kPropIndex) || (bits & (kPropRef | kPropTuple))) return datoms(db, IndexName::avet, a, v);
  return db.avet().slice(bound(kEidFloor, a, v, kTxFloor), bound(kEidCeiling, a, v, kTxCeiling));
}

DatomSlice entity_datoms(const DB& db, EntityId e) {
  return db.eavt().slice(bound(e, {}, {}, kTxFloor), bound(e, {}, {}, kTxCeiling));
}

DatomSlice seek_datoms(const DB& db, IndexName index, const Value& c1, const Value& c2, const Value& c3,
                       const Value& c4) {
  validate_indexed(db, index, c1, c2, c3, c4);
  Datom from = components_to_pattern(db, index, c1, c2, c3, c4, kEidFloor, kTxFloor);
  // The upper bound ignores the components, so the slice runs on past them: seeking entity 5 in
  // eavt when only 7 and 9 are stored starts at 7.
  return slice_index(db, index, from, bound(kEidCeiling, {}, {}, kTxCeiling));
}

// A positive number is not checked against the stored datoms: 42 comes back as 42 even if no datom
// has it. Zero and negative numbers fit none of the branches and end in the syntax error.
Value entid(const DB& db, const Value& eid) {
  // The usual id, an integer in range, without the general comparisons.
  if (eid.is_int() && eid.as_int() > 0 && eid.as_int() <= kEidCeiling.value()) return eid;
  if (eid.is_number() && compare(eid, Value(0)) > 0) {
    if (compare(eid, Value(kEidCeiling.value())) > 0)
      throw Error("Highest supported entity id is " + std::to_string(kEidCeiling.value()) + ", got " + quote_edn(eid),
                  error_data("entity-id", "value", eid));
    return eid;
  }
  if (eid.is_sequential()) {
    if (eid.count() != 2)
      throw Error("Lookup ref should contain 2 elements: " + quote_edn(eid),
                  error_data("lookup-ref/syntax", "entity-id", eid));
    Value attr = eid.nth(0), value = eid.nth(1);
    // Uniqueness is what lets the first datom found below stand for the entity.
    if (!is_unique(db, attr))
      throw Error("Lookup ref attribute should be marked as :db/unique: " + quote_edn(eid),
                  error_data("lookup-ref/unique", "entity-id", eid));
    // Must come before the index read: avet_datoms takes a nil value as an open component and
    // would return the first datom of the whole attribute as a match.
    if (value.is_nil()) return Value();
    // The tuple's own reference slots are resolved with the whole lookup ref as error context.
    // avet_datoms resolves tuples again, which leaves the ids found here unchanged.
    if (is_tuple(db, attr)) value = resolve_tuple_refs(db, attr, value, eid);
    DatomSlice s = avet_datoms(db, attr, value);
    return s.empty() ? Value() : Value(s.first().e.value());
  }
  if (eid.is_keyword()) {
    static const Value ident = kw("db/ident");
    DatomSlice s = datoms(db, IndexName::avet, ident, eid);
    return s.empty() ? Value() : Value(s.first().e.value());
  }
  throw Error("Expected number or lookup ref for entity id, got " + quote_edn(eid),
              error_data("entity-id/syntax", "entity-id", eid));
}

Value entid_strict(const DB& db, const Value& eid) {
  Value r = entid(db, eid);
  if (!r.truthy())
    throw Error("Nothing found for entity id " + quote_edn(eid), error_data("entity-id/missing", "entity-id", eid));
  return r;
}

bool is_numeric_eid_exists(const DB& db, EntityId eid) {
  DatomSlice s = seek_datoms(db, IndexName::eavt, Value(eid.value()));
  // The seek may land on a later entity, so the id has to be compared as well.
  return !s.empty() && s.first().e == eid;
}

std::optional<Datom> fsearch(const DB& db, const SearchPattern& p) {
  SearchResult r = search(db, p);
  // Copied out because the pointer leads into trees that r holds, and r ends with this call.
  if (const Datom* d = r.first()) return *d;
  return std::nullopt;
}

Value resolve_tuple_refs(const DB& db, const Value& attr, const Value& value, const Value& context) {
  Value attr_map = db.schema().get(attr);
  validate_tuple(db, attr, attr_map, value, context);
  if (!value.is_sequential()) return value;
  std::vector<Value> out;
  std::size_t i = 0;
  for (const Value& x : util::elements(value)) {
    // Nil and numbers from zero up stay as they are. With two reference slots, [[:name "Ivan"] 7]
    // becomes [12 7] if Ivan is entity 12. A negative number in a reference slot is sent to
    // entid_strict, which rejects it.
    const bool resolve =
        !x.is_nil() && (!x.is_number() || compare(x, Value(0)) < 0) && is_tuple_ref_slot(db, attr_map, i);
    out.push_back(resolve ? entid_strict(db, x) : x);
    ++i;
  }
  return Value::vector(std::move(out));
}

// The attribute map describes slots in one of three ways, tried in this order: by source
// attributes, where a slot is a reference if its attribute is; by a list with one type per slot;
// or by one type for all slots, where i plays no part.
bool is_tuple_ref_slot(const DB& db, const Value& attr_map, std::size_t i) {
  static const Value tuple_attrs = kw("db/tupleAttrs"), tuple_types = kw("db/tupleTypes"),
                     tuple_type = kw("db/tupleType"), ref = kw("db.type/ref");
  const auto idx = static_cast<std::int64_t>(i);
  if (attr_map.contains(tuple_attrs)) return is_ref(db, attr_map.get(tuple_attrs).nth(idx, Value()));
  if (attr_map.contains(tuple_types)) return attr_map.get(tuple_types).nth(idx, Value()) == ref;
  return attr_map.get(tuple_type) == ref;
}

// --- Value protocol operations ------------------------------------------------

Value search_impl(const Value& db, const Value& pattern) {
  SearchResult r = search(db_of(db, "ISearch"), search_pattern(pattern));
  std::vector<Value> items;
  for (const Datom& d : r) items.push_back(make_datom_value(d));
  return items.empty() ? Value() : Value::list(std::move(items));
}

Value datoms_impl(const Value& db, const Value& index, const Value& c1, const Value& c2, const Value& c3,
                  const Value& c4) {
  return datoms_list(datoms(db_of(db, "IIndexAccess"), index_name(index), c1, c2, c3, c4));
}

Value seek_datoms_impl(const Value& db, const Value& index, const Value& c1, const Value& c2, const Value& c3,
                       const Value& c4) {
  return datoms_list(seek_datoms(db_of(db, "IIndexAccess"), index_name(index), c1, c2, c3, c4));
}

Value entid(const Value& db, const Value& eid) { return entid(db_of(db), eid); }
Value entid_strict(const Value& db, const Value& eid) { return entid_strict(db_of(db), eid); }
bool is_numeric_eid_exists(const Value& db, const Value& eid) {
  // Takes an integer only; lookup refs and idents are not resolved here.
  return is_numeric_eid_exists(db_of(db), EntityId(eid.as_int()));
}

Value fsearch(const Value& db, const Value& pattern) {
  std::optional<Datom> d = fsearch(db_of(db, "ISearch"), search_pattern(pattern));
  return d ? make_datom_value(*d) : Value();
}

Value resolve_tuple_refs(const Value& db, const Value& attr, const Value& value, const Value& context) {
  return resolve_tuple_refs(db_of(db), attr, value, context);
}

}  // namespace zorva::store::db
