// Walks over parsed forms: trees of parser records (parser_records.h) mixed
// with collections and plain values.
//
// All functions are pure; they keep nothing between calls. The walks recurse
// once per level of nesting of the form.
#pragma once

#include <functional>

#include "core/value.h"

namespace zorva::store::parser {

// A test on one value; true selects it.
using Pred = std::function<bool(const Value&)>;

// The accumulator with every value that pred selects added by conj, in
// depth-first, left-to-right order. A selected value is not entered. A
// parsed record is entered field by field in declared order; maps (entry by
// entry, each entry as [key value]), sequential forms and nil are walked;
// strings, sets and every other value are not. Errors of pred propagate.
Value collect(const Pred& pred, const Value& form, Value acc);
inline Value collect(const Pred& pred, const Value& form) { return collect(pred, form, Value::vector()); }
// The record's fields, in declared order, through collect. ProtocolError
// "No extension of protocol ITraversable found for type <type>." for a value
// that is not a parsed record.
Value collect_impl(const Value& record, const Pred& pred, Value acc);

// The accumulator with the Variable records of the form added by conj, in
// traversal order, repeats included. A Not gives its vars and an Or its
// rule-vars only; the walk enters records, sequential forms and map entries
// but not maps.
Value collect_vars_acc(Value acc, const Value& form);
// The record's fields, in declared order, through collect_vars_acc.
// ProtocolError (ITraversable) for a value that is not a parsed record.
Value collect_vars_impl(const Value& record, Value acc);
// collect_vars_acc from the empty vector.
Value collect_vars(const Value& form);
// collect_vars without repeats: each variable at its first occurrence.
Value collect_vars_distinct(const Value& form);

// The form a record was parsed from (its :source metadata), or the record
// itself when it has none.
Value source(const Value& record);

}  // namespace zorva::store::parser
