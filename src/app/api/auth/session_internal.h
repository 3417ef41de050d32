// Test access to the auth session's module state.
#pragma once

namespace zorva::api::auth::session {

// Puts the record back to its start value and removes the identity fetch. The generation is not
// reset: it only grows.
void reset_for_testing();

}  // namespace zorva::api::auth::session
