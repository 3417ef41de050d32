// Helpers shared by the run controller's source files and their tests. Loop thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "app/audio/asr_lifecycle_controller.h"
#include "core/value.h"

namespace zorva::app::audio::asr_lifecycle_controller::detail {

// The authoritative cell: nil until the first dispatch that changed the snapshot.
Value& authoritative_snapshot();

// A number as an integer (a double truncated); nullopt for anything else, NaN, an infinity or a
// double beyond the integer range.
std::optional<std::int64_t> integer_of(const Value& v);
inline std::int64_t integer_or_zero(const Value& v) { return integer_of(v).value_or(0); }

// The boolean true, and nothing else.
inline bool is_true(const Value& v) { return v.is_bool() && v.as_bool(); }

// The reasons shutdown_provider_and_restart() was called with, oldest first.
Value& provider_reset_requests();
// The errors reconnect_hosted() was called with, oldest first.
Value& hosted_reconnect_requests();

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

}  // namespace zorva::app::audio::asr_lifecycle_controller::detail
