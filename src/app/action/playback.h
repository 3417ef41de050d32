// Playback intents of the session (play, pause, the next song or image): submitted like every
// other session intent; the local hold of playback on this device; and the audibility rule the
// session heartbeat reports. Loop thread only.
//
// Invariants of the local hold (the coordinator's Cells::local_hold):
// (1) nil → :paused only by hold_locally(); nil or :paused → :stopped only by stop_locally();
//     back to nil only by release_local_hold() and the coordinator's teardown.
// (2) A :stopped hold is never weakened to :paused: the channels were emptied when it was set.
#pragma once

#include <functional>
#include <memory>

#include "app/action/session.h"
#include "app/audio/playback_state.h"
#include "audio/contracts/audio_session_owner.h"
#include "core/slot.h"

namespace zorva::app::action::playback {

// session::submit with the same arguments, through the submission in force.
async::Task<Value> submit(Value intent, Value payload, session::SubmitOptions options = {});

// The submission playback's intents go through. Default: session::submit. Tests install their own.
using Submit = std::function<async::Future<Value>(Value intent, Value payload, session::SubmitOptions options)>;
Slot<Submit>& submit_slot();

// Makes submit() the way the playback coordinator sends the intents it makes itself.
void install();

// Without a hold, nothing. Otherwise clears it and forgets the coordinator's anchor, so that the
// next sync positions the music afresh from the session record. The audio-session owner of the
// platform's audio bundle. (Both kept with playback's cells.)
using audio::playback::audio_session;
using audio::playback::release_local_hold;

// --- the local hold --------------------------------------------------------------------------------

// Holds playback on this device (:paused, unless a :stopped hold is set), then schedules a sync
// and waits for it. The session goes on for everyone else.
async::Task<void> hold_locally();
// Releases the hold, then schedules a sync and waits for it: the channels come back in line with
// the session.
async::Task<void> resume_locally();
// Stops playback on this device: a :stopped hold, a running sync made stale, both channels
// stopped (music first, each waited for; their failures are not looked at) and the coordinator
// made to treat both channels and the anchor as changed.
async::Task<void> stop_locally();

// --- audibility ------------------------------------------------------------------------------------

// Kept with playback's cells (app/audio/playback_state.h), which the session heartbeat reads too.
using audio::playback::is_audible;
using audio::playback::is_audible_for;
using audio::playback::is_channel_audible;
using audio::playback::is_user_silenced;
using audio::playback::VolumeReader;

}  // namespace zorva::app::action::playback
