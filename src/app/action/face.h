// The face of app/action, the user's actions: the store's named writes, sessions and their
// intents, playback intents, listening, sign-in, the media controls, the catalog, the metrics
// screen and the speech load test, what the choosers say about a failed choice. Other
// folders include only the headers listed here (the include order test holds them to it); every
// other header of the folder is internal to it.
// install() fills the feature's slots with its real parts; the shell's entry calls it once.
#pragma once

#include "app/action/admin_metrics.h"
#include "app/action/asr_load_test.h"
#include "app/action/background_controls.h"
#include "app/action/choice_errors.h"
#include "app/action/playback.h"
#include "app/action/recording.h"
#include "app/action/session.h"
#include "app/action/session_hydration.h"
#include "app/action/session_inactivity.h"
#include "app/action/sign_in_flow.h"
#include "app/action/transactions_appearance.h"
#include "app/action/transactions_context.h"
#include "app/action/transactions_devices.h"
#include "app/action/transactions_location_frames.h"
#include "app/action/transactions_playback.h"
#include "app/action/transactions_scene_builder.h"
#include "app/action/transactions_scene_draft.h"
#include "app/action/transactions_scene_names.h"
#include "app/action/transactions_scene_save.h"
#include "app/action/transactions_session.h"
#include "app/action/transactions_settings.h"
#include "app/action/transactions_ui.h"
#include "app/action/transactions_volumes.h"
#include "app/action/transient.h"

namespace zorva::app::action {

// The listening actions, the fetch of the playback assets a session action's reply needs, and the
// submission of the playback coordinator's own intents.
inline void install() {
  recording::install();
  session::install_into_session_actions();
  playback::install();
}

}  // namespace zorva::app::action
