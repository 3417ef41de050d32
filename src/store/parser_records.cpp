/*
 * Constructs and recognises the records of a parsed query. Each positional constructor hands its
 * arguments to make_record with one type descriptor, so their order has to match that type's field
 * list, and the values are stored as given. A constant table of pointers to the same descriptors
 * backs the membership test, which the traversal code uses to decide whether to enter a record. A
 * query is the exception: it is built from a map, by keyword.
 */
#include "store/parser_records.h"

#include <algorithm>
#include <array>

namespace zorva::store::parser {

namespace {

// A type left out of this table could still be constructed, but is_parsed_record would deny it and
// the walks would not enter its fields. More entries than kRecordTypeCount do not compile; fewer
// leave null pointers at the end.
const std::array<const RecordType*, kRecordTypeCount> kAllTypes = {
    &kAggregate,   &kAnd,         &kBindColl,   &kBindIgnore, &kBindScalar,   &kBindTuple, &kConstant, &kDefaultSrc,
    &kFindColl,    &kFindRel,     &kFindScalar, &kFindTuple,  &kFunctionExpr, &kNot,       &kOr,       &kPattern,
    &kPlaceholder, &kPlainSymbol, &kPredicate,  &kPull,       &kQuery,        &kReturnMap, &kRule,     &kRuleBranch,
    &kRuleExpr,    &kRuleVars,    &kRulesVar,   &kSrcVar,     &kVariable,
};

}  // namespace

// The pointer carries no length, so a caller has to stop after kRecordTypeCount entries.
const RecordType* const* all_record_types() { return kAllTypes.data(); }

// Compares descriptor addresses, not names or fields, so a record of a type defined elsewhere
// gives false even if it looks the same. A value that is no record stops at the null test.
bool is_parsed_record(const Value& v) {
  const Record* r = as_record(v);
  return r && std::find(kAllTypes.begin(), kAllTypes.end(), &r->type()) != kAllTypes.end();
}

Value make_aggregate(Value fn, Value args) { return make_record(kAggregate, {std::move(fn), std::move(args)}); }
Value make_and(Value clauses) { return make_record(kAnd, {std::move(clauses)}); }
Value make_bind_coll(Value binding) { return make_record(kBindColl, {std::move(binding)}); }
Value make_bind_ignore() { return make_record(kBindIgnore, {}); }
Value make_bind_scalar(Value variable) { return make_record(kBindScalar, {std::move(variable)}); }
Value make_bind_tuple(Value bindings) { return make_record(kBindTuple, {std::move(bindings)}); }
Value make_constant(Value value) { return make_record(kConstant, {std::move(value)}); }
Value make_default_src() { return make_record(kDefaultSrc, {}); }
Value make_find_coll(Value element) { return make_record(kFindColl, {std::move(element)}); }
Value make_find_rel(Value elements) { return make_record(kFindRel, {std::move(elements)}); }
Value make_find_scalar(Value element) { return make_record(kFindScalar, {std::move(element)}); }
Value make_find_tuple(Value elements) { return make_record(kFindTuple, {std::move(elements)}); }
Value make_function_expr(Value fn, Value args, Value binding) {
  return make_record(kFunctionExpr, {std::move(fn), std::move(args), std::move(binding)});
}
// collect_vars_acc reads vars by its index, 1, so moving the field means changing that walk too.
Value make_not(Value source, Value vars, Value clauses) {
  return make_record(kNot, {std::move(source), std::move(vars), std::move(clauses)});
}
// rule_vars is also read by index 1 in collect_vars_acc.
Value make_or(Value source, Value rule_vars, Value clauses) {
  return make_record(kOr, {std::move(source), std::move(rule_vars), std::move(clauses)});
}
Value make_pattern(Value source, Value pattern) {
  return make_record(kPattern, {std::move(source), std::move(pattern)});
}
Value make_placeholder() { return make_record(kPlaceholder, {}); }
Value make_plain_symbol(Value symbol) { return make_record(kPlainSymbol, {std::move(symbol)}); }
Value make_predicate(Value fn, Value args) { return make_record(kPredicate, {std::move(fn), std::move(args)}); }
Value make_pull(Value source, Value variable, Value pattern) {
  return make_record(kPull, {std::move(source), std::move(variable), std::move(pattern)});
}
Value make_return_map(Value type, Value symbols) {
  return make_record(kReturnMap, {std::move(type), std::move(symbols)});
}
Value make_rule(Value name, Value branches) { return make_record(kRule, {std::move(name), std::move(branches)}); }
Value make_rule_branch(Value vars, Value clauses) {
  return make_record(kRuleBranch, {std::move(vars), std::move(clauses)});
}
Value make_rule_expr(Value source, Value name, Value args) {
  return make_record(kRuleExpr, {std::move(source), std::move(name), std::move(args)});
}
// Either group may be nil; rule_vars_arity counts that as 0.
Value make_rule_vars(Value required, Value free) {
  return make_record(kRuleVars, {std::move(required), std::move(free)});
}
Value make_rules_var() { return make_record(kRulesVar, {}); }
Value make_src_var(Value symbol) { return make_record(kSrcVar, {std::move(symbol)}); }
Value make_variable(Value symbol) { return make_record(kVariable, {std::move(symbol)}); }

Value map_to_query(const Value& m) { return map_to_record(kQuery, m); }

}  // namespace zorva::store::parser
