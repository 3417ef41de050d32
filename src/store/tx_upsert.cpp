// Upserts: entity maps whose unique identity values already name an entity
// are merged into it. Also the resolution of temporary ids standing as
// reference values and the final check that each of them names an entity
// the transaction writes.
#include <algorithm>
#include <string>
#include <vector>

#include "core/edn.h"
#include "store/attr_predicates.h"
#include "store/entity_map.h"
#include "store/index_access.h"
#include "store/tx_internal.h"
#include "store/util.h"

namespace zorva::store::db {
namespace {

// The entity of the first avet datom of (a, x), nil when none.
Value avet_entity(Report& r, const Value& a, const Value& x) {
  std::optional<EntityId> e = r.avet_entity(a, x);
  return e ? Value(e->value()) : Value();
}

// Two values under an attribute can look the same as a lookup ref; only a unique identity
// attribute in first place marks the latter.
bool is_lookup_ref_form(const DB& db, const Value& v) {
  return v.is_sequential() && v.count() == 2 && is_unique_identity(db, v.nth(0));
}

struct Resolved {
  Value value;
  Value entity;  // nil when the value names no existing entity
};

// The order of the cases matters. A temporary id as a reference is given its entity id and not
// looked up. A tuple with temporary ids in reference slots is kept as it stands, with no lookup.
// Other tuples and references are looked up by their entity ids, yet v itself is returned.
Resolved resolve(Report& r, const Value& a, const Value& v, const Value& entity_map) {
  const DB& db = r.db();
  if (is_ref(db, a) && is_tempid(v)) return {resolve_ref_tempids(r, a, v), Value()};
  if (is_tuple(db, a)) {
    if (is_tuple_has_tempids(db, a, v)) return {v, Value()};
    return {v, avet_entity(r, a, resolve_tuple_refs(db, a, v, entity_map))};
  }
  if (!is_ref(db, a)) return {v, avet_entity(r, a, v)};
  Value id = entid(db, v);
  return {v, id.is_nil() ? Value() : avet_entity(r, a, id)};
}

// Kinds of temporary ids in the value-only message: numbers, strings, then
// automatic ones; ascending within a kind.
int tempid_rank(const Value& t) { return t.is_number() ? 0 : t.is_string() ? 1 : 2; }
bool tempid_less(const Value& x, const Value& y) {
  const int rx = tempid_rank(x), ry = tempid_rank(y);
  if (rx != ry) return rx < ry;
  if (rx == 2) return as_auto_tempid(x)->number() < as_auto_tempid(y)->number();
  return compare(x, y) < 0;
}

}  // namespace

bool is_multi_value(const DB& db, const Value& a, const Value& v) { return is_multival(db, a) && is_coll_of_values(v); }

bool is_tuple_has_tempids(const DB& db, const Value& a, const Value& v) {
  if (!v.is_sequential()) return false;
  const Value attr_map = db.schema().get(a);
  std::size_t i = 0;
  for (const Value& x : util::elements(v))
    if (is_tuple_ref_slot(db, attr_map, i++) && is_tempid(x)) return true;
  return false;
}

// Works through a collection by calling itself on each element and gives back a vector. With
// max-eid 20 and two unknown temporary ids "x" and "y", ["x" "y" 7] becomes [21 22 7].
Value resolve_ref_tempids(Report& r, const Value& a, const Value& v) {
  const DB& db = r.db();
  if (!is_ref(db, a)) return v;
  if (is_tempid(v)) {
    EntityId id;
    if (std::optional<EntityId> known = r.tempid(v)) {
      id = *known;
    } else {
      id = next_eid(db);
      allocate_eid(r, v, id);
    }
    r.value_tempids[id] = v;
    return Value(id.value());
  }
  // A lookup ref stays whole: taken as a collection, the string in [:email "a"] would be given an
  // entity id as a temporary one.
  if (is_multi_value(db, a, v) && !is_lookup_ref_form(db, v)) {
    VectorBuilder out;
    for (const Value& x : util::elements(v)) out.conj(resolve_ref_tempids(r, a, x));
    return std::move(out).build();
  }
  return v;
}

// Nil values and bad attribute names also answer false, which sends the map through the loop of
// resolve_upserts, where they raise.
bool is_plain_entity(const Report& r, const Value& entity) {
  for (const MapEntry& e : entity.entries()) {
    if (!is_attr_name(e.key) || e.val.is_nil() || is_unique_identity(r.db(), e.key) ||
        (is_ref(r.db(), e.key) && !e.val.is_int()))
      return false;
  }
  return true;
}

// Sorts each entry into kept, to be written, or upserts, naming an existing entity. Resolving
// references may allocate ids in r, even if a later entry raises.
Upserts resolve_upserts(Report& r, const Value& entity) {
  if (is_plain_entity(r, entity)) return Upserts{entity, Value::map()};
  MapBuilder kept(entity.count());
  MapBuilder upserts;
  for (const MapEntry& e : entity.entries()) {
    const Value& a = e.key;
    const Value& v = e.val;
    if (!is_attr_name(a)) raise_bad_attribute(a, entity);
    if (v.is_nil())
      raise("Cannot store nil as a value at " + quote_edn(entity), "transact/syntax",
            {{"value"_kw, Value()}, {"context"_kw, entity}});
    if (!is_unique_identity(r.db(), a)) {
      kept.assoc(a, resolve_ref_tempids(r, a, v));
    } else if (is_multi_value(r.db(), a, v)) {
      // Split value by value: for ["a" "b"] where "a" already names entity 5, kept receives ["b"]
      // and upserts {"a" 5}.
      VectorBuilder insert;
      MapBuilder matched;
      for (const Value& x : util::elements(v)) {
        Resolved res = resolve(r, a, x, entity);
        if (res.entity.is_nil())
          insert.conj(std::move(res.value));
        else
          matched.assoc(x, std::move(res.entity));
      }
      // An attribute whose values all matched, or whose collection is empty, leaves no entry in
      // kept.
      if (insert.count() > 0) kept.assoc(a, std::move(insert).build());
      if (matched.count() > 0) upserts.assoc(a, std::move(matched).build());
    } else {
      Resolved res = resolve(r, a, v, entity);
      if (res.entity.is_nil())
        kept.assoc(a, std::move(res.value));
      else
        upserts.assoc(a, Value::map({{v, std::move(res.entity)}}));
    }
  }
  return Upserts{std::move(kept).build(), std::move(upserts).build()};
}

Value validate_upserts(const Value& entity, const Value& upserts) {
  // entity id -> [a v], later matches of one entity replacing earlier ones.
  std::vector<std::pair<Value, Value>> by_entity;
  // Grouped by entity, so several values naming one entity agree, while {:email {"a" 5}, :name
  // {"b" 6}} yields two groups and raises.
  for (const MapEntry& au : upserts.entries()) {
    for (const MapEntry& ve : au.val.entries()) {
      Value av = Value::vector({au.key, ve.key});
      auto it = std::find_if(by_entity.begin(), by_entity.end(), [&](const auto& p) { return p.first == ve.val; });
      if (it != by_entity.end())
        it->second = std::move(av);
      else
        by_entity.emplace_back(ve.val, std::move(av));
    }
  }
  if (by_entity.size() >= 2) {
    const auto& [e, av] = by_entity[0];
    const auto& [f, bw] = by_entity[1];
    raise("Conflicting upserts: " + quote_edn(av) + " resolves to " + quote_edn(e) + ", but " + quote_edn(bw) +
              " resolves to " + quote_edn(f),
          "transact/upsert",
          {{"assertion"_kw, Value::vector({e, av.nth(0), av.nth(1)})},
           {"conflict"_kw, Value::vector({f, bw.nth(0), bw.nth(1)})}});
  }
  if (by_entity.empty()) return Value();
  const auto& [e, av] = by_entity[0];
  const Value eid = entity.get("db/id"_kw);
  // A temporary :db/id names no fixed entity and so cannot conflict; with e 5, a :db/id of 5
  // passes and 6 raises.
  if (!eid.is_nil() && !is_tempid(eid) && !(e == eid))
    raise(
        "Conflicting upsert: " + quote_edn(av) + " resolves to " + quote_edn(e) + ", but entity already has :db/id " +
            quote_edn(eid),
        "transact/upsert",
        {{"assertion"_kw, Value::vector({e, av.nth(0), av.nth(1)})}, {"conflict"_kw, Value::map({{"db/id"_kw, eid}})}});
  return e;
}

void check_value_tempids(Report& r) {
  if (!r.value_tempids.empty()) {
    // An entity counts as written through an assertion; a retraction alone does not clear its
    // entry. If "x" received 21 and stands only as a value, 21 survives both loops and "x" is
    // reported.
    for (const Datom& d : r.tx_data)
      if (d.added()) r.value_tempids.erase(d.e);
    for (const EntityId e : r.redundant_eids) r.value_tempids.erase(e);
    if (!r.value_tempids.empty()) {
      std::vector<Value> ids;
      MapBuilder remaining;
      for (const auto& [id, t] : r.value_tempids) {
        ids.push_back(t);
        remaining.assoc(Value(id.value()), t);
      }
      // value_tempids has no fixed order, so sorting keeps the message the same from run to run.
      std::sort(ids.begin(), ids.end(), tempid_less);
      raise("Tempids used only as value in transaction: " + quote_edn(Value::list(std::move(ids))), "transact/syntax",
            {{"tempids"_kw, std::move(remaining).build()}});
    }
  }
  // Redundant ids can gather even when no temporary id was used as a value, so both are emptied on
  // either path.
  r.value_tempids.clear();
  r.redundant_eids.clear();
}

}  // namespace zorva::store::db
