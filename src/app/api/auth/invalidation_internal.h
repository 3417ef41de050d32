// Test access to the invalidation queue's module state.
#pragma once

namespace zorva::app::auth::invalidation {

// Removes the handler and empties the queue, as at start-up.
void reset_for_testing();

}  // namespace zorva::app::auth::invalidation
