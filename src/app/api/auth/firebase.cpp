/*
 * Fronts the identity service for the rest of the program and hands sign-in, token refresh and
 * sign-out to firebase_rest. install() must come first, because it supplies the stores those calls
 * read and write. The only state kept here is the initialised flag, which debug_state() reports
 * and no operation checks.
 */
#include "app/api/auth/firebase.h"

#include <string>
#include <utility>

#include "app/api/auth/firebase_internal.h"
#include "app/api/auth/firebase_rest.h"
#include "app/api/auth/session.h"
#include "core/edn.h"
#include "core/text.h"

namespace zorva::api::auth::firebase {

namespace {

// Set by the first ensure_initialized(); sign-out leaves it.
bool& initialized() {
  static bool value = false;
  return value;
}

}  // namespace

void install(std::shared_ptr<platform::Preferences> preferences,
             std::shared_ptr<platform::CredentialStore> credentials) {
  firebase_rest::stores_slot().install({std::move(preferences), std::move(credentials)});
  // The session layer gets its token through this hook, so each fetch it makes runs the REST
  // refresh.
  session::identity_fetch_slot().install([] { return current_user_with_id_token(true).future(); });
}

async::Task<bool> ensure_initialized() {
  initialized() = true;
  co_return true;
}

async::Task<Value> sign_in_with_email_password(Value email, Value password) {
  // Turning the switch off stops the build here, so sign-in cannot go on using REST under another
  // setting.
  static_assert(is_rest_identity(), "only the REST path is built");
  return firebase_rest::sign_in_with_email_password(std::move(email), std::move(password));
}

Value current_user() { return Value(); }

async::Task<Value> current_user_with_id_token(bool /*force_refresh*/) {
  return firebase_rest::current_user_with_id_token();
}

async::Task<bool> sign_out() { return firebase_rest::sign_out(); }

Value email_to_display_name(const Value& email) {
  if (email.is_nil()) return Value();
  const std::string trimmed = text::trim(to_text(email));
  // Without an "@" find() gives npos and substr() keeps the whole text. " a@b " gives "a", and
  // "@b" gives an empty name, hence nil.
  const std::string name = trimmed.substr(0, trimmed.find('@'));
  if (name.empty()) return Value();
  return Value(name);
}

Value debug_state() {
  // What the client library would report about its user has no source here: both stay nil, as
  // on the other platform that takes the REST path.
  return Value::map({{"firebase-initialized?"_kw, initialized()},
                     {"auth-source"_kw, is_rest_identity() ? "firebase-rest"_kw : "firebase-sdk"_kw},
                     {"windows-platform?"_kw, is_windows_platform()},
                     {"current-user"_kw, nullptr},
                     {"current-user-present?"_kw, nullptr}});
}

void reset_for_testing() { initialized() = false; }

}  // namespace zorva::api::auth::firebase
