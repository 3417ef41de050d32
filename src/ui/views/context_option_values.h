// What the session screens share about mood, location and scene options: the names that stand in
// while the catalog offers none, which option of a list to mark, and the scene name a choice
// submits. Pure; no state.
#pragma once

#include "core/value.h"

namespace zorva::ui::views::session {

// "Casual", "Fighting", "Action", "Ominous", "Whimsical", "Lamenting" — the choosers' own list.
const Value& default_moods();
// "Unspecified".
const Value& default_locations();

// The position to mark: an integer `value` as it is (even past the end); a nil `value` takes an
// integer `fallback` as it is, else the position of the first option equal to `fallback`; any other
// `value` the position of the first option equal to it. Not found gives 0.
Value option_index(const Value& options, const Value& value, const Value& fallback);

// The scene name to submit: nil for nil, "" and "No Scene" (exact), else the name.
Value scene_selection_value(const Value& scene_name);

}  // namespace zorva::ui::views::session
