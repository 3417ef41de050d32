// The domain schema: one vector of attribute maps per entity kind, and `schema`, all of them
// joined. Every attribute map holds :db/ident, :db/valueType and :db/cardinality, plus
// :db/unique :db.unique/identity on identity attributes and :db/isComponent true on component
// references; nothing else.
//
// Conventions the vectors keep:
// (1) Every kind has exactly one identity attribute :<kind>/id (string, cardinality one), first
//     in its vector; the session alone has a second one, :session/code.
// (2) Component references form one tree under the session: session -> memberships, transcript
//     entries, pending context change, intent events, history events; transcript entry ->
//     analysis; analysis -> changes.
// (3) No attribute is declared twice across the joined vector.
//
// The values are built once on first use and never change afterwards; they are made immortal,
// so reading them from any thread is safe once built on the loop thread.
#pragma once

#include <initializer_list>
#include <string_view>

#include "core/value.h"

namespace zorva::data_structures::db::schemas {

// One declared attribute: its ident ("scene/name"), its value type's name without namespace
// ("string", "ref", ...; empty for an attribute that holds whole structured values and so
// declares no type), cardinality many or one, identity uniqueness, component reference.
struct AttrDecl {
  std::string_view ident;
  std::string_view type;
  bool many = false;
  bool identity = false;
  bool component = false;
};

// The attribute maps of the declarations, in their order, as an immortal vector.
Value attribute_maps(std::initializer_list<AttrDecl> decls);

const Value& user_schema();           // 17 maps
const Value& scene_schema();          // 12
const Value& scene_trigger_schema();  // 4
const Value& context_value_schema();  // 3
const Value& asset_schema();          // 9
const Value& asset_list_schema();     // 5
const Value& asset_catalog_schema();  // 3 (kind catalog-metadata)

const Value& session_core_schema();           // 18
const Value& session_settings_schema();       // 14
const Value& session_context_schema();        // 6
const Value& session_playback_schema();       // 9
const Value& intent_event_schema();           // 7
const Value& session_history_event_schema();  // 7
const Value& session_schema();                // the six above, 61
const Value& session_member_schema();         // 9 (kind session-membership)
const Value& join_request_schema();           // 5

const Value& session_transcript_schema();                          // 9
const Value& session_transcript_analysis_schema();                 // 12
const Value& session_transcript_analysis_context_change_schema();  // 15 (kind ...-analysis-change)
const Value& session_context_pending_changes_schema();             // 6
const Value& usage_event_schema();                                 // 10
const Value& capacity_lease_schema();                              // 6

// The 16 kind vectors above (session_schema as one), joined in that order: 186 maps.
const Value& schema();

}  // namespace zorva::data_structures::db::schemas
