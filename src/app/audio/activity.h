// Playback control's activity tracker as the session lifecycle starts it: it gives the session
// stream's heartbeat whether audio is audible, listening is wanted and the user interacted, and
// polls audibility so that a change is reported at once. Start-up installs the tracker into the
// two seams below (install()); until then starting it and noting an interaction do nothing.
// Loop thread only.
//
// Invariants:
// (1) Only the first interaction after a heartbeat was built asks for a heartbeat: the flag goes
//     false → true by compare-and-set, and only building the next heartbeat's fields lowers it.
// (2) last_audible is what the last built heartbeat reported or the poll last saw; it starts
//     empty, so the first poll always asks for a heartbeat unless one was built before it.
// (3) One poll timer at most: a start cancels the one it replaces.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "core/async_loop.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::audio::activity {

inline constexpr std::chrono::milliseconds kPollInterval{2000};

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

// --- the tracker ---------------------------------------------------------------------------------

struct Cells {
  // The user interacted since the last heartbeat was built.
  bool interacted = false;
  std::optional<bool> last_audible;
  async::Timer poll_timer;
};
Cells& cells();
// Cancels the poll and puts both flags back to their start.
void reset_for_testing();

// The tracker's start: installs heartbeat_fields() as the session stream's provider and starts
// the poll, a periodic kit timer of kPollInterval running check_audibility().
void start_tracking();
// The first interaction since the last heartbeat was built asks the session stream for a
// heartbeat now; later ones do nothing until one is built. Without an authenticated stream
// nothing is sent and the flag stays set.
void note_interaction_now();
// One poll step: when audibility differs from last_audible, stores it and asks for a heartbeat.
void check_audibility();
// heartbeat_fields_for(is_audible(), the store's :ui/listening?).
Value heartbeat_fields();
// {:playback-active? <audible> :listening? <listening exactly true> :interacted? <the flag>};
// lowers the interaction flag and stores `audible` as the last reported audibility.
Value heartbeat_fields_for(bool audible, const Value& listening);

// Start-up: puts start_tracking() and note_interaction_now() in the seams.
void install();

}  // namespace zorva::app::audio::activity
