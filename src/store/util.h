// Small collection functions shared by the store's schema, transaction and
// query code, and the store's debug flag.
//
// Loop thread only. Every function returns a new value and leaves its
// arguments unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "core/async_dynamic.h"
#include "core/value.h"

namespace zorva::store::util {

// The elements of a collection in order: vector, list and set items, map
// entries as two-element vectors, an object's sequence; nil has none.
std::vector<Value> elements(const Value& coll);

using IndexedFn = std::function<Value(Value acc, const Value& x, std::int64_t index)>;
// Folds coll from init, f receiving (accumulator, element, index); stops at
// an early-stop (reduced) result and returns what it carries.
Value reduce_indexed(const IndexedFn& f, Value init, const Value& coll);

// The first element for which pred holds, else nil.
Value find(const std::function<bool(const Value&)>& pred, const Value& coll);

// A vector of the elements whose key f(x) has not occurred before, in order.
Value distinct_by(const std::function<Value(const Value&)>& f, const Value& coll);

// m without the entries whose key satisfies key_pred. REQUIRES: m is a map
// or nil.
Value removem(const std::function<bool(const Value&)>& key_pred, const Value& m);

// coll with the values added; an empty vector (conjv) or set (conjs) stands
// in for nil.
Value conjv(Value coll, std::initializer_list<Value> xs);
Value conjs(Value coll, std::initializer_list<Value> xs);

// One vector of all the collections' elements, collection after collection.
Value concatv(std::initializer_list<Value> colls);

// The debug flag: when true, the transaction code prints trace lines. False
// at the root; bind it for an extent with async::Binding<bool>.
extern async::Dynamic<bool> debug;

}  // namespace zorva::store::util
