// Rule sets: [[(name vars...) clause+] ...]. Forms that share a name are the
// branches of one rule and must agree in arity.
//
// Pure functions. Errors carry {:error :parser/rule, :form <rule form>}
// unless said otherwise.
#pragma once

#include "core/value.h"

namespace zorva::store::parser {

// A vector of Rule records, one per name, each with its branches in form
// order; the order of the rules is unspecified. The empty vector for a form
// that is empty or not sequential. Every rule form is parsed before any
// arity is checked.
Value parse_rules(const Value& form);
// {:name PlainSymbol, :vars RuleVars, :clauses [clause+]}; raises on a
// malformed rule form, head, name or body.
Value parse_rule(const Value& form);
// RuleVars of [?a ?b], [[?a] ?b], [[?a ?b]] or [[] ?b]; raises
// :parser/rule-vars for a missing, empty or repeating list and
// :parser/rule-var for an element that is not a variable.
Value parse_rule_vars(const Value& form);
// Raises "Arity mismatch for rule '<name>': <first vars> vs. <other vars>"
// with {:error :parser/rule, :rule name} at the first branch whose arity
// differs from the first branch's.
void validate_arity(const Value& name, const Value& branches);
// [count of required, count of free], nil counting as 0.
Value rule_vars_arity(const Value& rule_vars);
// The symbols as an arity message prints them: ([?a] ?b), (?a ?b).
Value flatten_rule_vars(const Value& rule_vars);
// True when no two elements of the collection are equal (and for nil).
bool is_distinct(const Value& coll);

}  // namespace zorva::store::parser
