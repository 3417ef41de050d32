/*
 * Turns the mood, location and scene proposed for the current session into labelled fields for
 * display. db_pending_context_changes() pulls the pending record through the session and adds a
 * key only for a field that has a proposal; unconfirmed_pending_context_changes() then returns nil
 * if none of the three keys is there. Both subscriptions rest on that second function and share
 * one watch set, so the value and the show flag follow the same rule.
 */
#include "app/state/queries_pending_context.h"

#include "app/data/data_structures/db/queries_entities.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_internal.h"
#include "app/state/queries_session.h"

namespace zorva::app::state::queries {

using internal::form;

namespace {

// The field's :context-id and its label both take their id from here, so they refer to the same
// context value.
Value proposal_id(const Value& value) { return normalize_ref_id(value, "context-value/id"_kw); }

}  // namespace

// The three proposals use the same nested pull, so they arrive in one shape and a single helper
// can turn each into a field.
const Value& session_pending_context_display_pull() {
  static const Value p = [] {
    const Value& cv = data_structures::db::queries::context_value_pull();
    return Value::vector({"session-context-pending-changes/id"_kw,
                          Value::map({{"session-context-pending-changes/mood"_kw, cv}}),
                          Value::map({{"session-context-pending-changes/location"_kw, cv}}),
                          Value::map({{"session-context-pending-changes/scene"_kw, cv}}),
                          "session-context-pending-changes/created-at"_kw})
        .make_immortal();
  }();
  return p;
}

// The :context-value attributes are included because a label depends on the proposed value's
// content, which can change while the pending record itself does not.
const Value& pending_context_change_attrs() {
  static const Value s = form(
      "#{:session/pending-context-changes :session-context-pending-changes/id :session-context-pending-changes/mood"
      " :session-context-pending-changes/location :session-context-pending-changes/scene"
      " :session-context-pending-changes/created-at :context-value/id :context-value/type :context-value/value}");
  return s;
}

Value pending_context_value_label(const Value& db, const Value& value) {
  const Value id = proposal_id(value);
  Value context = value;
  // A map that already has the :context-value/value key is used as it is, saving a pull; the key
  // counts even if its value is nil. Anything else is looked up by id, and without an id there is
  // no content to show.
  if (!(value.is_map() && value.contains("context-value/value"_kw)))
    context =
        id.is_nil() ? Value() : db_api::pull(db, context_value_pull(), Value::vector({"context-value/id"_kw, id}));
  Value scene_name;
  if (!id.is_nil()) {
    // The id is tried first as a scene's own id, then as a context id; the name stays nil if
    // neither finds a scene.
    scene_name = internal::scene_name_by_id(db, id);
    if (scene_name.is_nil()) scene_name = scene_name_for_context_id(db, id);
  }
  return displayed_scene_context(id, context.get("context-value/value"_kw), scene_name);
}

Value pending_context_field(const Value& db, const Value& pending, const Value& attr) {
  const Value value = pending.get(attr);
  const Value id = proposal_id(value);
  // A field without a proposal ends here as nil, which the caller takes as a sign to leave the key
  // out.
  if (id.is_nil()) return Value();
  return Value::map({{"label"_kw, pending_context_value_label(db, value)}, {"context-id"_kw, id}});
}

Value pending_context_label(const Value& field) { return field.get("label"_kw); }

Value db_pending_context_changes(const Value& db) {
  const Value session = db_current_session_eid(db);
  if (session.is_nil()) return Value();
  // Built once and kept, since the store's caches key on the pattern value.
  static const Value pattern =
      Value::vector({Value::map({{"session/pending-context-changes"_kw, session_pending_context_display_pull()}})})
          .make_immortal();
  const Value pending = db_api::pull(db, pattern, session).get("session/pending-context-changes"_kw);
  if (pending.is_nil()) return Value();
  MapBuilder out;
  // These two keys are set whenever a pending record exists, so a non-nil result does not by
  // itself mean that something is proposed.
  out.assoc("pending-id"_kw, pending.get("session-context-pending-changes/id"_kw));
  out.assoc("created-at"_kw, pending.get("session-context-pending-changes/created-at"_kw));
  static const std::pair<Value, Value> fields[] = {{"session-context-pending-changes/mood"_kw, "mood"_kw},
                                                   {"session-context-pending-changes/location"_kw, "location"_kw},
                                                   {"session-context-pending-changes/scene"_kw, "scene"_kw}};
  for (const auto& [attr, key] : fields) {
    Value field = pending_context_field(db, pending, attr);
    // Storing nil under the key instead would break unconfirmed_pending_context_changes(), which
    // tests for the key and not for its value.
    if (field.is_map()) out.assoc(key, std::move(field));
  }
  return std::move(out).build();
}

// A record holding just :pending-id and :created-at gives nil; once it also has :scene, the whole
// map is returned, not only that field.
Value unconfirmed_pending_context_changes(const Value& db) {
  Value pending = db_pending_context_changes(db);
  for (const Value& key : {"mood"_kw, "location"_kw, "scene"_kw})
    if (pending.contains(key)) return pending;
  return Value();
}

Ref<Cell> subscribe_to_actionable_pending_context_changes() {
  return internal::subscribe(Value::vector({"session/actionable-pending-context-changes"_kw}),
                             pending_context_change_attrs(), unconfirmed_pending_context_changes);
}

// Reduces the value to a boolean, so the result stays true when only a label changes or a second
// field is added.
Ref<Cell> is_subscribe_to_show_actionable_pending_context_changes() {
  return internal::subscribe(Value::vector({"session/show-actionable-pending-context-changes?"_kw}),
                             pending_context_change_attrs(),
                             [](const Value& db) { return Value(!unconfirmed_pending_context_changes(db).is_nil()); });
}

}  // namespace zorva::app::state::queries
