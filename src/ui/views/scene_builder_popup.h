// The scene builder's button and its unsaved-changes popup. Pure functions of their option maps;
// every press reports through a function value of the map. Loop thread only.
//
// scene_pill: the props of the pill button (:label :on-press :loading? :disabled? :variant
// :trailing-on-press); the primary variant is filled with accent-primary and labelled in
// bg-primary, any other variant is handed over unchanged.
//
// save_preset_changes_popup: {:validation-errors :conflicting-triggers :validation-warnings :busy?
// :on-save-changes :on-save-as-custom :on-dont-save :on-return-to-scene}. A layer over the whole
// screen that takes every tap, dimmed black at 60 %, with a card at most 440 wide. Errors or
// conflicts show the error form (the messages, then the conflicting labels; only "Return to Scene"
// and "Don't Save Changes"); otherwise the save form (the question, or the overlap warnings and a
// fourth button "Return to Scene"). Every button is inactive while :busy?.
#pragma once

#include "app/styles/color.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::scene_builder {

inline constexpr double kPopupMaxWidth = 440;

Element scene_pill(const Value& props);

// One "• <text>" line per text, size 12, medium weight, line height 1.3, 4 below each.
Element popup_validation_list(const Value& texts, app::styles::Color color);

Element save_preset_changes_popup(const Value& props);

}  // namespace zorva::ui::views::scene_builder
