// Playback intents of the session (play, pause, the next song or image): submitted like every
// other session intent; and the local hold of playback on this device. Loop thread only.
#pragma once

#include <memory>

#include "app/action/session.h"
#include "audio/contracts/audio_session_owner.h"

namespace zorva::app::action::playback {

// session::submit with the same arguments.
async::Task<Value> submit(Value intent, Value payload, session::SubmitOptions options = {});

// Without a hold, nothing. Otherwise clears it and forgets the coordinator's anchor, so that the
// next sync positions the music afresh from the session record.
void release_local_hold();

// The audio-session owner of the platform's audio bundle.
std::shared_ptr<zorva::audio::AudioSessionOwner> audio_session();

}  // namespace zorva::app::action::playback
