// Transient flags of the UI entity that the session actions keep while they run: the loading
// action, the intent moving the user between sessions, and the playback pending flags (the
// playback coordinator keeps its transitioning flag itself). Each operation is one transaction on
// the UI entity through the transaction entry, where nil retracts an attribute; store errors
// propagate. Loop thread only.
#pragma once

#include "core/value.h"

namespace zorva::app::action::transient {

// :ui/loading-action := action and :ui/api-error-message retracted, in one transaction.
Value begin(const Value& action);
// :ui/loading-action := action, the error message left as it is.
Value begin_quietly(const Value& action);
// :ui/loading-action retracted.
Value settle();
// :ui/loading-action retracted and :ui/api-error-message := message, in one transaction: a
// failed action ends with its text shown.
Value settle_with_error(const Value& message);
// :ui/moving := intent.
Value begin_move(const Value& intent);
// Retracts :ui/moving only while it holds `intent`, so that an older move never clears a newer
// one. The report, or nil when nothing was written.
Value settle_move(const Value& intent);
// :ui/playback-pending-paused? := paused and :ui/playback-pending? := true, in one transaction.
Value set_playback_pending(const Value& paused);
// :ui/playback-pending? := false; :ui/playback-pending-paused? keeps its value.
Value clear_playback_pending();

}  // namespace zorva::app::action::transient
