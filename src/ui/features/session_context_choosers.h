// The context choosers' shared body: a chooser's options (moods, locations or scenes) as one
// column of rows or a two-column grid of picture tiles, flat or under section headers, each drawn
// by an option renderer that reports a press as the option's index in the full option list.
// Stateless: every function builds from its arguments alone. Loop thread only.
//
// Props of context_option_tab and context_option_list (every key optional):
//   :options          the option labels, in catalog order; an option is its index here
//   :sections         [{:header text :items [{:idx :label} ...]} ...]; shown instead of
//                     :options when neither nil nor false
//   :selected-index   compared by value with each option's :idx
//   :loading?         a selection is being applied (also disables the options)
//   :disabled?        the options take no presses
//   :on-select [idx]
//   :option-renderer  function value of the option props; absent: the lists' default
//   :grid?            truthy: the two-column grid, else rows
// Option props handed to a renderer: :label :idx :on-select :selected? :last? :loading?
// :disabled? :layout (:column or :grid); the mood and location tabs add :loading-selected?.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session_context {

inline constexpr const char* kOtherSection = "Other";
inline constexpr const char* kScenePrefix = "Scene: ";
inline constexpr double kImagedRowHeight = 52;
inline constexpr double kImagedRowGap = 8;

// A column as high as its content holding context_option_list.
Element context_option_tab(const Value& props);
// The flat or grouped list or grid chosen by :grid? and :sections.
Element context_option_list(const Value& props);

// An integer value is returned unchanged (unchecked against the options); nil gives `fallback`;
// otherwise the first position of an equal option, else `fallback`.
Value option_index(const Value& options, const Value& value, const Value& fallback);

// The options split into those the current scene lists ("Scene: <name>") and the rest
// ("Other"), catalog order and full-list indices kept; nil without a scene name, without scene
// options, or when there is nothing to show.
Value scene_grouped_sections(const Value& options, const Value& scene_name, const Value& scene_options);

// The imaged toggle button's props for one option's props.
Value imaged_option_tile_props(const Value& option_props);
// One option as a picture tile: filling its cell in the grid; 52 high with 8 below it (none for
// the last) in a column.
Element imaged_context_option_renderer(const Value& option_props);
const Value& imaged_context_option_renderer_fn();

// The scroll view with its bar hidden; scrolling is unchanged.
Element without_scrollbar(const Element& scroll_view);

// --- the mood and location tabs ------------------------------------------------------------------
// Each watches, in order: the visual style, the catalog's options (the fallback list when the
// catalog has none), this device's selection, the session's value, the selected scene's name and
// its values of the kind, whether playback is changing, and the loading action. A press submits
// the option's name without waiting; this device's selection and the loading action change at
// once, so the next frame already shows the choice pending and the options disabled.

// The lists offered while the catalog holds none (shown sorted).
const Value& default_moods();
const Value& default_locations();

// From the watched values (:options :selected :session-value :transitioning? :loading-action):
// {:playback-transitioning? :loading? :selected-index :loading-index}. A change is pending while
// the session holds a value other than this device's selection: the session's option shows
// selected and the chosen one busy.
Value chooser_state(const Value& watched);

Element mood_context_tab();
Element location_context_tab();

// --- the scene tab -------------------------------------------------------------------------------
// "Manage Scenes" (open while the options are blocked), a divider, and the active scenes after
// "No Scene" in a scroll view without a bar; the option drawn selected is this device's scene.
// The user's own scenes are split from the presets only while one of them is active.

inline constexpr const char* kNoScene = "No Scene";
inline constexpr const char* kManageScenes = "Manage Scenes";
inline constexpr const char* kCustomScenes = "Custom Scenes";
inline constexpr const char* kPresetScenes = "Preset Scenes";
inline constexpr double kSceneRowGap = 5;

// "No Scene", then the names in order without any "No Scene".
Value with_no_scene_option(const Value& scene_names);
// The label, or nil for nil, "" and "No Scene".
Value scene_selection_value(const Value& label);
// "Custom Scenes" (options named by the user's own scenes) and "Preset Scenes" (named by a preset
// or not the user's), full-list indices kept; nil unless both hold an option. The names are sets.
Value scene_sections(const Value& options, const Value& custom_names, const Value& preset_names);
// A text tile in the grid, a pill 5 above and below in rows; only the selected one can be busy.
Element scene_option_renderer(const Value& option_props);
const Value& scene_option_renderer_fn();

Element scene_context_tab();

// --- the option image preparer -------------------------------------------------------------------

// Shows nothing (0 × 0). Watches the catalog's moods and locations (the fallback lists when it has
// none) and the active scenes, and at every build starts the pictures of the three option sets, in
// that order, the scenes with "No Scene" first; a set is prepared once per run, so a rebuild
// with the same lists starts nothing.
Element context_option_image_preparer();

}  // namespace zorva::ui::features::session_context
