// The sign-in form's state that outlives the view: the two text controllers, the submit action
// and the clearing of both fields when the user signs out. Loop thread only.
//
// Invariants:
// (1) Each controller is made empty on its first request and then lives for the run: the same
//     one on every build, so typed text survives rebuilds, errors and the busy period.
// (2) The fields are emptied exactly on a change from signed in to signed out, whatever caused
//     it; starting signed out or signing in leaves them as they are.
// (3) The password is handed to the sign-in operation as typed and never logged.
#pragma once

#include <functional>

#include "core/async.h"
#include "core/slot.h"
#include "core/value.h"
#include "ui/toolkit/text_field.h"

namespace zorva::shell {

const ui::TextControllerPtr& auth_email_controller();
const ui::TextControllerPtr& auth_password_controller();

// Signs in with the controllers' texts as they are, e-mail first (the operation trims).
async::Task<Value> submit_login();
void clear_login_fields();
// Called with :ui/authenticated? on every build of the root screen.
void clear_login_fields_on_sign_out(const Value& authenticated);

// The view props the root screen passes to the sign-in view.
Value login_view_props(bool mobile);

// The sign-in operation the form calls: the application's own, or a test's recorder.
using Authenticate = std::function<async::Task<Value>(Value email, Value password)>;
Slot<Authenticate>& authenticate_slot();

}  // namespace zorva::shell
