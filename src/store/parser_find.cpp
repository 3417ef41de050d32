/*
 * Parses a :find section into one of four find records, and reads elements and variable symbols
 * back out of them. parse_find offers the form to each shape parser in turn, and these rely on
 * parse_find_elem for the single elements; nil means that the shape or element does not fit. Pull
 * and custom aggregate forms raise through fail_find when they are malformed after a matching
 * head. find_elements and find_vars_impl read record fields by position, so they depend on the
 * field order of the records built here.
 */
#include "store/parser_find.h"

#include "core/error.h"
#include "core/record.h"
#include "store/parser_bindings.h"
#include "store/parser_internal.h"
#include "store/parser_records.h"
#include "store/parser_terms.h"

namespace zorva::store::parser {

namespace {

using internal::elements;
using internal::rest_from;

[[noreturn]] void fail_find(std::string message, const Value& form) {
  internal::fail(std::move(message), internal::error_data("parser/find"_kw, "fragment"_kw, form));
}

}  // namespace

Value parse_find(const Value& form) {
  using Parse = Value (*)(const Value&);
  // For [?x .] the relation parser gives nil because the second symbol is no find element, so the
  // scalar parser gets its turn. [[?x ?y]] passes the first three in the same way and ends as a
  // tuple.
  static constexpr Parse kKinds[] = {parse_find_rel, parse_find_coll, parse_find_scalar, parse_find_tuple};
  for (Parse parse : kKinds) {
    Value r = parse(form);
    if (r.truthy()) return r;
  }
  fail_find("Cannot parse :find, expected: (find-rel | find-coll | find-tuple | find-scalar)", form);
}

Value parse_find_rel(const Value& form) {
  Value els = parse_seq(parse_find_elem, form);
  return els.is_nil() ? Value() : make_find_rel(std::move(els));
}

Value parse_find_coll(const Value& form) {
  if (!is_of_size(form, 1)) return Value();
  Value inner = internal::first_of(form);
  // The form is the whole section, so :find [?x ...] arrives as [[?x ...]]: one element that
  // itself holds two.
  if (!is_of_size(inner, 2)) return Value();
  Owning<Value> items = elements(inner);
  if (!(items[1] == "..."_sym)) return Value();
  Value el = parse_find_elem(items[0]);
  return el.is_nil() ? Value() : make_find_coll(std::move(el));
}

Value parse_find_scalar(const Value& form) {
  if (!is_of_size(form, 2)) return Value();
  Owning<Value> items = elements(form);
  if (!(items[1] == "."_sym)) return Value();
  Value el = parse_find_elem(items[0]);
  return el.is_nil() ? Value() : make_find_scalar(std::move(el));
}

Value parse_find_tuple(const Value& form) {
  if (!is_of_size(form, 1)) return Value();
  Value els = parse_seq(parse_find_elem, internal::first_of(form));
  return els.is_nil() ? Value() : make_find_tuple(std::move(els));
}

Value parse_find_elem(const Value& form) {
  Value r = parse_variable(form);
  if (r.is_nil()) r = parse_pull_expr(form);
  // The heads pull and aggregate are plain symbols as well, so parse_aggregate must come last, or
  // it would read (pull ?e p) as a call of a function named pull.
  if (r.is_nil()) r = parse_aggregate_custom(form);
  if (r.is_nil()) r = parse_aggregate(form);
  return r;
}

Value parse_plain_variable(const Value& form) {
  // parse_plain_symbol serves only as the test; its record is dropped and the symbol itself is
  // wrapped as a Variable.
  return parse_plain_symbol(form).is_nil() ? Value() : make_variable(form);
}

Value find_elements(const Value& find) {
  if (const Record* r = as_record(find)) {
    const RecordType* type = &r->type();
    // Record types are told apart by address. A relation or tuple already holds a vector of
    // elements, while a collection or scalar holds a single one, wrapped below so that callers get
    // a vector either way.
    if (type == &kFindRel || type == &kFindTuple) return r->field(0);
    if (type == &kFindColl || type == &kFindScalar) return Value::vector({r->field(0)});
  }
  throw_protocol_error("IFindElements", find);
}

Value find_vars_impl(const Value& element) {
  if (const Record* r = as_record(element)) {
    const RecordType* type = &r->type();
    if (type == &kVariable) return Value::vector({r->field(0)});
    // Field 0 is the source and field 1 the Variable, which the recursive call turns into its
    // symbol.
    if (type == &kPull) return find_vars_impl(r->field(1));
    if (type == &kAggregate) {
      const Value& args = r->field(1);
      // Only the last argument counts: (min 3 ?x) gives ?x, and the function variable of a custom
      // aggregate is left out. When the arguments are nil or empty, last stays nil and the
      // recursive call raises.
      Value last;
      if (args.is_sequential()) {
        Owning<Value> items = elements(args);
        if (!items.empty()) last = items.back();
      }
      return find_vars_impl(last);
    }
  }
  throw_protocol_error("IFindVars", element);
}

Value find_vars(const Value& find) {
  VectorBuilder out;
  for (const Value& el : elements(find_elements(find)))
    for (const Value& sym : find_vars_impl(el).items()) out.conj(sym);
  return std::move(out).build();
}

bool is_pull(const Value& v) { return is_record(v, kPull); }

Value parse_aggregate(const Value& form) {
  if (!form.is_sequential()) return Value();
  Owning<Value> items = elements(form);
  // A name without arguments, such as (count), is no aggregate and gives nil.
  if (items.size() < 2) return Value();
  Value fn = parse_plain_symbol(items[0]);
  if (fn.is_nil()) return Value();
  return make_aggregate(std::move(fn), parse_seq(parse_fn_arg, rest_from(items, 1)));
}

Value parse_aggregate_custom(const Value& form) {
  if (!form.is_sequential()) return Value();
  Owning<Value> items = elements(form);
  if (items.empty() || !(items[0] == "aggregate"_sym)) return Value();
  constexpr const char* kMessage = "Cannot parse custom aggregate call, expect ['aggregate' variable fn-arg+]";
  // The shortest valid form has three elements: the head, the function variable and one argument.
  if (items.size() < 3) fail_find(kMessage, form);
  Value fn = parse_variable(items[1]);
  if (fn.is_nil()) fail_find(kMessage, form);
  return make_aggregate(std::move(fn), parse_seq(parse_fn_arg, rest_from(items, 2)));
}

Value parse_pull_expr(const Value& form) {
  if (!form.is_sequential()) return Value();
  Owning<Value> items = elements(form);
  if (items.empty() || !(items[0] == "pull"_sym)) return Value();
  constexpr const char* kMessage =
      "Cannot parse pull expression, expect ['pull' src-var? variable (constant | variable | "
      "plain-symbol)]";
  const std::size_t n = items.size();
  if (n < 3 || n > 4) fail_find(kMessage, form);
  // Without an explicit source the expression pulls from the default one, $.
  const Value src_form = n == 4 ? items[1] : "$"_sym;
  // In (pull ?e p), with 3 elements, the variable is at index 1; in (pull $db ?e p), with 4, it is
  // at index 2. The pattern follows at the next index, the last one in both cases.
  const std::size_t at = n == 4 ? 2 : 1;
  Value src = parse_src_var(src_form);
  Value var = parse_variable(items[at]);
  Value pattern = parse_variable(items[at + 1]);
  if (pattern.is_nil()) pattern = parse_plain_variable(items[at + 1]);
  if (pattern.is_nil()) pattern = parse_constant(items[at + 1]);
  if (src.is_nil() || var.is_nil()) fail_find(kMessage, form);
  return make_pull(std::move(src), std::move(var), std::move(pattern));
}

bool is_aggregate(const Value& v) { return is_record(v, kAggregate); }

}  // namespace zorva::store::parser
