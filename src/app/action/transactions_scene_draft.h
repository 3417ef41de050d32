// Editing and change tracking over the scene builder's working scene. The working scene read
// with scene_pull() is the draft; every edit is a read-modify-write of the whole working scene in
// one transaction; change tracking compares the draft with the scene it came from by signatures
// that ignore the order of moods, locations and triggers.
//
// Two trigger rules the saves rely on: a placeholder trigger (phrase "new trigger" after trimming
// and lower-casing) stays in the draft and counts for changes but is never saved, and a
// working-copy trigger id "scene-builder-draft/<scene>/<id>" stands for its persisted id <id>.
//
// Nothing here reports an error: without a store the draft is nil, edits do nothing and return
// nil, and nothing has unsaved changes. Synchronous; loop thread only.
#pragma once

#include <functional>

#include "core/value.h"

namespace zorva::app::state::transactions {

// The working scene pulled with scene_pull(); nil without a store connection.
Value scene_builder_draft();
// The scene builder values of a draft (triggers as the draft holds them).
Value scene_builder_payload_from_draft(const Value& draft);
// Applies `edit` to the draft's values and writes the result; nil without a draft.
Value update_scene_builder_draft(const std::function<Value(Value)>& edit);
// nil becomes "" (no trimming).
Value set_scene_builder_name(const Value& name);
// Anything but nil and false is true.
Value is_set_scene_builder_active(const Value& flag);
Value set_scene_builder_description(const Value& description);
// nil becomes [].
Value set_scene_builder_triggers(const Value& triggers);
// Adds the mood at the end, or removes it (every copy) and strips it from the triggers; nil for
// a nil label, writing nothing.
Value toggle_scene_builder_mood(const Value& label);
Value toggle_scene_builder_location(const Value& label);
// The triggers (a vector) with the attribute (:scene-trigger/mood or :scene-trigger/location)
// removed from those whose context there is the label's.
Value remove_trigger_context(const Value& triggers, const Value& attr, const Value& label);
// The context value id of a context in any form (lookup vector, map, label text, keyword); nil for
// other forms.
Value context_entry_id(const Value& kind, const Value& value);
bool is_scene_builder_trigger_placeholder(const Value& trigger);
// The last "/"-separated piece of a working-copy id; any other id unchanged.
Value persisted_scene_trigger_id(const Value& trigger_id);
// {:active? :override-target-scene-id :name :description :icon :mood-ids :location-ids :triggers}.
Value scene_signature(const Value& scene);
// {:phrase :mood :location}.
Value scene_trigger_content_signature(const Value& trigger);
// The scene the draft is compared with: on :custom the scene itself, otherwise the current user's
// override of the preset, else the preset; nil for an empty id or an unknown scene.
Value scene_builder_baseline_scene(const Value& tab, const Value& scene_id);
bool is_scene_builder_has_unsaved_changes(const Value& tab, const Value& scene_id);
// The ids, as given, of the triggers that the baseline lacks or holds with another content.
Value scene_builder_changed_trigger_ids(const Value& tab, const Value& scene_id, const Value& triggers);
// [:moods] and/or [:locations] for those absent or empty, in that order.
Value missing_required_scene_context_fields(const Value& m);

}  // namespace zorva::app::state::transactions
