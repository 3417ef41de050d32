/*
 * Classifies single forms into leaf records by the first character of a symbol's name or by
 * equality with a reserved symbol. The basic parsers answer nil for a form that is not theirs,
 * which lets the combined ones try them in turn and end with the constant.
 */
#include "store/parser_terms.h"

#include "core/edn.h"
#include "store/parser_internal.h"
#include "store/parser_records.h"

namespace zorva::store::parser {

using internal::symbol_name_starts_with;

Value parse_variable(const Value& form) { return symbol_name_starts_with(form, '?') ? make_variable(form) : Value(); }

Value parse_src_var(const Value& form) { return symbol_name_starts_with(form, '$') ? make_src_var(form) : Value(); }

Value parse_rules_var(const Value& form) { return form == "%"_sym ? make_rules_var() : Value(); }

Value parse_placeholder(const Value& form) { return form == "_"_sym ? make_placeholder() : Value(); }

// A literal nil becomes a Constant record holding nil, so it stays distinct from the nil that
// means no match.
Value parse_constant(const Value& form) { return symbol_name_starts_with(form, '?') ? Value() : make_constant(form); }

Value parse_plain_symbol(const Value& form) {
  if (!form.is_symbol() || symbol_name_starts_with(form, '?') || symbol_name_starts_with(form, '$') ||
      form == "%"_sym || form == "_"_sym)
    return Value();
  return make_plain_symbol(form);
}

Value parse_var_required(const Value& form) {
  Value v = parse_variable(form);
  if (v.is_nil()) {
    internal::fail("Cannot parse var, expected symbol starting with ?, got: " + quote_edn(form),
                   internal::error_data("parser/rule-var"_kw, "form"_kw, form));
  }
  return v;
}

// The constant has to come last, since it would also accept _. A $-symbol is not tried here and
// becomes a Constant.
Value parse_pattern_el(const Value& form) {
  Value r = parse_placeholder(form);
  if (r.is_nil()) r = parse_variable(form);
  if (r.is_nil()) r = parse_constant(form);
  return r;
}

Value parse_fn_arg(const Value& form) {
  Value r = parse_variable(form);
  if (r.is_nil()) r = parse_src_var(form);
  if (r.is_nil()) r = parse_constant(form);
  return r;
}

// [$db ?e :name] gives [SrcVar (?e :name)]; an empty form gets the default source.
Value take_source(const Value& form) {
  if (!form.is_sequential()) return Value();
  Owning<Value> items = internal::elements(form);
  Value src = items.empty() ? Value() : parse_src_var(items[0]);
  if (!src.is_nil()) return Value::vector({std::move(src), internal::rest_from(items, 1)});
  return Value::vector({make_default_src(), form});
}

}  // namespace zorva::store::parser
