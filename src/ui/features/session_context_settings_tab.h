// The Settings tab: its root, which watches 30 store values and rebuilds the body when one
// changes by value; the rebuild callback that the settings handlers change the sections' local
// state through; and the body, which lays the settings categories out as an accordion under an
// optional title, with the application version at the foot. Loop thread only.
//
// Invariants:
// (1) The painter's style cell is brought in step with the held visual style before every build
//     of the body.
// (2) The override watch follows the held user id: when the id changes, the watch of the old
//     user's override is dropped and the new one read before the body builds.
// (3) The rebuild callback always applies its step and skips only the rebuild once the tab has
//     left the screen.
// (4) Several watched values changed before the next frame rebuild the body once.
#pragma once

#include <cstdint>
#include <vector>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session_context {

inline constexpr double kSettingsTitleSize = 24;
inline constexpr double kSettingsVersionGap = 16;

// Props: :authority (its :can-control? is read), :mobile?, :fill? (the tab fills a bounded height:
// the categories scroll and the version stays at the foot), :show-title? (the title "Settings"
// shows unless exactly false). Making the element opens nothing; the watches subscribe when it
// is first shown.
Element settings_tab(const Value& props);

// The names of the 30 watched values in watch order, as keywords.
const std::vector<Value>& settings_watched_names();

// The held values the body was last built with, by name (tests read them).
Value settings_tab_last_values();

// Builds of the tab body, and subscriptions the tab's watches opened, over the life of the
// process (tests read the difference).
std::uint64_t settings_tab_body_builds();
std::uint64_t settings_tab_subscriptions();

}  // namespace zorva::ui::features::session_context
