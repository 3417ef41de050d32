// Sign-in with e-mail and password through the identity service's REST endpoints, and a fresh ID
// token for the signed-in user from the stored refresh token. Loop thread only; the current loop
// must be a QtLoop.
//
// Between runs the refresh token lives in the secure credential store and the e-mail in the
// preferences, both under the prefix "zorva.firebase-rest.". The stores are installed at start-up.
//
// Invariants:
// (1) The refresh token is never written into the preferences, and no password, token or API key
//     is ever logged (the API key travels in the query string of every request, so no request
//     URL is logged either).
// (2) A refresh token left in the preferences by earlier versions is moved into the secure store
//     the first time the token is read, and removed from the preferences whether or not the
//     secure store already held one.
// (3) The stored credentials are forgotten only on sign-out or when the service rejects the
//     refresh token itself; any other refused refresh keeps them for the next attempt.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/auth/firebase.h"
#include "core/async_clock.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"
#include "net/http_exchange.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"

namespace zorva::api::auth::firebase_rest {

inline constexpr std::string_view kStoragePrefix = "zorva.firebase-rest.";
// The limit of every request, from sending it to the end of the reply.
inline constexpr async::Duration kRequestTimeout = std::chrono::seconds(15);

// kStoragePrefix followed by the keyword's name.
std::string scoped_storage_key(const Value& keyword);
std::string email_key();          // "zorva.firebase-rest.email"
std::string refresh_token_key();  // "zorva.firebase-rest.refresh-token"

// Texts inside an error message that mean the refresh token itself was rejected.
const std::vector<std::string_view>& refresh_credential_rejection_markers();

// The stores the REST sign-in keeps its credentials in (start-up; tests install memory ones).
// Default: none, and every operation that reads or writes a missing one fails.
struct Stores {
  std::shared_ptr<platform::Preferences> preferences;
  std::shared_ptr<platform::CredentialStore> credentials;
};
Slot<Stores>& stores_slot();

// --- the service ----------------------------------------------------------------------------------
// A user summary {:email :refresh-token :id-token :user-id :user-display-name}, after the refresh
// token and e-mail were stored. A reply other than 200 fails the task with refusal(); a time-out
// or transport failure, here and in every request below, with the IdentityError
// "network-request-failed".
async::Task<Value> sign_in_with_email_password(Value email, Value password);
// A summary with a new ID token from the stored refresh token; nil when none is stored or the
// service refused (see invariant (3)).
async::Task<Value> current_user_with_id_token();
// Forgets the stored credentials. Completes with true.
async::Task<bool> sign_out();
// The e-mail of the account the ID token belongs to, trimmed; nil for a nil or empty token
// (without a request), for a refused lookup and for an empty e-mail.
async::Task<Value> lookup_email(Value id_token);

// --- the stored credentials ---------------------------------------------------------------------
// Nothing when the refresh token is nil or empty; else the token into the secure store, then
// the e-mail, when non-empty, into the preferences.
async::Task<void> save_refresh_token(Value refresh_token, Value email);
// Removes the token from the secure store and from the preferences, then the e-mail.
async::Task<void> clear_refresh_token();
// Text or nil (see invariant (2)).
async::Task<Value> stored_refresh_token();
async::Task<Value> stored_email();
// The installed preferences store; fails when none is installed.
async::Task<std::shared_ptr<platform::Preferences>> preferences_instance();

// --- pure parts -----------------------------------------------------------------------------------
// "grant_type=refresh_token&refresh_token=" and the token encoded as a URI component.
std::string refresh_token_form_body(std::string_view refresh_token);
// Whether the text (nil reads as empty) holds one of the rejection markers.
bool is_refresh_credential_rejected(const Value& error_text);
// The summary of a decoded sign-in reply.
Value auth_summary(const Value& body);
// The body decoded as JSON; an empty map when it does not decode.
Value response_body(const net::HttpResponse& response);
// The client library's error code for the service's error message ("INVALID_PASSWORD",
// "TOO_MANY_ATTEMPTS_TRY_LATER : explanation", ...); "internal-error" for one it does not know.
std::string identity_error_code(std::string_view rest_message);
// The failure of a refused request: the code of the reply's "error" "message" with that text as
// its message; "internal-error" when the reply carries no message.
firebase::IdentityError refusal(const net::HttpResponse& response);

}  // namespace zorva::api::auth::firebase_rest
