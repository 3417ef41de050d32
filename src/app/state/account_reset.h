// The account reset at sign-out: one transaction of whole-entity retractions that removes the
// signing-out user's own data (user entity, scenes with their triggers, usage and intent events)
// and every session with everything hanging on sessions, and every asset list. What stays: the
// UI entity, other creators' scenes (the presets and their owner among them), every other user,
// the catalog (assets, context values, catalog metadata), join requests (which lose only their
// reference to a removed session) and capacity leases.
//
// Loop thread only.
#pragma once

#include "core/value.h"

namespace zorva::app::state::connection {

// [[:db/retractEntity [attr v]] ...], one per value, in order.
Value retract_entities_tx(const Value& attr, const Value& values);

// nil without a database value; otherwise {:retracted-count n}, n the number of retraction
// operations built (the user's own counts whenever user_id is not nil), whether or not each still
// found datoms. No transaction when there is nothing to retract. Errors of the transaction
// propagate.
Value reset_account_state(const Value& user_id);

}  // namespace zorva::app::state::connection
