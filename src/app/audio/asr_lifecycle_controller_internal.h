// Helpers shared by the run controller's source files and their tests. Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/local_asr_manager_internal.h"
#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::audio::asr_lifecycle_controller::detail {

// The authoritative cell: nil until the first dispatch that changed the snapshot.
Value& authoritative_snapshot();

// The manager's reading of a number as an integer (a double truncated; nullopt for anything else).
using local_asr_manager::detail::integer_of;
inline std::int64_t integer_or_zero(const Value& v) { return integer_of(v).value_or(0); }

// The boolean true, and nothing else.
inline bool is_true(const Value& v) { return v.is_bool() && v.as_bool(); }

// The answer of a run that gave way to a newer one or to a stop.
inline Value cancelled() { return Value::map({{"cancelled?"_kw, true}, {"success"_kw, true}}); }

// The answer of a function value, awaited when it is a future.
async::Task<Value> awaited(Value answer);

// A stop that drops the provider's queued audio and keeps the run's options; it never waits for a
// provider reset, so the reset or start that holds the barrier may call it.
async::Future<Value> stop_keeping_run(const Value& reason);

// Runs `work` as the owner of the provider-reset barrier and shares its result with every caller
// that arrives meanwhile; a caller that finds the barrier held gets the holder's result. An
// exception becomes {:success false :error {:code failure_code :message <text>}}; the barrier is
// released on every path.
async::Task<Value> hold_provider_reset(std::function<async::Future<Value>()> work, Value failure_code);

// Whether the hosted :custom provider takes part: the built-in setting, changed by tests only.
bool& custom_provider_switch();

// Installs a fresh shared future under the runtime cell's `key` unless one is there:
// {:owner? true :completer <fn of one argument> :future <f>} or {:owner? false :future <f>}.
Value claim_barrier(const Value& key);
// Clears `key` only while it still holds this very future.
void release_barrier(const Value& key, const Value& future);

// Empties the authoritative cell and puts the runtime cell back to its start-up map. Tests only:
// the product never resets either cell.
void reset_for_testing();

// The session clock in milliseconds, the time stamp of lifecycle events.
std::int64_t now();

}  // namespace zorva::app::audio::asr_lifecycle_controller::detail
