// A future carried as a Value: what a function value returns when its answer comes later (for
// instance an operation of an adapter handed over as a map of functions). The receiver awaits the
// future when it finds one, and takes any other value as the answer itself. Loop thread only.
#pragma once

#include <string_view>
#include <utility>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::async {

// Equal only to itself, like every object without an equality of its own. Prints as
// #object[Future].
class FutureObject final : public Object {
 public:
  explicit FutureObject(Future<Value> f) : future_(std::move(f)) {}

  const Future<Value>& future() const { return future_; }
  std::string_view type_name() const override { return "Future"; }

 private:
  Future<Value> future_;
};

// REQUIRES: f.valid().
Value future_value(Future<Value> f);
// The future that `v` carries, or nullptr when `v` is a plain value.
inline const Future<Value>* as_future(const Value& v) {
  const FutureObject* o = v.object_if<FutureObject>();
  return o != nullptr ? &o->future() : nullptr;
}

}  // namespace zorva::async
