// Initialization, generations, failure and the circuit breaker of the local recognition manager.
// Loop thread only.
//
// initialize() walks :probing → :preparing-model → :warming → :ready through the adapter's
// :probe!, :load-model! and :warmup!. A second call while one runs, or after it succeeded, is
// answered from the phase alone; every other call takes a new generation, and an attempt that
// finishes after a newer one began reports itself stale without touching the phase.
//
// The circuit opens on a stream error, resource pressure, a stalled submission or queue, or too
// many failed submissions in a row. Opening it detaches the waiting audio, fences the intake and
// moves the stream generation on, so every callback and deadline of the old stream is dropped; it
// closes only when a new stream starts.
#pragma once

#include <cstdint>

#include "app/audio/local_asr_manager.h"

namespace zorva::app::audio::local_asr_manager {

// A future of the action result; `model` is handed to the adapter unchanged and kept as :model.
async::Future<Value> initialize(ManagerRef m, Value model);
// Moves :generation on by one and clears :stream and :last-error; returns the new generation.
std::int64_t next_generation(Manager& m);
// Phase :failed, :last-error {:code :message :details}, a :manager-failed event; returns the
// failure, keeping the other keys of `details` when it is a map (an adapter's failing result).
Value fail(Manager& m, const Value& code, std::string_view message, const Value& details);
// Puts the manager in :cooldown with the circuit open. Only the call that opens it asks the
// adapter to abort (when it can), detaches the audio, records the failure diagnostics, prints one
// line and emits :provider-failed; it returns true, a call on an open circuit false.
bool open_circuit(Manager& m, const Value& reason, const Value& error);

}  // namespace zorva::app::audio::local_asr_manager
