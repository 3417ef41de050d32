// The Session tab's handlers: what its controls do to the tab's cells and the session write side
// (declared in session_context_session_tab_internal.h). Loop thread only.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/action/transactions_session.h"
#include "app/action/transactions_settings.h"
#include "app/action/transactions_ui.h"
#include "app/data/action_result.h"
#include "core/fn.h"
#include "core/text.h"
#include "platform/clipboard.h"
#include "ui/components/general_display_editor.h"
#include "ui/features/session_context_session_tab.h"
#include "ui/features/session_context_session_tab_internal.h"
#include "ui/features/session_context_session_tab_state.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/overlay.h"

namespace zorva::ui::features::session_context {
namespace session_tab_internal {

using namespace literals;
namespace tx = app::state::transactions;
namespace general = components::general;

// The Env is looked up when the function is called, not when it is made, so one function value
// kept across rebuilds still sees the newest build. The locked Link holds the TabLink alive until
// the body returns.
Value linked(const char* name, const std::weak_ptr<TabLink>& link,
             std::function<void(const Env&, std::span<const Value>)> body) {
  return make_fn(name, [link, body = std::move(body)](std::span<const Value> args) {
    if (const Link l = link.lock(); l && l->env) body(l->env, args);
    return Value();
  });
}

// The member pointer chooses the cell, so one function serves every text draft. The text is copied
// out of the argument span before the rebuild lambda captures it, because the span belongs to the
// call; a call without arguments stores nil.
Value text_setter(const char* name, const Env& env, Value SessionTabCells::*cell) {
  return callback_fn(name, [env, cell](std::span<const Value> a) {
    const Value text = arg(a, 0);
    env->rebuild([text, cell] { tab_cells().*cell = text; });
  });
}

// --- session handlers ----------------------------------------------------------------------------

async::Task<Value> submit_join(Env env, Value code) {
  // Env and code are taken by value, so the coroutine's frame still owns them when the rebuild
  // below runs after the wait.
  Value result = co_await tx::join_session(code);
  // A request left waiting for the host keeps its code: once the host declines, or lets it lapse,
  // Join Session sends it again with one press.
  if (action_result::is_success(result) && result.get("status"_kw) != "pending"_kw)
    env->rebuild([] { tab_cells().join_session_code_draft = Value(""); });
  co_return result;
}

// The draft is emptied on opening as well as on closing, so a code kept from an earlier pending
// request does not show up in a newly opened field.
void open_join_input(const Env& env) {
  env->rebuild([] {
    tab_cells().join_session_input_open = true;
    tab_cells().join_session_code_draft = Value("");
  });
  tx::set_session_stage("join-input"_kw);
}

void close_join_input(const Env& env) {
  env->rebuild([] {
    tab_cells().join_session_input_open = false;
    tab_cells().join_session_code_draft = Value("");
  });
  tx::set_session_stage("active"_kw);
  // What the join form said was about the join the user has now given up.
  tx::set_ui_many(Value::map({{"ui/api-error-message"_kw, Value()}, {"ui/api-diagnostic"_kw, Value()}}));
}

// Three outcomes: a session that isn't joinable is opened at once, an armed one is closed, and an
// open but unarmed one only arms the confirmation and returns nil without calling the session
// write side.
async::Task<Value> submit_session_open(Env env) {
  if (!env->v("session-joinable?").truthy()) co_return co_await tx::set_session_open(true);
  // The flag comes from the build's values, not from the live cell. If two presses reach the same
  // build's handler, the first sets the cell but the second still reads the old false here, so it
  // arms again instead of closing a session whose confirmation was not yet on screen.
  if (env->values.get("close-armed-at-build"_kw).truthy()) {
    tab_cells().close_session_confirm_visible = false;  // the open flag's change rebuilds the tab
    co_return co_await tx::set_session_open(false);
  }
  env->rebuild([] {
    tab_cells().close_session_confirm_visible = true;
    // Each arming gets its own number, so arming again differs from the previous one even when the
    // visible flag was already true.
    tab_cells().close_session_confirm_seq += 1;
  });
  co_return Value();
}

// A lapse that comes after the confirmation was used or cleared finds the flag false and causes no
// rebuild.
void close_confirm_lapsed(const Env& env) {
  if (tab_cells().close_session_confirm_visible)
    env->rebuild([] { tab_cells().close_session_confirm_visible = false; });
}

// Also the way a finished rename closes its editor: submit_session_name calls this after a success
// and when the name did not change.
void cancel_session_name_edit(const Env& env) {
  env->rebuild([] {
    tab_cells().session_name_editing = false;
    tab_cells().session_name_draft = Value("");
  });
}

async::Task<Value> submit_session_name(Env env) {
  const std::string name = text::trim(to_text(tab_cells().session_name_draft));
  // The trimmed draft is compared, so with the session named "Den" a draft of " Den " closes the
  // editor without sending a rename.
  if (Value(name) == env->v("session-name")) {
    cancel_session_name_edit(env);
    co_return Value();
  }
  // An empty name, or a rename already running, leaves the editor open with its draft and returns
  // nil.
  if (name.empty() || env->v("loading-action") == "rename-session"_kw) co_return Value();
  Value result = co_await tx::rename_session(env->v("current-session-id"), Value(name));
  // After a failed rename the editor and draft stay, so the user can correct the name or send it
  // again.
  if (action_result::is_success(result)) cancel_session_name_edit(env);
  co_return result;
}

// A model whose removal is "delete" has its session deleted; any other value hides it, and the
// current session has to be left before it can be hidden.
async::Task<Value> remove_session(Value model) {
  const Value id = model.get("session-id"_kw);
  if (model.get("removal"_kw) == "delete"_kw) co_return co_await tx::delete_session(id);
  if (model.get("current?"_kw).truthy()) {
    Value left = co_await tx::leave_session();
    // When leaving fails, its result is returned and the session is not hidden, so the user does
    // not lose sight of a session they are still in.
    if (!action_result::is_success(left)) co_return left;
  }
  co_return co_await tx::hide_session(id);
}

// One cell holds the armed id, so at most one session is armed at a time. With A armed, a press on
// B moves the arming to B and removes nothing; a second press on B then removes it.
void press_delete(const Env& env, const Value& model) {
  const Value id = model.get("session-id"_kw);
  if (id == tab_cells().delete_confirm_session_id) {
    // Disarming comes before the removal starts, so a further press while it is running arms again
    // instead of sending a second removal straight away.
    env->rebuild([] { tab_cells().delete_confirm_session_id = Value(); });
    (void)remove_session(model);
    return;
  }
  env->rebuild([id] {
    tab_cells().delete_confirm_seq += 1;
    tab_cells().delete_confirm_session_id = id;
  });
}

// Clears whichever id is armed, without checking which session's button lapsed.
void disarm_delete(const Env& env) {
  env->rebuild([] { tab_cells().delete_confirm_session_id = Value(); });
}

// The press handler captures this build's model, so a removal acts on the card as it was drawn.
// The loading flag follows the one shared loading action: hiding or deleting any session sets it
// in the props of every model.
Value delete_props(const Env& env, const Value& model) {
  const Value action = env->v("loading-action");
  return Value::map(
      {{"delete-armed?"_kw, model.get("session-id"_kw) == tab_cells().delete_confirm_session_id},
       {"delete-confirm-seq"_kw, tab_cells().delete_confirm_seq},
       {"on-delete"_kw,
        callback_fn("press-delete", [env, model](std::span<const Value>) { press_delete(env, model); })},
       {"on-delete-timeout"_kw, callback_fn("disarm-delete", [env](std::span<const Value>) { disarm_delete(env); })},
       {"delete-loading?"_kw, action == "hide-session"_kw || action == "delete-session"_kw}});
}

void copy_invite_code(const Env& env) {
  const Value code = env->v("invite-code");
  if (code.is_nil()) return;
  platform::clipboard().set_text(to_text(code));
  env->rebuild([] { tab_cells().invite_code_copied = true; });
  // The timer of an earlier copy must go first. Otherwise, after a second copy made halfway
  // through the display time, the first timer would remove the mark when the new one had only had
  // half its time.
  tab_cells().invite_code_copy_reset_timer.cancel();
  // The timer needs only the rebuild function, so it captures that and does not keep the whole Env
  // alive while it waits.
  const LocalRebuild rebuild = env->rebuild;
  tab_cells().invite_code_copy_reset_timer = async::Timer::once(kInviteCodeCopiedFor, [rebuild] {
    rebuild([] { tab_cells().invite_code_copied = false; });
    // Dropping the handle from inside its own callback is safe.
    tab_cells().invite_code_copy_reset_timer = async::Timer();
  });
}

// --- member handlers -----------------------------------------------------------------------------

void begin_member_edit(const Env& env, const Value& member) {
  // The drafts start from the member's present name and color, with empty text and the default
  // color standing in for missing ones, so the name field always has a text to edit.
  env->rebuild([member] {
    tab_cells().editing_member_id = member.get("id"_kw);
    const Value name = member.get("display-name"_kw);
    tab_cells().member_display_name_draft = name.is_nil() ? Value("") : name;
    const Value color = member.get("display-color"_kw);
    tab_cells().member_display_color_draft = color.is_nil() ? default_display_color() : color;
  });
}

void cancel_member_edit(const Env& env) {
  env->rebuild([] {
    tab_cells().editing_member_id = Value();
    tab_cells().member_display_name_draft = Value("");
    // A nil color draft means no choice has been made; editing_color then falls back to the
    // member's own color.
    tab_cells().member_display_color_draft = Value();
  });
}

// Sends the name first and the color second, each only if it changed, and closes the editor only
// when nothing sent has failed. A nil name argument means the stored draft is used.
async::Task<Value> submit_member_edit(Env env, Value member, Value name) {
  const Value next = !name.is_nil()                                    ? name
                     : !tab_cells().member_display_name_draft.is_nil() ? tab_cells().member_display_name_draft
                                                                       : Value("");
  // Both drafts are copied before the first wait, so edits made while the name is being sent do
  // not alter which color is submitted.
  const Value color = tab_cells().member_display_color_draft;
  // Both sides are trimmed, so "Ann " against "Ann" is no change, although the untrimmed text is
  // what gets sent when there is one.
  const bool name_changed = text::trim(to_text(next)) != text::trim(to_text(member.get("display-name"_kw)));
  const bool color_changed = !color.is_nil() && color != member.get("display-color"_kw);
  // Starting as a success lets a color-only edit pass the name check below, and gives an edit that
  // changed nothing a successful result.
  Value name_result = Value::map({{"success"_kw, true}});
  if (name_changed) name_result = co_await tx::submit_member_display_name_edit(member, next);
  Value color_result;
  const bool name_ok = action_result::is_success(name_result);
  if (color_changed && name_ok) color_result = co_await tx::submit_current_user_display_color(member, color);
  // A nil color result means no color was sent and does not count as a failure. If the name is
  // accepted but the color is refused, all_ok is false and the editor stays open.
  const bool all_ok = name_ok && (color_result.is_nil() || action_result::is_success(color_result));
  env->rebuild([next, all_ok] {
    // On failure the submitted text goes back into the draft, replacing whatever was typed during
    // the wait; the color draft is left alone.
    tab_cells().member_display_name_draft = next;
    if (!all_ok) return;
    tab_cells().editing_member_id = Value();
    tab_cells().member_display_name_draft = Value("");
    tab_cells().member_display_color_draft = Value();
  });
  // The color's result wins when a color was sent, since that happens only after the name
  // succeeded; otherwise the name's result tells how the edit went.
  co_return color_result.is_nil() ? name_result : color_result;
}

// The chosen draft comes first, then the color of the member being edited, and the default only
// when that member is no longer in the list.
Value editing_color(const Env& env) {
  if (!tab_cells().member_display_color_draft.is_nil()) return tab_cells().member_display_color_draft;
  for (const Value& m : options::elements(env->v("members")))
    if (m.get("id"_kw) == tab_cells().editing_member_id) return m.get("display-color"_kw);
  return default_display_color();
}

// The builder reads the cells and the latest Env each time it is called, so the same function
// value can stay in the members map while the draft changes. It returns nil once the link or its
// Env is gone.
Value member_editor_builder(const std::weak_ptr<TabLink>& link) {
  return make_fn("member-editor", [link](std::span<const Value> args) {
    const Link l = link.lock();
    if (!l || !l->env) return Value();
    const Env env = l->env;
    const Value member = arg(args, 0);
    std::vector<Value> others;
    // The member's own color is left out of the unavailable set, so they can keep it or pick it
    // again.
    for (const Value& m : options::elements(env->v("members")))
      if (m.get("id"_kw) != member.get("id"_kw)) others.push_back(m.get("display-color"_kw));
    const Value draft = tab_cells().member_display_name_draft;
    const bool too_long = tx::is_display_name_too_long(draft);
    return general::member_display_editor(
               Value::map(
                   {{"member"_kw, member},
                    {"draft"_kw, draft},
                    {"name-note"_kw, too_long ? tx::display_name_too_long_text() : tx::display_name_limit_text()},
                    {"name-note-error?"_kw, too_long},
                    {"color"_kw, editing_color(env)},
                    {"unavailable-colors"_kw, Value::set(std::move(others))},
                    {"on-draft-change"_kw,
                     text_setter("member-draft", env, &SessionTabCells::member_display_name_draft)},
                    {"on-color-change"_kw, callback_fn("member-color",
                                                       [env](std::span<const Value> a) {
                                                         const Value color = arg(a, 0);
                                                         env->rebuild([color] {
                                                           tab_cells().member_display_color_draft = color;
                                                         });
                                                       })},
                    {"on-cancel"_kw,
                     callback_fn("member-cancel", [env](std::span<const Value>) { cancel_member_edit(env); })},
                    {"on-submit"_kw, callback_fn("member-submit",
                                                 [env, member](std::span<const Value>) {
                                                   (void)submit_member_edit(env, member,
                                                                            tab_cells().member_display_name_draft);
                                                 })},
                    {"mobile?"_kw, env->mobile}}))
        .value();
  });
}

// A handler calling a member operation with one value taken from its argument.
Value member_call(const char* name, std::function<async::Task<Value>(const Value&)> op) {
  // The operation gets a reference to a temporary that dies when this call returns, so it must
  // read what it needs before then. The lambdas passed below do: they take the ids out at once and
  // hand them to the transaction.
  return callback_fn(name, [op = std::move(op)](std::span<const Value> a) { (void)op(arg(a, 0)); });
}

// The handlers of the link, made once per showing of the tab.
void make_link_handlers(const Link& link) {
  // The link stores these functions, so capturing it strongly would form a cycle and neither would
  // ever be freed.
  const std::weak_ptr<TabLink> weak = link;
  // These five handlers use only the member or request they are passed, not an Env or a link, so
  // one map made on first use serves every showing of the tab.
  static const Value moderation =
      Value::map(
          {{"on-approve-pending"_kw,
            member_call("approve", [](const Value& r) { return tx::approve_join_request(r.get("id"_kw)); })},
           {"on-reject-pending"_kw,
            member_call("reject", [](const Value& r) { return tx::reject_join_request(r.get("id"_kw)); })},
           {"on-grant-collaborative-control"_kw,
            member_call("grant", [](const Value& m) { return tx::grant_collaborative_control(m.get("id"_kw)); })},
           {"on-revoke-collaborative-control"_kw,
            member_call("revoke", [](const Value& m) { return tx::revoke_collaborative_control(m.get("id"_kw)); })},
           {"on-kick-member"_kw, member_call("kick",
                                             [](const Value& m) {
                                               return tx::kick_member(
                                                   Value::map({{"member-id"_kw, m.get("id"_kw)},
                                                               {"user-id"_kw, m.get("user-id"_kw)}}));
                                             })}})
          .make_immortal();
  // The shared map stays unchanged; assoc gives this showing a map of its own with the two entries
  // that depend on its link.
  link->members =
      moderation
          .assoc("on-begin-edit"_kw,
                 linked("member-begin-edit", weak,
                        [](const Env& env, std::span<const Value> a) { begin_member_edit(env, arg(a, 0)); }))
          .assoc("editor"_kw, member_editor_builder(weak));
  link->listed =
      Value::map({{"on-join"_kw, linked("join-listed", weak,
                                        [](const Env& env, std::span<const Value> a) {
                                          // The context is a raw pointer, so the presence must be
                                          // checked before it is dereferenced.
                                          if (env->shown())
                                            (void)join_listed_session(*env->context, arg(a, 0), env->rebuild);
                                        })},
                  {"on-delete-timeout"_kw,
                   linked("disarm-delete", weak, [](const Env& env, std::span<const Value>) { disarm_delete(env); })}});
  link->invite =
      Value::map({{"on-copy"_kw, linked("copy-invite-code", weak,
                                        [](const Env& env, std::span<const Value>) { copy_invite_code(env); })},
                  {"on-hover-enter"_kw, linked("invite-hover", weak,
                                               [](const Env& env, std::span<const Value>) {
                                                 env->rebuild([] { tab_cells().invite_code_hovered = true; });
                                               })},
                  {"on-hover-exit"_kw, linked("invite-unhover", weak, [](const Env& env, std::span<const Value>) {
                     env->rebuild([] { tab_cells().invite_code_hovered = false; });
                   })}});
}

}  // namespace session_tab_internal

async::Future<Value> show_session_not_open_dialog(RenderNode& context) {
  return show_dialog(context, "Session is not open", "Ask the host to open the session and try joining again.",
                     {{"OK", Value(true)}});
}

async::Task<Value> join_listed_session(RenderNode& context, Value session_id, LocalRebuild rebuild) {
  // The node can go away while the join is waiting. The presence is taken before the wait and
  // tested after it, and the node is touched only if it is still there.
  std::weak_ptr<const void> presence = context.presence();
  RenderNode* node = &context;
  tab_cells().joining_session_id = session_id;
  Value result = co_await tx::join_session_by_id(session_id);
  if (result.get("error"_kw).get("code"_kw) == "session-closed"_kw && !presence.expired()) {
    tab_cells().joining_session_id = Value();
    // The cell was written directly, so an empty rebuild is enough to redraw the tab with it, and
    // the write has to come first.
    rebuild([] {});
    (void)show_session_not_open_dialog(*node);
  }
  co_return result;
}

}  // namespace zorva::ui::features::session_context
