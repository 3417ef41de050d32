// The built-in query functions: the table of every function a query may
// call by name in a predicate [(< ?a ?b)], a function clause
// [(get-else $ ?e :x "") ?v], a rule guard, or as a pull :xform.
//
// `query_fns` holds 74 entries keyed by symbol; 70 keys have no namespace,
// four live in corvane.string. Several keys share one function value
// (tuple/vector, identity/ground/untuple, not=/!=).
//
// Conventions of the functions:
//  - the ordering comparisons < > <= >= use the store's value_compare, so
//    numbers of both kinds compare by value and other kinds by kind name;
//  - min, max and compare use the value layer's compare;
//  - integer arithmetic never wraps: int64 overflow of + - * inc dec, quot,
//    rem and mod by zero, and range with step 0 raise "Integer overflow",
//    "Divide by zero" or "Range step must not be zero" with {:error
//    :query/arithmetic}; / is real division (by zero an infinity or NaN);
//  - a wrong argument count raises ArgumentError "Wrong number of args (n)
//    passed to: name"; a value of the wrong kind a TypeError;
//  - "array-map" builds an insertion-ordered map: the value layer's maps keep
//    insertion order at every size, so it is an ordinary map built entry by
//    entry, a repeated key keeping its first place and taking the last key
//    and value given;
//  - "rand" and "rand-int" draw from the thread's random source
//    (core/random.h), which tests seed with seed_random.
//
// The table is built once, on first use. Loop thread only.
#pragma once

#include <span>

#include "core/value.h"

namespace zorva::store::built_ins {

// symbol -> function value.
const Value& query_fns();
// The function under a symbol (any other value finds nothing), or nullptr.
const Value* find_query_fn(const Value& key);

// The functions the store defines itself, callable directly.
bool less(std::span<const Value> args);
bool greater(std::span<const Value> args);
bool less_equal(std::span<const Value> args);
bool greater_equal(std::span<const Value> args);
// The first half of the arguments (rounded up) differs from the rest.
bool is_differ_impl(std::span<const Value> args);
Value and_fn(std::span<const Value> args);
Value or_fn(std::span<const Value> args);
Value get_else_impl(const Value& db, const Value& e, const Value& a, const Value& default_value);
Value get_some_impl(const Value& db, const Value& e, std::span<const Value> attrs);
bool is_missing_impl(const Value& db, const Value& e, const Value& a);
// A symbol naming the value's kind (its type name); nil for nil.
Value type(const Value& x);
// An insertion-ordered map of the alternating keys and values.
Value array_map(std::span<const Value> args);

// The argument itself; throws the type error of an argument that is not a number.
const Value& number(const Value& v);

}  // namespace zorva::store::built_ins
