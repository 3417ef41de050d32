/*
 * Turns each where-clause form into a record by offering it to a fixed list of parsers until one
 * gives something other than nil. The compound parsers split off an optional source with
 * match_head, send their inner clauses back through parse_clause, and then read or collect the
 * join variables. Once such a head has matched, malformed contents raise, so no later parser can
 * reinterpret the form. validate_or and validate_not run last because they read the variables from
 * the finished record.
 */
#include "store/parser_clauses.h"

#include <optional>

#include "store/parser_bindings.h"
#include "store/parser_internal.h"
#include "store/parser_records.h"
#include "store/parser_rules.h"
#include "store/parser_terms.h"
#include "store/parser_traversal.h"

namespace zorva::store::parser {

namespace {

using internal::elements;
using internal::rest_from;

[[noreturn]] void fail_where(std::string message, const Value& form) {
  internal::fail(std::move(message), internal::error_data("parser/where"_kw, "form"_kw, form));
}

// A compound clause split after its optional source: the source record and
// the elements that follow it, the head first.
struct Headed {
  Value source;
  Value body;  // the elements after the source; REQUIRES: sequential
};

// The clause when its head (after an optional source variable) is `head`.
std::optional<Headed> match_head(const Value& form, const Value& head) {
  // For ($db not [?e :a]) the split is $db and (not [?e :a]), and only the second part is tested
  // for the head.
  Value split = take_source(form);
  if (split.is_nil()) return std::nullopt;
  Value body = split.nth(1);
  if (!(internal::first_of(body) == head) || !body.is_sequential()) return std::nullopt;
  return Headed{split.nth(0), std::move(body)};
}

// A branch of or / or-join: an and clause, or any clause.
Value parse_branch(const Value& form) {
  // parse_clause does not try parse_and, so the branch must do so first; otherwise (and ...) would
  // reach parse_rule_expr, which takes any plain symbol as a rule name.
  Value r = parse_and(form);
  return r.is_nil() ? parse_clause(form) : r;
}

}  // namespace

Value parse_clauses(const Value& form) { return parse_seq(parse_clause, form); }

Value parse_clause(const Value& form) {
  using Parse = Value (*)(const Value&);
  // Order matters: not, or and their join forms are plain symbols too, so parse_rule_expr would
  // claim them if it ran earlier. The predicate and function parsers need a call as first element,
  // so [?e :name] passes through both and reaches parse_pattern.
  static constexpr Parse kKinds[] = {parse_not,  parse_not_join, parse_or,        parse_or_join,
                                     parse_pred, parse_fn,       parse_rule_expr, parse_pattern};
  for (Parse parse : kKinds) {
    Value r = parse(form);
    if (!r.is_nil()) return r;
  }
  fail_where(
      "Cannot parse clause, expected (data-pattern | pred-expr | fn-expr | rule-expr | not-clause "
      "| not-join-clause | or-clause | or-join-clause)",
      form);
}

Value parse_pattern(const Value& form) {
  Value split = take_source(form);
  if (split.is_nil()) return Value();
  Value els = parse_seq(parse_pattern_el, split.nth(1));
  // One element that cannot be parsed makes the whole form nil, and parse_clause then reports that
  // no kind fits.
  if (els.is_nil()) return Value();
  if (els.empty()) fail_where("Pattern could not be empty", form);
  return with_source(make_pattern(split.nth(0), std::move(els)), form);
}

Value parse_rule_expr(const Value& form) {
  Value split = take_source(form);
  if (split.is_nil()) return Value();
  Value rest = split.nth(1);
  Value name;
  Value args;
  if (rest.is_sequential()) {
    Owning<Value> items = elements(rest);
    if (!items.empty()) name = items[0];
    args = parse_seq(parse_pattern_el, rest_from(items, 1));
  }
  Value plain = parse_plain_symbol(name);
  if (plain.is_nil()) return Value();
  // The head is a plain symbol by now, so the form counts as a rule call. A lone name and an
  // argument that cannot be parsed both leave args nil and end here.
  if (args.is_nil() || args.empty()) fail_where("rule-expr requires at least one argument", form);
  return make_rule_expr(split.nth(0), std::move(plain), std::move(args));
}

Value parse_call(const Value& form) {
  if (!form.is_sequential()) return Value();
  Owning<Value> items = elements(form);
  Value f = items.empty() ? Value() : items[0];
  Value fn = parse_plain_symbol(f);
  if (fn.is_nil()) fn = parse_variable(f);
  if (fn.is_nil()) return Value();
  Value args = parse_seq(parse_fn_arg, rest_from(items, 1));
  // (f) has nothing after its head, so rest_from and then parse_seq give nil, which becomes an
  // empty vector here.
  return Value::vector({std::move(fn), args.is_nil() ? Value::vector() : std::move(args)});
}

Value parse_pred(const Value& form) {
  // The size separates the predicate [(> ?x 3)] from the function form [(+ ?x 1) ?y], which has a
  // binding as second element.
  if (!is_of_size(form, 1)) return Value();
  Value call = parse_call(internal::first_of(form));
  if (call.is_nil()) return Value();
  return with_source(make_predicate(call.nth(0), call.nth(1)), form);
}

Value parse_fn(const Value& form) {
  if (!is_of_size(form, 2)) return Value();
  Owning<Value> items = elements(form);
  Value call = parse_call(items[0]);
  if (call.is_nil()) return Value();
  // With the call recognised, a bad second element raises inside parse_binding, so the form does
  // not fall through to parse_pattern.
  Value binding = parse_binding(items[1]);
  return with_source(make_function_expr(call.nth(0), call.nth(1), std::move(binding)), form);
}

Value parse_or(const Value& form) {
  std::optional<Headed> h = match_head(form, "or"_sym);
  if (!h) return Value();
  Value branches = parse_seq(parse_branch, rest_from(elements(h->body), 1));
  if (branches.is_nil()) fail_where("Cannot parse 'or' clause, expected [ src-var? 'or' clause+ ]", form);
  // A plain or names no join variables, so they are gathered from the parsed branches into the
  // free group, with required left nil: (or [?e :a ?x] [?e :b ?x]) joins on ?e and ?x.
  Value rule_vars = make_rule_vars(Value(), collect_vars_distinct(branches));
  return validate_or(with_source(make_or(h->source, std::move(rule_vars), std::move(branches)), form), form);
}

Value parse_or_join(const Value& form) {
  std::optional<Headed> h = match_head(form, "or-join"_sym);
  if (!h) return Value();
  Owning<Value> items = elements(h->body);
  // items[0] is the head, items[1] the variable list, and the branches start at index 2. A missing
  // list is passed on as nil.
  Value rule_vars = parse_rule_vars(items.size() > 1 ? items[1] : Value());
  Value branches = parse_seq(parse_branch, rest_from(items, 2));
  if (branches.is_nil()) {
    fail_where("Cannot parse 'or-join' clause, expected [ src-var? 'or-join' [variable+] clause+ ]", form);
  }
  return validate_or(with_source(make_or(h->source, std::move(rule_vars), std::move(branches)), form), form);
}

Value parse_and(const Value& form) {
  // The head is tested directly and not through match_head, so this clause takes no source
  // variable.
  if (!form.is_sequential() || !(internal::first_of(form) == "and"_sym)) return Value();
  Value clauses = parse_clauses(rest_from(elements(form), 1));
  if (clauses.is_nil() || clauses.empty()) fail_where("Cannot parse 'and' clause, expected [ 'and' clause+ ]", form);
  return make_and(std::move(clauses));
}

Value parse_not(const Value& form) {
  std::optional<Headed> h = match_head(form, "not"_sym);
  if (!h) return Value();
  Value clauses = parse_clauses(rest_from(elements(h->body), 1));
  // For (not) rest_from gives nil rather than an empty list, so this test covers missing clauses
  // too.
  if (clauses.is_nil()) fail_where("Cannot parse 'not' clause, expected [ src-var? 'not' clause+ ]", form);
  // Clauses without variables, as in (not [1 :a 2]), leave this empty, and validate_not then
  // raises.
  Value vars = collect_vars_distinct(clauses);
  return validate_not(with_source(make_not(h->source, std::move(vars), std::move(clauses)), form), form);
}

Value parse_not_join(const Value& form) {
  std::optional<Headed> h = match_head(form, "not-join"_sym);
  if (!h) return Value();
  Owning<Value> items = elements(h->body);
  Value vars = parse_seq(parse_variable, items.size() > 1 ? items[1] : Value());
  // The clauses are parsed whatever the variable list gave, so a bad clause
  // reports its own error first.
  Value clauses = parse_clauses(rest_from(items, 2));
  if (vars.is_nil() || clauses.is_nil()) {
    fail_where("Cannot parse 'not-join' clause, expected [ src-var? 'not-join' [variable+] clause+ ]", form);
  }
  return validate_not(with_source(make_not(h->source, std::move(vars), std::move(clauses)), form), form);
}

Value validate_or(const Value& clause, const Value& form) {
  Value rule_vars = clause.get("rule-vars"_kw);
  // One non-empty group is enough, which is why an or with only free variables passes.
  validate_join_vars(rule_vars.get("required"_kw), rule_vars.get("free"_kw), form);
  return clause;
}

Value validate_not(const Value& clause, const Value& form) {
  validate_join_vars(Value(), clause.get("vars"_kw), form);
  return clause;
}

void validate_join_vars(const Value& vars_a, const Value& vars_b, const Value& form) {
  auto empty = [](const Value& v) { return v.is_nil() || v.count() == 0; };
  if (empty(vars_a) && empty(vars_b)) fail_where("Join variables should not be empty", form);
}

}  // namespace zorva::store::parser
