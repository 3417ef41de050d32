// What a device row shows of its selection indicator: the trailing mark, the status line under
// its title and the ending of its accessibility label. Pure. Loop thread only.
#pragma once

#include <string>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::settings {

inline constexpr double kStatusMarkSize = 16;

// The progress spinner of a choice being applied: 16 x 16, stroke 2, in the frame colour.
Element status_spinner();
// A spinner (pending), a check (accepted, verified), "Selected" (fallback), "Saved" (stored), an
// error sign (failed); the empty element otherwise.
Element selection_trailing(const Value& indicator);
// The text at weight 500, size 12, in the secondary text colour.
Element selection_status_text(const Value& text);
// {:text :color} (colour as an ARGB int), or nil.
Value selection_status_line(const Value& indicator);
// Request: {:label :subtitle :missing? :indicator :selected?}.
std::string selection_semantic_label(const Value& request);

}  // namespace zorva::ui::features::settings
