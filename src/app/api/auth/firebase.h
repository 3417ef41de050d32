// The one entry to the identity service: sign-in with e-mail and password, the current user with
// a fresh ID token, sign-out, and a diagnostic map. Loop thread only.
//
// The identity service can be reached through its client library or through its REST endpoints.
// This build has no client library: every operation takes the REST path (firebase_rest.h), which
// keeps the signed-in user between runs itself. is_rest_identity() is the one switch.
//
// User summary (the shared shape of a signed-in user): {:user-id :email :user-display-name
// :id-token}, plus :refresh-token from the REST path. The debug state never holds a token.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/async_future.h"
#include "core/error.h"
#include "core/value.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"

namespace zorva::api::auth::firebase {

// Whether the system is built for Windows. Never: this is the Linux build.
constexpr bool is_windows_platform() { return false; }
// Whether the identity service is reached through its REST endpoints: always here, since no
// client library is built in.
constexpr bool is_rest_identity() { return true; }

// A failure of the identity service as its client library reports it: a code text
// ("user-not-found", "too-many-requests", "network-request-failed", ...) and a message.
class IdentityError : public Error {
 public:
  IdentityError(std::string code, const std::string& message) : Error(message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

// Puts the identity layer in place at start-up: the REST path's stores, and this layer's forced
// refresh as the auth session's token fetch.
void install(std::shared_ptr<platform::Preferences> preferences,
             std::shared_ptr<platform::CredentialStore> credentials);

// There is no client library to start: marks the layer initialised and completes with true.
async::Task<bool> ensure_initialized();
// The REST sign-in: a user summary. A refusal fails the task with the IdentityError of the
// service's error; a time-out or transport failure with "network-request-failed".
async::Task<Value> sign_in_with_email_password(Value email, Value password);
// The client library's current user: nil, since there is none.
Value current_user();
// A summary with a new ID token, or nil when nobody is signed in. The REST path always fetches a
// new token, so the flag changes nothing there.
async::Task<Value> current_user_with_id_token(bool force_refresh = false);
// Forgets the signed-in user. Completes with true.
async::Task<bool> sign_out();

// The part of the e-mail before the first "@", trimmed; nil for nil and for an empty part; the
// whole trimmed text when there is no "@".
Value email_to_display_name(const Value& email);

// {:firebase-initialized? :auth-source :windows-platform? :current-user :current-user-present?}
Value debug_state();

}  // namespace zorva::api::auth::firebase
