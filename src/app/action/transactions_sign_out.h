// The local half of signing out: the UI entity back to its signed-out values, the scene
// builder's working scene emptied, the account's data retracted. No network call. Loop thread
// only; its caller guards the whole sign-out so that it runs at most once at a time.
#pragma once

#include "core/value.h"

namespace zorva::app::state::transactions {

// In this order: reads the signed-in user id (before anything is cleared), cancels the music and
// then the ambience volume animation, writes the 24 signed-out UI values in one transaction,
// empties the working scene in another, and resets the account's data for the user read first.
// Returns the reset's {:retracted-count n}, or nil when the store has no database. Without a
// connection the first write raises "Connection is not initialized." with {:op :transact!}.
Value sign_out();

// The UI values after a sign-out (nil removes the attribute).
const Value& signed_out_ui_values();

}  // namespace zorva::app::state::transactions
