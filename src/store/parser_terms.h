// Terms: the leaves of a parsed query (variables, source variables, the
// default source, the rules variable, the placeholder, constants and plain
// symbols), and the split of a clause's leading source variable.
//
// Each parse_* returns its record, or nil when the form is not of its kind.
// All are pure and attach no metadata.
#pragma once

#include "core/value.h"

namespace zorva::store::parser {

// A symbol whose name (after any namespace) begins with '?': foo/?x counts.
Value parse_variable(const Value& form);
// A symbol whose name begins with '$'.
Value parse_src_var(const Value& form);
// The symbol % without namespace.
Value parse_rules_var(const Value& form);
// The symbol _ without namespace.
Value parse_placeholder(const Value& form);
// Any form but a ?-symbol, taken literally.
Value parse_constant(const Value& form);
// A symbol that is no variable, source variable, % or _ (... and foo/bar are).
Value parse_plain_symbol(const Value& form);
// The Variable of a ?-symbol; raises :parser/rule-var for anything else.
Value parse_var_required(const Value& form);
// Placeholder, Variable or Constant; never nil.
Value parse_pattern_el(const Value& form);
// Variable, SrcVar or Constant; never nil.
Value parse_fn_arg(const Value& form);
// nil when the form is not sequential; else [SrcVar rest] when it begins with
// a source variable (rest: the later elements as a list, nil when none), or
// [DefaultSrc form] with the form unchanged.
Value take_source(const Value& form);

}  // namespace zorva::store::parser
