// What the context choosers say about their last failed choice: one entry per kind (:mood,
// :location, :scene), {:message <text> :choice <the label pressed>}, kept in a plain cell that the
// choosers watch. An entry stays only while what it says is still true:
// - the next choice of that kind takes it away (clear);
// - the session's own value of that kind turning into the choice ends it: the backend made the
//   change after all (a request that timed out on this side may still run there);
// - the backend reached again (the session stream accepted once more) ends one that said the
//   server could not be reached;
// - a change of the current session (leaving it, signing out, joining another) ends them all.
// Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::action::choice_errors {

// {kind {:message text :choice label}}; an empty map when no chooser has anything to say.
const Ref<state::Cell>& cell();

// The message of the kind's entry, or nil.
Value message(const Value& kind);

// Keeps `message` for the kind's failed `choice`, unless the session already shows that choice.
void record(const Value& kind, const Value& choice, const Value& message);
// Drops the kind's entry.
void clear(const Value& kind);
// The backend answers again: an entry saying it could not be reached goes; any other stays.
void backend_reached();
// Drops every entry.
void clear_all();

}  // namespace zorva::app::action::choice_errors
