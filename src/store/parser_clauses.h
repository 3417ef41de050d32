// Where clauses: data patterns, rule calls, predicate and function calls,
// and the compound or / or-join / and / not / not-join clauses, which hold
// further clauses to any depth.
//
// Pure functions. Each parse_<kind> returns its record, nil when the form is
// not of its kind, and raises once it has recognised its kind but the rest is
// malformed. Errors carry {:error :parser/where, :form <clause>} unless said
// otherwise; errors of nested parsers pass through unchanged.
#pragma once

#include "core/value.h"

namespace zorva::store::parser {

// The vector of the clause records of a sequential form; nil when the form
// is not sequential.
Value parse_clauses(const Value& form);
// not, not-join, or, or-join, predicate, function call, rule call or data
// pattern, tried in that order; raises "Cannot parse clause, expected (...)"
// when none fits.
Value parse_clause(const Value& form);
// [src? el+]: Pattern with :source. Raises "Pattern could not be empty".
Value parse_pattern(const Value& form);
// [src? rule-name arg+]: RuleExpr. Raises "rule-expr requires at least one
// argument".
Value parse_rule_expr(const Value& form);

// (f arg*) with f a plain symbol or a variable: [fn-record args-vector].
Value parse_call(const Value& form);
// [(f arg*)]: Predicate with :source.
Value parse_pred(const Value& form);
// [(f arg*) binding]: FunctionExpr with :source; raises the binding errors.
Value parse_fn(const Value& form);

// [src? or branch+]: Or whose rule-vars are the branches' distinct variables.
Value parse_or(const Value& form);
// [src? or-join rule-vars branch+]: Or with the given rule-vars.
Value parse_or_join(const Value& form);
// [and clause+], only as a branch of or / or-join: And, no metadata.
Value parse_and(const Value& form);
// [src? not clause+]: Not whose vars are the clauses' distinct variables.
Value parse_not(const Value& form);
// [src? not-join [var+] clause+]: Not with the given vars.
Value parse_not_join(const Value& form);

// The clause unchanged; raises "Join variables should not be empty" when
// its join variables are.
Value validate_or(const Value& clause, const Value& form);
Value validate_not(const Value& clause, const Value& form);
// Raises "Join variables should not be empty" when both are nil or empty.
void validate_join_vars(const Value& vars_a, const Value& vars_b, const Value& form);

}  // namespace zorva::store::parser
