// The layout of the phone's session screen: what it shows where, which side panel or selection
// list is open, and what each control does. The watched values come from the view's chain
// (mobile_session_view.h); which panel or list is open lives in three process-wide cells that
// outlive the view, so leaving the screen and coming back shows them as they were left. Loop
// thread only.
//
// The view applies the watched settings (apply_mobile_session_settings) before each build of the
// layout; the build itself writes nothing to the store.
//
// Invariants:
// (1) At most one of the settings panel, the session panel and a selection list is open: opening
//     a side panel clears the list and closes the other, and choosing a list closes both.
// (2) A list that is open but no longer allowed (control lost, or the scene list for a user who
//     is not the host) is not shown; the cell keeps its value until the next operation.
// (3) The cells change only through the operations below, which then ask the layout alone to
//     rebuild (and only while it is shown); the watches are not touched.
#pragma once

#include <functional>

#include "core/value.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/screen_context.h"
#include "ui/views/mobile_session_view.h"

namespace zorva::ui::views::session {

struct MobilePanelCells {
  Value list;  // :mood, :location, :scene, or nil
  bool settings_open = false;
  bool session_open = false;
};
// The process's cells.
MobilePanelCells& mobile_panel_cells();

// The user may control the session and, for :scene, is its host.
bool is_mobile_selection_allowed(const Value& authority, const Value& kind);
// The open list when it is allowed, else nil.
Value mobile_active_selector(const Value& authority, const Value& list);
// The scene list's options: "No Scene", then the active scenes.
Value mobile_scene_options(const MobileValues& values);
// Whether a playback change is under way: playback_transitioning when set, else whether
// loading_action is a playback transition action.
bool is_mobile_playback_transitioning(const MobileValues& values);

// The layout's operations for one build. Each changes the cells and then rebuilds the layout
// (on the next frame); the selection handlers submit the option at the index, and nothing for an
// index outside the options.
struct MobileLayoutOps {
  std::function<void()> toggle_settings, toggle_session, close_settings, close_session, close_list;
  std::function<void(const Value& kind)> set_active;
  std::function<void(const Value&index)> on_mood_select, on_location_select, on_scene_select;
};
MobileLayoutOps mobile_layout_ops(const Value& authority, const MobileValues& values, ScreenContext screen,
                                  RebuildFn rebuild);

// Makes the watched visual style current, applies the signed-in user's stored style and the
// location frame of the host (else of the user) for the session's location. Writes the store.
void apply_mobile_session_settings(const MobileValues& values);

// The screen for one set of watched values; reads the panel cells and the current visual style.
Element mobile_session_layout(const Value& authority, RenderNode& context, const RebuildFn& rebuild,
                              const MobileValues& values);

}  // namespace zorva::ui::views::session
