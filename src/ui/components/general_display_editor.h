// The panel in which a member changes the name and the colour the session shows them in: a title,
// the name field, seven columns of colour dots, and "Cancel" and "Save". Stateless: the caller
// holds the draft and the chosen colour, passes them in at every rebuild and takes every change
// through the callbacks; a tap on a dot marks nothing by itself. Nothing is validated here.
// Loop thread only.
//
// Options (every other key is ignored):
//   :draft               the name being edited (nil: the desktop field starts empty, the mobile
//                        box shows "Display name")
//   :color               the display colour chosen so far (nil counts as hue, saturation and
//                        brightness 0 when the marked dot is worked out)
//   :unavailable-colors  display colours held by others: their dots are dimmed and ignore taps
//   :on-draft-change [text], :on-color-change [display colour map], :on-submit [], :on-cancel []
//                        (Enter in the desktop field calls :on-submit too)
//   :mobile?             the name as a box that opens the text-entry sheet, not a field
//   :name-note           a line under the name field (the caller's word on the name: its limit,
//                        or why it is refused), in the error colour when :name-note-error?
//
// Invariants:
// (1) Exactly one dot is marked: in the column whose hue is nearest to :color's hue (the later
//     column on a tie), the choice closest to :color; it stays marked when unavailable.
// (2) The desktop field takes :draft only when first shown; afterwards it keeps what is typed.
// (3) "Save" and "Cancel" are drawn disabled without their callbacks and carry no arguments.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr double kDisplayEditorMaxWidth = 360;

// The column of display_color_columns() whose hue is nearest to `color`'s hue (a missing hue
// counts as 0), the later one on a tie.
Value marked_color_column(const Value& color);

Element member_display_editor(const Value& options);

}  // namespace zorva::ui::components::general
