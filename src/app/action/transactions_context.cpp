/*
 * Changes the mood, location and scene of the current session and answers pending changes to them.
 * A selection is written to the UI entity first and then submitted as an action; if the action
 * fails or throws, the earlier selection is written back. Selections are stored as lookup refs, so
 * labels and scene names are turned into ids on the way in. Accepting and rejecting write no
 * selection here. Without a current session, a submission ends early with the no-active-session
 * result.
 */
#include "app/action/transactions_context.h"

#include <exception>
#include <utility>

#include "app/action/session.h"
#include "app/action/transactions_internal.h"
#include "app/action/transactions_ui.h"
#include "app/action/transient.h"
#include "app/audio/playback.h"
#include "app/data/data_structures/assets.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"

namespace zorva::app::state::transactions {

using namespace internal;

namespace {

// The :scene/id of the scene the name resolves to, or nil.
Value resolved_scene_id(const Value& name) {
  // Nil at any stage means "not resolved": no store, or no ref for the name. Callers treat that as
  // an unknown scene, not as an error.
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  const Value ref = queries::scene_lookup_ref_for_name(db, name);
  if (ref.is_nil()) return Value();
  return db_api::pull(db, Value::vector({"scene/id"_kw}), ref).get("scene/id"_kw);
}

// Stores the lookup ref [:scene/id id], so the UI attribute points at the scene entity instead of
// holding a bare id.
Value select_scene_ref(const Value& scene_id) {
  return set_ui_value("ui/selected-scene"_kw, Value::vector({"scene/id"_kw, scene_id}));
}

// The retraction names the exact ref to remove, so the current selection is read first; with
// nothing selected there is no transaction.
Value clear_selected_scene() {
  const Value selected = queries::get_selected_scene_id();
  if (selected.is_nil()) return Value();
  return connection::app_transact(Value::vector({Value::vector(
      {"db/retract"_kw, db::ui_ref(), "ui/selected-scene"_kw, Value::vector({"scene/id"_kw, selected})})}));
}

// The :context-value/id that :ui/selected-mood or :ui/selected-location points at, or nil.
Value selected_context_id(const Value& ui_attr) {
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  // The nested pattern follows the ref in one pull: {:ui/selected-mood {:context-value/id X}}
  // comes back, and get_in takes X out of it.
  const Value pulled =
      db_api::pull(db, Value::vector({Value::map({{ui_attr, Value::vector({"context-value/id"_kw})}})}), db::ui_ref());
  return get_in(pulled, {ui_attr, "context-value/id"_kw});
}

// Points the UI attribute back at the context value of that id; nil retracts it.
Value restore_selected_context(const Value& ui_attr, const Value& id) {
  return set_ui_value(ui_attr, id.is_nil() ? Value() : Value::vector({"context-value/id"_kw, id}));
}

// Keeps the first occurrence of each type in the given order: [:mood :scene :mood] becomes [:mood
// :scene].
Value distinct_vector(const Value& types) {
  VectorBuilder out;
  SetBuilder seen;
  for (const Value& t : types.items())
    if (seen.conj_new(t)) out.conj(t);
  return std::move(out).build();
}

}  // namespace

// Tests for the key, not its value: {:mood nil} counts, {:scene "x"} does not.
bool is_context_change_requires_playback_transition(const Value& change) {
  return change.contains("mood"_kw) || change.contains("location"_kw);
}

bool is_accept_requires_playback_transition(const Value& types) {
  for (const Value& t : types.items())
    if (t == "mood"_kw || t == "location"_kw) return true;
  return false;
}

// The id is computed from kind and label without a store lookup. A nil label gives nil, which
// clears the attribute when the setters below write it.
Value context_value_ref(const Value& kind, const Value& label) {
  if (label.is_nil()) return Value();
  return Value::vector({"context-value/id"_kw, data_structures::assets::context_value_id(kind, label)});
}

Value set_selected_mood(const Value& label) {
  return set_ui_value("ui/selected-mood"_kw, context_value_ref("mood"_kw, label));
}

Value set_selected_location(const Value& label) {
  return set_ui_value("ui/selected-location"_kw, context_value_ref("location"_kw, label));
}

// A name that resolves to no scene clears the selection just as nil or "" does, so an old scene
// never stays selected under a new name.
Value set_selected_scene(const Value& name) {
  if (connection::db().is_nil()) return Value();
  if (name.is_nil() || (name.is_string() && name.as_string().empty())) return clear_selected_scene();
  const Value id = resolved_scene_id(name);
  return id.is_nil() ? clear_selected_scene() : select_scene_ref(id);
}

async::Task<Value> submit_context(Value change) {
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session("No active session to update context.");
  const Value mood = change.get("mood"_kw), location = change.get("location"_kw);
  // The three earlier selections must be read before the writes below; afterwards the store holds
  // only the new ones and a failure could not be undone.
  const Value mood_before = selected_context_id("ui/selected-mood"_kw);
  const Value location_before = selected_context_id("ui/selected-location"_kw);
  const Value scene_before = queries::get_selected_scene_id();
  // A :scene key counts even with a nil value, since that clears the selection; a nil :scene-id
  // writes nothing and does not count.
  const bool scene_changes = change.contains("scene"_kw) || !change.get("scene-id"_kw).is_nil();
  if (!mood.is_nil()) set_selected_mood(mood);
  if (!location.is_nil()) set_selected_location(location);
  if (change.contains("scene"_kw)) set_selected_scene(change.get("scene"_kw));
  // Runs after the :scene write, so when a change carries both, the id decides what is selected.
  if (const Value scene_id = change.get("scene-id"_kw); !scene_id.is_nil()) select_scene_ref(scene_id);
  action::transient::begin("set-context"_kw);
  const bool bracket = is_context_change_requires_playback_transition(change);

  Value payload = Value::map({{"session-id"_kw, session_id}});
  if (!mood.is_nil()) payload = std::move(payload).assoc("mood"_kw, mood);
  if (!location.is_nil()) payload = std::move(payload).assoc("location"_kw, location);
  // Unlike mood and location, which are left out when nil, a :scene key is passed on with a nil
  // value too.
  if (change.contains("scene"_kw)) payload = std::move(payload).assoc("scene"_kw, change.get("scene"_kw));
  if (change.contains("scene-id"_kw)) payload = std::move(payload).assoc("scene-id"_kw, change.get("scene-id"_kw));

  // The exception is held rather than handled in the catch block, so that a throw and an
  // unsuccessful result share the one restoration below.
  std::exception_ptr error;
  Value result;
  try {
    // The callable moves the payload out, so it can be run only once. Capturing by reference works
    // because the payload lives in this coroutine's frame until the wait ends.
    result = co_await submit_in_track_change(
        [&payload] {
          return action::session::submit("set-context"_kw, std::move(payload), {.preserve_loading = true});
        },
        {.bracket = bracket, .location_transition = true});
  } catch (...) {
    error = std::current_exception();
  }
  if (error || !action_result::is_success(result)) {
    // The change did not happen: the selection goes back, so no option stays marked as pending.
    if (!mood.is_nil()) restore_selected_context("ui/selected-mood"_kw, mood_before);
    // Only attributes this change wrote are put back: a mood-only change leaves location and scene
    // alone.
    if (!location.is_nil()) restore_selected_context("ui/selected-location"_kw, location_before);
    if (scene_changes) {
      if (scene_before.is_nil())
        clear_selected_scene();
      else
        select_scene_ref(scene_before);
    }
  }
  // Rethrown only after the selection is restored, so the caller sees the failure with the UI
  // entity already back in place.
  if (error) std::rethrow_exception(error);
  co_return result;
}

async::Task<Value> submit_mood_selection(Value label) {
  return submit_context(Value::map({{"mood"_kw, std::move(label)}}));
}

async::Task<Value> submit_location_selection(Value label) {
  return submit_context(Value::map({{"location"_kw, std::move(label)}}));
}

// A scene known to the store is submitted by id. Any other name is sent as :scene for the backend,
// and submit_context() then clears the local selection, because the name does not resolve there
// either.
async::Task<Value> submit_scene_selection(Value name) {
  const Value id = resolved_scene_id(name);
  if (!id.is_nil()) return submit_context(Value::map({{"scene-id"_kw, id}}));
  return submit_context(Value::map({{"scene"_kw, std::move(name)}}));
}

async::Task<Value> submit_accept_pending_context_changes(Value types) {
  const Value accepted = distinct_vector(types);
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session("No active session to accept pending context changes.");
  // Comes after the session check: an empty list without a session still gives the no-session
  // result, and with one it completes with nil and submits nothing.
  if (accepted.empty()) co_return Value();
  const bool bracket = is_accept_requires_playback_transition(accepted);
  // No selection was written beforehand, so a failure needs no restoration and goes straight to
  // the caller.
  co_return co_await submit_in_track_change(
      [&session_id, &accepted] {
        Value payload = Value::map({{"session-id"_kw, session_id}, {"accept"_kw, accepted}});
        return action::session::submit("accept-pending-context-changes"_kw, std::move(payload));
      },
      {.bracket = bracket, .location_transition = true, .settle = false});
}

// Submitted directly, without submit_in_track_change(): no playback bracket is asked for when
// pending changes are turned down.
async::Task<Value> submit_reject_pending_context_changes() {
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return no_active_session("No active session to reject pending context changes.");
  Value payload = Value::map({{"session-id"_kw, session_id}});
  co_return co_await action::session::submit("reject-pending-context-changes"_kw, std::move(payload));
}

}  // namespace zorva::app::state::transactions
