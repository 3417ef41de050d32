// The scene builder's body and its content tabs: a header with the Presets/Custom tabs and the
// close button, the scene list beside the editor pane, and a footer with the three scene buttons.
// Holds no state: everything comes from the controller's map. Loop thread only.
//
// The footer's buttons are scene pills from the descriptors :save-scene-button,
// :secondary-save-button and :reset-or-delete-button ({:label :loading? :on-press [:disabled?
// :variant]}): both saves are disabled while any loading action is set, the editor is not enabled
// or the name is a duplicate; the third while a loading action is set, the editor is not enabled
// or its descriptor says so.
#pragma once

#include <cstdint>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::scene_builder {

// [{:key :moods-locations :label "Moods & Locations"} {:key :details :label "Details"}]
const Value& scene_builder_content_tabs();
// Moods & Locations, Description, Triggers.
const Value& scene_builder_mobile_content_tabs();
// The mobile list when `mobile` is exactly true, else the desktop list.
const Value& content_tabs(const Value& mobile);
// The position of the first tab with `key`; 0 when none has it.
std::int64_t content_tab_index(const Value& key, const Value& mobile);
// The key at `index`; :moods-locations outside the list (or for anything but an int).
Value content_tab_key(const Value& index, const Value& mobile);

Element scene_builder_main_content(const Value& props);

}  // namespace zorva::ui::views::scene_builder
