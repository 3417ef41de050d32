// The decision a lost microphone leaves behind: reading it, answering it (listen again on the
// offered system-default input, or not), and dismissing it when listening starts another way.
// The input runtime's snapshot is the only store; every answer and dismissal goes through the
// runtime's generation check, so a second answer to one decision is ignored. Loop thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "audio/contracts/audio_input_runtime.h"
#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::audio::input_endpoint_loss {

// The runtime's pending decision, or none.
std::optional<zorva::audio::EndpointLossDecision> pending();
// Dismisses a pending decision, if any.
void dismiss();
// `options`' :accept! is called with {:key :label} of the offered route when `choice` is truthy
// and the decision for `generation` is pending and offers one; its result is the answer.
// Otherwise {:ignored? true :success false} (no pending decision for `generation`) or
// {:accepted? false :success true} (declined, or nothing offered).
async::Future<Value> respond(std::int64_t generation, Value choice, Value options);

}  // namespace zorva::app::audio::input_endpoint_loss
