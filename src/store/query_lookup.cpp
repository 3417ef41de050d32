#include "store/query_lookup.h"

#include <array>
#include <cmath>

#include "core/error.h"
#include "store/attr_predicates.h"
#include "store/db.h"
#include "store/index_access.h"
#include "store/util.h"

namespace zorva::store::query {

namespace {

bool is_binder(const Value& x) { return is_free_var(x) || is_placeholder(x); }

// An entity or transaction position: absent (nil, false), an id, or a value
// no datom carries.
enum class IdPos { absent, id, never };
IdPos id_position(const Value& x, std::int64_t& id) {
  if (!x.truthy() || is_binder(x)) return IdPos::absent;
  if (x.is_int()) {
    id = x.as_int();
    return IdPos::id;
  }
  // A whole number beyond 64 bits (an infinity too) names no id; casting it would be undefined.
  constexpr double kIdRange = 9223372036854775808.0;  // 2^63
  if (!x.is_double()) return IdPos::never;
  const double d = x.as_double();
  if (std::trunc(d) != d || d < -kIdRange || d >= kIdRange) return IdPos::never;
  id = static_cast<std::int64_t>(d);
  return IdPos::id;
}

Value datom_field(const db::Datom& d, std::size_t position) {
  switch (position) {
    case 0:
      return Value(d.e.value());
    case 1:
      return d.a;
    case 2:
      return d.v;
    default:
      return Value(d.tx_id().value());
  }
}

// The four positions e a v tx of a pattern against a database (nil beyond
// its end), with the pattern's length.
struct Positions {
  std::array<Value, 4> at;
  std::size_t length = 0;
};

Positions positions_of(const Items& p) {
  if (p.size() > 4) throw IndexError("Index out of bounds: " + std::to_string(p.size()));
  Positions out;
  out.length = p.size();
  for (std::size_t i = 0; i < p.size(); ++i) out.at[i] = p[i];
  return out;
}

// Lookup refs and idents replaced by entity ids, in place.
void resolve_refs(const db::DB& db, Positions& p, const Value& pattern_for_errors) {
  Value& e = p.at[0];
  const Value& a = p.at[1];
  Value& v = p.at[2];
  Value& tx = p.at[3];
  if (is_lookup_ref(e) || is_attr(e)) e = db::entid_strict(db, e);
  if (!v.is_nil() && is_attr(a)) {
    if (db::is_ref(db, a)) {
      if (is_lookup_ref(v) || is_attr(v)) v = db::entid_strict(db, v);
    } else if (db::is_tuple(db, a) && v.is_sequential()) {
      v = db::resolve_tuple_refs(db, a, v, pattern_for_errors);
    }
  }
  if (is_lookup_ref(tx)) tx = db::entid_strict(db, tx);
}

Value positions_value(const Positions& p) {
  return Value::vector(std::vector<Value>(p.at.begin(), p.at.begin() + static_cast<std::ptrdiff_t>(p.length)));
}

// The relation of the datoms matching the (resolved, substituted) search
// positions; its columns are the variables of `written`.
Relation search_relation(const db::DB& db, const Positions& search, const Items& written) {
  std::vector<Value> vars;
  std::array<std::size_t, 4> positions{};
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (!is_free_var(written[i])) continue;
    positions[vars.size()] = i;
    vars.push_back(written[i]);
  }

  db::SearchPattern sp;
  std::int64_t id = 0;
  bool never = false;
  switch (id_position(search.at[0], id)) {
    case IdPos::id:
      sp.e = db::EntityId(id);
      break;
    case IdPos::never:
      never = true;
      break;
    case IdPos::absent:
      break;
  }
  const Value& a = search.at[1];
  if (a.truthy() && !is_binder(a)) sp.a = a;
  const Value& v = search.at[2];
  if (!is_binder(v)) sp.v = v;
  switch (id_position(search.at[3], id)) {
    case IdPos::id:
      sp.tx = db::TxId(id);
      break;
    case IdPos::never:
      never = true;
      break;
    case IdPos::absent:
      break;
  }

  if (never) return make_relation(vars, TuplesBuilder(vars.size()).build());
  const db::SearchResult found = db::search(db, sp);
  // Without a value or transaction filter every datom walked is a row: sized
  // by the range (a leaf walk, not a datom walk), the rows are written once
  // instead of moved at every doubling.
  const bool unfiltered = sp.v.is_nil() && !sp.tx;
  TuplesBuilder out(vars.size(), unfiltered ? found.slice().count() : 0);
  for (const db::Datom& d : found) {
    Value* row = out.add_row();
    for (std::size_t k = 0; k < vars.size(); ++k) row[k] = datom_field(d, positions[k]);
  }
  return make_relation(vars, std::move(out).build());
}

Relation lookup_db(const Context& ctx, const db::DB& db, const Items& written, const Value& pattern) {
  Positions search = positions_of(written);
  bool substituted = false;
  for (std::size_t i = 0; i < search.length; ++i) {
    Value s = substitute_constant(ctx, search.at[i]);
    if (s.truthy()) {
      search.at[i] = std::move(s);
      substituted = true;
    }
  }
  resolve_refs(db, search, substituted ? positions_value(search) : pattern);
  return search_relation(db, search, written);
}

LookupAttrs lookup_attrs_of(const Value& db_value, const db::DB& db, const Items& p, const Value& pattern) {
  const Value &e = p.at_or_nil(0), &a = p.at_or_nil(1), &v = p.at_or_nil(2), &tx = p.at_or_nil(3);
  LookupAttrs out;
  out.db = db_value;
  if (is_free_var(e)) out.resolvers.push_back({e, Resolver{}});
  if (is_free_var(tx)) out.resolvers.push_back({tx, Resolver{}});
  if (is_free_var(v) && is_attr(a) && db::is_ref(db, a)) out.resolvers.push_back({v, Resolver{}});
  if (is_free_var(v) && is_attr(a) && db::is_tuple(db, a))
    out.resolvers.push_back({v, Resolver{Resolver::Kind::tuple_refs, a, pattern}});
  return out;
}

}  // namespace

Value substitute_constant(const Context& ctx, const Value& x) {
  if (!is_free_var(x)) return Value();
  const Relation* r = rel_with_attr(ctx, x);
  if (r == nullptr || r->size() != 1) return Value();
  return r->at(0, *r->col(x));
}

PatternLookup lookup_resolved_pattern(const Context& ctx, const Value& source, const Value& clause) {
  const db::DB* db = db::as_db(source);
  if (db == nullptr) return {lookup_pattern_coll(source, clause), std::nullopt};
  Items written(clause);
  Positions resolved = positions_of(written);
  resolve_refs(*db, resolved, clause);
  // Variables and the placeholder never change by resolution, so the
  // written pattern names the columns; the resolved one is what is searched
  // (after substitution) and what the lookup attributes read.
  bool changed = false;
  for (std::size_t i = 0; i < resolved.length; ++i) changed = changed || !resolved.at[i].identical(written[i]);
  Value resolved_value = changed ? positions_value(resolved) : clause;
  Items resolved_items(resolved_value);
  Relation rel = lookup_db(ctx, *db, resolved_items, resolved_value);
  return {std::move(rel), lookup_attrs_of(source, *db, resolved_items, resolved_value)};
}

bool matches_pattern(std::span<const Value> pattern, std::span<const Value> tuple) {
  const std::size_t n = std::min(pattern.size(), tuple.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!is_binder(pattern[i]) && !(tuple[i] == pattern[i])) return false;
  return true;
}

Relation lookup_pattern_coll(const Value& coll, const Value& pattern) {
  Items p(pattern);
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
    Items items(element);
    if (!matches_pattern(p.span(), items.span())) continue;
    Value* row = out.add_row();
    for (std::size_t k = 0; k < positions.size(); ++k) row[k] = items.at_or_nil(positions[k]);
  }
  return make_relation(vars, std::move(out).build());
}

}  // namespace zorva::store::query
