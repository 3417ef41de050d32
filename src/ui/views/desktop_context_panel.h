// The tabbed context panel at the right of the desktop session screen: the tabs the user's role
// allows, and under them the Mood, Location or Scene chooser, the Session tab or the Settings tab.
// Six watches, outermost first: signed in, the stored tab index, the visual style, the catalog's
// moods, its locations, the active scenes; none renews its subscription. Loop thread only.
//
// Invariants:
// (1) The shown tab is the stored :ui/context-tab; the panel never writes it except through a tab
//     choice. An index the role's set lacks (or any other value) shows Session, and the stored
//     value stays, so the former tab returns when it becomes visible again.
// (2) The three choosers stay in the tree with their state while Session or Settings shows,
//     neither painted nor hit-tested; the Session and Settings tabs are built anew each time.
// (3) A chooser tab opens only once its option pictures are ready; of several choices made while
//     pictures load, the last one wins. Session and Settings open at once.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

// The tab index the panel shows for a stored value under a role's tab set.
Value chosen_context_tab(const Value& tabs, const Value& stored_tab_index);

// The panel for `authority` (reads :host? and :collaborative-control?; passed whole to the
// Session and Settings tabs).
Element desktop_session_context_panel(const Value& authority);

}  // namespace zorva::ui::views::session
