// The Moods & Locations content of the scene editor: two titled columns of picture tiles, selected
// options first, each with its required-field message and the missing-field flash. Pure functions
// of their option maps; a tile press goes straight to the working scene's toggles. Loop thread
// only.
//
// selectable_column: {:title :options :selected-values :on-toggle :option-width (300)
// :option-height (52) :error-message :validation-flash? :validation-flash-seq
// :on-validation-flash-end!}. With :validation-flash? the message's chip runs from accent-soft to
// transparent over 1500 ms (held for the first half, easing out over the second) under the key
// "scene-validation-error-<title>-<seq>", so a new sequence number starts it afresh; its end calls
// :on-validation-flash-end! once, and a chip removed mid-flash ends without the call.
//
// moods_locations_picker_row: {:all-moods :all-locations :ui-scene :mobile? :missing-fields
// :validation-flash? :validation-flash-fields :validation-flash-seq :on-validation-flash-end!},
// laid out for the width it is given.
#pragma once

#include <chrono>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::scene_builder {

inline constexpr std::chrono::milliseconds kValidationFlashDuration{1500};
inline constexpr double kPickerGap = 12;

struct PickerSizes {
  double column_width;
  double tile_width;
  double tile_height;
  friend bool operator==(const PickerSizes&, const PickerSizes&) = default;
};
// Desktop: columns of min(350, (width - 12) / 2), tiles min(300, column - 24) by 52; the narrow
// layout: 240, tiles 220 by 44.
PickerSizes picker_sizes(double available_width, bool mobile);

// The options in the set of `selected_values` (in options order), then the others (in options
// order); nil counts as no selection.
Value sorted_options_by_selection(const Value& options, const Value& selected_values);

Element selectable_column(const Value& props);
Element moods_locations_picker_row(const Value& props);

}  // namespace zorva::ui::views::scene_builder
