// Reading the keywords of session-sync metadata and transcript updates, which the backend may
// send as keywords or as texts. Pure; loop thread (makes Values).
#pragma once

#include "core/value.h"

namespace zorva::app::audio::asr_lifecycle_controller {

// A keyword as it is, a text as the keyword of that name, anything else nil. Never throws.
Value metadata_keyword(const Value& v);

}  // namespace zorva::app::audio::asr_lifecycle_controller
