/*
 * Treats immutable vectors as arrays: each function that builds one fills a private std::vector
 * and wraps it as a new Value, so the inputs keep their contents.
 */
#include "store/impl/persistent_sorted_set/arrays.h"

#include <vector>

#include "core/error.h"
#include "store/util.h"

namespace zorva::store::impl::persistent_sorted_set::arrays {
namespace {

// The span only borrows arr's storage; copying it gives callers elements they own and may
// overwrite or extend.
std::vector<Value> items_of(const Value& arr) {
  std::span<const Value> s = arr.items();
  return std::vector<Value>(s.begin(), s.end());
}

}  // namespace

Value aget(const Value& arr, std::int64_t i) { return arr.nth(i); }

std::size_t alength(const Value& arr) { return arr.count(); }

// An empty array makes this ask nth for index -1.
Value alast(const Value& arr) { return arr.nth(static_cast<std::int64_t>(arr.count()) - 1); }

Value aclone(const Value& arr) { return Value::vector(items_of(arr)); }

Value aslice(const Value& arr, std::int64_t from, std::optional<std::int64_t> to) {
  std::span<const Value> s = arr.items();
  const auto n = static_cast<std::int64_t>(s.size());
  const std::int64_t end = to.value_or(n);
  // Checked before any iterator is formed. With 5 elements, [2, 4) yields elements 2 and 3, [5, 5)
  // is empty, and [2, 6) throws naming 6.
  if (from < 0 || end > n || from > end)
    throw IndexError("Index out of bounds: " + std::to_string(from < 0 ? from : end));
  return Value::vector(std::vector<Value>(s.begin() + from, s.begin() + end));
}

Value amap(const std::function<Value(const Value&)>& f, const Value& arr) {
  std::vector<Value> out;
  out.reserve(arr.count());
  for (const Value& x : arr.items()) out.push_back(f(x));
  return Value::vector(std::move(out));
}

Value amap(const Value&, const std::function<Value(const Value&)>& f, const Value& arr) { return amap(f, arr); }

Value acopy(const Value& source, std::int64_t start, std::int64_t end, const Value& target, std::int64_t target_start) {
  std::vector<Value> out = items_of(target);
  std::span<const Value> src = source.items();
  if (start < 0 || end > static_cast<std::int64_t>(src.size()) || start > end || target_start < 0 ||
      target_start + (end - start) > static_cast<std::int64_t>(out.size()))
    throw IndexError("Index out of bounds: " + std::to_string(end));
  // Reads come from source and writes go to the copy, so overlapping ranges of one array don't
  // disturb each other. The result keeps target's length: copying [1, 3) to position 2 of a
  // 4-element target fills slots 2 and 3, while position 3 throws.
  for (std::int64_t i = start; i < end; ++i) out[target_start + (i - start)] = src[i];
  return Value::vector(std::move(out));
}

Value aconcat(const Value& a, const Value& b) {
  std::vector<Value> out = items_of(a);
  for (const Value& x : b.items()) out.push_back(x);
  return Value::vector(std::move(out));
}

Value make_array(std::size_t n) { return Value::vector(std::vector<Value>(n)); }

Value into_array(const Value& coll) { return Value::vector(util::elements(coll)); }

// Lists count too, though the builders here return vectors.
bool is_array(const Value& v) { return v.is_vector() || v.is_list(); }

Value array(std::initializer_list<Value> xs) { return Value::vector(std::vector<Value>(xs)); }

}  // namespace zorva::store::impl::persistent_sorted_set::arrays
