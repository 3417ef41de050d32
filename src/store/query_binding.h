// Binding values into relations: a binding record (BindScalar, BindTuple,
// BindColl, BindIgnore from the parser) and a value give a relation over the
// binding's variables. Used for the inputs of a query and for the output
// binding of a function clause.
//
// Errors carry {:error :query/binding :value v :binding <source form>}:
// "Cannot bind value <v> to tuple <form>", "Not enough elements in a
// collection <v> to bind tuple <form>", "Cannot bind value <v> to collection
// <form>". Any other value than a binding record raises the IBinding
// protocol error.
//
// Loop thread only.
#pragma once

#include <vector>

#include "core/value.h"
#include "store/relation.h"

namespace zorva::store::query {

Relation in_to_rel(const Value& binding, const Value& value);

// The distinct variable symbols of a binding (or any parsed form), in order
// of first appearance.
std::vector<Value> binding_vars(const Value& binding);

// The union of the relations, folded from the left as sum_rel does, in one
// pass over their tuples.
Relation sum_rels(const std::vector<Relation>& rels);

}  // namespace zorva::store::query
