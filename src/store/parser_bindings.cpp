/*
 * Turns a binding form into nested Bind records by trying one form parser after another, where nil
 * means "not this kind, try the next". parse_binding drives the chain, and the collection,
 * relation and tuple parsers lead back into it for their inner forms, so nesting has no fixed
 * depth. parse_seq is the shared loop that applies an element parser to a sequential form and
 * gives up on the first element that fails.
 */
#include "store/parser_bindings.h"

#include "store/parser_internal.h"
#include "store/parser_records.h"
#include "store/parser_terms.h"

namespace zorva::store::parser {

Value parse_seq(const ElementParser& parse_el, const Value& form) {
  if (!form.is_sequential()) return Value();
  Owning<Value> items = internal::elements(form);
  VectorBuilder out(items.size());
  for (const Value& x : items) {
    Value parsed = parse_el(x);
    if (!parsed.truthy()) return Value();
    out.conj(std::move(parsed));
  }
  return std::move(out).build();
}

bool is_of_size(const Value& form, std::size_t n) {
  return form.is_sequential() && internal::elements(form).size() == n;
}

Value with_source(const Value& record, const Value& form) {
  return record.with_meta(Value::map({{"source"_kw, form}}));
}

Value parse_binding(const Value& form) {
  // The narrow shapes must come before the tuple, which claims any sequential form: [?x ...] would
  // otherwise fail on its second element, and [[?a ?b]] would become a one-element tuple.
  Value r = parse_bind_coll(form);
  if (r.is_nil()) r = parse_bind_rel(form);
  if (r.is_nil()) r = parse_bind_tuple(form);
  if (r.is_nil()) r = parse_bind_ignore(form);
  if (r.is_nil()) r = parse_bind_scalar(form);
  if (r.is_nil()) {
    internal::fail("Cannot parse binding, expected (bind-scalar | bind-tuple | bind-coll | bind-rel)",
                   internal::error_data("parser/binding"_kw, "form"_kw, form));
  }
  return r;
}

Value parse_bind_coll(const Value& form) {
  if (!is_of_size(form, 2)) return Value();
  Owning<Value> items = internal::elements(form);
  if (!(items[1] == "..."_sym)) return Value();
  return with_source(make_bind_coll(parse_binding(items[0])), form);
}

Value parse_bind_rel(const Value& form) {
  if (!is_of_size(form, 1)) return Value();
  Value inner = internal::first_of(form);
  if (!inner.is_sequential()) return Value();
  // For [[]] the inner form is [], so parse_bind_tuple raises here instead of giving nil.
  return with_source(make_bind_coll(parse_bind_tuple(inner)), form);
}

Value parse_bind_tuple(const Value& form) {
  Value bindings = parse_seq(parse_tuple_el, form);
  // parse_tuple_el raises rather than giving nil, so nil means only that the form is not
  // sequential; [] gives an empty vector and is caught below.
  if (bindings.is_nil()) return Value();
  if (bindings.empty()) {
    internal::fail("Tuple binding cannot be empty", internal::error_data("parser/binding"_kw, "form"_kw, form));
  }
  return with_source(make_bind_tuple(std::move(bindings)), form);
}

Value parse_bind_ignore(const Value& form) { return form == "_"_sym ? with_source(make_bind_ignore(), form) : Value(); }

Value parse_bind_scalar(const Value& form) {
  Value v = parse_variable(form);
  return v.is_nil() ? Value() : with_source(make_bind_scalar(std::move(v)), form);
}

Value parse_tuple_el(const Value& form) {
  Value r = parse_bind_ignore(form);
  return r.is_nil() ? parse_binding(form) : r;
}

}  // namespace zorva::store::parser
