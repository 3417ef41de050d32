/*
 * Wraps a valid future as an object Value and throws on an invalid one.
 */
#include "core/async_value.h"

#include "core/error.h"

namespace zorva::async {

Value future_value(Future<Value> f) {
  if (!f.valid()) throw Error("A future value needs a valid future.");
  return Value(make_ref<FutureObject>(std::move(f)));
}

}  // namespace zorva::async
