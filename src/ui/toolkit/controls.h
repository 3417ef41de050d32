// The toolkit's standard controls, their looks defined once in the theme: on/off switch, slider,
// circular progress, icon button and text button. Each is disabled (drawn faded, inert) when its
// handler is absent. Loop thread only.
#pragma once

#include "ui/toolkit/element.h"

namespace zorva::ui {

// :value (bool), :on-changed [bool]; colours :active-color (thumb when on), :active-track-color,
// :inactive-thumb-color, :inactive-track-color (the theme's otherwise). The thumb slides on the
// frame clock when the value changes.
Element switch_control(Value props);

// :value, :min (0), :max (1), :divisions (snaps to that many steps), :on-change-start [v],
// :on-changed [v], :on-change-end [v], :active-color, :inactive-color. A press positions the
// thumb, a horizontal drag moves it; the callbacks get the (snapped) value.
Element slider(Value props);

// :value (0..1; nil spins without end), :stroke-width (4), :size (36), :color, :track-color. The
// ends of the arc are round.
Element circular_progress(Value props);

// :icon (a glyph name), :size (24), :color, :padding (8), :min-size (48), :tooltip, :on-pressed [].
// Buttons with a handler show the theme's ink: round on icon buttons.
Element icon_button(Value props);

// :label, :color, :on-pressed [].
Element text_button(Value props);

}  // namespace zorva::ui
