#include "ui/features/session_context_session_tab_state.h"

#include "app/action/transactions_session.h"

namespace zorva::ui::features::session_context {

using namespace literals;

Value default_display_color() {
  static const Value color =
      Value::map({{"hue"_kw, 210.0}, {"saturation"_kw, 0.7}, {"brightness"_kw, 0.9}}).make_immortal();
  return color;
}

Value unset_marker() { return Value::keyword("ui.features.session-context/unset"); }

SessionTabCells& tab_cells() {
  static SessionTabCells cells;
  return cells;
}

void reset_tab_cells() {
  tab_cells().invite_code_copy_reset_timer.cancel();
  tab_cells() = SessionTabCells{};
}

void refresh_session_list_after_build() {
  async::Loop::current().schedule([] { (void)app::state::transactions::refresh_session_list(); });
}

void run_bookkeeping(const BookkeepingInput& in) {
  SessionTabCells& c = tab_cells();
  // 1. One list request per signed-in user.
  if (in.current_user_id.is_string() && !in.current_user_id.as_string().empty() &&
      in.current_user_id != c.session_list_requested_for_user_id) {
    c.session_list_requested_for_user_id = in.current_user_id;
    refresh_session_list_after_build();
  }
  // 2.–4. What changed since the last build; the first build only records.
  const bool session_changed = c.last_session_id != unset_marker() && c.last_session_id != in.current_session_id;
  bool open_changed = false;
  if (c.last_session_open == unset_marker())
    c.last_session_open = in.session_open;
  else
    open_changed = c.last_session_open != in.session_open;
  if (c.last_session_id == unset_marker()) c.last_session_id = in.current_session_id;
  // 5. A new session makes drafts, arms and the joining id stale.
  if (session_changed) {
    c.last_session_id = in.current_session_id;
    c.join_session_input_open = false;
    c.session_name_editing = false;
    c.join_session_code_draft = Value("");
    c.session_name_draft = Value("");
    c.delete_confirm_session_id = Value();
    c.joining_session_id = Value();
    refresh_session_list_after_build();
  }
  // 6. Another session operation ends a listed join.
  if (!in.loading_action.is_nil() && in.loading_action != "join-session"_kw) c.joining_session_id = Value();
  // 7.–8. The close confirmation lapses with the open flag.
  if (open_changed) {
    c.last_session_open = in.session_open;
    c.close_session_confirm_visible = false;
  }
  if (!in.session_open.truthy()) c.close_session_confirm_visible = false;
}

}  // namespace zorva::ui::features::session_context
