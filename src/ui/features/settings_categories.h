// The column of collapsible settings categories, at most one expanded, and the handler that
// expands and collapses them. Loop thread only.
#pragma once

#include "core/async_future.h"
#include "core/value.h"
#include "ui/features/settings_state.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::settings {

// Category keyword -> label.
const Value& category_labels();
// The label, or the keyword's name when it has none.
std::string category_label(const Value& category);

// Props: :category, :selected?, :on-select [] (nil: the header takes no taps), :body (an element,
// shown only while selected). The header row, the body, then a divider.
Element category_panel(const Value& props);

// Expands `category`, or collapses it when it is the expanded one. Opening any other category than
// Speech Recognition/Audio closes that section's open picker; opening that one lists both roles
// (microphones first, not awaited) and completes with the output listing.
async::Task<void> select_category(Rebuild rebuild, Value category);

}  // namespace zorva::ui::features::settings
