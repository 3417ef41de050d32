/*
 * Keeps the sign-in form's text and the last seen sign-in state in file-level variables, so they
 * do not depend on the view being mounted. The view gets the controllers and a submit function
 * through login_view_props(), and submitting passes the current texts to the operation in
 * authenticate_slot(). The root screen's builds drive the clearing.
 */
#include "shell/login.h"

#include "app/action/sign_in_flow.h"
#include "core/fn.h"
#include "ui/toolkit/element.h"

namespace zorva::shell {

using namespace literals;

namespace {

ui::TextControllerPtr email_controller;
ui::TextControllerPtr password_controller;
// The value from the previous build; false at first, so a run that begins signed out clears
// nothing.
bool was_authenticated = false;

async::Task<Value> authenticate_through_sign_in_flow(Value email, Value password) {
  return app::auth::authenticate(std::move(email), std::move(password));
}

}  // namespace

Slot<Authenticate>& authenticate_slot() {
  static Slot<Authenticate> slot(authenticate_through_sign_in_flow);
  return slot;
}

const ui::TextControllerPtr& auth_email_controller() {
  if (!email_controller) email_controller = ui::make_text_controller();
  return email_controller;
}

const ui::TextControllerPtr& auth_password_controller() {
  if (!password_controller) password_controller = ui::make_text_controller();
  return password_controller;
}

// Both texts are read at the moment of the call, so typing during the sign-in does not alter what
// was submitted.
async::Task<Value> submit_login() {
  return authenticate_slot().get()(Value(auth_email_controller()->text()), Value(auth_password_controller()->text()));
}

void clear_login_fields() {
  auth_email_controller()->set_text("");
  auth_password_controller()->set_text("");
}

// The old value is tested before it is overwritten. Builds with false, true, false, false clear
// the fields once, at the third.
void clear_login_fields_on_sign_out(const Value& authenticated) {
  if (was_authenticated && !authenticated.truthy()) clear_login_fields();
  was_authenticated = authenticated.truthy();
}

Value login_view_props(bool mobile) {
  return Value::map({{"title"_kw, Value("Log in to summon Zorva's magic.")},
                     {"subtitle"_kw, Value("Enter the email and password for your Zorva account.")},
                     {"email-placeholder"_kw, Value("adventurer@example.com")},
                     {"password-placeholder"_kw, Value("************")},
                     {"submit-label"_kw, Value("Begin your adventure")},
                     {"on-submit"_kw, make_fn("submit-login",
                                              [](std::span<const Value>) {
                                                // The task is not awaited: the handler returns an
                                                // empty Value at once, and the sign-in's result is
                                                // not passed back to the view here.
                                                submit_login();
                                                return Value();
                                              })},
                     {"email-controller"_kw, ui::box(auth_email_controller())},
                     {"password-controller"_kw, ui::box(auth_password_controller())},
                     {"mobile?"_kw, Value(mobile)}});
}

}  // namespace zorva::shell
