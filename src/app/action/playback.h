// Playback intents of the session (play, pause, the next song or image): submitted like every
// other session intent; and the local hold of playback on this device. Loop thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/action/session.h"
#include "audio/contracts/audio_session_owner.h"
#include "core/slot.h"

namespace zorva::app::action::playback {

// session::submit with the same arguments, through the submission in force.
async::Task<Value> submit(Value intent, Value payload, session::SubmitOptions options = {});

// The submission playback's intents go through. Default: session::submit. Tests install their own.
using Submit = std::function<async::Future<Value>(Value intent, Value payload, session::SubmitOptions options)>;
Slot<Submit>& submit_slot();

// Without a hold, nothing. Otherwise clears it and forgets the coordinator's anchor, so that the
// next sync positions the music afresh from the session record.
void release_local_hold();

// The audio-session owner of the platform's audio bundle.
std::shared_ptr<zorva::audio::AudioSessionOwner> audio_session();

}  // namespace zorva::app::action::playback
