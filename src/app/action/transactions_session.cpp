/*
 * Turns session actions (create, join, leave, rename, moderate, name edits, history deletion) into
 * intents sent through one submit helper, and mirrors some results in the UI state and the store.
 * Removing a listed session and opening or closing one write locally first and roll back when the
 * request fails. The name and history edits write only after a successful reply. The session list
 * is shared state: refreshes are numbered so that only the latest may write it, and a rollback
 * merges into whatever list is stored by then.
 */
#include "app/action/transactions_session.h"

#include <exception>
#include <utility>

#include "app/action/session.h"
#include "app/action/transactions_internal.h"
#include "app/action/transactions_ui.h"
#include "app/data/config.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_history.h"
#include "app/state/queries_session.h"
#include "core/log.h"
#include "core/text.h"

namespace zorva::app::state::transactions {

using action::session::SubmitOptions;
using namespace internal;

namespace {

// Number of the latest list request. refresh_session_list raises it at its start and compares it
// again after the reply, which is how an overtaken request notices that it is stale.
std::int64_t session_list_seq = 0;

// Tries the paths in the order given, so an earlier path wins when several hold a value; nil when
// none is truthy.
Value first_truthy_in(const Value& m, std::initializer_list<std::initializer_list<Value>> paths) {
  for (const auto& path : paths) {
    Value v = get_in(m, path);
    if (v.truthy()) return v;
  }
  return Value();
}

async::Task<Value> send_intent(Value intent, Value payload, SubmitOptions options = {}) {
  return action::session::submit(std::move(intent), std::move(payload), options);
}

// For intents that need the user's ids and names plus one key of their own. The moving option is
// set here for joining, leaving and ending, as it is for creating a hosted session.
async::Task<Value> submit_moving_with_user(Value intent, Value extra_key, Value extra_value) {
  Value payload = current_user_payload().assoc(std::move(extra_key), std::move(extra_value));
  return send_intent(std::move(intent), std::move(payload), SubmitOptions{.moving = true});
}

// The previous list's entries that are still stored, plus the removed session's, in the previous
// order; entries stored since (a refresh) follow.
Value restore_removed_entry(const Value& previous, const Value& session_id) {
  // Read now rather than taken from the caller, because a refresh may have replaced the list while
  // the removal was pending. With previous [A B C], B removed and a stored list of [A D], the
  // result is [A B D]: C is gone from the stored list and stays out, and D follows.
  const Value current = session_list();
  SetBuilder current_ids;
  for (const Value& s : current.items()) current_ids.conj(s.get("session/id"_kw));
  const Value ids = std::move(current_ids).build();
  VectorBuilder out;
  SetBuilder taken;
  for (const Value& s : previous.items()) {
    const Value id = s.get("session/id"_kw);
    // The removed session is let through by its id, since the stored list no longer holds it.
    // Entries kept here are the previous maps, not the refreshed ones.
    if (id == session_id || ids.contains(id)) {
      out.conj(s);
      taken.conj(id);
    }
  }
  const Value placed = std::move(taken).build();
  for (const Value& s : current.items())
    if (!placed.contains(s.get("session/id"_kw))) out.conj(s);
  return std::move(out).build();
}

}  // namespace

// The same display name goes out under both the user and the member key.
Value current_user_payload() {
  const Value name = queries::current_user_display_name();
  return Value::map({{"user-id"_kw, queries::current_user_id()},
                     {"user-display-name"_kw, name},
                     {"member-display-name"_kw, name},
                     {"session-schema-version"_kw, api::config::current().zorva_app_version}});
}

// The session list can sit at different depths of a reply, so the nested places are tried before
// the top level. A reply without one gives an empty vector, not nil.
Value action_sessions(const Value& reply) {
  const Value v = first_truthy_in(reply, {{"action-result"_kw, "data"_kw, "sessions"_kw},
                                          {"action-result"_kw, "data"_kw, "tx-result"_kw, "sessions"_kw},
                                          {"action-result"_kw, "tx-result"_kw, "sessions"_kw},
                                          {"sessions"_kw}});
  return v.is_nil() ? Value::vector() : as_vector(v);
}

// Gives an empty vector both without a store and before a list was stored, so callers can iterate
// without a nil check.
Value session_list() {
  const Value db = connection::db();
  if (db.is_nil()) return Value::vector();
  const Value pulled = db_api::pull(db, Value::vector({"ui/session-list"_kw}), db::ui_ref());
  const Value list = pulled.get("ui/session-list"_kw);
  return list.is_nil() ? Value::vector() : as_vector(list);
}

std::int64_t session_list_request_seq() { return session_list_seq; }

async::Task<Value> refresh_session_list() {
  // Taken before the request goes out. If requests 4 and 5 overlap and 5 answers first, the late
  // reply to 4 finds 4 != 5 and leaves the status and list of 5 alone.
  const std::int64_t mine = ++session_list_seq;
  set_ui_value("ui/session-list-status"_kw, "loading"_kw);
  Value reply;
  try {
    auto listing = send_intent("list-sessions"_kw, Value::map(), SubmitOptions{.preserve_loading = true});
    reply = co_await listing;
  } catch (...) {
    const std::string text = current_error_text();
    // A raised error becomes a failure value, so awaiting callers need no handler. The list stored
    // earlier stays; only the status changes.
    if (mine == session_list_seq) set_ui_value("ui/session-list-status"_kw, "error"_kw);
    co_return action_result::failure("session-list-failed"_kw, text);
  }
  if (mine == session_list_seq) {
    if (action_result::is_success(reply)) {
      // Status and list go in one write, so that "loaded" is not seen beside the old list.
      set_ui_many(
          Value::map({{"ui/session-list-status"_kw, "loaded"_kw}, {"ui/session-list"_kw, action_sessions(reply)}}));
    } else {
      set_ui_value("ui/session-list-status"_kw, "error"_kw);
    }
  }
  // An overtaken request still returns its own reply, although it wrote nothing.
  co_return reply;
}

async::Task<Value> create_hosted_session() {
  return send_intent("create-hosted-session"_kw, current_user_payload(), SubmitOptions{.moving = true});
}

async::Task<Value> join_session(Value code) {
  // The code is trimmed and upper-cased before sending, so " ab12 " is sent as "AB12".
  Value room_code(upper(trimmed_text(code)));
  Value reply = co_await submit_moving_with_user("join-session"_kw, "code"_kw, std::move(room_code));
  if (!action_result::is_success(reply)) set_session_stage("join-input"_kw);
  co_return reply;
}

async::Task<Value> join_session_by_id(Value session_id) {
  Value reply = co_await submit_moving_with_user("join-session"_kw, "session-id"_kw, std::move(session_id));
  // A failed join suggests that the listed entry may be out of date. The refresh is not awaited:
  // the caller gets the join's reply, not the list's.
  if (!action_result::is_success(reply)) refresh_session_list();
  co_return reply;
}

namespace {

// Without a current session nothing is sent: the diagnostic and the message go to the UI state,
// and the same message comes back in the failure.
async::Task<Value> leave_or_end(Value intent, const char* diagnostic, const char* message) {
  Value session_id = queries::current_session_id();
  if (session_id.is_nil()) {
    set_ui_many(Value::map({{"ui/api-diagnostic"_kw, diagnostic}, {"ui/api-error-message"_kw, message}}));
    co_return no_active_session(message);
  }
  co_return co_await submit_moving_with_user(std::move(intent), "session-id"_kw, std::move(session_id));
}

}  // namespace

async::Task<Value> leave_session() {
  return leave_or_end("leave-session"_kw, "current-session-id is nil when Leave Session was pressed.",
                      "No active session to leave.");
}

async::Task<Value> end_session() {
  return leave_or_end("end-session"_kw, "current-session-id is nil when End Session was pressed.",
                      "No active session to end.");
}

// Checks for a blank name first, then for the active session, and sends the trimmed name. It
// writes nothing to the store itself.
async::Task<Value> rename_session(Value session_id, Value name) {
  const std::string trimmed = trimmed_text(name);
  if (trimmed.empty()) co_return action_result::failure("blank-session-name"_kw, "Session name cannot be blank.");
  if (session_id != queries::current_session_id())
    co_return action_result::failure("inactive-session"_kw, "Only the active session can be renamed right now.");
  Value payload = Value::map({{"session-id"_kw, session_id}, {"session-name"_kw, trimmed}});
  co_return co_await send_intent("rename-session"_kw, std::move(payload));
}

async::Task<Value> hide_session(Value session_id) {
  return remove_listed_session("hide-session"_kw, std::move(session_id));
}

async::Task<Value> delete_session(Value session_id) {
  return remove_listed_session("delete-session"_kw, std::move(session_id));
}

// Takes the entry out of the list at once and puts it back if the request fails. The previous list
// and the current-session flag are noted before the request, because both can change while it is
// pending.
async::Task<Value> remove_listed_session(Value intent, Value session_id) {
  const Value previous = session_list();
  const bool current = !session_id.is_nil() && session_id == queries::current_session_id();
  VectorBuilder kept;
  for (const Value& s : previous.items())
    if (s.get("session/id"_kw) != session_id) kept.conj(s);
  set_ui_value("ui/session-list"_kw, std::move(kept).build());

  // Only deleting the current session counts as moving; hiding it, or deleting another one, does
  // not.
  const SubmitOptions options{.moving = current && intent == "delete-session"_kw};
  Value payload = Value::map({{"session-id"_kw, session_id}});
  Value result;
  try {
    result = co_await send_intent(intent, std::move(payload), options);
  } catch (...) {
    // Turning the error into a failure value sends raised errors and failed replies through the
    // same rollback below.
    result = action_result::failure("remove-session-failed"_kw, current_error_text());
  }
  if (!action_result::is_success(result)) {
    log::line("session removal failed", Value::map({{"error"_kw, result.get("error"_kw)},
                                                    {"session-id"_kw, session_id},
                                                    {"intent"_kw, intent},
                                                    {"http-status"_kw, result.get("http/status"_kw)}}));
    // Merges instead of writing the previous list back, which would undo a refresh that finished
    // in the meantime.
    set_ui_value("ui/session-list"_kw, restore_removed_entry(previous, session_id));
    co_return result;
  }
  // The refresh's own outcome is dropped; the caller gets the removal's result even if the listing
  // fails.
  if (!current) co_await refresh_session_list();
  co_return result;
}

bool is_session_joinable(const Value& session_id) {
  const Value db = connection::db();
  if (db.is_nil() || session_id.is_nil()) return false;
  const Value pulled = db_api::pull(db, Value::vector({"session/joinable?"_kw}), session_ref(session_id));
  // Comparing with true makes a missing attribute count as not joinable.
  return pulled.get("session/joinable?"_kw) == Value(true);
}

Value restore_session_joinable(const Value& session_id, const Value& optimistic, const Value& previous) {
  // Rolls back only while the store still shows the optimistic value. After an attempt to open
  // (optimistic true, previous false), a store that already reads false was changed by something
  // else and is left alone, with nil returned. The optimistic value must be a boolean, or this
  // comparison never matches.
  if (Value(is_session_joinable(session_id)) != optimistic) return Value();
  return connection::app_transact(
      Value::vector({Value::map({{"db/id"_kw, session_ref(session_id)}, {"session/joinable?"_kw, previous}})}));
}

async::Task<Value> submit_session_open_optimistically(Value session_id, Value open, SendFn send) {
  // Must be read before the optimistic write below, or the rollback would restore the new value. A
  // session without the attribute is rolled back to false.
  const Value previous(is_session_joinable(session_id));
  connection::app_transact(
      Value::vector({Value::map({{"db/id"_kw, session_ref(session_id)}, {"session/joinable?"_kw, open}})}));
  Value payload = Value::map({{"session-id"_kw, session_id}, {"open?"_kw, open}});
  Value result;
  try {
    result = co_await send(std::move(payload));
  } catch (...) {
    // The error is held before the rollback and raised again after it, so the caller sees the
    // original one.
    const std::exception_ptr error = std::current_exception();
    restore_session_joinable(session_id, open, previous);
    std::rethrow_exception(error);
  }
  if (!action_result::is_success(result)) restore_session_joinable(session_id, open, previous);
  co_return result;
}

async::Task<Value> set_session_open(Value open) {
  Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session("No active session to update.");
  SendFn send = [](Value payload) { return send_intent("set-session-open"_kw, std::move(payload)); };
  co_return co_await submit_session_open_optimistically(std::move(session_id), std::move(open), std::move(send));
}

namespace {

// nil without a current session or without a target; otherwise the intent's reply.
async::Task<Value> moderate(Value intent, Value key, Value target, Value second_key = Value(), Value second = Value()) {
  Value session_id = queries::current_session_id();
  if (session_id.is_nil() || !is_present_id(target)) co_return Value();
  Value payload = Value::map({{"session-id"_kw, std::move(session_id)}, {std::move(key), std::move(target)}});
  // Only the second key decides whether the pair is added; its value is not checked.
  if (!second_key.is_nil()) payload = std::move(payload).assoc(std::move(second_key), std::move(second));
  co_return co_await send_intent(std::move(intent), std::move(payload));
}

}  // namespace

async::Task<Value> approve_join_request(Value join_request_id) {
  return moderate("approve-join-request"_kw, "join-request-id"_kw, std::move(join_request_id));
}

async::Task<Value> reject_join_request(Value join_request_id) {
  return moderate("reject-join-request"_kw, "join-request-id"_kw, std::move(join_request_id));
}

// The member id is required: without it moderate returns nil and sends nothing. The user id goes
// along as a second target key. The member map here keeps its id under member-id, whereas the
// colour and name edits below read it from id.
async::Task<Value> kick_member(Value member) {
  return moderate("kick"_kw, "target-member-id"_kw, member.get("member-id"_kw), "target-user-id"_kw,
                  member.get("user-id"_kw));
}

async::Task<Value> grant_collaborative_control(Value member_id) {
  return moderate("grant-collaborative-control"_kw, "target-member-id"_kw, std::move(member_id));
}

async::Task<Value> revoke_collaborative_control(Value member_id) {
  return moderate("revoke-collaborative-control"_kw, "target-member-id"_kw, std::move(member_id));
}

async::Task<Value> submit_current_user_display_color(Value member, Value color) {
  Value payload = Value::map({{"session-id"_kw, queries::current_session_id()},
                              {"member-id"_kw, member.get("id"_kw)},
                              {"user-id"_kw, queries::current_user_id()},
                              {"hue"_kw, color.get("hue"_kw)},
                              {"saturation"_kw, color.get("saturation"_kw)},
                              {"brightness"_kw, color.get("brightness"_kw)}});
  return send_intent("update-user-display-color"_kw, std::move(payload));
}

std::string display_name_limit_text() { return "At most " + std::to_string(kDisplayNameMaxLength) + " characters."; }

std::string display_name_too_long_text() {
  return "A display name has at most " + std::to_string(kDisplayNameMaxLength) + " characters.";
}

// Counts UTF-16 code units, so a character outside the basic plane, such as most emoji, counts as
// two. A name of exactly the limit passes, and a value that is not a string is never too long.
bool is_display_name_too_long(const Value& name) {
  return name.is_string() && text::utf16_length(name.as_string()).value() > kDisplayNameMaxLength;
}

namespace {

Value display_name_too_long() {
  return action_result::failure("display-name-too-long"_kw, display_name_too_long_text());
}

}  // namespace

// Sends the name as given, without trimming. Nothing is sent without a member id (nil) or for a
// name over the limit (a failure); the session id is added only when there is a current session.
async::Task<Value> submit_member_display_name_edit(Value member, Value name) {
  const Value member_id = member.get("id"_kw);
  if (member_id.is_nil()) co_return Value();
  if (is_display_name_too_long(name)) co_return display_name_too_long();
  Value payload = Value::map({{"member-display-name"_kw, name}, {"member-id"_kw, member_id}});
  const Value session_id = queries::current_session_id();
  if (!session_id.is_nil()) payload = std::move(payload).assoc("session-id"_kw, session_id);
  Value result = co_await send_intent("update-display-name"_kw, std::move(payload));
  // The draft and the editing marker are cleared only on success, so a refused name stays in the
  // editor.
  if (action_result::is_success(result))
    set_ui_many(Value::map({{"ui/member-display-name-draft"_kw, ""}, {"ui/editing-member-id"_kw, Value()}}));
  co_return result;
}

async::Task<Value> submit_current_user_display_name(Value name) {
  const Value trimmed(trimmed_text(name));
  // Checked after trimming, so white space around the name does not count towards the limit.
  if (is_display_name_too_long(trimmed)) co_return display_name_too_long();
  Value payload = Value::map({{"user-display-name"_kw, trimmed}});
  Value result = co_await send_intent("update-user-display-name"_kw, std::move(payload));
  // Without a user id the local write is skipped, but the successful reply is still returned.
  const Value user_id = queries::current_user_id();
  if (action_result::is_success(result) && !user_id.is_nil()) {
    // Upserted by :user/id, so that a user entity the store does not hold yet is created rather
    // than failing the write after the backend accepted the name.
    connection::app_transact(Value::vector(
        {Value::map({{"db/id"_kw, "current-user"}, {"user/id"_kw, user_id}, {"user/display-name"_kw, trimmed}})}));
  }
  co_return result;
}

async::Task<Value> delete_session_transcripts(Value transcript_ids) {
  VectorBuilder distinct;
  SetBuilder seen;
  // Keeps the first of each string id in order and drops everything else: ["a", "b", "a", 7]
  // becomes ["a", "b"].
  for (const Value& id : as_vector(transcript_ids).items())
    if (id.is_string() && seen.conj_new(id)) distinct.conj(id);
  const Value ids = std::move(distinct).build();
  // Noted before the request, so events that arrive while it is pending are not retracted
  // afterwards.
  const Value event_ids = queries::current_session_history_event_ids();
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session("No active session to delete history from.");
  // Either kind is enough to go on. With events only, the intent is sent with an empty transcript
  // list, and the event ids serve just the local retraction.
  if (ids.empty() && event_ids.empty())
    co_return action_result::failure("no-transcripts"_kw, "There is no session history to delete.");
  Value payload = Value::map({{"session-id"_kw, session_id}, {"transcript-ids"_kw, ids}});
  Value result = co_await send_intent("delete-session-transcripts"_kw, std::move(payload));
  if (!action_result::is_success(result)) co_return result;
  // Only entities the store holds: a lookup that resolves to nothing would fail the whole write.
  const Value db = connection::db();
  VectorBuilder retractions;
  // Pulls the id attribute through its own lookup and adds a retraction only when something comes
  // back.
  auto retract_stored = [&](const Value& id_attr, const Value& id) {
    const Value ref = Value::vector({id_attr, id});
    if (!db_api::pull(db, Value::vector({id_attr}), ref).is_nil())
      retractions.conj(Value::vector({"db/retractEntity"_kw, ref}));
  };
  for (const Value& id : ids.items()) retract_stored("session-transcript/id"_kw, id);
  for (const Value& id : event_ids.items()) retract_stored("session-history-event/id"_kw, id);
  const Value tx = std::move(retractions).build();
  // All retractions go in one transaction, which is skipped when the store held none of the
  // entities.
  if (!tx.empty()) connection::app_transact(tx);
  co_return result;
}

}  // namespace zorva::app::state::transactions
