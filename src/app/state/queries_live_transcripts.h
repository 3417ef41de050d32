// The live transcript lines that no stored transcript has replaced yet: the local user's own
// lines and other members' lines, each in a process-wide cell. The cells are not part of the
// store: publishing does not pass through the transaction listener, and the cells' watchers are
// told by the cells themselves.
//
// A live-line state is a map {:session-id <text or nil> :lines <map>}; both cells start as
// {:session-id nil :lines {}}, and publishing nil (or false) puts that back.
//
// Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// The cells themselves, for watching.
const Ref<Cell>& live_user_transcripts_cell();
const Ref<Cell>& remote_live_transcripts_cell();

// The current content of the own-lines cell.
Value live_user_transcripts();
// The current content of the remote-lines cell.
Value remote_live_transcripts();

// Replace a cell's content whole; nil or false stores the initial value.
void publish_live_user_transcripts(const Value& state);
void publish_remote_live_transcripts(const Value& state);

// {:session-id nil :lines {}}
Value initial_live_line_state();

}  // namespace zorva::app::state::queries
