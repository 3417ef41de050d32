// Session snapshot import: the backend's nested map of one session's whole state (the session
// wire map) turned into transaction data of flat entity maps, one per entity, linked by
// temporary ids, with every reference to another entity made a lookup ref or a temporary id
// built from that entity's own id, and a small identity entity for every user, context value,
// scene and foreign member the snapshot refers to.
//
// Pure functions: no database value, no state. They only assert; an attribute missing from the
// wire map is not retracted here (the transaction entry's existing-entity resolution does that).
//
// Terms used below:
//   - an empty sequence is an empty vector or list; maps, sets and texts are never one;
//   - the temporary id of id attribute A and id v is "<A's namespace>-<A's name>-<text of v>"
//     (session-membership-id-m1), so one backend entity gets one temporary id wherever it is
//     referred to;
//   - a reference is a plain id, a lookup ref [A id], an entity map carrying A, or, for a
//     many-valued attribute, a sequence of those.
//
// Loop thread (they make Values).
#pragma once

#include <string>

#include "core/value.h"

namespace zorva::data_structures::db::snapshot {

// Reference attribute -> id attribute of its target (20 entries).
const Value& ref_attr_to_id_attr();
// :session/members, :session/transcripts, :session/history-events -> their elements' id attribute.
const Value& component_attr_to_id_attr();

// The temporary id text of id attribute A and id v.
std::string tempid(const Value& id_attr, const Value& id);

// The id attribute that the value v of attribute k inside map m refers through, or nil for an
// attribute outside the table. The three value references of an analysis change refer through
// :scene/id when v is a map with a truthy :scene/id or m's change type is :scene.
Value ref_id_attr(const Value& k, const Value& v, const Value& m);

// nil or an empty sequence: nil; a lookup ref (two elements, a keyword first): unchanged; a map:
// [A (m A)], nil when that is nil or false; another sequence: a vector of its elements converted
// alike; any other value v: [A v].
Value logical_id_to_lookup_ref(const Value& id_attr, const Value& ref);
// nil for nil, false or an empty sequence; a map is first replaced by its value at A; else the
// temporary id of A and the value.
Value logical_id_to_tempid(const Value& id_attr, const Value& id);
// The id a reference names: a vector starting with A gives its second element; an empty sequence
// nil; a map its value at A; anything else is returned unchanged.
Value lookup_ref_id(const Value& id_attr, const Value& ref);
// logical_id_to_tempid of lookup_ref_id; nil when there is no id.
Value ref_tempid(const Value& id_attr, const Value& ref);

// {:db/id <temporary id> A id} merged with extra, without nil entries; nil when id is nil, false
// or an empty sequence.
Value identity_entity(const Value& id_attr, const Value& id, const Value& extra = Value());
// The user identity entity of a user reference, copying the user's display name (when truthy),
// display colour, visual style, location frames and style override from a user map.
Value user_identity_entity(const Value& user_ref);
// Identity entities of users, foreign speakers, context values and scenes, from the wire map as
// received (items 1 to 4 of the result of session_wire_to_upsert_tx).
Value ref_identity_entities(const Value& wire);

// e with :db/id set to the temporary id of A and (e A) when e is a map whose :db/id is nil and
// whose value at A is truthy; else e unchanged.
Value ensure_entity_db_id(const Value& id_attr, const Value& e);

// The preparation steps, each wire map -> wire map.
Value rewrite_logical_ids_to_lookup_refs(const Value& wire);
Value ensure_session_root_db_id(const Value& wire);
Value ensure_component_entity_db_ids(const Value& wire);
Value ensure_transcript_analysis_db_ids(const Value& wire);
Value ensure_transcript_analysis_change_db_ids(const Value& wire);
Value ensure_pending_context_changes_db_id(const Value& wire);

// The pending changes map with its analysis source and proposed mood, location and scene as
// temporary ids.
Value pending_context_changes_ref_tempids(const Value& pending);

// The whole result from the wire map as received and the prepared one.
Value wrap_upsert_tx_data(const Value& wire, const Value& prepared);

// The map without its nil entries (this map only).
Value remove_nil_values(const Value& m);
// Drops, in every map at any depth, the entries whose value is nil or an empty sequence.
Value remove_empty_values(const Value& x);

// The whole conversion, a vector of entity maps in this order: user identities, foreign
// membership identities, context-value identities, scene identities, members, each transcript
// followed by its analysis, history events, the pending changes, the session root.
Value session_wire_to_upsert_tx(const Value& wire);

}  // namespace zorva::data_structures::db::snapshot
