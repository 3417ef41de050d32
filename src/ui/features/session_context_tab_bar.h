// The context panel's row of tabs and its entry into the Session tab. The bar keeps no state: the
// panel passes the labels, the selected position and what a tap does, and rebuilds it after a
// switch. Loop thread only.
//
// Invariants:
// (1) Every tab gets an equal share of the row; labels never wrap or scroll, they scale down.
// (2) Selection is by position; an index that matches no tab marks none.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session_context {

// Props: :tabs (labels), :selected-index, :on-select [position] (nil: taps do nothing).
Element top_nav_tabs(const Value& props);

// The Session tab of the desktop context panel for `authority`.
Element session_tab(const Value& authority);

}  // namespace zorva::ui::features::session_context
