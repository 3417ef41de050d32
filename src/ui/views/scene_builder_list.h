// The scene builder's scene list (the left column), its "+ New Scene" button and entries, and the
// compact text tabs used for the Presets/Custom switch and the editor's content tabs. Pure
// functions of their option maps; presses report through function values. Loop thread only.
//
// scene_list_pane: {:scene-builder-tab :active-scene-options :effective-selected-id :select-scene!
// :loading-action :on-create-new-scene}. A column 280 wide listing the options' names in the order
// given, the entry whose :scene/id equals :effective-selected-id primary. On :custom (any other
// tab reads as Presets) the "+ New Scene" button and a divider stand above the list; the button
// is inert while any loading action is set and shows progress while it is :create-scene. An empty
// Presets list reads "No scene presets available.".
//
// compact_top_nav_tabs: {:tabs :selected-index :on-select :tab-width (132) :tab-padding-h (6)
// :tab-padding-v (6) :label-color}. A row of fixed-width text tabs; the selected one is underlined
// 2 wide in accent-primary and, without :label-color, labelled in it (the others text-secondary).
// A press calls :on-select with the tab's position, the selected one's too; without :on-select the
// tabs are inert.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::scene_builder {

inline constexpr double kSceneListWidth = 280;

Element scene_list_pane(const Value& props);
// {:inactive? :creating? :on-create}
Element new_scene_outline_button(const Value& props);
// {:label :selected? :on-press}
Element scene_list_item(const Value& props);
Element compact_top_nav_tabs(const Value& props);

}  // namespace zorva::ui::views::scene_builder
