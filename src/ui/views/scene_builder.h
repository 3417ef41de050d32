// The scene builder: the full-screen editor of preset and custom scenes. Loop thread only.
//
// The entry makes a chain of eleven nested watches, outermost first: the tab, the current user,
// the preset options, the user's custom options (following the user of view 2), the working
// scene, the selected and effective scene ids, the active scenes' trigger metadata, the loading
// action, and the catalog's moods and locations. Each rebuilds only when its value changes by
// value; the innermost build is the controller, which derives every value it shows afresh from
// what the chain hands it and the state cells (scene_builder_state.h), and makes the operations
// the panes call for that build alone.
//
// Invariants:
// (1) A navigation away from a selected scene with unsaved changes never runs at once: it waits
//     in the pending action until the popup is answered.
// (2) A save started from the popup clears the busy flag whatever its outcome, a throw included,
//     so the popup never stays without choices.
// (3) The controller's operations act on the values of the build that made them; a redraw asked
//     for after the screen has gone does nothing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/async_future.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::scene_builder {

inline constexpr int kChainLength = 11;

// {:mobile? <bool>}; only exactly true is the narrow layout. Keyed
// :ui.views.scene-builder/scene-builder, the scope its subscriptions are made under.
Element scene_builder(const Value& options);

// The values the chain hands the controller.
struct SceneBuilderInputs {
  Value scene_builder_tab, preset_options, custom_options, ui_scene, selected_scene_id, effective_scene_id,
      trigger_metadata, loading_action, all_moods, all_locations, options;
};

// The controller's derived values (without its operations), for `inputs` and the current cells.
// {:mobile? :active-scene-options :effective-selected-id :editor-enabled? :ui-scene :duplicate-name?
//  :changed-trigger-ids :conflicts :conflicting-triggers :validation-warnings :missing-fields
//  :base-validation-errors :save-scene-button :secondary-save-button :reset-or-delete-button},
// the buttons without :on-press.
Value scene_builder_values(const SceneBuilderInputs& inputs);

// Runs `save` and delivers its action result; a refusal with :invalid-scene-definition first
// starts the missing-field flash of its fields (flash_validation).
async::Task<Value> perform_save_action(std::function<async::Task<Value>()> save, std::function<void()> redraw);
// A save started from the popup: the busy flag is set (and drawn) while it runs and cleared again
// on every way out but success; a throw clears it too before the error goes on.
async::Task<Value> popup_save(std::function<async::Task<Value>()> save, std::function<void()> redraw);
// The flash of the result's [:error :details :missing-fields]: the flag set, the fields, the
// sequence number raised by one.
void flash_validation(const Value& result, const std::function<void()>& redraw);

// A trigger map (:scene-trigger/phrase, else :phrase) or a phrase whose normalized text is
// "new trigger".
bool is_trigger_placeholder(const Value& trigger);

// For tests and the bench: subscriptions made by each view of the chain, and controller builds,
// over the life of the process.
const std::array<std::uint64_t, kChainLength>& scene_builder_chain_subscriptions();
std::uint64_t scene_builder_controller_builds();

}  // namespace zorva::ui::views::scene_builder
