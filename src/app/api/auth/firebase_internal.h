// Test access to the identity layer's module state.
#pragma once

namespace zorva::api::auth::firebase {

// Back to "not initialised".
void reset_for_testing();

}  // namespace zorva::api::auth::firebase
