// Platform rules of the session that the playback reads and the session actions share. Pure;
// loop thread (they read Values).
#pragma once

#include "core/value.h"

namespace zorva::app::session::platform {

// True exactly when the playback state map's :session-playback/is-paused is the boolean true;
// false for false, nil, an absent key, a nil map or any other value. Never throws.
bool is_effective_session_paused(const Value& playback_state);

}  // namespace zorva::app::session::platform
