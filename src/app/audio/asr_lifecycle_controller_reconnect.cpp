#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/action_result.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace detail {

Value& hosted_reconnect_requests() {
  static Value requests = Value::vector();
  return requests;
}

}  // namespace detail

async::Future<Value> reconnect_hosted(Value error) {
  detail::hosted_reconnect_requests() = detail::hosted_reconnect_requests().conj(error);
  return async::Future<Value>::ready(action_result::failure(
      "asr-hosted-reconnect-unavailable"_kw, "The speech connection cannot be reopened yet."));
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
