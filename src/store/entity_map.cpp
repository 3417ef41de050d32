/*
 * Prepares entity maps for a transaction in two stages that share the schema tests of the DB.
 * First assoc_auto_tempids walks the data through the transform functions and puts an AutoTempid
 * into maps that lack :db/id. Then explode_into turns one map into :db/add operations, reading the
 * entity from :db/id, so the numbering has to come first. A nested map is not exploded in the same
 * call: it goes out as an item of its own that points back at its parent. The naming helpers for
 * temporary ids and reverse attributes serve both stages.
 */
#include "store/entity_map.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>

#include "core/edn.h"
#include "core/error.h"
#include "core/record.h"
#include "store/attr_predicates.h"
#include "store/tx_internal.h"
#include "store/util.h"

namespace zorva::store::db {
namespace {

// Incremented before use, so the first id handed out has number 1.
std::atomic<std::int64_t> last_auto_tempid{0};

[[noreturn]] void bad_attribute_type(const Value& attr) {
  raise("Bad attribute type: " + quote_edn(attr) + ", expected keyword or string", "transact/syntax",
        {{"attribute"_kw, attr}});
}

// A string attribute split as [ns/]name; nullopt unless it has that form
// (no slash, or one slash with text on both sides).
struct SplitName {
  // Both views point into the string that was split, which must outlive them.
  std::string_view ns;  // empty when none
  std::string_view name;
};
std::optional<SplitName> split_string_attr(std::string_view s) {
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) {
    if (s.empty()) return std::nullopt;
    return SplitName{{}, s};
  }
  // "a/b" splits into "a" and "b"; "/b", "a/" and "a/b/c" give nullopt.
  if (slash == 0 || slash + 1 == s.size() || s.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  return SplitName{s.substr(0, slash), s.substr(slash + 1)};
}

// Declared ahead because the walk is mutually recursive: a map's entries lead back here, one round
// per level of nesting.
Value transform_one(const DB& db, const Value& x);

// The result is a new list whatever collection came in, so transform_map counts the entry as
// changed even when no element was.
Value transform_all(const DB& db, const Value& coll) {
  std::vector<Value> out;
  for (const Value& x : util::elements(coll)) out.push_back(transform_one(db, x));
  return Value::list(std::move(out));
}

// The new value of one entry of an entity map, or nullopt when it stays.
std::optional<Value> transform_entry(const DB& db, const Value& k, const Value& v) {
  // is_reverse_ref below raises on a key that is neither keyword nor string. Leaving such an entry
  // alone here lets explode_into report it together with its entity.
  if (!is_attr_name(k)) return std::nullopt;
  if (is_ref(db, k)) {
    if (is_multival(db, k) && is_coll_of_values(v)) return transform_all(db, v);
    // A sequential value may be a nested :db/add vector, which transform_one handles; any other
    // sequence, such as a lookup ref, comes back as the same value.
    if (!(is_entity_map(v) || v.is_sequential())) return std::nullopt;
    return transform_one(db, v);
  }
  if (!is_reverse_ref(k)) return std::nullopt;
  if (v.is_sequential()) return transform_all(db, v);
  return is_entity_map(v) ? std::optional<Value>(transform_one(db, v)) : std::nullopt;
}

// The map with :db/id added when absent (after the other keys) and its
// reference and reverse values walked; entries keep their places.
Value transform_map(const DB& db, const Value& x) {
  static const Value db_id = "db/id"_kw;
  Value m = entity_map_of(x);
  // Presence decides, not the value: a :db/id of nil counts as given. The number is drawn before
  // the nested maps are walked, so a parent numbered 7 has a first new child numbered 8.
  const Value id = m.contains(db_id) ? Value() : auto_tempid();
  // Collected first and applied after the loop, because the loop reads the entries of m and
  // reassigning m meanwhile would pull them away.
  std::vector<std::pair<Value, Value>> changed;
  for (const MapEntry& e : m.entries())
    // A scalar value names no entity map to number, whatever the attribute.
    if (e.val.kind() >= Kind::vector)
      if (std::optional<Value> v = transform_entry(db, e.key, e.val))
        if (!v->identical(e.val)) changed.emplace_back(e.key, std::move(*v));
  if (!id.is_nil()) m = std::move(m).assoc(db_id, id);
  for (auto& [k, v] : changed) m = std::move(m).assoc(k, std::move(v));
  return m;
}

Value transform_one(const DB& db, const Value& x) {
  static const Value add = "db/add"_kw;
  if (is_entity_map(x)) return transform_map(db, x);
  if (x.is_sequential() && x.nth(0, Value()) == add) {
    const Value a = x.nth(2);
    // Only a value under a reference attribute is searched for entity maps; for other attributes
    // the same vector comes back.
    if (!is_ref(db, a)) return x;
    const Value v = x.nth(3, Value());
    return Value::vector({x.nth(0), x.nth(1), a,
                          is_multival(db, a) && is_coll_of_values(v) ? transform_all(db, v) : transform_one(db, v)});
  }
  return x;
}

}  // namespace

void AutoTempid::print(std::string& out) const {
  out += "#pellandra/AutoTempid [";
  out += std::to_string(number_);
  out += ']';
}

Value auto_tempid() { return Value(make_ref<AutoTempid>(++last_auto_tempid)); }

// The class is final: its exact type answers without a dynamic cast (every
// operation of a bulk load asks this of its entity).
bool is_auto_tempid(const Value& x) { return x.kind() == Kind::object && typeid(*x.as_object()) == typeid(AutoTempid); }

bool is_tempid(const Value& x) {
  switch (x.kind()) {
    case Kind::int64:
      // Zero is not temporary; among doubles, neither are -0.0 and NaN.
      return x.as_int() < 0;
    case Kind::float64:
      return x.as_double() < 0;
    case Kind::string:
      return true;
    case Kind::object:
      return is_auto_tempid(x);
    default:
      return false;
  }
}

bool is_reverse_ref(const Value& attr) {
  if (attr.is_keyword()) return !attr.name().empty() && attr.name()[0] == '_';
  if (!attr.is_string()) bad_attribute_type(attr);
  std::optional<SplitName> s = split_string_attr(attr.as_string());
  // The size test keeps the lone string "_" from counting as reverse, while the keyword branch
  // above accepts a name of just "_".
  return s && s->name.size() >= 2 && s->name[0] == '_';
}

Value reverse_ref(const Value& attr) {
  if (attr.is_keyword()) {
    std::string_view name = attr.name();
    if (!name.empty() && name[0] == '_') return Value::keyword(attr.ns(), name.substr(1));
    return Value::keyword(attr.ns(), "_" + std::string(name));
  }
  if (!attr.is_string()) bad_attribute_type(attr);
  std::optional<SplitName> s = split_string_attr(attr.as_string());
  if (!s) return Value("_");
  const bool has_ns = !s->ns.empty();
  // The name has a first character, since split_string_attr gives no empty names. "ns/_attr"
  // becomes "ns/attr" here, and the last line turns "ns/attr" back into "ns/_attr".
  if (s->name[0] == '_') {
    std::string_view bare = s->name.substr(1);
    return Value(has_ns ? std::string(s->ns) + "/" + std::string(bare) : std::string(bare));
  }
  return Value(has_ns ? std::string(s->ns) + "/_" + std::string(s->name) : "_" + std::string(s->name));
}

bool is_entity_map(const Value& x) { return x.is_map() || as_record(x) != nullptr; }

// REQUIRES: is_entity_map(x), as the result of as_record is dereferenced unchecked. A map comes
// back as the same value; a record is copied into a plain map.
Value entity_map_of(const Value& x) {
  if (x.is_map()) return x;
  MapBuilder b;
  for (const MapEntry& e : as_record(x)->entries()) b.assoc(e.key, e.val);
  return std::move(b).build();
}

// A map is not a collection of values here: under a reference attribute it stands for one entity.
bool is_coll_of_values(const Value& v) {
  switch (v.kind()) {
    case Kind::vector:
    case Kind::list:
    case Kind::set:
      return true;
    case Kind::object:
      return v.is_sequential();
    default:
      return false;
  }
}

std::vector<Value> assoc_auto_tempids(const DB& db, const Value& items) {
  std::vector<Value> out;
  for (const Value& x : util::elements(items)) out.push_back(transform_one(db, x));
  return out;
}

std::vector<Value> maybe_wrap_multival(const DB& db, const Value& a, const Value& vs) {
  if (!(is_reverse_ref(a) || is_multival(db, a)) || !is_coll_of_values(vs)) return {vs};
  std::vector<Value> values = util::elements(vs);
  // With :name an identity attribute, [:name "Ann"] stays one value, while [[:name "Ann"] [:name
  // "Bob"]] gives two. An empty collection gives none, so its attribute writes nothing.
  if (values.size() == 2 && is_unique_identity(db, values[0])) return {vs};
  return values;
}

void explode_into(const DB& db, const Value& entity, std::vector<TxItem>& out, std::size_t skip) {
  static const Value db_id = "db/id"_kw, add = "db/add"_kw;
  const Value eid = entity.get(db_id);
  // Tuple attributes last, so that their values may refer to what the
  // other attributes of the map write.
  std::vector<const MapEntry*> order;
  order.reserve(entity.count());
  bool tuples = false;
  // The clamp keeps subspan in range when skip exceeds the count. The pointers in order refer into
  // these entries, so the map must stay alive and unchanged until the loop below ends.
  const std::span<const MapEntry> entries = entity.entries().subspan(std::min(skip, entity.count()));
  for (const MapEntry& e : entries) {
    if (is_tuple(db, e.key))
      tuples = true;
    else
      order.push_back(&e);
  }
  if (tuples)
    for (const MapEntry& e : entries)
      if (is_tuple(db, e.key)) order.push_back(&e);

  for (const MapEntry* e : order) {
    const Value& a = e->key;
    if (a.identical(db_id)) continue;
    // A lambda, so that the context map is built only when an error is raised.
    auto context = [&] { return Value::map({{db_id, eid}, {a, e->val}}); };
    if (!is_attr_name(a)) {
      Value ctx = context();
      raise("Bad entity attribute " + quote_edn(a) + " at " + quote_edn(ctx) + ", expected keyword or string",
            "transact/syntax", {{"attribute"_kw, a}, {"context"_kw, ctx}});
    }
    const bool reverse = is_reverse_ref(a);
    const Value straight = reverse ? reverse_ref(a) : a;
    const bool ref = is_ref(db, straight);
    if (reverse && !ref)
      raise(
          "Bad attribute " + quote_edn(a) + ": reverse attribute name requires {:db/valueType :db.type/ref} in schema",
          "transact/syntax", {{"attribute"_kw, a}, {"context"_kw, context()}});
    // With eid 1, {:_friend 5} gives [:db/add 5 :friend 1]. A nested {:db/id 2} under :friend goes
    // out as {:db/id 2, :_friend 1}, and exploding that later gives [:db/add 1 :friend 2]. The map
    // test comes first because a nested map under a reverse attribute needs the same treatment,
    // with the straight attribute as its link.
    auto emit = [&](Value v) {
      if (ref && is_entity_map(v))
        out.push_back(TxItem::of(entity_map_of(v).assoc(reverse_ref(a), eid)));
      else if (reverse)
        out.push_back(TxItem::of(make_op(add, std::move(v), straight, eid)));
      else
        out.push_back(TxItem::of(make_op(add, eid, straight, std::move(v))));
    };
    // A single value (the common case) goes out without a vector around it.
    if ((reverse || is_multival(db, a)) && is_coll_of_values(e->val)) {
      for (Value& v : maybe_wrap_multival(db, a, e->val)) emit(std::move(v));
    } else {
      // A collection under a straight single-valued attribute also lands here and is written
      // whole, so a lookup ref or a tuple's vector stays one value.
      emit(e->val);
    }
  }
}

std::vector<Value> explode(const DB& db, const Value& entity) {
  std::vector<TxItem> items;
  explode_into(db, entity_map_of(entity), items);
  std::vector<Value> out;
  out.reserve(items.size());
  for (const TxItem& i : items) out.push_back(i.to_value());
  return out;
}

}  // namespace zorva::store::db
