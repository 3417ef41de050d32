// The result of an action that can fail for expected reasons (a refused request, a missing
// session, a dropped connection): a map whose :success says which. A failure carries
// :error {:code <keyword> :message <text> ...}; either kind may carry keys of its own beside them.
#pragma once

#include "core/value.h"

namespace zorva::action_result {

// :success is exactly true.
bool is_success(const Value& result);

// {:success true} with the entries of `extra` (a map, or nil for none).
Value success(const Value& extra = Value());

// {:success false :error {:code code :message message}} with the entries of `extra`; a nil
// message is left out of the error.
Value failure(const Value& code, const Value& message = Value(), const Value& extra = Value());

// {:success false :error error} with the entries of `extra`, for an error that carries more than
// a code and a message.
Value failure_with_error(const Value& error, const Value& extra = Value());

}  // namespace zorva::action_result
