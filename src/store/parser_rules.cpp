/*
 * Turns rule forms into Rule records, grouping the branches that share a name. Each form is parsed
 * to an intermediate map of name, variables and clauses; the grouping step then drops the name
 * from the branch and keeps it once on the rule. Arity is checked per group after grouping, since
 * it compares branches with one another. Errors are raised, not returned, so a caller gets either
 * the whole rule set or none.
 */
#include "store/parser_rules.h"

#include <cstdint>
#include <vector>

#include "core/edn.h"
#include "store/parser_bindings.h"
#include "store/parser_clauses.h"
#include "store/parser_internal.h"
#include "store/parser_records.h"
#include "store/parser_terms.h"

namespace zorva::store::parser {

namespace {

using internal::elements;
using internal::rest_from;

[[noreturn]] void fail_rule(std::string message, const Value& form) {
  internal::fail(std::move(message), internal::error_data("parser/rule"_kw, "form"_kw, form));
}

[[noreturn]] void fail_rule_vars(std::string message, const Value& form) {
  internal::fail(std::move(message), internal::error_data("parser/rule-vars"_kw, "form"_kw, form));
}

// Shared by two failures: a form that is not sequential and one that holds no variable at all.
constexpr const char* kRuleVarsMessage = "Cannot parse rule-vars, expected [ variable+ | ([ variable+ ] variable*) ]";

std::int64_t count_or_zero(const Value& v) { return v.is_nil() ? 0 : static_cast<std::int64_t>(v.count()); }

}  // namespace

Value parse_rules(const Value& form) {
  Value parsed = parse_seq(parse_rule, form);
  // Grouped by name in first-seen order; branches keep their form order.
  MapBuilder index;
  // names and branches run in parallel, and index maps a name to its slot in both. For rules named
  // a, b, a the slots are 0, 1, 0, so branches[0] receives two branches and branches[1] one.
  std::vector<Value> names;
  std::vector<VectorBuilder> branches;
  for (const Value& rule : parsed.items()) {
    Value name = rule.get("name"_kw);
    std::size_t slot;
    if (const Value* found = index.find(name)) {
      slot = static_cast<std::size_t>(found->as_int());
    } else {
      // The slot is the size before the push, which is the index the new name is about to take.
      slot = names.size();
      index.assoc(name, static_cast<std::int64_t>(slot));
      names.push_back(name);
      branches.emplace_back();
    }
    branches[slot].conj(make_rule_branch(rule.get("vars"_kw), rule.get("clauses"_kw)));
  }
  VectorBuilder rules(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    Value bs = std::move(branches[i]).build();
    // Has to run before bs is moved into the rule on the next step.
    validate_arity(names[i], bs);
    rules.conj(make_rule(names[i], std::move(bs)));
  }
  return std::move(rules).build();
}

Value parse_rule(const Value& form) {
  if (!form.is_sequential()) fail_rule("Cannot parse rule, expected [rule-head clause+]", form);
  Owning<Value> items = elements(form);
  // An empty form yields a nil head, which then fails the head test below instead of being read
  // out of range.
  Value head = items.empty() ? Value() : items[0];
  if (!head.is_sequential())
    fail_rule("Cannot parse rule head, expected [rule-name rule-vars], got: " + quote_edn(head), form);
  Owning<Value> head_items = elements(head);
  // Names such as ?r, $r, % and _ come back nil here and are rejected by the next check.
  Value name = parse_plain_symbol(head_items.empty() ? Value() : head_items[0]);
  if (name.is_nil()) fail_rule("Cannot parse rule name, expected plain-symbol", form);
  // For a head of only a name, (r), rest_from gives nil, so the failure is reported as
  // :parser/rule-vars, not :parser/rule.
  Value vars = parse_rule_vars(rest_from(head_items, 1));
  Value body = parse_clauses(rest_from(items, 1));
  if (body.is_nil() || body.empty()) fail_rule("Rule branch should have clauses", form);
  return Value::map({{"name"_kw, std::move(name)}, {"vars"_kw, std::move(vars)}, {"clauses"_kw, std::move(body)}});
}

// Only a sequential first element is taken as the required group. ([?a] ?b) gives required ?a and
// free ?b; [?a ?b] has no group, so both are free. A nested list in a later position reaches
// parse_var_required and raises.
Value parse_rule_vars(const Value& form) {
  if (!form.is_sequential()) fail_rule_vars(kRuleVarsMessage, form);
  Owning<Value> items = elements(form);
  Value group;
  Value rest = form;
  if (!items.empty() && items[0].is_sequential()) {
    group = items[0];
    rest = rest_from(items, 1);
  }
  Value required = parse_seq(parse_var_required, group);
  Value free = parse_seq(parse_var_required, rest);
  // One empty group is accepted, as in [[] ?b]; only both being empty is an error.
  if (count_or_zero(required) == 0 && count_or_zero(free) == 0) fail_rule_vars(kRuleVarsMessage, form);
  // Both groups are joined before the test so that a variable repeated across them, as in [[?a]
  // ?a], is caught too.
  VectorBuilder all;
  for (const Value& v : required.items()) all.conj(v);
  for (const Value& v : free.items()) all.conj(v);
  if (!is_distinct(std::move(all).build())) fail_rule_vars("Rule variables should be distinct", form);
  return make_rule_vars(std::move(required), std::move(free));
}

// The split counts, not just the total: ([?a] ?b) has arity [1 1] and (?a ?b) has [0 2], so they
// mismatch although both take two variables. With no branches or just one there is nothing to
// compare.
void validate_arity(const Value& name, const Value& branches) {
  Owning<Value> bs = elements(branches);
  if (bs.empty()) return;
  Value first = bs[0].get("vars"_kw);
  Value arity0 = rule_vars_arity(first);
  for (std::size_t i = 1; i < bs.size(); ++i) {
    Value vars = bs[i].get("vars"_kw);
    if (rule_vars_arity(vars) == arity0) continue;
    internal::fail("Arity mismatch for rule '" + quote_edn(name.get("symbol"_kw)) +
                       "': " + quote_edn(flatten_rule_vars(first)) + " vs. " + quote_edn(flatten_rule_vars(vars)),
                   Value::map({{"error"_kw, "parser/rule"_kw}, {"rule"_kw, name}}));
  }
}

Value rule_vars_arity(const Value& rule_vars) {
  return Value::vector({count_or_zero(rule_vars.get("required"_kw)), count_or_zero(rule_vars.get("free"_kw))});
}

Value flatten_rule_vars(const Value& rule_vars) {
  auto symbols_of = [](const Value& vars) {
    std::vector<Value> out;
    if (!vars.is_nil())
      for (const Value& v : elements(vars)) out.push_back(v.get("symbol"_kw));
    return out;
  };
  std::vector<Value> flat;
  Value required = rule_vars.get("required"_kw);
  // An empty group still shows, as [], so that (r [] ?b) reads as written.
  if (!required.is_nil()) flat.push_back(Value::vector(symbols_of(required)));
  for (Value& s : symbols_of(rule_vars.get("free"_kw))) flat.push_back(std::move(s));
  return Value::list(std::move(flat));
}

// Stops at the first repeat. Vectors, lists and sets are iterated directly, and other collections
// through seq().
bool is_distinct(const Value& coll) {
  if (coll.is_nil()) return true;
  SetBuilder seen;
  Value walked = coll.is_vector() || coll.is_list() || coll.is_set() ? coll : coll.seq();
  for (const Value& x : walked.items())
    if (!seen.conj_new(x)) return false;
  return true;
}

}  // namespace zorva::store::parser
