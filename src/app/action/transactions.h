// The named writes of the application state: UI values, session and member actions, session
// settings, context selection, playback actions and the scene builder.
#pragma once

#include "app/action/transactions_context.h"        // IWYU pragma: export
#include "app/action/transactions_playback.h"       // IWYU pragma: export
#include "app/action/transactions_scene_builder.h"  // IWYU pragma: export
#include "app/action/transactions_scene_draft.h"    // IWYU pragma: export
#include "app/action/transactions_scene_names.h"    // IWYU pragma: export
#include "app/action/transactions_scene_save.h"     // IWYU pragma: export
#include "app/action/transactions_session.h"        // IWYU pragma: export
#include "app/action/transactions_settings.h"       // IWYU pragma: export
#include "app/action/transactions_ui.h"             // IWYU pragma: export
