// Find specifications (:find ?x ?y, [?x ...], ?x ., [?x ?y]) and their
// elements: variables, aggregate calls, custom aggregate calls and pull
// expressions.
//
// Pure functions. Errors carry {:error :parser/find, :fragment <form>}.
#pragma once

#include "core/value.h"

namespace zorva::store::parser {

// FindRel, FindColl, FindScalar or FindTuple, tried in that order; raises
// "Cannot parse :find, expected: (find-rel | find-coll | find-tuple |
// find-scalar)" when none fits. Errors of a malformed pull or custom
// aggregate element pass through.
Value parse_find(const Value& form);
Value parse_find_rel(const Value& form);
Value parse_find_coll(const Value& form);
Value parse_find_scalar(const Value& form);
Value parse_find_tuple(const Value& form);
// Variable, Pull or Aggregate; nil when the form is none of them.
Value parse_find_elem(const Value& form);
// The Variable of a plain symbol (x, not ?x, $x, % or _); else nil.
Value parse_plain_variable(const Value& form);

// The find elements of a find record, in order. ProtocolError (IFindElements)
// for any other value.
Value find_elements(const Value& find);
// The variable symbols of one find element: a Variable's symbol, a Pull's
// variable, an Aggregate's last argument. ProtocolError (IFindVars) for any
// other value.
Value find_vars_impl(const Value& element);
// The variable symbols of every element of a find record, in order, repeats
// kept.
Value find_vars(const Value& find);
bool is_pull(const Value& v);

// (name arg+) with a plain-symbol name; never raises.
Value parse_aggregate(const Value& form);
// (aggregate ?f arg+); raises "Cannot parse custom aggregate call, expect
// ['aggregate' variable fn-arg+]" once the head matches.
Value parse_aggregate_custom(const Value& form);
// (pull src? ?var pattern); raises "Cannot parse pull expression, expect
// ['pull' src-var? variable (constant | variable | plain-symbol)]" once the
// head matches.
Value parse_pull_expr(const Value& form);
bool is_aggregate(const Value& v);

}  // namespace zorva::store::parser
