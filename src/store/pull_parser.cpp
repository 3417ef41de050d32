/*
 * Parses by mutual recursion: parse_pattern sorts out wildcard, map and attribute elements,
 * parse_attr_spec reads a name or an option form, and parse_map_spec goes back to parse_pattern
 * for the pattern nested under a reference. Each attribute starts as the full record that
 * parse_attr_name derives from the schema, and options then replace single fields of it. In the
 * parse_attr functions a nil result means "not this kind of form" and lets the caller try the next
 * reading, while a form that is recognized but malformed raises through check.
 */
#include "store/pull_parser.h"

#include <algorithm>
#include <vector>

#include "core/edn.h"
#include "core/error.h"
#include "core/fn.h"
#include "store/attr_predicates.h"
#include "store/built_ins.h"
#include "store/entity_map.h"

namespace zorva::store::pull_parser {

namespace {

using db::DB;

Value error_data(const Value& fragment) {
  return Value::map({{"error"_kw, "parser/pull"_kw}, {"fragment"_kw, fragment}});
}

Value flag(bool b) { return b ? Value(true) : Value(); }

// Dereferences without a test, so v must already be known to be a record; callers that may hold
// nil rule it out first.
const Record& rec(const Value& v) { return *as_record(v); }

// The elements of a sequential form.
std::vector<Value> seq_items(const Value& form) {
  if (form.is_vector() || form.is_list()) return std::vector<Value>(form.items().begin(), form.items().end());
  std::vector<Value> out;
  Value s = form.seq();  // sequential objects answer with a list
  if (!s.is_nil())
    for (const Value& x : s.items()) out.push_back(x);
  return out;
}

// Matches the bare symbol or the string, so limit and "limit" pass while foo/limit and the keyword
// :limit do not; :limit stays usable as an attribute name.
bool is_word(const Value& x, std::string_view word) {
  if (x.is_symbol()) return x.ns().empty() && x.name() == word;
  if (x.is_string()) return x.as_string() == word;
  return false;
}

// A PullAttr with one field replaced.
Value with_field(const Value& attr, AttrField f, Value v) { return attr.assoc(kPullAttr.field_key(f), std::move(v)); }

const DB& db_of(const Value& db) { return db::db_of(db); }

}  // namespace

Value map_to_pull_attr(const Value& m) { return map_to_record(kPullAttr, m); }
Value map_to_pull_pattern(const Value& m) { return map_to_record(kPullPattern, m); }

const Value& identity_fn() {
  static const Value f = make_fn("identity", [](std::span<const Value> args) {
                           if (args.size() != 1) throw_arity("identity", args.size());
                           return args[0];
                         }).make_immortal();
  return f;
}

const Value& default_db_id_attr() {
  static const Value v =
      map_to_pull_attr(Value::map({{"name"_kw, "db/id"_kw}, {"as-value"_kw, "db/id"_kw}, {"xform"_kw, identity_fn()}}))
          .make_immortal();
  return v;
}

const Value& default_pattern_ref() {
  static const Value v =
      map_to_pull_pattern(Value::map({{"attrs"_kw, Value::list({default_db_id_attr()})}})).make_immortal();
  return v;
}

// Built from default_pattern_ref, so its attrs still hold :db/id alone and its first and last
// attributes stay nil.
const Value& default_pattern_component() {
  static const Value v = default_pattern_ref().assoc("wildcard?"_kw, true).make_immortal();
  return v;
}

void check(bool ok, std::string_view expected, const Value& form) {
  if (ok) return;
  throw Error("Expected " + std::string(expected) + ", got: " + quote_edn(form), error_data(form));
}

// Only the first slash splits: ":scene/name" gives :scene/name, "name" a keyword without
// namespace, and "a/b/c" the namespace a with the name b/c.
Value attr_key(const Value& name) {
  if (!name.is_string()) return name;
  std::string_view s = name.as_string();
  if (!s.empty() && s[0] == ':') s.remove_prefix(1);
  std::size_t slash = s.find('/');
  if (slash == std::string_view::npos) return Value::keyword("", s);
  return Value::keyword(s.substr(0, slash), s.substr(slash + 1));
}

Value key_fn(const Value& pull_attr) { return attr_key(rec(pull_attr).field(kName)); }

bool is_db_id(const Value& name) {
  static const Value db_id = "db/id"_kw;
  return name.identical(db_id) || (name.is_string() && name.as_string() == ":db/id");
}

bool is_wildcard(const Value& x) {
  if (x.is_symbol() || x.is_keyword()) return x.ns().empty() && x.name() == "*";
  return x.is_string() && x.as_string() == "*";
}

Value resolve_xform(const Value& f) {
  if (is_fn(f)) return f;
  if (const Value* found = built_ins::find_query_fn(f)) return *found;
  throw Error("Can't resolve symbol " + quote_edn(f), error_data(f));
}

void check_limit(const Value& db, const Value& attr, const Value& limit) {
  // Zero is refused, and the limit is tested before the attribute, so a form wrong in both ways
  // reports the limit.
  check(limit.is_nil() || (limit.is_number() && compare(limit, Value(0)) > 0), "(positive-number | nil)", limit);
  // kName holds the forward name, so a limit on :scene/_owner is judged by the cardinality of
  // :scene/owner.
  Value name = attr.is_nil() ? Value() : rec(attr).field(kName);
  check(db::is_multival(db_of(db), name), "limit attribute having :db.cardinality/many", name);
}

Value parse_attr_name(const Value& db_value, const Value& attr) {
  const DB& db = db_of(db_value);
  const bool reverse = db::is_reverse_ref(attr);
  // The schema is asked about the forward name, while the result keeps the written one as its
  // as-value: :scene/_owner is reported as :scene/_owner but has the name :scene/owner.
  Value name = reverse ? db::reverse_ref(attr) : attr;
  const bool ref = db::is_ref(db, name), component = db::is_component(db, name), multival = db::is_multival(db, name);
  Value pattern;
  // Only a forward component reference gets the wildcard pattern; a reverse one reports ids even
  // when its forward attribute is a component. Non-references keep a nil pattern.
  if (ref) pattern = reverse || !component ? default_pattern_ref() : default_pattern_component();
  check(!reverse || ref, "reverse attribute having :db.type/ref", attr);
  // The values are positional and must follow AttrField. A many-valued attribute starts with a
  // limit of 1000, which an explicit :limit, nil included, replaces.
  return make_record(kPullAttr, {attr, Value(), multival ? Value(1000) : Value(), name, pattern, Value(), Value(),
                                 flag(reverse), identity_fn(), flag(multival), flag(ref), flag(component)});
}

Value parse_attr_spec(const Value& db, const Value& spec) {
  // The strings "limit" and "default" are held back from being names so that the legacy forms can
  // be recognized by their first element.
  if (spec.is_keyword() || (spec.is_string() && !is_word(spec, "limit") && !is_word(spec, "default")))
    return parse_attr_name(db, spec);
  if (!spec.is_sequential()) return Value();
  // For ["limit" :scene/tags 5] the first element names no attribute, so parse_attr_expr answers
  // nil and the legacy limit reading takes over.
  Value attr = parse_attr_expr(db, spec);
  if (attr.is_nil()) attr = parse_legacy_limit_expr(db, spec);
  if (attr.is_nil()) attr = parse_legacy_default_expr(db, spec);
  check(!attr.is_nil(),
        "[attr-name attr-option+] | ['limit attr-name (positive-num | nil)] | ['default attr-name any-val]", spec);
  return attr;
}

Value parse_attr_expr(const Value& db, const Value& form) {
  std::vector<Value> items = seq_items(form);
  // An empty form is read as nil and leaves below, which also keeps items.size() - 1 from wrapping
  // around. The first element may itself be an option form, whose options the outer ones then
  // override.
  Value attr = parse_attr_spec(db, items.empty() ? Value() : items[0]);
  if (attr.is_nil()) return Value();
  // [:a :limit 5] leaves two items after the name and passes; [:a :limit] leaves one and raises.
  check((items.size() - 1) % 2 == 0, "even number of opts", form);
  // Options apply from left to right, so a repeated key takes its last value.
  for (std::size_t i = 1; i + 1 < items.size(); i += 2) {
    const Value& key = items[i];
    const Value& val = items[i + 1];
    if (key.identical("as"_kw)) {
      attr = with_field(attr, kAsValue, val);
    } else if (key.identical("limit"_kw)) {
      check_limit(db, attr, val);
      attr = with_field(attr, kLimit, val);
    } else if (key.identical("default"_kw)) {
      attr = with_field(attr, kDefaultValue, val);
    } else if (key.identical("xform"_kw)) {
      attr = with_field(attr, kXform, resolve_xform(val));
    } else {
      check(false, "one of :as, :limit, :default, :xform", form);
    }
  }
  return attr;
}

Value parse_legacy_limit_expr(const Value& db, const Value& form) {
  std::vector<Value> items = seq_items(form);
  // Nil only while the leading word is missing; once it matches, a wrong length raises instead of
  // falling through to another reading.
  if (items.empty() || !is_word(items[0], "limit")) return Value();
  check(items.size() == 3, "['limit attr-name (positive-number | nil)]", form);
  Value attr = parse_attr_spec(db, items[1]);
  check_limit(db, attr, items[2]);
  return with_field(attr, kLimit, items[2]);
}

Value parse_legacy_default_expr(const Value& db, const Value& form) {
  std::vector<Value> items = seq_items(form);
  if (items.empty() || !is_word(items[0], "default")) return Value();
  check(items.size() == 3, "['default attr-name any-value]", form);
  Value attr = parse_attr_spec(db, items[1]);
  // The middle element names no attribute (a number, say).
  check(!attr.is_nil(), "['default attr-name any-value]", form);
  return with_field(attr, kDefaultValue, items[2]);
}

Value parse_map_spec(const Value& db, const Value& key, const Value& val) {
  // The key may carry options, as in {[:scene/cues :limit 5] [:cue/text]}; they survive because
  // only the pattern and recursion fields change below.
  Value attr = parse_attr_spec(db, key);
  check(!attr.is_nil(), "attr-name | attr-expr", key);
  check(db::is_ref(db_of(db), rec(attr).field(kName)), "attribute having :db.type/ref", key);
  if (is_word(val, "...")) {
    // Clears the default pattern that parse_attr_name gave the reference; the recursive flag
    // stands in for it, with a nil recursion limit meaning no depth was given.
    attr = with_field(attr, kPattern, Value());
    attr = with_field(attr, kRecursive, true);
    return with_field(attr, kRecursionLimit, Value());
  }
  if (val.is_number()) {
    // {:a 3} stores a recursion limit of 3, while {:a 0} raises with the whole entry as the
    // fragment.
    check(compare(val, Value(0)) > 0, "(positive-num | ...)", Value::map({{key, val}}));
    attr = with_field(attr, kPattern, Value());
    attr = with_field(attr, kRecursive, true);
    return with_field(attr, kRecursionLimit, val);
  }
  // Anything else must be a sequential pattern, which parse_pattern checks. Nested patterns
  // therefore use the call stack, one round per level.
  return with_field(attr, kPattern, parse_pattern(db, val));
}

namespace {

// Appends attr, or replaces the first element reported under the same key.
void conj_attr(std::vector<Value>& attrs, Value attr) {
  // This refers into attr, so it must not be read after either move below.
  const Value& as = rec(attr).field(kAsValue);
  for (Value& a : attrs) {
    // The later attribute wins but takes the earlier one's place. The same attribute under two
    // as-values is kept twice.
    if (rec(a).field(kAsValue) == as) {
      a = std::move(attr);
      return;
    }
  }
  attrs.push_back(std::move(attr));
}

Value sorted_or_nil(std::vector<Value> attrs) {
  if (attrs.empty()) return Value();
  std::vector<std::pair<Value, Value>> keyed;
  keyed.reserve(attrs.size());
  // The key is computed before the attribute is moved, since the move happens inside emplace_back,
  // after both arguments are evaluated.
  for (Value& a : attrs) keyed.emplace_back(key_fn(a), std::move(a));
  // Stability keeps entries for the same attribute in their written order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return compare(x.first, y.first) < 0; });
  std::vector<Value> out;
  out.reserve(keyed.size());
  for (auto& [k, a] : keyed) out.push_back(std::move(a));
  return Value::vector(std::move(out));
}

}  // namespace

Value parse_pattern(const Value& db, const Value& pattern) {
  check(pattern.is_sequential(), "pattern to be sequential?", pattern);
  std::vector<Value> attrs, reverse_attrs;
  bool wildcard = false;
  auto add = [&](Value attr) {
    // Forward and reverse attributes are collected apart, so one replaces another under the same
    // as-value only within its own list.
    std::vector<Value>& into = rec(attr).field(kReverse).truthy() ? reverse_attrs : attrs;
    conj_attr(into, std::move(attr));
  };
  for (const Value& el : seq_items(pattern)) {
    if (is_wildcard(el)) {
      wildcard = true;
    } else if (el.is_map()) {
      for (const MapEntry& e : el.entries()) add(parse_map_spec(db, e.key, e.val));
    } else {
      Value attr = parse_attr_spec(db, el);
      check(!attr.is_nil(), "attr-name | attr-expr | map-spec | *", el);
      add(std::move(attr));
    }
  }
  // The test is on the name, not the as-value, so [* [:db/id :as :id]] keeps just the renamed id
  // instead of gaining a second one.
  if (wildcard &&
      std::none_of(attrs.begin(), attrs.end(), [](const Value& a) { return is_db_id(rec(a).field(kName)); }))
    attrs.push_back(default_db_id_attr());
  Value sorted = sorted_or_nil(std::move(attrs));
  Value first, last;
  for (const Value& a : sorted.items()) {
    // Skipping :db/id keeps it from widening the range the engine slices: :a/y, :b/x and :db/id
    // give first :a/y and last :b/x. A pattern of :db/id alone leaves both nil.
    if (is_db_id(rec(a).field(kName))) continue;
    if (first.is_nil()) first = a;
    last = a;
  }
  // Positional, in PatternField order; either attribute list is nil, not an empty vector, when it
  // has no elements.
  return make_record(kPullPattern, {sorted, first, last, sorted_or_nil(std::move(reverse_attrs)), flag(wildcard)});
}

}  // namespace zorva::store::pull_parser
