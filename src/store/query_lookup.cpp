#include "store/query_lookup.h"

#include <cmath>

#include "core/error.h"
#include "store/attr_predicates.h"
#include "store/db.h"
#include "store/index_access.h"
#include "store/util.h"

namespace zorva::store::query {

namespace {

const Value& at(const std::vector<Value>& xs, std::size_t i) {
  static const Value nil;
  return i < xs.size() ? xs[i] : nil;
}

bool is_binder(const Value& x) { return is_free_var(x) || is_placeholder(x); }

// An entity or transaction position: absent (nil, false), an id, or a value
// no datom carries.
enum class IdPos { Absent, Id, Never };
IdPos id_position(const Value& x, std::int64_t& id) {
  if (!x.truthy() || is_binder(x)) return IdPos::Absent;
  if (x.is_int()) {
    id = x.as_int();
    return IdPos::Id;
  }
  if (x.is_double() && std::trunc(x.as_double()) == x.as_double()) {
    id = static_cast<std::int64_t>(x.as_double());
    return IdPos::Id;
  }
  return IdPos::Never;
}

Value datom_field(const db::Datom& d, std::size_t position) {
  switch (position) {
    case 0: return Value(d.e);
    case 1: return d.a;
    case 2: return d.v;
    default: return Value(d.tx_id());
  }
}

}  // namespace

Value resolve_pattern_lookup_refs(const Value& source, const Value& pattern) {
  const db::DB* db = db::as_db(source);
  if (db == nullptr) return pattern;
  std::vector<Value> p = form_items(pattern);
  if (p.size() > 4) throw IndexError("Index out of bounds: " + std::to_string(p.size()));
  Value e = at(p, 0), a = at(p, 1), v = at(p, 2), tx = at(p, 3);
  if (is_lookup_ref(e) || is_attr(e)) e = db::entid_strict(*db, e);
  if (!v.is_nil() && is_attr(a)) {
    if (db::is_ref(*db, a)) {
      if (is_lookup_ref(v) || is_attr(v)) v = db::entid_strict(*db, v);
    } else if (db::is_tuple(*db, a) && v.is_sequential()) {
      v = db::resolve_tuple_refs(*db, a, v, pattern);
    }
  }
  if (is_lookup_ref(tx)) tx = db::entid_strict(*db, tx);
  std::vector<Value> out{e, a, v, tx};
  out.resize(p.size());
  return Value::vector(std::move(out));
}

Value substitute_constant(const Context& ctx, const Value& x) {
  if (!is_free_var(x)) return Value();
  const Relation* r = rel_with_attr(ctx, x);
  if (r == nullptr || r->size() != 1) return Value();
  return r->at(0, *r->col(x));
}

std::vector<Value> substitute_constants(const Context& ctx, const Value& pattern) {
  std::vector<Value> out = form_items(pattern);
  for (Value& x : out) {
    Value s = substitute_constant(ctx, x);
    if (s.truthy()) x = std::move(s);
  }
  return out;
}

Relation lookup_pattern_db(const Context& ctx, const Value& db_value, const Value& pattern) {
  const db::DB& db = db::db_of(db_value);
  std::vector<Value> search =
      form_items(resolve_pattern_lookup_refs(db_value, Value::vector(substitute_constants(ctx, pattern))));

  // Columns: the pattern's variables (as written) in position order.
  std::vector<Value> written = form_items(pattern);
  std::vector<Value> vars;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (!is_free_var(written[i])) continue;
    vars.push_back(written[i]);
    positions.push_back(i);
  }

  db::SearchPattern sp;
  std::int64_t id = 0;
  bool never = false;
  switch (id_position(at(search, 0), id)) {
    case IdPos::Id: sp.e = id; break;
    case IdPos::Never: never = true; break;
    case IdPos::Absent: break;
  }
  const Value& a = at(search, 1);
  if (a.truthy() && !is_binder(a)) sp.a = a;
  const Value& v = at(search, 2);
  if (!is_binder(v)) sp.v = v;
  switch (id_position(at(search, 3), id)) {
    case IdPos::Id: sp.tx = id; break;
    case IdPos::Never: never = true; break;
    case IdPos::Absent: break;
  }

  TuplesBuilder out(vars.size());
  if (!never) {
    db::SearchResult found = db::search(db, sp);
    for (const db::Datom& d : found) {
      Value* row = out.add_row();
      for (std::size_t k = 0; k < positions.size(); ++k) row[k] = datom_field(d, positions[k]);
    }
  }
  return make_relation(vars, std::move(out).build());
}

bool matches_pattern(std::span<const Value> pattern, std::span<const Value> tuple) {
  const std::size_t n = std::min(pattern.size(), tuple.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!is_binder(pattern[i]) && !(tuple[i] == pattern[i])) return false;
  return true;
}

Relation lookup_pattern_coll(const Value& coll, const Value& pattern) {
  std::vector<Value> p = form_items(pattern);
  std::vector<Value> vars;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!is_free_var(p[i])) continue;
    vars.push_back(p[i]);
    positions.push_back(i);
  }
  // A tuple keeps the positions the variables name; an element shorter than
  // the pattern reads nil beyond its end.
  TuplesBuilder out(vars.size());
  for (const Value& element : util::elements(coll)) {
    std::vector<Value> items = util::elements(element);
    if (!matches_pattern(p, items)) continue;
    Value* row = out.add_row();
    for (std::size_t k = 0; k < positions.size(); ++k)
      if (positions[k] < items.size()) row[k] = items[positions[k]];
  }
  return make_relation(vars, std::move(out).build());
}

Relation lookup_pattern(const Context& ctx, const Value& source, const Value& pattern) {
  if (db::is_db(source)) return lookup_pattern_db(ctx, source, pattern);
  return lookup_pattern_coll(source, pattern);
}

LookupAttrs dynamic_lookup_attrs(const Value& db_value, const Value& pattern) {
  const db::DB& db = db::db_of(db_value);
  std::vector<Value> p = form_items(pattern);
  const Value &e = at(p, 0), &a = at(p, 1), &v = at(p, 2), &tx = at(p, 3);
  LookupAttrs out;
  out.db = db_value;
  if (is_free_var(e)) out.resolvers.push_back({e, Resolver{}});
  if (is_free_var(tx)) out.resolvers.push_back({tx, Resolver{}});
  if (is_free_var(v) && is_attr(a) && db::is_ref(db, a)) out.resolvers.push_back({v, Resolver{}});
  if (is_free_var(v) && is_attr(a) && db::is_tuple(db, a))
    out.resolvers.push_back({v, Resolver{Resolver::Kind::TupleRefs, a, pattern}});
  return out;
}

}  // namespace zorva::store::query
