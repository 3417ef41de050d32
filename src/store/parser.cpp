/*
 * Turns a query, given as a vector or a map, into a query record and rejects one whose sections do
 * not fit together. A vector is first split into a map of sections; each section is then parsed on
 * its own, and validate_query finally compares them with each other. The :where section is parsed
 * before :in because a missing :in is derived from the parsed clauses. Errors leave through
 * internal::fail, so a query that parse_query returns has passed all the checks here.
 */
#include "store/parser.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/edn.h"
#include "core/record.h"
#include "store/parser_internal.h"

namespace zorva::store::parser {

namespace {

using internal::elements;

// The error and form keys are added last, so they win over the same keys in `extra`.
[[noreturn]] void fail_query(std::string message, const Value& form, Value extra = Value::map()) {
  Value data = std::move(extra).assoc("error"_kw, "parser/query"_kw);
  internal::fail(std::move(message), std::move(data).assoc("form"_kw, form));
}

// The predicate keeps a reference to `type`, which must therefore outlive it.
Pred is_type(const RecordType& type) {
  return [&type](const Value& v) { return is_record(v, type); };
}

// The elements of a collection value (nil gives none).
std::vector<Value> items_of(const Value& coll) {
  if (coll.is_nil()) return {};
  Owning<Value> items = elements(coll);
  return std::vector<Value>(items.begin(), items.end());
}

Value set_of(const std::vector<Value>& xs) {
  SetBuilder b;
  for (const Value& x : xs) b.conj(x);
  return std::move(b).build();
}

// The records of `xs` that `keep` accepts, without repeats, in first-seen
// order.
template <class Keep>
std::vector<Value> distinct_where(const std::vector<Value>& xs, Keep keep) {
  // A record enters the set only once `keep` has accepted it, and conj_new is true only for the
  // first of equal records: ?a ?b ?a gives ?a ?b.
  SetBuilder seen;
  std::vector<Value> out;
  for (const Value& x : xs)
    if (keep(x) && seen.conj_new(x)) out.push_back(x);
  return out;
}

// [sym ...] as the messages print it, and the set of the records themselves.
std::string printed_symbols(const std::vector<Value>& records) {
  std::vector<Value> syms;
  for (const Value& r : records) syms.push_back(r.get("symbol"_kw));
  return quote_edn(Value::vector(std::move(syms)));
}

}  // namespace

Value parse_query(const Value& query) {
  Value qm;
  if (query.is_map_like()) {
    qm = query;
  } else if (query.is_sequential()) {
    qm = query_to_map(query);
  } else {
    internal::fail("Query should be a vector or a map", internal::error_data("parser/query"_kw, "form"_kw, query));
  }
  // Only an absent :where is replaced by an empty vector; one given as nil reaches parse_where as
  // nil.
  Value where = parse_where(qm.contains("where"_kw) ? qm.get("where"_kw) : Value::vector());
  Value in_form = qm.get("in"_kw);
  Value in = parse_in(in_form.truthy() ? in_form : default_in(where));
  // The first of the three that parses is used. That more than one was written is noticed later,
  // by validate_query, from the map itself.
  Value return_map = parse_return_map("keys"_kw, qm.get("keys"_kw));
  if (return_map.is_nil()) return_map = parse_return_map("syms"_kw, qm.get("syms"_kw));
  if (return_map.is_nil()) return_map = parse_return_map("strs"_kw, qm.get("strs"_kw));
  Value with_form = qm.get("with"_kw);
  Value with = with_form.truthy() ? parse_with(with_form) : Value();
  Value find = parse_find(qm.get("find"_kw));
  Value q = map_to_query(Value::map({{"qfind"_kw, std::move(find)},
                                     {"qwith"_kw, std::move(with)},
                                     {"qreturn-map"_kw, std::move(return_map)},
                                     {"qin"_kw, std::move(in)},
                                     {"qwhere"_kw, std::move(where)}}));
  // Gets the query as the caller wrote it for the error data, and the section map to count the
  // return-map sections.
  validate_query(q, query, qm);
  return q;
}

// Each keyword opens a section and the elements after it belong to it: [:find ?e :where [?e
// :name]] becomes {:find [?e], :where [[?e :name]]}. A keyword that comes up again continues its
// earlier section, and one with no elements gets no entry at all.
Value query_to_map(const Value& query) {
  // Section key -> position of its elements in `sections`.
  MapBuilder index;
  std::vector<Value> keys;
  std::vector<VectorBuilder> sections;
  Value key;
  for (const Value& x : elements(query)) {
    // A nil or false element ends the reading, and sections after it are not seen.
    if (!x.truthy()) break;
    if (x.is_keyword()) {
      key = x;
      continue;
    }
    std::size_t slot;
    if (const Value* found = index.find(key)) {
      slot = static_cast<std::size_t>(found->as_int());
    } else {
      // The slot is the size before the push, which keeps `keys` and `sections` parallel.
      slot = keys.size();
      index.assoc(key, static_cast<std::int64_t>(slot));
      keys.push_back(key);
      sections.emplace_back();
    }
    sections[slot].conj(x);
  }
  MapBuilder out(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) out.assoc(keys[i], std::move(sections[i]).build());
  return std::move(out).build();
}

// The clause parser answers nil for a form it does not recognise; here, as in parse_in and
// parse_with, that becomes an error carrying the form.
Value parse_where(const Value& form) {
  Value clauses = parse_clauses(form);
  if (clauses.is_nil()) {
    internal::fail("Cannot parse :where clause, expected [clause+]",
                   internal::error_data("parser/where"_kw, "form"_kw, form));
  }
  return clauses;
}

Value parse_in(const Value& form) {
  Value bindings = parse_seq(parse_in_binding, form);
  if (bindings.is_nil()) {
    internal::fail(
        "Cannot parse :in clause, expected (src-var | % | plain-symbol | bind-scalar | bind-tuple | "
        "bind-coll | bind-rel)",
        internal::error_data("parser/in"_kw, "form"_kw, form));
  }
  return bindings;
}

// A source variable, the rules variable and a plain variable are each wrapped as a scalar binding
// with the form as its source; a form that is none of these goes on to parse_binding.
Value parse_in_binding(const Value& form) {
  Value v = parse_src_var(form);
  if (v.is_nil()) v = parse_rules_var(form);
  if (v.is_nil()) v = parse_plain_variable(form);
  if (!v.is_nil()) return with_source(make_bind_scalar(std::move(v)), form);
  return parse_binding(form);
}

// One clause that needs an input is enough for `$`, and `$` is all that is ever supplied: a query
// that names another source has to write out its :in.
Value default_in(const Value& clauses) {
  Value found = collect([](const Value& node) { return explicit_input(node).truthy(); }, clauses);
  return found.empty() ? Value::vector() : Value::vector({"$"_sym});
}

// A pattern always reads from a source, so even the default one counts. For other nodes the
// default source does not count, so clauses made up only of such nodes leave :in empty.
Value explicit_input(const Value& node) {
  Value src = node.get("source"_kw);
  if (is_record(node, kPattern)) return src;
  if (src.truthy() && !is_record(src, kDefaultSrc)) return src;
  return Value();
}

Value parse_with(const Value& form) {
  Value vars = parse_seq(parse_variable, form);
  if (vars.is_nil()) {
    internal::fail("Cannot parse :with clause, expected [ variable+ ]",
                   internal::error_data("parser/with"_kw, "form"_kw, form));
  }
  return vars;
}

// Nil stands for "no return map" and is also the answer for an empty form or one with an element
// that is not a symbol. For [a b/c], :keys gives [:a :b/c] and :strs gives ["a" "b/c"]; the
// namespace is kept.
Value parse_return_map(const Value& type, const Value& form) {
  if (!form.is_sequential() && !form.is_set()) return Value();
  std::vector<Value> syms = items_of(form);
  if (syms.empty()) return Value();
  for (const Value& s : syms)
    if (!s.is_symbol()) return Value();
  std::vector<Value> names;
  names.reserve(syms.size());
  if (type == "keys"_kw) {
    for (const Value& s : syms) names.push_back(Value::keyword(s.ns(), s.name()));
  } else if (type == "syms"_kw) {
    names = std::move(syms);
  } else if (type == "strs"_kw) {
    for (const Value& s : syms) names.push_back(Value(s.qualified_name()));
  } else {
    return Value();
  }
  return make_return_map(type, Value::vector(std::move(names)));
}

// The checks run in a fixed order and the first failure throws, so a query with several mistakes
// reports only the earliest one checked.
void validate_query(const Value& query, const Value& form, const Value& query_map) {
  const Value qfind = query.get("qfind"_kw);
  const Value qwith = query.get("qwith"_kw);
  const Value qin = query.get("qin"_kw);
  const Value qwhere = query.get("qwhere"_kw);
  const Value return_map = query.get("qreturn-map"_kw);

  const std::vector<Value> find_vars = items_of(collect_vars(qfind));
  // The :with section is already a flat list of variables, while the others are trees that
  // collect_vars has to walk.
  const std::vector<Value> with_vars = items_of(qwith);
  const std::vector<Value> in_vars = items_of(collect_vars(qin));
  const std::vector<Value> where_vars = items_of(collect_vars(qwhere));

  // What :find and :with ask for must be bound by :where or :in. With :find ?a, :with ?c and
  // clauses that bind only ?a, the message names ?c.
  std::vector<Value> requested = find_vars;
  requested.insert(requested.end(), with_vars.begin(), with_vars.end());
  std::vector<Value> bound = where_vars;
  bound.insert(bound.end(), in_vars.begin(), in_vars.end());
  const Value bound_set = set_of(bound);
  std::vector<Value> unknown = distinct_where(requested, [&](const Value& v) { return !bound_set.contains(v); });
  if (!unknown.empty()) {
    fail_query("Query for unknown vars: " + printed_symbols(unknown), form, Value::map({{"vars"_kw, set_of(unknown)}}));
  }

  const Value with_set = set_of(with_vars);
  std::vector<Value> shared = distinct_where(find_vars, [&](const Value& v) { return with_set.contains(v); });
  if (!shared.empty()) {
    fail_query(":find and :with should not use same variables: " + printed_symbols(shared), form,
               Value::map({{"vars"_kw, set_of(shared)}}));
  }

  if (!return_map.is_nil()) {
    const std::string type = quote_edn(return_map.get("type"_kw));
    if (is_record(qfind, kFindScalar)) fail_query(type + " does not work with single-scalar :find", form);
    if (is_record(qfind, kFindColl)) fail_query(type + " does not work with collection :find", form);
    const Value symbols = return_map.get("symbols"_kw);
    const Value find_els = find_elements(qfind);
    // Names are matched to find elements by position, so the counts must agree: :keys [a b] with
    // :find ?x is 2 against 1 and fails.
    if (!symbols.is_nil() && symbols.count() != find_els.count()) {
      std::vector<Value> shown{return_map.get("type"_kw)};
      for (const Value& s : items_of(symbols)) shown.push_back(s);
      fail_query("Count of " + type + " must match count of :find", form,
                 Value::map({{"return-map"_kw, Value::list(std::move(shown))}, {"find"_kw, find_els}}));
    }
  }

  // Counted from the section map because the query record holds one return map at most and no
  // longer shows the others.
  int sections = 0;
  for (const Value& k : {"keys"_kw, "syms"_kw, "strs"_kw})
    if (!query_map.get(k).is_nil()) ++sections;
  if (sections >= 2) fail_query("Only one of :keys/:syms/:strs must be present", form);

  // Variables, source variables and rules variables are collected separately, so each kind is
  // checked for repeats on its own.
  if (!is_distinct(collect_vars(qin)) || !is_distinct(collect(is_type(kSrcVar), qin)) ||
      !is_distinct(collect(is_type(kRulesVar), qin)))
    fail_query("Vars used in :in should be distinct", form);

  if (!is_distinct(qwith)) fail_query("Vars used in :with should be distinct", form);

  // Only kSrcVar records are compared; a clause on the default source holds a different record and
  // is not reported here.
  const Value in_sources = set_of(items_of(collect(is_type(kSrcVar), qin)));
  std::vector<Value> unknown_sources = distinct_where(items_of(collect(is_type(kSrcVar), qwhere)),
                                                      [&](const Value& s) { return !in_sources.contains(s); });
  if (!unknown_sources.empty()) {
    fail_query("Where uses unknown source vars: " + printed_symbols(unknown_sources), form,
               Value::map({{"vars"_kw, set_of(unknown_sources)}}));
  }

  // Checks only that a rules variable is passed in, not that the rules used are defined by it.
  if (!collect(is_type(kRuleExpr), qwhere).empty() && collect(is_type(kRulesVar), qin).empty())
    fail_query("Missing rules var '%' in :in", form);
}

}  // namespace zorva::store::parser
