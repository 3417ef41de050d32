// The face of app/api, the backend: its client, the identity layer and the auth session, the
// session-sync and speech streams, the audio devices. Other folders include only the headers listed here (the
// include order test holds them to it); every other header of the folder is internal to it.
// install() fills the feature's slots with its real parts; the shell's entry calls it once.
#pragma once

#include <memory>
#include <utility>

#include "app/api/audio/device_state.h"
#include "app/api/audio/microphone.h"
#include "app/api/audio/output_device.h"
#include "app/api/auth/firebase.h"
#include "app/api/auth/firebase_rest.h"
#include "app/api/auth/generation.h"
#include "app/api/auth/invalidation.h"
#include "app/api/auth/session.h"
#include "app/api/channels/asr_stream.h"
#include "app/api/channels/session_sync.h"
#include "app/api/client.h"
#include "app/api/json.h"
#include "app/api/transport/http.h"
#include "app/api/url_encoding.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"

namespace zorva::api {

// The output device list and the microphone on the process's audio runtimes; sign-in keeping its
// e-mail in `preferences` and its refresh token in `credentials`.
inline void install(std::shared_ptr<zorva::platform::Preferences> preferences,
                    std::shared_ptr<zorva::platform::CredentialStore> credentials) {
  audio::output_device::install();
  audio::microphone::install();
  auth::firebase::install(std::move(preferences), std::move(credentials));
  app::state::export_fn::auth_reads_slot().install(auth::session::export_auth_reads());
}

}  // namespace zorva::api
