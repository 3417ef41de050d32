// The face of app/audio, playback channels and their coordinator, listening and speech recognition,
// the host's audio services. Other folders include only the headers listed here (the include order
// test holds them to it); every other header of the folder is internal to it. install() fills the
// feature's slots with its real parts; the shell's entry calls it once.
#pragma once

#include "app/audio/activity.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/audio_capture_service.h"
#include "app/audio/audio_playback_service.h"
#include "app/audio/channels.h"
#include "app/audio/engine.h"
#include "app/audio/input_endpoint_loss.h"
#include "app/audio/linux_local_recognizer.h"
#include "app/audio/local_asr_manager.h"
#include "app/audio/native_asr_worker.h"
#include "app/audio/playback.h"
#include "app/audio/playback_coordinator.h"
#include "app/audio/playback_state.h"
#include "app/audio/wake_up_vad_runtime.h"

namespace zorva::app::audio {

// The real activity tracker; the speech stream's reports of its transport generations, backend
// recovery and session syncs reach the run controller.
inline void install() {
  activity::install();
  asr_lifecycle_controller::install_stream_run_controller();
  asr_lifecycle_controller::install_session_sync_observer();
}

}  // namespace zorva::app::audio
