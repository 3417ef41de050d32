// The scene editor's text content: the metadata line (the name, plain or editable, the "Active"
// switch and the duplicate-name message) and the details column (the description and the trigger
// phrase editor). Pure functions of their option maps; every edit is written into the working
// scene at once, untrimmed. Loop thread only.
//
// Text fields take their initial text only when created: the name field is keyed
// "<scene-id>::name" and the description field "<scene-id>::description", so another scene gives
// a fresh field while the same scene keeps what is typed. The narrow layout (:mobile? exactly
// true) edits neither in place: the name as shown and a tile showing the description open the
// text-entry sheet, whose confirmed text is written as entered; a cancelled sheet writes nothing.
//
// scene_metadata_fields: {:ui-scene :selected-scene-id :allow-name-icon-edit? :duplicate-name?
// :mobile?}. scene_title: {:name :allow-edit? :selected-scene-id :mobile?}. details_column:
// {:selected-scene-id :description :triggers :scene-moods :scene-locations :active-content-tab
// :mobile?}; :description shows the description alone (scrolling), :triggers the trigger editor
// alone, anything else both, the description first.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::scene_builder {

Element scene_metadata_fields(const Value& props);
Element scene_title(const Value& props);
Element details_column(const Value& props);

}  // namespace zorva::ui::views::scene_builder
