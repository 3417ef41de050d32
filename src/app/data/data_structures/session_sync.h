// Ordering of incoming session snapshots against the stored session, by :session/version. Pure.
#pragma once

#include "core/value.h"

namespace zorva::data_structures::session_sync {

// :new, :duplicate or :stale for the stored version (nil when no session is stored) and the
// incoming one. Versions compare by numeric value (an int and a double alike).
//   - a stored value that is not a number: :new;
//   - an incoming value that is not a number while the stored one is: :stale, so that a snapshot
//     without a version (or NaN) can never move a session back from a known version;
//   - incoming < stored: :stale; equal: :duplicate; greater: :new.
Value snapshot_order(const Value& stored_version, const Value& incoming_version);

}  // namespace zorva::data_structures::session_sync
