// Playback control's activity tracker as the session lifecycle starts it: it gives the session
// stream's heartbeat whether audio is audible, listening is wanted and the user interacted, and
// polls audibility so that a change is reported at once. The playback layer installs its tracker
// at start-up; until then starting it does nothing. Loop thread only.
#pragma once

#include <functional>

#include "core/slot.h"

namespace zorva::app::audio::activity {

// Registers the heartbeat fields provider with the session stream and (re)starts the audibility
// poll, cancelling the previous one.
using Start = std::function<void()>;
Slot<Start>& start_slot();

// Calls the installed start.
void start();

// Records a user interaction for the session heartbeat. Does nothing until playback control
// installs its own.
using NoteInteraction = std::function<void()>;
Slot<NoteInteraction>& note_interaction_slot();
void note_interaction();

}  // namespace zorva::app::audio::activity
