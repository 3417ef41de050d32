// The face of app/state, the store: its connection, queries, subscriptions, signals, preferences
// and export. Other folders include only the headers listed here (the include order test holds
// them to it); every other header of the folder is internal to it. install() fills the feature's
// slots with its real parts; the shell's entry calls it once.
#pragma once

#include <memory>
#include <utility>

#include "app/state/account_reset.h"
#include "app/state/admin_metrics.h"
#include "app/state/admin_metrics_overview.h"
#include "app/state/audio_targets.h"
#include "app/state/cell.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/export.h"
#include "app/state/preferences.h"
#include "app/state/preferences_appearance.h"
#include "app/state/preferences_legacy_devices.h"
#include "app/state/preferences_volumes.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_history.h"
#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_members.h"
#include "app/state/queries_pending_context.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_scene_builder.h"
#include "app/state/queries_scene_lists.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"
#include "app/state/queries_transcripts.h"
#include "app/state/signals.h"
#include "app/state/subscriptions.h"
#include "platform/preferences.h"

namespace zorva::app::state {

// The settings read and write `preferences`.
inline void install(std::shared_ptr<zorva::platform::Preferences> preferences) {
  preferences::store_slot().install(std::move(preferences));
}

}  // namespace zorva::app::state
