// The read side of the application state: query primitives, reads of the UI entity's values
// (once, or as live subscription cells), and the small named UI reads.
//
// Each read comes in up to three forms: a plain one over the connection's current database value
// (raising "Connection is not initialized." with {:op :q} before there is one), a db_ one over
// the database value it is given (the only form a subscription's selector uses), and a
// subscribe_to_ one returning a cell (raising with {:op :subscribe!} before there is a
// connection). A default replaces an absent (nil) value only: a stored false stays false.
//
// Reads expressed as queries may take a direct index path; the results, errors included (the UI
// entity's lookup ref resolves strictly), are those of the query forms.
//
// Loop thread only.
#pragma once

#include <initializer_list>
#include <span>

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// --- primitives ---------------------------------------------------------------------------

// The first element of the first result tuple of the query over the current database value (the
// inputs follow $), or nil for an empty result.
Value single_query_value(const Value& query, std::initializer_list<Value> inputs = {});
// The same over db.
Value single_db_query_value(const Value& db, const Value& query, std::initializer_list<Value> inputs = {});
// The first elements of all result tuples, a vector (empty for no result).
Value query_entity_ids(const Value& db, const Value& query, std::initializer_list<Value> inputs = {});
// The id that a reference names: a lookup ref on id_attr gives its value, a map its value at
// id_attr (nil when missing); anything else is returned unchanged.
Value normalize_ref_id(const Value& x, const Value& id_attr);

// --- UI values ----------------------------------------------------------------------------

Value ui_value(const Value& attr, const Value& default_value);
Value db_ui_value(const Value& db, const Value& attr, const Value& default_value);
// A cell under [:ui/value attr default] (suffix appended when truthy), watching attr alone.
Ref<Cell> subscribe_to_ui_value(const Value& attr, const Value& default_value, const Value& suffix = Value());

// :ui/current-session-id :ui/current-user-id :session/id :session/code :session/ended? :user/id
// :session-membership/session :session-membership/status
const Value& current_session_change_attrs();

// :music/:ambience and :live/:ghost to the volume attribute; raises "Unsupported volume
// attribute." with {:volume-key :volume-kind} otherwise.
Value volume_attr(const Value& key, const Value& kind = Value::keyword("live"));
// :music/:ambience to the mute-state attribute; raises "Unsupported volume key." with
// {:volume-key} otherwise.
Value mute_state_attr(const Value& key);

Value get_volume(const Value& key, const Value& kind = Value::keyword("live"));
Value get_mute_state(const Value& key);
// {:error <message> :loading-action <keyword> :diagnostic <text>}, each nil when absent.
Value get_api_state();
Value db_api_state(const Value& db);
// The stored flags as they are, nil when absent.
Value is_authenticated();
Value is_listening();
Value listening_error_message();
Value get_speech_language();
Value moving();
// True when the build's configured provider is not :auto.
bool is_asr_provider_locked();
// The configured provider when locked, else :ui/asr-provider (default :auto).
Value get_asr_provider();

Ref<Cell> subscribe_to_volume(const Value& key, const Value& kind = Value::keyword("live"));
Ref<Cell> subscribe_to_mute_state(const Value& key);
Ref<Cell> subscribe_to_asr_provider(const Value& suffix = Value());
Ref<Cell> subscribe_to_asr_lifecycle(const Value& suffix = Value());
Ref<Cell> subscribe_to_listening_readiness(const Value& suffix);
Ref<Cell> is_subscribe_to_listening_transitioning();
Ref<Cell> subscribe_to_listening_error_message();
Ref<Cell> is_subscribe_to_audio_ready();
Ref<Cell> subscribe_to_session_inactivity_notice();
// Key [:ui/api-state], watching the three API-state attributes.
Ref<Cell> subscribe_to_api_state();
// Key [:ui/authenticated?], recomputed after every transaction; the same cell at every call
// while the connection lasts (a new connection's registry gets a new one).
Ref<Cell> is_subscribe_to_authenticated();

}  // namespace zorva::app::state::queries
