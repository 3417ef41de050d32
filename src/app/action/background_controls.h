// What the background audio service hands playback control: media-control actions ("play",
// "pause", "next", "previous", "stop") and the notice that the application is closing. A user who
// controls the session acts on the session for everyone; anyone else holds playback on this
// device only. The desktop has no media session, so nothing delivers either here but the owner's
// dispatch; start-up installs both handlers with the owner (set_audio_action_handler(),
// set_app_closed_handler()). Loop thread only.
#pragma once

#include <string>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::audio::background_controls {

// A session is current and the signed-in user may control it (its host, or a member given
// collaborative control).
bool is_controls_session();

// Notes the interaction, then acts on the action text (any other text only notes it):
//   "play"      resume locally (waited for), then, for a controller, play the session;
//   "pause"     a controller pauses the session, anyone else holds locally;
//   "next"      a controller skips to the next song, anyone else nothing;
//   "previous"  a controller goes back a song, anyone else nothing;
//   "stop"      stop listening (waited for), then stop playback on this device.
// Who controls is read when the action acts, after the resume of "play". Completes with the
// session command's result, nil when none ran.
async::Task<Value> handle_control(std::string action);

// Stops listening, then playback on this device (each waited for); then, with a current session,
// ends it for its host or leaves it otherwise and completes with that result; nil without one.
async::Task<Value> handle_app_closed();

// Start-up: hands handle_control() and handle_app_closed() to the background audio owner.
void set_audio_action_handler();
void set_app_closed_handler();

}  // namespace zorva::app::audio::background_controls
