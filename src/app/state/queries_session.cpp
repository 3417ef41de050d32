/*
 * Answers questions about the current session, its host and the current user, and derives from
 * them whether that user may control the session. The current ids are UI values; they feed queries
 * that join through session, membership and user entities. Many answers come in two forms, one
 * computed from a given db and one reading the current state, and subscriptions use the db form so
 * that a cell's value comes from the db it is handed. Control authority brings the host check and
 * the collaborative flag together in one map.
 */
#include "app/state/queries_session.h"

#include "app/state/connection.h"
#include "app/state/queries.h"
#include "app/state/queries_internal.h"

namespace zorva::app::state::queries {

using internal::current_db;
using internal::form;
using internal::is_nonempty_text;
using internal::subscribe;
using internal::with_watched;

namespace {

const Value& session_eid_query() {
  static const Value q = form("[:find ?session :in $ ?session-id :where [?session :session/id ?session-id]]");
  return q;
}
// The attribute is itself an input, so one parsed query serves whichever session attribute the
// caller asks for.
const Value& session_value_query() {
  static const Value q =
      form("[:find ?value :in $ ?session-id ?attr :where [?session :session/id ?session-id] [?session ?attr ?value]]");
  return q;
}
// The host is a reference to a user entity, so a session without a host, or a host without a
// :user/id, gives no row.
const Value& host_user_id_query() {
  static const Value q = form(
      "[:find ?host-user-id :in $ ?session-id :where [?session :session/id ?session-id]"
      " [?session :session/host ?host] [?host :user/id ?host-user-id]]");
  return q;
}
const Value& host_display_name_query() {
  static const Value q = form(
      "[:find ?display-name :in $ ?session-id :where [?session :session/id ?session-id]"
      " [?session :session/host ?host] [?host :user/display-name ?display-name]]");
  return q;
}
// The flag sits on the membership entity that links one user to one session, so the same user can
// have it in one session and lack it in another.
const Value& collaborative_control_query() {
  static const Value q = form(
      "[:find ?collaborative-control? :in $ ?session-id ?user-id :where [?session :session/id ?session-id]"
      " [?member :session-membership/session ?session] [?member :session-membership/user ?user]"
      " [?user :user/id ?user-id] [?member :session-membership/collaborative-control? ?collaborative-control?]]");
  return q;
}
const Value& display_name_query() {
  static const Value q = form(
      "[:find ?display-name :in $ ?user-id :where [?user :user/id ?user-id] [?user :user/display-name ?display-name]]");
  return q;
}
const Value& user_attr_query() {
  static const Value q =
      form("[:find ?value :in $ ?user-id ?attr :where [?user :user/id ?user-id] [?user ?attr ?value]]");
  return q;
}

// A missing name becomes "", so callers get text and never nil.
Value display_name_text(const Value& db, const Value& user_id) {
  const Value name = single_db_query_value(db, display_name_query(), {user_id});
  return name.truthy() ? Value(to_text(name)) : Value("");
}

}  // namespace

Value current_user_id() { return ui_value("ui/current-user-id"_kw, Value()); }
Value db_current_user_id(const Value& db) { return db_ui_value(db, "ui/current-user-id"_kw, Value()); }
Value current_session_id() { return ui_value("ui/current-session-id"_kw, Value()); }
Value db_current_session_id(const Value& db) { return db_ui_value(db, "ui/current-session-id"_kw, Value()); }

Value db_current_session_eid(const Value& db) {
  const Value session_id = db_current_session_id(db);
  // Stops before the query when there is no current session, a guard the other session lookups
  // repeat.
  if (!session_id.truthy()) return Value();
  return single_db_query_value(db, session_eid_query(), {session_id});
}

Ref<Cell> subscribe_to_current_session_id() {
  return subscribe_to_ui_value("ui/current-session-id"_kw, Value(), "session/current-id"_kw);
}

Value db_current_session_value(const Value& db, const Value& attr, const Value& default_value) {
  const Value session_id = db_current_session_id(db);
  if (!session_id.truthy()) return default_value;
  const Value v = single_db_query_value(db, session_value_query(), {session_id, attr});
  // Only nil gives way to the default: a stored false is returned as false even when the default
  // is true.
  return v.is_nil() ? default_value : v;
}

// The caller picks the attribute, so it is added to the watch set explicitly, and it is part of
// the key together with the default.
Ref<Cell> subscribe_to_current_session_value(const Value& attr, const Value& default_value) {
  return subscribe(
      Value::vector({"session/value"_kw, attr, default_value}), with_watched(current_session_change_attrs(), {attr}),
      [attr, default_value](const Value& db) { return db_current_session_value(db, attr, default_value); });
}

Ref<Cell> subscribe_to_session_invite_code() {
  return subscribe(Value::vector({"session/invite-code"_kw}), current_session_change_attrs(),
                   [](const Value& db) { return db_current_session_value(db, "session/code"_kw, Value()); });
}

Value db_current_session_host_user_id(const Value& db) {
  const Value session_id = db_current_session_id(db);
  if (!session_id.truthy()) return Value();
  return single_db_query_value(db, host_user_id_query(), {session_id});
}

// Nobody is the host of a session without one: a missing user id never equals a missing host.
bool is_current_session_host_in_db(const Value& db) {
  if (!db_current_session_id(db).truthy()) return false;
  const Value user_id = db_current_user_id(db);
  // The explicit nil test matters because a session without a host gives nil too, and two nils
  // would otherwise compare equal and make a missing user the host.
  return !user_id.is_nil() && user_id == db_current_session_host_user_id(db);
}

// Same rule as is_current_session_host_in_db, but the ids and the host come from separate reads of
// the current state and not from one db value. Keep the two in step.
bool is_current_session_host() {
  const Value session_id = current_session_id();
  if (!session_id.truthy()) return false;
  const Value user_id = current_user_id();
  return !user_id.is_nil() && user_id == single_query_value(host_user_id_query(), {session_id});
}

Value current_session_host_user_id() {
  const Value db = connection::db();
  return db.is_nil() ? Value() : db_current_session_host_user_id(db);
}

Ref<Cell> subscribe_to_current_session_host_user_id() {
  return subscribe(Value::vector({"session/current-host-user-id"_kw}),
                   with_watched(current_session_change_attrs(), {"session/host"_kw}), db_current_session_host_user_id);
}

Value db_current_session_host_display_name(const Value& db) {
  const Value session_id = db_current_session_id(db);
  if (!session_id.truthy()) return Value();
  return single_db_query_value(db, host_display_name_query(), {session_id});
}

Ref<Cell> subscribe_to_current_session_host_display_name() {
  return subscribe(Value::vector({"session/current-host-display-name"_kw}),
                   Value::set({"user/display-name"_kw, "session/id"_kw, "user/id"_kw, "session/host"_kw,
                               "ui/current-session-id"_kw}),
                   [](const Value& db) { return Value(to_text(db_current_session_host_display_name(db))); });
}

Value current_user_display_name() { return display_name_text(current_db(), current_user_id()); }

Ref<Cell> subscribe_to_current_user_display_name() {
  return subscribe(Value::vector({"user/current-display-name"_kw}),
                   Value::set({"user/display-name"_kw, "user/id"_kw, "ui/current-user-id"_kw}), [](const Value& db) {
                     const Value user_id = db_current_user_id(db);
                     // A blank user id gives "" without a query, as when nobody is signed in as
                     // the current user.
                     return is_nonempty_text(user_id) ? display_name_text(db, user_id) : Value("");
                   });
}

bool is_current_session_collaborative_control_in_db(const Value& db) {
  const Value session_id = db_current_session_id(db);
  if (!session_id.truthy()) return false;
  // Comparing with true turns a missing membership, an unset flag and a stored false alike into
  // false.
  return single_db_query_value(db, collaborative_control_query(), {session_id, db_current_user_id(db)}) == true;
}

bool is_current_session_collaborative_control() {
  const Value session_id = current_session_id();
  if (!session_id.truthy()) return false;
  return single_query_value(collaborative_control_query(), {session_id, current_user_id()}) == true;
}

namespace {
// Either right is enough for control: host false with collaborative true gives :can-control? true,
// and it is false only when both are.
Value authority(const Value& session_id, bool host, bool collaborative) {
  return Value::map({{"host?"_kw, host},
                     {"session-id"_kw, session_id},
                     {"collaborative-control?"_kw, collaborative},
                     {"can-control?"_kw, host || collaborative}});
}
}  // namespace

// Without a session both checks return false, so the map still has all its keys, with a nil
// :session-id and :can-control? false.
Value current_user_authority() {
  const Value session_id = current_session_id();
  const bool host = is_current_session_host();
  return authority(session_id, host, is_current_session_collaborative_control());
}

// All three parts are read from the same db, so the session id in the map is the one both checks
// were made for.
Value current_user_authority_in_db(const Value& db) {
  return authority(db_current_session_id(db), is_current_session_host_in_db(db),
                   is_current_session_collaborative_control_in_db(db));
}

Ref<Cell> subscribe_to_current_user_authority() {
  return subscribe(Value::vector({"session/current-user-authority"_kw}),
                   Value::set({"ui/current-session-id"_kw, "ui/current-user-id"_kw, "session/id"_kw, "session/host"_kw,
                               "user/id"_kw, "session-membership/session"_kw, "session-membership/user"_kw,
                               "session-membership/collaborative-control?"_kw}),
                   current_user_authority_in_db);
}

bool is_collaborative_control_authorized() { return current_user_authority().get("can-control?"_kw) == true; }

Value db_user_attr(const Value& db, const Value& user_id, const Value& attr) {
  // Checks the db as well as the user id, so a nil db yields nil. The emptiness test applies to
  // string ids only; ids of other types go on to the query.
  if (!db.truthy() || user_id.is_nil() || (user_id.is_string() && user_id.as_string().empty())) return Value();
  return single_db_query_value(db, user_attr_query(), {user_id, attr});
}

namespace {
Ref<Cell> subscribe_to_user_attr(const Value& user_id, const Value& attr) {
  // The attribute leads the key, which keeps the cells for visual style, location frames and style
  // override of one user apart.
  return subscribe(Value::vector({attr, user_id}), Value::set({"user/id"_kw, attr}),
                   [user_id, attr](const Value& db) { return db_user_attr(db, user_id, attr); });
}
}  // namespace

Ref<Cell> subscribe_to_user_visual_style(const Value& user_id) {
  return subscribe_to_user_attr(user_id, "user/visual-style"_kw);
}
Ref<Cell> subscribe_to_user_location_frames(const Value& user_id) {
  return subscribe_to_user_attr(user_id, "user/location-frames"_kw);
}
Ref<Cell> subscribe_to_user_location_style_override(const Value& user_id) {
  return subscribe_to_user_attr(user_id, "user/location-style-override"_kw);
}

// The plain getters read keys of the API state map, while the subscriptions below follow separate
// UI attributes, so a change to how errors are stored has to cover both routes.
Value get_session_api_error() { return get_api_state().get("error"_kw); }
Value get_session_api_diagnostic() { return get_api_state().get("diagnostic"_kw); }
Ref<Cell> subscribe_to_session_api_error() { return subscribe_to_ui_value("ui/api-error-message"_kw, Value()); }
Ref<Cell> subscribe_to_session_api_diagnostic() { return subscribe_to_ui_value("ui/api-diagnostic"_kw, Value()); }

}  // namespace zorva::app::state::queries
