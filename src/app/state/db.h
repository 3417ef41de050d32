// The UI entity and the scene builder's working scene: their lookup refs, starting values and
// seed entities, and the connection configuration the application starts the store with.
//
// Exactly one UI entity exists for the life of the process, addressed everywhere by ui_ref()
// ([:ui/id "main"]); the working scene is the scene addressed by ui_scene_ref()
// ([:scene/id "ui-scene-builder"]), which every scene list leaves out by its id.
//
// The values are built once on first use and never change; loop thread.
#pragma once

#include <string_view>

#include "core/value.h"

namespace zorva::app::state::db {

inline constexpr std::string_view kUiEntityId = "main";
inline constexpr std::string_view kUiSceneId = "ui-scene-builder";
// Temporary id of the working scene in the seed transaction.
inline constexpr std::string_view kUiSceneTempid = "ui-scene-builder-entity";

const Value& ui_ref();        // [:ui/id "main"]
const Value& ui_scene_ref();  // [:scene/id "ui-scene-builder"]

// The UI entity's 39 starting values (the :ui/* attributes with a default, the schemaless
// :ui/session-stage, :ui/session-join-code-draft, :ui/session-host?, :ui/web-access-granted?,
// and :ui/session-list and :ui/session-members as empty vectors).
const Value& app_defaults();
// The working scene's 8 starting values.
const Value& ui_scene_defaults();

// {:db/id -1 :ui/id "main"} with every non-nil entry of values associated over it.
Value init_values_to_seed_entity(const Value& values);
// {:scene/id "ui-scene-builder" :db/id "ui-scene-builder-entity"} with every non-nil entry of
// values associated over it.
Value init_ui_scene_seed_entity(const Value& values);

// {:schema <UI attribute maps followed by the domain's> :seed-data [<UI seed> <scene seed>]};
// no :metadata.
const Value& default_conn_config();

}  // namespace zorva::app::state::db
