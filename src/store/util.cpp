/*
 * Flattens a collection of several kinds into a std::vector<Value> with elements(), and runs the
 * fold, search, deduplication and concatenation over that copy. The map filter and the two conj
 * helpers work on their Value directly. Results grow in local builders or accumulators and are
 * moved out at the end.
 */
#include "store/util.h"

#include <utility>

#include "core/error.h"

namespace zorva::store::util {

std::vector<Value> elements(const Value& coll) {
  switch (coll.kind()) {
    case Kind::nil:
      return {};
    case Kind::vector:
    case Kind::list:
    case Kind::set: {
      // The span only views the collection's storage, so the items are copied before returning.
      std::span<const Value> items = coll.items();
      return std::vector<Value>(items.begin(), items.end());
    }
    case Kind::map: {
      std::vector<Value> out;
      out.reserve(coll.count());
      for (const MapEntry& e : coll.entries()) out.push_back(Value::vector({e.key, e.val}));
      return out;
    }
    case Kind::object:
      return elements(coll.seq());
    default:
      throw_type_error("a collection", coll);
  }
}

Value reduce_indexed(const IndexedFn& f, Value init, const Value& coll) {
  Value acc = std::move(init);
  std::int64_t index = 0;
  for (const Value& x : elements(coll)) {
    // acc is moved into f and must not be read again until the result is stored back. The first
    // element gets index 0.
    Value r = f(std::move(acc), x, index++);
    if (is_reduced(r)) return unreduced(r);
    acc = std::move(r);
  }
  return acc;
}

Value find(const std::function<bool(const Value&)>& pred, const Value& coll) {
  for (const Value& x : elements(coll))
    if (pred(x)) return x;
  return Value();
}

Value distinct_by(const std::function<Value(const Value&)>& f, const Value& coll) {
  SetBuilder seen;
  VectorBuilder out;
  // Keys 1, 2, 1 keep the first two elements: the third adds nothing new to seen.
  for (const Value& x : elements(coll))
    if (seen.conj_new(f(x))) out.conj(x);
  return std::move(out).build();
}

Value removem(const std::function<bool(const Value&)>& key_pred, const Value& m) {
  MapBuilder out;
  for (const MapEntry& e : m.entries())
    if (!key_pred(e.key)) out.assoc(e.key, e.val);
  return std::move(out).build();
}

Value conjv(Value coll, std::initializer_list<Value> xs) {
  Value out = coll.is_nil() ? Value::vector() : std::move(coll);
  for (const Value& x : xs) out = std::move(out).conj(x);
  return out;
}

Value conjs(Value coll, std::initializer_list<Value> xs) {
  Value out = coll.is_nil() ? Value::set() : std::move(coll);
  for (const Value& x : xs) out = std::move(out).conj(x);
  return out;
}

Value concatv(std::initializer_list<Value> colls) {
  VectorBuilder out;
  // elements() returns a fresh vector, so moving out of it leaves the source collections intact.
  for (const Value& c : colls)
    for (Value& x : elements(c)) out.conj(std::move(x));
  return std::move(out).build();
}

async::Dynamic<bool> debug(false);

}  // namespace zorva::store::util
