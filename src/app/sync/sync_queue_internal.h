// Test access to the session-sync queue's module state.
#pragma once

namespace zorva::app::sync::reconcile {

// As at start-up: nothing queued or waiting, no noted playback event (the generation keeps
// growing, so nothing queued earlier can pass for current).
void reset_for_testing();

}  // namespace zorva::app::sync::reconcile
