// Binding forms (how a value is taken apart and bound to variables: query
// inputs, function-clause results) and the element loop every parse step
// builds on.
//
// Pure functions. Binding records carry the form they were parsed from as
// their :source metadata; the Variable inside a BindScalar carries none.
#pragma once

#include <cstddef>
#include <functional>

#include "core/value.h"

namespace zorva::store::parser {

// Parses one element; nil (or false) when the element is not of its kind.
using ElementParser = std::function<Value(const Value&)>;

// The vector of every element parsed in order; nil when the form is not
// sequential or as soon as one element gives nil (later elements are not
// parsed). Errors of the element parser propagate.
Value parse_seq(const ElementParser& parse_el, const Value& form);
// A sequential form of exactly n elements.
bool is_of_size(const Value& form, std::size_t n);
// The record with its metadata replaced by {:source form}.
Value with_source(const Value& record, const Value& form);

// BindColl, BindColl of a relation, BindTuple, BindIgnore or BindScalar, tried
// in that order; never nil. Raises :parser/binding: "Cannot parse binding,
// expected (bind-scalar | bind-tuple | bind-coll | bind-rel)" with the
// innermost form that is no binding, or "Tuple binding cannot be empty".
Value parse_binding(const Value& form);
// [x ...]: BindColl of x's binding; else nil.
Value parse_bind_coll(const Value& form);
// [[a b]]: BindColl of the BindTuple of the inner form; else nil.
Value parse_bind_rel(const Value& form);
// [a b ...elements]: BindTuple; nil when the form is not sequential.
Value parse_bind_tuple(const Value& form);
// _: BindIgnore; else nil.
Value parse_bind_ignore(const Value& form);
// ?x: BindScalar of its Variable; else nil.
Value parse_bind_scalar(const Value& form);
// One element of a tuple: BindIgnore, or any binding; raises like parse_binding.
Value parse_tuple_el(const Value& form);

}  // namespace zorva::store::parser
