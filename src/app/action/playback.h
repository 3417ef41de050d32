// Playback intents of the session (play, pause, the next song or image): submitted like every
// other session intent. Loop thread only.
#pragma once

#include "app/action/session.h"

namespace zorva::app::action::playback {

// session::submit with the same arguments.
async::Task<Value> submit(Value intent, Value payload, session::SubmitOptions options = {});

}  // namespace zorva::app::action::playback
