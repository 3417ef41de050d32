// The context panel's tab sets: which of the five tabs (Mood, Location, Scene, Session,
// Settings) a user sees for their role, and the mapping between a tab's fixed index — what
// :ui/context-tab stores — and its position in the visible set. Pure; no state.
//
// A context tab is {:label <text> :tab-index <int>}; the index belongs to the tab, never to its
// position in a set (the collaborative set has no Scene tab, so Session sits at position 2).
#pragma once

#include "core/value.h"

namespace zorva::ui::views::session {

inline constexpr int kMoodTab = 0;
inline constexpr int kLocationTab = 1;
inline constexpr int kSceneTab = 2;
inline constexpr int kSessionTab = 3;
inline constexpr int kSettingsTab = 4;

// Mood, Location, Scene, Session, Settings: the host's set.
const Value& shared_context_tabs();
// Mood, Location, Session, Settings: a member given collaborative control.
const Value& collaborative_context_tabs();
// Session, Settings: everyone else, and anyone outside a session.
const Value& read_only_context_tabs();

// The set for a role; host wins over collaborative control; nil and false count as false.
const Value& visible_context_tabs(const Value& collaborative_control, const Value& host);
// Whether some tab of `tabs` has `tab_index`.
bool is_visible_tab(const Value& tabs, const Value& tab_index);
// The position of the first tab with `tab_index`; 0 when none has it.
int visible_tab_index(const Value& tabs, const Value& tab_index);

// "No Scene" first, then the names in order with every "No Scene" taken out.
Value with_no_scene_option(const Value& scene_names);

}  // namespace zorva::ui::views::session
