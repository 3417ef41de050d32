// The Session tab's own state: the texts being typed, the armed confirmations, the member whose
// editor is open, the listed session being joined, the room-code box's hover and copied marks,
// and what the tab saw at its last build. One set of cells for the process, shared by every
// showing of the tab and kept across tab switches and sign-outs. Loop thread only.
//
// Invariants:
// (1) Only the tab body's bookkeeping and the tab's handlers write the cells.
// (2) The bookkeeping writes the store nothing during a build: list requests it decides on run as
//     microtasks after the build.
// (3) The first build that finds the last-seen cells at the marker only records; it resets nothing.
#pragma once

#include <cstdint>

#include "core/async_loop.h"
#include "core/value.h"

namespace zorva::ui::features::session_context {

// The default display colour of a member without one.
Value default_display_color();
// The marker of a value the tab has not seen yet.
Value unset_marker();

struct SessionTabCells {
  Value last_session_id = unset_marker();
  Value last_session_open = unset_marker();
  Value session_list_requested_for_user_id;
  bool join_session_input_open = false;
  Value join_session_code_draft = Value("");
  bool session_name_editing = false;
  Value session_name_draft = Value("");
  Value delete_confirm_session_id;
  std::int64_t delete_confirm_seq = 0;
  bool close_session_confirm_visible = false;
  std::int64_t close_session_confirm_seq = 0;
  Value joining_session_id;
  Value editing_member_id;
  Value member_display_name_draft = Value("");
  Value member_display_color_draft;
  bool invite_code_copied = false;
  async::Timer invite_code_copy_reset_timer;
  bool invite_code_hovered = false;
};

// The cells, made on first use.
SessionTabCells& tab_cells();
// Puts every cell back to its initial value (a running copy timer is cancelled). For tests, which
// need a fresh run each.
void reset_tab_cells();

// Schedules app::state::transactions::refresh_session_list as a microtask, so its first store
// write happens after the running build.
void refresh_session_list_after_build();

// What a build sees: the watched current user id, current session id, open flag and session
// loading action.
struct BookkeepingInput {
  Value current_user_id;
  Value current_session_id;
  Value session_open;
  Value loading_action;
};
// The bookkeeping at the start of every build of the tab body, in its order: one list request per
// new user, the reset after a change of session, the joining id cleared by another session
// operation, the close confirmation disarmed by a change of the open flag or a closed session.
void run_bookkeeping(const BookkeepingInput& in);

}  // namespace zorva::ui::features::session_context
