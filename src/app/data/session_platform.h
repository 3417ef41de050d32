// Platform rules of the session that the playback reads and the session actions share. Loop
// thread (they read Values).
#pragma once

#include "core/value.h"

namespace zorva::app::session::platform {

// True exactly when the playback state map's :session-playback/is-paused is the boolean true;
// false for false, nil, an absent key, a nil map or any other value. Never throws.
bool is_effective_session_paused(const Value& playback_state);

// Whether playback through a web host's media element is on; false at start and on the desktop,
// where nothing turns it on. Loop thread only.
bool is_web_playback_enabled();
// Sets it back to false.
void reset_web_playback();

}  // namespace zorva::app::session::platform
