// The Speech Recognition/Audio section: the output picker, the microphone picker with its
// sensitivity over the live input level, the language picker and the recognition mode. A pure
// function of its props; which picker is open comes in with them. Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::settings {

inline constexpr const char* kLocalAsrInfo =
    "When enabled, Zorva will attempt to run speech recognition on your device, but will fall back to cloud-based "
    "speech recognition if local recognition fails or performs poorly.";

// Props: see the keys read in the .cpp; all optional (a missing value counts as false or empty).
Element speech_recognition_section(const Value& props);
// :enabled?, :locked?, :changing?, :on-changed [bool]: "Cloud", the switch (or a spinner), "Local".
Element local_asr_setting(const Value& props);
// The text at size 12 in the warning colour.
Element speech_notice(const Value& text);

}  // namespace zorva::ui::features::settings
