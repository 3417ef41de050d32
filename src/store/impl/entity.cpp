#include "store/impl/entity.h"

#include <utility>

#include "core/edn.h"
#include "core/error.h"
#include "store/attr_predicates.h"
#include "store/entity_map.h"
#include "store/index_access.h"
#include "store/tx_internal.h"

namespace zorva::store::impl::entity {

using db::Datom;
using db::DB;
using db::SearchPattern;

namespace {

const Value& db_id() {
  static const Value k = "db/id"_kw;
  return k;
}

// The datoms of (eid, attr), or of eid when attr is nil, in eavt order.
db::DatomSlice entity_slice(const DB& d, db::EntityId eid, const Value& attr) {
  return d.eavt().slice(Datom{eid, attr, Value(), db::kTxFloor}, Datom{eid, attr, Value(), db::kTxCeiling});
}

// eavt compared by entity id alone: the same bounds for every datom of one
// entity as eavt with the other parts open, read without them.
struct CmpEntity {
  int operator()(const Datom& x, const Datom& y) const { return db::cmp_id(x.e, y.e); }
};

// The datoms of eid, in eavt order.
db::DatomSlice all_of_entity(const DB& d, db::EntityId eid) {
  const Datom key{eid, Value(), Value(), db::kTxFloor};
  return d.eavt().slice(&key, &key, CmpEntity{});
}

std::vector<Datom> search_entity(const DB& d, db::EntityId eid, const Value& attr) {
  db::DatomSlice s = entity_slice(d, eid, attr);
  std::vector<Datom> out;
  s.for_each_chunk([&](std::span<const Datom> run) { out.insert(out.end(), run.begin(), run.end()); });
  return out;
}

// Touches the component values of a freshly loaded cache (the views in it
// change in place, so the map stays as it is). Component references that
// name no entity load as nil and are left alone; an entity already being
// touched further up the path is left untouched, so a cycle of components
// ends.
void touch_components(const DB& d, const Value& cache, std::vector<db::EntityId>& path) {
  for (const MapEntry& e : cache.entries()) {
    if (!db::is_component(d, e.key)) continue;
    auto touch_one = [&](const Value& v) {
      if (const Entity* child = as_entity(v)) touch_guarded(*child, path);
    };
    if (e.val.is_set()) {
      for (const Value& v : e.val.items()) touch_one(v);
    } else {
      touch_one(e.val);
    }
  }
}

}  // namespace

void touch_guarded(const Entity& e, std::vector<db::EntityId>& path) {
  if (e.touched_) return;
  for (db::EntityId up : path)
    if (up == e.eid_) return;
  const DB& d = db::db_of(e.db_);
  // Each run of one attribute's datoms loads in one piece; plain
  // single-valued attributes (most) straight from the leaves.
  MapBuilder cache(16);
  std::vector<Datom> run;
  std::uint32_t run_bits = 0;
  auto close_run = [&] {
    if (!run.empty()) cache.assoc(run.front().a, entity_attr(e.db_, run.front().a, run));
    run.clear();
  };
  bool any = false;
  const db::DatomSlice datoms = e.datoms_ ? std::move(*e.datoms_) : all_of_entity(d, e.eid_);
  e.datoms_.reset();
  datoms.for_each_chunk([&](std::span<const Datom> chunk) {
    for (const Datom& x : chunk) {
      any = true;
      if (!run.empty() && x.a == run.front().a) {
        if (run_bits & (db::kPropCardinalityMany | db::kPropRef)) run.push_back(x);
        continue;
      }
      close_run();
      run_bits = d.props().bits(x.a);
      if (run_bits & (db::kPropCardinalityMany | db::kPropRef))
        run.push_back(x);
      else
        (void)cache.assoc_new(x.a, x.v);  // a second value of a plain attribute: the first stays
    }
  });
  close_run();
  if (!any) return;
  e.cache_ = std::move(cache).build();
  e.touched_ = true;
  if (d.rschema().contains("db/isComponent"_kw)) {
    path.push_back(e.eid_);
    touch_components(d, e.cache_, path);
    path.pop_back();
  }
}

std::optional<Value> Entity::lookup_entity(const Value& attr) const {
  if (attr == db_id()) return Value(eid_.value());
  if (db::is_reverse_ref(attr)) {
    static const Value absent = Value::keyword("quorvex.entity/absent");
    Value v = lookup_backwards(db_, eid_, db::reverse_ref(attr), absent);
    if (v.identical(absent)) return std::nullopt;
    return v;
  }
  if (const Value* cached = cache_.find(attr); cached != nullptr && !cached->is_nil()) return *cached;
  if (touched_) return std::nullopt;
  std::vector<Datom> datoms = search_entity(db::db_of(db_), eid_, attr);
  if (datoms.empty()) return std::nullopt;
  Value v = entity_attr(db_, attr, datoms);
  cache_ = std::move(cache_).assoc(attr, v);
  return v;
}

Value Entity::lookup_entity(const Value& attr, const Value& not_found) const {
  std::optional<Value> v = lookup_entity(attr);
  return v ? *v : not_found;
}

void Entity::touch() const {
  std::vector<db::EntityId> path;
  touch_guarded(*this, path);
}

std::size_t Entity::count() const {
  touch();
  return cache_.count();
}

Value Entity::seq() const {
  touch();
  if (cache_.empty()) return Value();
  std::vector<Value> pairs;
  for (const MapEntry& e : cache_.entries()) pairs.push_back(Value::vector({e.key, e.val}));
  return Value::list(std::move(pairs));
}

Value Entity::assoc(const Value&, const Value&) const { throw Error("Entities are immutable", Value::map()); }
Value Entity::dissoc(const Value&) const { throw Error("Entities are immutable", Value::map()); }
Value Entity::conj(const Value&) const { throw Error("Entities are immutable", Value::map()); }

bool Entity::equals(const Object& other) const {
  const auto* o = dynamic_cast<const Entity*>(&other);
  return o != nullptr && o->db_.identical(db_) && o->eid_ == eid_;
}

std::uint64_t Entity::compute_hash() const { return db::combine_hashes(Value(eid_.value()).hash(), db_.hash()); }

void Entity::print(std::string& out) const { edn::print_to(out, cache_.assoc(db_id(), Value(eid_.value()))); }

Value entity(const Value& db_value, const Value& eid) {
  if (!(eid.is_number() || eid.is_sequential() || eid.is_keyword())) return Value();
  const DB& d = db::db_of(db_value);
  const Value id = db::entid(d, eid);
  if (!id.truthy()) return Value();
  const db::EntityId e = db::eid_of(id);
  // One seek: does any datom have this entity? A touch walks what it found.
  db::DatomSlice datoms = all_of_entity(d, e);
  if (datoms.empty()) return Value();
  return Value(make_ref<Entity>(db_value, e, std::move(datoms)));
}

Value touch(const Value& view) {
  const Entity* e = as_entity(view);
  if (e == nullptr) throw_protocol_error("Entity", view);
  e->touch();
  return view;
}

Value lookup_entity(const Value& view, const Value& attr, const Value& not_found) {
  const Entity* e = as_entity(view);
  if (e == nullptr) throw_protocol_error("Entity", view);
  return e->lookup_entity(attr, not_found);
}

Value entity_attr(const Value& db_value, const Value& attr, std::span<const Datom> datoms) {
  const DB& d = db::db_of(db_value);
  const std::uint32_t bits = d.props().bits(attr);
  const bool ref = (bits & db::kPropRef) != 0;
  auto load = [&](const Datom& x) { return ref ? entity(db_value, Value(x.v)) : x.v; };
  if (bits & db::kPropCardinalityMany) {
    SetBuilder s(datoms.size());
    for (const Datom& x : datoms) s.conj(load(x));
    return std::move(s).build();
  }
  return load(datoms.front());
}

Value lookup_backwards(const Value& db_value, db::EntityId eid, const Value& attr, const Value& not_found) {
  const DB& d = db::db_of(db_value);
  SearchPattern p;
  p.a = attr;
  p.v = Value(eid.value());
  db::SearchResult r = db::search(d, p);
  if (r.empty()) return not_found;
  if (db::is_component(d, attr)) return entity(db_value, Value(r.first()->e.value()));
  SetBuilder s;
  for (const Datom& x : r) s.conj(entity(db_value, Value(x.e.value())));
  return std::move(s).build();
}

}  // namespace zorva::store::impl::entity
