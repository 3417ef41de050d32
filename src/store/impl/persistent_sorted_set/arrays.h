// Array functions over the value layer's vectors: what the query engine and
// the transaction code use as fixed-length arrays. Arrays are immutable
// vectors here, so the functions that would write into an array (acopy)
// return the written copy instead.
//
// Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

#include "core/value.h"

namespace zorva::store::impl::persistent_sorted_set::arrays {

Value aget(const Value& arr, std::int64_t i);
std::size_t alength(const Value& arr);
Value alast(const Value& arr);
Value aclone(const Value& arr);
// Elements [from, to), or [from, end) without `to`.
Value aslice(const Value& arr, std::int64_t from, std::optional<std::int64_t> to = std::nullopt);
Value amap(const std::function<Value(const Value&)>& f, const Value& arr);
// The three-argument form ignores its first argument.
Value amap(const Value& ignored, const std::function<Value(const Value&)>& f, const Value& arr);
// target with source[start, end) written from target_start on.
Value acopy(const Value& source, std::int64_t start, std::int64_t end, const Value& target, std::int64_t target_start);
Value aconcat(const Value& a, const Value& b);
// n nils.
Value make_array(std::size_t n);
// The collection's elements in order; nil gives an empty array.
Value into_array(const Value& coll);
// Vectors and lists.
bool is_array(const Value& v);
Value array(std::initializer_list<Value> xs = {});

}  // namespace zorva::store::impl::persistent_sorted_set::arrays
