/*
 * Builds and tests action result maps; failure assembles the error map and passes it to
 * failure_with_error, which gives failures their outer shape in one place.
 */
#include "app/data/action_result.h"

namespace zorva::action_result {

bool is_success(const Value& result) { return result.get("success"_kw) == Value(true); }

Value success(const Value& extra) { return merge(Value::map({{"success"_kw, true}}), extra); }

Value failure(const Value& code, const Value& message, const Value& extra) {
  Value error = Value::map({{"code"_kw, code}});
  if (!message.is_nil()) error = std::move(error).assoc("message"_kw, message);
  return failure_with_error(error, extra);
}

Value failure_with_error(const Value& error, const Value& extra) {
  return merge(Value::map({{"success"_kw, false}, {"error"_kw, error}}), extra);
}

}  // namespace zorva::action_result
