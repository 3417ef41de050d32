/*
 * Checks a schema map entry by entry and turns it inside out, from attribute to settings into
 * property to attributes. The validators return nothing: each passes silently or ends in fail,
 * which throws, so checking stops at the first broken rule. The reverse schema takes two steps:
 * attr_to_properties translates single settings while rschema gathers the attributes under them,
 * then attr_tuples reads the gathered tuple attributes back to number their sources. rschema does
 * no validation of its own.
 */
#include "store/schema.h"

#include <string>
#include <vector>

#include "core/edn.h"
#include "core/error.h"
#include "store/util.h"

namespace zorva::store::db {
namespace {

Value kw(std::string_view s) { return Value::keyword(s); }

struct Keys {
  Value cardinality = kw("db/cardinality"), value_type = kw("db/valueType"), unique = kw("db/unique"),
        is_component = kw("db/isComponent"), index = kw("db/index"), tuple_attrs = kw("db/tupleAttrs"),
        tuple_types = kw("db/tupleTypes"), tuple_type = kw("db/tupleType"), attr_tuples = kw("db/attrTuples");
  Value one = kw("db.cardinality/one"), many = kw("db.cardinality/many");
  Value ref = kw("db.type/ref"), tuple = kw("db.type/tuple");
  Value identity = kw("db.unique/identity"), unique_value = kw("db.unique/value");
  Value error = kw("error"), attribute = kw("attribute"), key = kw("key"), value = kw("value");
  Value schema_validation = kw("schema/validation");
};
// Built on the first call and shared by reference afterwards, so the keywords are not made during
// static initialisation.
const Keys& k() {
  static const Keys keys;
  return keys;
}

// A null `value` leaves :value out of the error data altogether, which keeps "no value to report"
// distinct from a reported nil.
[[noreturn]] void fail(const Value& attr, const Value& key, const std::string& message, const Value* value = nullptr) {
  Value data = Value::map({{k().error, k().schema_validation}, {k().attribute, attr}, {k().key, key}});
  if (value) data = std::move(data).assoc(k().value, *value);
  throw Error(message, std::move(data));
}

std::string bad_spec(const Value& attr) { return "Bad attribute specification for " + quote_edn(attr) + ": "; }

// A keyword's value in the attribute map, nil when absent.
Value get(const Value& m, const Value& key) { return m.get(key); }

// Sources are looked up in the whole schema, so the outcome does not depend on whether a source's
// entry comes before or after the tuple's.
void validate_tuple_attrs(const Value& schema, const Value& attr, const Value& m) {
  const Value& tuple_attrs = k().tuple_attrs;
  // Only an explicit many is refused; an absent cardinality reads as nil and passes.
  if (get(m, k().cardinality) == k().many)
    fail(attr, tuple_attrs, quote_edn(attr) + " has :db/tupleAttrs, must be :db.cardinality/one");
  Value s = get(m, tuple_attrs);
  if (!s.is_sequential())
    fail(attr, tuple_attrs, quote_edn(attr) + " :db/tupleAttrs must be a sequential collection, got: " + quote_edn(s));
  std::vector<Value> sources = util::elements(s);
  if (sources.empty()) fail(attr, tuple_attrs, quote_edn(attr) + " :db/tupleAttrs can\u2019t be empty");
  for (const Value& e : sources) {
    Value source_map = schema.get(e);
    if (source_map.contains(tuple_attrs))
      fail(attr, tuple_attrs,
           quote_edn(attr) + " :db/tupleAttrs can\u2019t depend on another tuple attribute: " + quote_edn(e), &e);
    if (get(source_map, k().cardinality) == k().many)
      fail(attr, tuple_attrs,
           quote_edn(attr) + " :db/tupleAttrs can\u2019t depend on :db.cardinality/many attribute: " + quote_edn(e),
           &e);
  }
}

// Single values are checked before combinations, so a misspelt :db/valueType is reported as such
// and not as a missing companion key.
void validate_entry(const Value& schema, const Value& attr, const Value& m) {
  const Keys& K = k();
  validate_schema_key(attr, K.is_component, get(m, K.is_component), Value::set({true, false}));
  if (m.get(K.is_component, false).truthy() && get(m, K.value_type) != K.ref)
    fail(attr, K.is_component, bad_spec(attr) + "{:db/isComponent true} should also have {:db/valueType :db.type/ref}");
  validate_schema_key(attr, K.unique, get(m, K.unique), Value::set({K.unique_value, K.identity}));
  validate_schema_key(attr, K.value_type, get(m, K.value_type), Value::set({K.ref, K.tuple}));
  validate_schema_key(attr, K.cardinality, get(m, K.cardinality), Value::set({K.one, K.many}));

  // Presence counts here, not the value, so a key mapped to nil is collected too. The order is
  // fixed: with :db/tupleAttrs and :db/tupleType both present, tuple_keys[1], the key named in the
  // error, is :db/tupleType.
  std::vector<Value> tuple_keys;
  for (const Value& key : {K.tuple_attrs, K.tuple_types, K.tuple_type})
    if (m.contains(key)) tuple_keys.push_back(key);
  if (get(m, K.value_type) == K.tuple && tuple_keys.empty())
    fail(attr, K.value_type,
         bad_spec(attr) +
             "{:db/valueType :db.type/tuple} should also have :db/tupleAttrs, :db/tupleTypes or :db/tupleType");
  if (tuple_keys.size() > 1)
    fail(attr, tuple_keys[1],
         bad_spec(attr) + "only one of :db/tupleAttrs, :db/tupleTypes, :db/tupleType is allowed, got " +
             quote_edn(Value::vector(tuple_keys)));

  if (m.contains(K.tuple_attrs)) validate_tuple_attrs(schema, attr, m);
  if (m.contains(K.tuple_types)) {
    Value y = get(m, K.tuple_types);
    bool ok = y.is_sequential() && y.count() >= 2;
    // Elements are read only once the value is known to be a sequence of two or more: [:a :b]
    // passes, [:a] fails on the count and [:a 1] on the second element.
    if (ok)
      for (const Value& t : util::elements(y)) ok = ok && t.is_keyword();
    if (!ok)
      fail(attr, K.tuple_types,
           quote_edn(attr) +
               " :db/tupleTypes must be a sequential collection of at least 2 keywords, got: " + quote_edn(y));
  }
  if (m.contains(K.tuple_type)) {
    Value t = get(m, K.tuple_type);
    if (!t.is_keyword())
      fail(attr, K.tuple_type, quote_edn(attr) + " :db/tupleType must be a keyword, got: " + quote_edn(t));
  }
}

}  // namespace

void validate_schema_key(const Value& attr, const Value& key, const Value& v, const Value& accepted) {
  if (v.is_nil() || accepted.contains(v)) return;
  Value spec = Value::map({{attr, Value::map({{key, v}})}});
  fail(attr, key, "Bad attribute specification for " + quote_edn(spec) + ", expected one of " + quote_edn(accepted),
       &v);
}

void validate_schema(const Value& schema) {
  for (const MapEntry& e : schema.entries()) validate_entry(schema, e.key, e.val);
}

// The order of tests matters: the tuple keys decide by key alone, the next four by value whatever
// the key, and the flags only when true. Unique, reference and :db/tupleAttrs settings also yield
// :db/index, so these attributes count as indexed without asking for it. :db.cardinality/one and a
// false flag yield nothing.
Value attr_to_properties(const Value& key, const Value& v) {
  const Keys& K = k();
  if (key == K.tuple_attrs) return Value::vector({K.tuple, K.index, K.tuple_attrs});
  if (key == K.tuple_types) return Value::vector({K.tuple, K.tuple_types});
  if (key == K.tuple_type) return Value::vector({K.tuple, K.tuple_type});
  if (v == K.identity) return Value::vector({K.unique, K.identity, K.index});
  if (v == K.unique_value) return Value::vector({K.unique, K.unique_value, K.index});
  if (v == K.many) return Value::vector({K.many});
  if (v == K.ref) return Value::vector({K.ref, K.index});
  if (key == K.is_component && v.is_bool() && v.as_bool()) return Value::vector({K.is_component});
  if (key == K.index && v.is_bool() && v.as_bool()) return Value::vector({K.index});
  return Value::vector();
}

// For {:a {:db/unique :db.unique/identity, :db/valueType :db.type/ref}}, both settings yield
// :db/index, yet :a is in that set once.
Value rschema(const Value& schema) {
  Value r = Value::map();
  for (const MapEntry& attr : schema.entries()) {
    for (const MapEntry& prop : attr.val.entries()) {
      const Value props = attr_to_properties(prop.key, prop.val);
      for (const Value& p : props.items()) {
        Value attrs = util::conjs(r.get(p), {attr.key});
        r = std::move(r).assoc(p, std::move(attrs));
      }
    }
  }
  // Must follow the loop, because attr_tuples finds the tuple attributes in the finished
  // :db/tupleAttrs set of r. The result is stored even when it is empty.
  Value tuples = attr_tuples(schema, r);
  return std::move(r).assoc(k().attr_tuples, std::move(tuples));
}

// With {:t {:db/tupleAttrs [:a :b]}} the result is {:a {:t 0}, :b {:t 1}}. A source used by
// several tuples gets one inner entry for each.
Value attr_tuples(const Value& schema, const Value& rschema_so_far) {
  Value t = Value::map();
  for (const Value& tuple_attr : util::elements(rschema_so_far.get(k().tuple_attrs))) {
    std::int64_t position = 0;
    for (const Value& source : util::elements(schema.get(tuple_attr).get(k().tuple_attrs))) {
      // A source listed twice keeps its last position.
      Value per_source = t.get(source);
      if (per_source.is_nil()) per_source = Value::map();
      // The position advances for repeats as well: [:a :b :a] leaves :a at 2 and :b at 1.
      t = std::move(t).assoc(source, std::move(per_source).assoc(tuple_attr, Value(position++)));
    }
  }
  return t;
}

const Value& implicit_schema() {
  static const Value s =
      Value::map({{kw("db/ident"), Value::map({{kw("db/unique"), kw("db.unique/identity")}})}}).make_immortal();
  return s;
}

}  // namespace zorva::store::db
