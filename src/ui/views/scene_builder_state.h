// The scene builder's state cells: what the screen keeps outside the store (the content tab, the
// unsaved-changes popup and its pending navigation, the preset to return to, the missing-field
// flash, the last failed save's reason). One set for the whole run: shared by every instance of the screen, never reset
// when it closes, so reopening shows them as they were left. Only the scene builder reads or writes them; a change ends
// with a redraw of the screen. Loop thread only.
#pragma once

#include <cstdint>

#include "core/value.h"

namespace zorva::ui::views::scene_builder {

struct SceneBuilderCells {
  Value content_tab = Value::keyword("moods-locations");
  bool confirm_open = false;        // the popup is shown
  bool confirm_busy = false;        // a save started from the popup runs
  bool confirm_navigation = false;  // the popup guards a navigation (else a footer save)
  Value pending_action;             // the navigation to run once the popup is answered: a function value
  Value last_selected_preset_scene_id;
  bool validation_flash = false;
  Value validation_flash_fields = Value::set();
  std::int64_t validation_flash_seq = 0;
  // Why the last save failed (nil: it did not), for the scene selected then; the next save, or
  // another scene, ends it.
  Value save_error;
  Value save_error_scene_id;
};

SceneBuilderCells& scene_builder_cells();

}  // namespace zorva::ui::views::scene_builder
