/*
 * Answers a lost microphone from the runtime's snapshot: respond() copies the pending decision,
 * dismisses it by generation and only then calls :accept! with the offered route, so a declined or
 * failing answer uses the decision up too.
 */
#include "app/audio/input_endpoint_loss.h"

#include "app/api/audio/microphone.h"
#include "core/async_value.h"
#include "core/fn.h"

namespace zorva::app::audio::input_endpoint_loss {

namespace microphone = api::audio::microphone;

std::optional<zorva::audio::EndpointLossDecision> pending() {
  return microphone::input_runtime()->current().endpointLoss;
}

void dismiss() {
  if (const auto decision = pending()) microphone::input_runtime()->dismissEndpointLoss(decision->generation);
}

namespace {

Value accepting(const Value& accept, const std::shared_ptr<const zorva::audio::AudioRoute>& route) {
  return call_fn(accept, {Value::map({{"key"_kw, Value(route->key())}, {"label"_kw, Value(route->label())}})});
}

async::Task<Value> respondTask(std::int64_t generation, Value choice, Value options) {
  // Read before the dismissal and kept as a copy, because the route is still needed once the
  // decision is gone.
  const std::optional<zorva::audio::EndpointLossDecision> decision = pending();
  if (!decision || !microphone::input_runtime()->dismissEndpointLoss(generation)) {
    co_return Value::map({{"ignored?"_kw, true}, {"success"_kw, false}});
  }
  if (!choice.truthy() || !decision->route) co_return Value::map({{"accepted?"_kw, false}, {"success"_kw, true}});
  const Value result = accepting(options.get("accept!"_kw), decision->route);
  // :accept! may return a plain value or a future; a future is awaited, so its failure becomes
  // that of respond().
  if (const async::Future<Value>* later = async::as_future(result)) co_return co_await *later;
  co_return result;
}

}  // namespace

async::Future<Value> respond(std::int64_t generation, Value choice, Value options) {
  return respondTask(generation, std::move(choice), std::move(options));
}

}  // namespace zorva::app::audio::input_endpoint_loss
