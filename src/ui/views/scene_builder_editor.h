// The scene editor pane: the metadata line, then a bordered box with the content tab strip over
// the active tab's content (the mood and location pickers, or the details column). A pure function
// of its option map; without a selected scene the whole pane is drawn at half opacity and takes
// no pointer input. Loop thread only.
//
// Options: :ui-scene :selected-scene-id :scene-builder-tab :editor-enabled? :duplicate-name?
// :mobile? :content-tabs [{:key :label} ...] :active-content-tab :active-content-tab-index
// :set-content-tab! [index] :all-moods :all-locations :validation-flash? :validation-flash-fields
// :validation-flash-seq :on-validation-flash-end!.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::scene_builder {

inline constexpr double kDisabledEditorOpacity = 0.5;

// The fields a save would refuse as missing (:moods, :locations), as a set; empty while the
// editor is not enabled.
Value missing_context_fields(const Value& props);

Element scene_editor_pane(const Value& props);

}  // namespace zorva::ui::views::scene_builder
