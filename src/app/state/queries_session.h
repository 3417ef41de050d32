// Reads of the signed-in user, the current session, its host and the user's authority in it.
//
// The current user is :ui/current-user-id of the UI entity; the current session is the session
// whose :session/id equals :ui/current-session-id. There is no other way of finding them and no
// fallback: without the UI value, or while the session entity is not in the store, every read
// gives its default.
//
// Forms as in queries.h (plain, db_, subscribe_to_). Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

Value current_user_id();
Value db_current_user_id(const Value& db);
Value current_session_id();
Value db_current_session_id(const Value& db);
// The current session's entity id, nil without a session id or an entity with it.
Value db_current_session_eid(const Value& db);
// [:ui/value :ui/current-session-id nil :session/current-id]
Ref<Cell> subscribe_to_current_session_id();

// The attribute's value on the current session; the default without one or when absent.
Value db_current_session_value(const Value& db, const Value& attr, const Value& default_value);
// Key [:session/value attr default], watching current_session_change_attrs() and attr.
Ref<Cell> subscribe_to_current_session_value(const Value& attr, const Value& default_value);
Ref<Cell> subscribe_to_session_invite_code();

bool is_current_session_host();
bool is_current_session_host_in_db(const Value& db);
Value db_current_session_host_user_id(const Value& db);
// nil while there is no connection.
Value current_session_host_user_id();
Ref<Cell> subscribe_to_current_session_host_user_id();
Value db_current_session_host_display_name(const Value& db);
// The host's display name as text, "" when there is none.
Ref<Cell> subscribe_to_current_session_host_display_name();

// The current user's display name, "" when there is none.
Value current_user_display_name();
Ref<Cell> subscribe_to_current_user_display_name();

bool is_current_session_collaborative_control();
bool is_current_session_collaborative_control_in_db(const Value& db);
// {:host? :session-id :collaborative-control? :can-control?}
Value current_user_authority();
Value current_user_authority_in_db(const Value& db);
Ref<Cell> subscribe_to_current_user_authority();
bool is_collaborative_control_authorized();

// The attribute's value on the user with the id; nil for a nil db, a nil or empty id, or none.
Value db_user_attr(const Value& db, const Value& user_id, const Value& attr);
Ref<Cell> subscribe_to_user_visual_style(const Value& user_id);
Ref<Cell> subscribe_to_user_location_frames(const Value& user_id);
Ref<Cell> subscribe_to_user_location_style_override(const Value& user_id);

Value get_session_api_error();
Value get_session_api_diagnostic();
Ref<Cell> subscribe_to_session_api_error();
Ref<Cell> subscribe_to_session_api_diagnostic();

}  // namespace zorva::app::state::queries
