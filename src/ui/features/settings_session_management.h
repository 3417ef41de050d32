// The Session Management section: the mood and location change-sensitivity sliders and six
// switches of the current session, all disabled for a user without control, who also reads a
// notice. A pure function of its props. Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::settings {

inline constexpr const char* kNoControlNotice =
    "Some session controls are disabled without host or collaborative control.";

// Props: :can-control?, :mood-change-sensitivity, :location-change-sensitivity,
// :on-mood-change-sensitivity-end [s], :on-location-change-sensitivity-end [s],
// :stream-friendly-mode, :on-stream-friendly-changed [b], :playback-transitioning?,
// :prompt-mood-changes?, :prompt-mood-loading?, :on-prompt-mood-changed [b], the same for
// location and scene, :guest-audio-prompts-changes?, :guest-audio-loading?,
// :on-guest-audio-changed [b], :show-transcript-analysis-details?,
// :on-show-transcript-analysis-details-changed [b], :message (the text of the last refused change,
// shown below the switches; nil for none).
Element session_management_section(const Value& props);

}  // namespace zorva::ui::features::settings
