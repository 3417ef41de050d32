#include "app/state/transaction_entry.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/data/util/rebuild.h"
#include "store/db.h"
#include "store/index_access.h"

namespace zorva::app::state::connection {

bool is_sequential_collection(const Value& v) { return v.is_vector() || v.is_list(); }

bool is_empty_collection(const Value& v) { return is_sequential_collection(v) && v.count() == 0; }

namespace {

bool is_absent(const Value& v) { return v.is_nil() || is_empty_collection(v); }

bool is_lookup_ref(const Value& v) { return v.is_vector() && v.count() == 2 && v.nth(0).is_keyword(); }

bool is_tempid(const Value& eid) { return eid.is_string() || (eid.is_int() && eid.as_int() < 0); }

// A vector of f over the elements of a vector or list, leaving out those for which f gives
// nullopt; x itself when it is a vector and nothing changed.
template <class F>
Value rewrite_elements(const Value& x, F&& f) {
  const auto items = x.items();
  std::vector<Value> out;
  bool changed = !x.is_vector();
  if (changed) out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::optional<Value> v = f(items[i]);
    if (!changed) {
      if (v && v->identical(items[i])) continue;
      changed = true;
      out.reserve(items.size());
      out.assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (v) out.push_back(std::move(*v));
  }
  return changed ? Value::vector(std::move(out)) : x;
}

std::optional<Value> rewrite_nil_value(const Value& v);

// Replaces recorded temporary ids where an entity is meant.
class ExistingRefRewriter {
 public:
  ExistingRefRewriter(const Value& recorded, const store::db::DB& db) : recorded_(recorded), db_(db) {}

  Value element(const Value& x) const {
    if (x.is_map()) return entity(x);
    if (x.is_vector() && x.count() > 0 && x.nth(0).is_keyword()) return operation(x);
    return x;
  }

  // rewrite_nil_entity of entity(m), the map built once.
  NilEntityRewrite entity_without_absent(const Value& m) const {
    NilEntityRewrite out;
    const Value db_id = "db/id"_kw;
    const Value* given = m.find(db_id);
    const Value eid = given != nullptr ? ref_value(*given) : Value();
    const bool existing = !eid.is_nil() && !is_tempid(eid);
    Value cleaned = util::map_entries(m, [&](const Value& k, const Value& v) -> std::optional<Value> {
      // Keywords are interned: the same keyword is the same object.
      if (k.identical(db_id)) {
        if (eid.is_nil()) return std::nullopt;
        return eid;
      }
      std::optional<Value> r = rewrite_nil_value(is_ref_attr(k) ? ref_value(v) : v);
      if (!r && existing) out.retractions.push_back(Value::vector({"db/retract"_kw, eid, k}));
      return r;
    });
    if (!eid.is_nil() && !rewrite_nil_value(eid)) return out;
    if (cleaned.count() > 0) out.entity = std::move(cleaned);
    return out;
  }

 private:
  // Reverse attributes (:ns/_name) hold references too.
  bool is_ref_attr(const Value& k) const {
    const detail::Name* name = k.keyword_name();
    if (name == nullptr) return false;
    if (!name->name.empty() && name->name.front() == '_') return true;
    return db_.props().has(k, store::db::kPropRef);
  }

  Value ref_value(const Value& x) const {
    if (x.is_string()) {
      const Value* eid = recorded_.find(x);
      return eid != nullptr ? *eid : x;
    }
    if (is_lookup_ref(x)) {
      if (!is_ref_attr(x.nth(0))) return x;
      const Value second = x.nth(1);
      Value r = ref_value(second);
      if (is_absent(r)) return Value();
      if (r.identical(second)) return x;
      return Value::vector({x.nth(0), std::move(r)});
    }
    if (x.is_map()) return entity(x);
    if (is_sequential_collection(x))
      return rewrite_elements(x, [this](const Value& e) -> std::optional<Value> {
        Value r = ref_value(e);
        if (r.is_nil()) return std::nullopt;
        return r;
      });
    return x;
  }

  Value entity(const Value& m) const {
    return util::map_entries(m, [this](const Value& k, const Value& v) -> std::optional<Value> {
      return k.identical("db/id"_kw) || is_ref_attr(k) ? ref_value(v) : v;
    });
  }

  // [op e], [op e a v ...]: the entity place, and the value places when a is a reference.
  Value operation(const Value& op) const {
    if (op.nth(0) == "db.fn/call"_kw) return op;
    const std::size_t n = op.count();
    VectorBuilder out(n);
    out.conj(op.nth(0));
    if (n >= 2) out.conj(ref_value(op.nth(1)));
    if (n >= 3) out.conj(op.nth(2));
    const bool ref = n >= 4 && is_ref_attr(op.nth(2));
    for (std::size_t i = 3; i < n; ++i)
      out.conj(ref ? ref_value(op.nth(static_cast<std::int64_t>(i))) : op.nth(static_cast<std::int64_t>(i)));
    Value v = std::move(out).build();
    if (n == 2 && is_absent(v.nth(1))) return Value();
    return v;
  }

  const Value& recorded_;
  const store::db::DB& db_;
};

// The value rule of the absent-value rewrite; nullopt stands for "omit". A value that needs no
// change comes back identical.
std::optional<Value> rewrite_nil_value(const Value& v) {
  // Texts, numbers, keywords and the like are values as they are.
  if (v.kind() < Kind::vector) {
    if (v.is_nil()) return std::nullopt;
    return v;
  }
  if (is_absent(v)) return std::nullopt;
  if (is_lookup_ref(v)) {
    const Value id = v.nth(1);
    std::optional<Value> second = rewrite_nil_value(id);
    if (!second) return std::nullopt;
    if (second->identical(id)) return v;
    return Value::vector({v.nth(0), std::move(*second)});
  }
  if (v.is_map()) return rewrite_nil_entity(v).entity;
  if (is_sequential_collection(v)) return rewrite_elements(v, rewrite_nil_value);
  return v;
}

}  // namespace

std::vector<Value> identity_attrs(const Value& schema) {
  std::vector<Value> out;
  for (const MapEntry& e : schema.entries())
    if (e.val.get("db/unique"_kw) == "db.unique/identity"_kw) out.push_back(e.key);
  return out;
}

namespace {

// Identity attribute -> its place in the schema, which decides among several in one map; the
// same by interned name, for keyword keys (every key of a schema in practice).
struct IdentityRanks {
  Value schema;
  std::unordered_map<Value, std::size_t> rank;
  std::unordered_map<const void*, std::size_t> rank_by_name;
  bool other_keys = false;
};

// The ranks of the schema last asked for: every transaction brings the same schema.
const IdentityRanks& identity_ranks(const Value& schema) {
  thread_local IdentityRanks memo;
  thread_local bool made = false;
  if (made && memo.schema.identical(schema)) return memo;
  made = false;
  IdentityRanks r;
  r.schema = schema;
  for (const Value& a : identity_attrs(schema)) r.rank.emplace(a, r.rank.size());
  for (const auto& [a, place] : r.rank) {
    if (const void* name = a.keyword_name())
      r.rank_by_name.emplace(name, place);
    else
      r.other_keys = true;
  }
  memo = std::move(r);
  made = true;
  return memo;
}

}  // namespace

Value existing_entity_refs(const Value& db, const Value& schema, const Value& tx_data) {
  if (!is_sequential_collection(tx_data)) return Value::map();
  const store::db::DB& store = store::db::db_of(db);
  const IdentityRanks& ranks = identity_ranks(schema);
  auto place_of = [&ranks](const Value& k) -> const std::size_t* {
    if (const void* name = k.keyword_name()) {
      auto it = ranks.rank_by_name.find(name);
      return it == ranks.rank_by_name.end() ? nullptr : &it->second;
    }
    if (!ranks.other_keys) return nullptr;
    auto it = ranks.rank.find(k);
    return it == ranks.rank.end() ? nullptr : &it->second;
  };
  std::vector<std::pair<std::size_t, const MapEntry*>> candidates;
  // (attribute, text) -> entity id or nil: snapshots name the same context value many times.
  struct Key {
    const void* attr;
    std::string_view text;
    bool operator==(const Key& o) const { return attr == o.attr && text == o.text; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<const void*>{}(k.attr) * 31 + std::hash<std::string_view>{}(k.text);
    }
  };
  std::unordered_map<Key, Value, KeyHash> resolved;
  // Other attributes as lookup refs, resolved the general way.
  std::unordered_map<Value, Value> resolved_refs;
  MapBuilder recorded;
  // Snapshot data repeats one identity map object many times: it records the same once.
  std::unordered_set<const void*> seen;
  seen.reserve(tx_data.count());
  const Value db_id = "db/id"_kw;
  for (const Value& m : tx_data.items()) {
    if (!m.is_map() || (m.heap_ptr() != nullptr && !seen.insert(m.heap_ptr()).second)) continue;
    const Value* tempid = m.find(db_id);
    if (tempid == nullptr || !tempid->is_string()) continue;
    candidates.clear();
    for (const MapEntry& e : m.entries()) {
      if (!e.val.is_string()) continue;
      if (const std::size_t* place = place_of(e.key)) candidates.emplace_back(*place, &e);
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [place, entry] : candidates) {
      const Value& a = entry->key;
      const std::uint32_t bits = store.props().bits(a);
      Value eid;
      if (a.is_keyword() && (bits & store::db::kPropUnique) && !(bits & store::db::kPropTuple)) {
        // A unique attribute with a text value: the value index answers directly, as the
        // lookup ref [a text] would.
        auto [hit, fresh] = resolved.try_emplace(Key{a.keyword_name(), entry->val.as_string()});
        if (fresh) {
          store::db::DatomSlice s = store::db::avet_datoms(store, a, entry->val);
          if (!s.empty()) hit->second = Value(s.first().e.value());
        }
        eid = hit->second;
      } else {
        Value ref = Value::vector({a, entry->val});
        auto hit = resolved_refs.find(ref);
        if (hit == resolved_refs.end()) hit = resolved_refs.emplace(ref, store::db::entid(db, ref)).first;
        eid = hit->second;
      }
      if (eid.is_nil()) continue;
      recorded.assoc(*tempid, std::move(eid));
      break;
    }
  }
  return std::move(recorded).build();
}

Value rewrite_existing_entity_refs(const Value& db, const Value& schema, const Value& tx_data) {
  const Value recorded = existing_entity_refs(db, schema, tx_data);
  if (recorded.empty()) return tx_data;
  const ExistingRefRewriter rewriter(recorded, store::db::db_of(db));
  VectorBuilder out(tx_data.count());
  // One object repeated gives one rewritten object, shared.
  std::unordered_map<const void*, Value> done;
  for (const Value& x : tx_data.items()) {
    const void* p = x.heap_ptr();
    if (p == nullptr) {
      out.conj(rewriter.element(x));
      continue;
    }
    auto [it, fresh] = done.try_emplace(p);
    if (fresh) it->second = rewriter.element(x);
    out.conj(it->second);
  }
  return std::move(out).build();
}

NilEntityRewrite rewrite_nil_entity(const Value& entity) {
  NilEntityRewrite out;
  const Value eid = entity.get("db/id"_kw);
  const bool existing = !eid.is_nil() && !is_tempid(eid);
  Value cleaned = util::map_entries(entity, [&](const Value& k, const Value& v) -> std::optional<Value> {
    if (k.identical("db/id"_kw)) {
      if (eid.is_nil()) return std::nullopt;
      return v;
    }
    std::optional<Value> r = rewrite_nil_value(v);
    if (!r && existing) out.retractions.push_back(Value::vector({"db/retract"_kw, eid, k}));
    return r;
  });
  // An entity id that is itself absent ([:user/id nil]) names nothing to write to.
  if (!eid.is_nil() && !rewrite_nil_value(eid)) return out;
  if (cleaned.count() > 0) out.entity = std::move(cleaned);
  return out;
}

std::optional<Value> rewrite_empty_refs_in_operation(const Value& op) {
  if (is_absent(op)) return std::nullopt;
  if (!is_sequential_collection(op)) return op;
  VectorBuilder out(op.count());
  for (const Value& e : op.items()) {
    std::optional<Value> r = rewrite_empty_refs_in_operation(e);
    if (!r) return std::nullopt;
    out.conj(std::move(*r));
  }
  return std::move(out).build();
}

namespace {

// The absent-value rewrite of sequential tx_data, each map through `entity` and each other
// element through `other` first.
template <class Entity, class Other>
Value rewrite_items(const Value& tx_data, Entity&& entity, Other&& other) {
  VectorBuilder out(tx_data.count());
  // One map object repeated is rewritten once.
  std::unordered_map<const void*, NilEntityRewrite> done;
  for (const Value& x : tx_data.items()) {
    if (x.is_map()) {
      NilEntityRewrite once;
      const NilEntityRewrite* r = &once;
      if (const void* p = x.heap_ptr()) {
        auto [it, fresh] = done.try_emplace(p);
        if (fresh) it->second = entity(x);
        r = &it->second;
      } else {
        once = entity(x);
      }
      for (const Value& retraction : r->retractions) out.conj(retraction);
      if (r->entity) out.conj(*r->entity);
    } else if (std::optional<Value> op = rewrite_empty_refs_in_operation(other(x))) {
      out.conj(std::move(*op));
    }
  }
  return std::move(out).build();
}

}  // namespace

Value rewrite_nil_tx_data(const Value& tx_data) {
  if (tx_data.is_nil()) return Value::vector();
  if (!is_sequential_collection(tx_data)) return tx_data;
  return rewrite_items(tx_data, rewrite_nil_entity, [](const Value& x) -> const Value& { return x; });
}

Value prepare_tx_data(const Value& db, const Value& schema, const Value& tx_data, bool resolve_existing) {
  const Value recorded = resolve_existing ? existing_entity_refs(db, schema, tx_data) : Value::map();
  if (recorded.empty()) return rewrite_nil_tx_data(tx_data);
  const ExistingRefRewriter rewriter(recorded, store::db::db_of(db));
  return rewrite_items(
      tx_data, [&rewriter](const Value& m) { return rewriter.entity_without_absent(m); },
      [&rewriter](const Value& x) { return rewriter.element(x); });
}

}  // namespace zorva::app::state::connection
