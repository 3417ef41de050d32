// Test access to the REST sign-in's module state.
#pragma once

namespace zorva::api::auth::firebase_rest {

// Removes the installed stores.
void reset_for_testing();

}  // namespace zorva::api::auth::firebase_rest
