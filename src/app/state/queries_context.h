// Context values: the current session's scene, mood and location, the choosers' selections, the
// moods and locations a selected scene lists, the catalog's moods and locations, and assets by id.
//
// A context value's id is its type's name, "/" and a slug of its label (context_value_id of the
// data layer); "scene/no-scene" stands for the no-scene choice, shown as "No Scene".
//
// Forms as in queries.h: db_ reads of a given database value; get_ reads of the current one,
// which give their default without a connection; subscribe_to_ cells. No read raises an error of
// its own: a missing session, context value, selection, catalog, scene or asset gives the
// default, nil or the fallback. Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// "scene/no-scene"
const Value& no_scene_context_id();
// "No Scene"
const Value& no_scene_label();
// [:context-value/id :context-value/value]
const Value& context_value_pull();
// [{:scene/moods [:context-value/value]} {:scene/locations [:context-value/value]}]
const Value& scene_context_values_pull();
// #{:context-value/id :context-value/type :context-value/value}
Value context_value_change_attrs();
// context_value_change_attrs() and :catalog-metadata/context-values
const Value& catalog_context_change_attrs();

// The label of the current session's context value under attr (:session-context/scene, /mood or
// /location), the default when there is none or it is nil or false; an empty text stays.
Value db_session_context_value(const Value& db, const Value& attr, const Value& default_value);
Value get_session_scene();
Value get_session_mood();
Value get_session_location();

// "No Scene" for the no-scene id or label; else the first non-empty text of the value text, the
// scene name and the context id; else nil.
Value displayed_scene_context(const Value& context_id, const Value& value_text, const Value& scene_name);

// The :scene/id named by the current session's scene context value, or nil.
Value db_session_scene_id(const Value& db);
Value get_session_scene_id();
// The :scene/id of the scene whose name has this context id (resolved with the user's
// overrides), else the context id itself when some scene has it as :scene/id, else nil.
Value scene_id_for_context_id(const Value& db, const Value& context_id);
// The first scene name of the database whose scene context value id is context_id, or nil.
Value scene_name_for_context_id(const Value& db, const Value& context_id);

// The label of the context value that the UI attribute (:ui/selected-mood or
// :ui/selected-location) refers to, or the default.
Value db_selected_context_value(const Value& db, const Value& ui_attr, const Value& default_value);
// "Casual" without a selection or a connection.
Value get_selected_mood();
// "Unspecified" without a selection or a connection.
Value get_selected_location();

// The scene's distinct mood or location labels (scene_attr :scene/moods or :scene/locations) in
// pull order; nil when the scene has neither moods nor locations.
Value db_scene_context_value_list(const Value& db, const Value& scene, const Value& scene_attr);
// The catalog's distinct labels of the context type (:mood or :location), sorted by UTF-16 code
// units; when there are none, the fallback sorted, repeats kept.
Value db_catalog_list(const Value& db, const Value& context_type, const Value& fallback);

// The asset with the :asset/id pulled with the pattern (the data layer's asset_pull by default);
// nil for a nil or false id or when no asset has it.
Value asset_by_id(const Value& db, const Value& asset_id);
Value asset_by_id(const Value& db, const Value& asset_id, const Value& pattern);

// Generic forms of the subscriptions below; the tag is the key's first element.
Ref<Cell> subscribe_session_context_value(const Value& tag, const Value& attr, const Value& default_value);
Ref<Cell> subscribe_selected_context_value(const Value& tag, const Value& ui_attr, const Value& default_value);
Ref<Cell> subscribe_selected_scene_context_values(const Value& tag, const Value& scene_attr);
Ref<Cell> subscribe_catalog_context_values(const Value& tag, const Value& context_type, const Value& fallback);

Ref<Cell> subscribe_to_session_scene();                               // [:session-context/scene nil]
Ref<Cell> subscribe_to_session_mood();                                // [:session-context/mood nil]
Ref<Cell> subscribe_to_session_location(const Value& default_value);  // [:session-context/location default]
Ref<Cell> subscribe_to_selected_mood();                               // [:ui/selected-mood "Casual"]
Ref<Cell> subscribe_to_selected_location();                           // [:ui/selected-location "Unspecified"]
// The selected scene's labels; an empty vector without a selection.
Ref<Cell> subscribe_to_selected_scene_moods();                    // [:scene/selected-moods]
Ref<Cell> subscribe_to_selected_scene_locations();                // [:scene/selected-locations]
Ref<Cell> subscribe_to_catalog_moods(const Value& fallback);      // [:catalog/moods fallback]
Ref<Cell> subscribe_to_catalog_locations(const Value& fallback);  // [:catalog/locations fallback]

}  // namespace zorva::app::state::queries
