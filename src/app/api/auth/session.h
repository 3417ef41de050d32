// The one auth session of the running application: who is signed in, the identity service's ID
// token, the credential the backend issued for this sign-in, and the admin flag. The only place
// these values live in memory. Loop thread only.
//
// The record is a map of :email, :id-token, :user-id, :user-display-name, :admin? and
// :auth-session-credential. At start only the first four are present (all nil); after the first
// set or clear all six are.
//
// Invariants:
// (1) Every set and every clear advances the auth generation first, so that work started under
//     an earlier sign-in recognises itself as stale.
// (2) A token refresh never signs anybody in: it merges a fetched token only into a record of the
//     same user, and only while the generation it started under is current.
// (3) Nothing here logs; no token or credential appears in redacted_auth_session().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/export.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::api::auth::session {

// A token that expires within this margin is refreshed before it is used.
inline constexpr std::int64_t kIdTokenRefreshMarginMs = 300000;

// Completes with a user summary {:user-id :email :user-display-name :id-token} holding a fresh ID
// token, or nil when nobody is signed in.
using FetchAuthUser = std::function<async::Future<Value>()>;

// --- reads --------------------------------------------------------------------------------------
Value auth_session();
Value id_token();
Value auth_session_credential();
// Both the ID token and the credential are non-nil (an empty text counts as present).
bool is_ready();
// :admin? is exactly true.
bool is_admin();
// {"authorization" "Bearer <token>" "x-zorva-auth-session" <credential>}, each only when present
// (neither nil nor false).
Value authorization_headers();
// The record without the token and the credential, with :id-token-present?, :id-token-length and
// :auth-session-present? added.
Value redacted_auth_session();
// The wall clock in whole milliseconds since the Unix epoch (the loop's clock, so fake in tests).
std::int64_t now_ms();

// --- the token's expiry (pure) ------------------------------------------------------------------
// The claims (a map with text keys) of a JSON Web Token, read from its second piece without
// verifying it; nil when the token is not a text or the piece does not decode to a JSON object.
Value jwt_claims(const Value& token);
// Appends "==" when the length is 2 mod 4 and "=" when it is 3 mod 4.
std::string base64_url_normalize(std::string_view text);
// The "exp" claim times 1000; nil when there are no claims or "exp" is missing, nil, false or not
// a number.
Value id_token_expiration_ms(const Value& token);
// True when the token has no expiry, or expires within the margin of `now_ms` (or has expired).
bool is_id_token_refresh_due(const Value& token, std::int64_t now_ms);

// --- changes ------------------------------------------------------------------------------------
// Advances the generation, then replaces the record with the summary's :id-token,
// :auth-session-credential, :user-id, :email and :user-display-name, and :admin? false. Returns
// the new record.
Value set_auth_session(const Value& summary);
// Advances the generation, then replaces the record with all six keys nil except :admin? false.
Value clear_auth_session();
// Refreshes the token if due, then opens the auth session with the backend (POST
// /v1/auth/session with the authorization headers and the body {}). A successful reply with a
// non-empty [:auth-session :credential] stores it and the admin flag (true only when exactly
// true), unless the generation moved on meanwhile. Completes with the reply, stored or not.
async::Task<Value> establish_auth_session();

struct RefreshOptions {
  std::optional<std::int64_t> now_ms;  // the clock reading to judge the expiry by
  FetchAuthUser fetch_auth_user;       // default: the installed identity fetch
};
// When the token is due, fetches a fresh one and merges it into the record (see invariant (2)).
// Completes with nil when nothing was due or the fetch failed, else with the fetched summary (also
// when it was not taken in). Never fails.
async::Task<Value> refresh_id_token(RefreshOptions options = {});

// The identity layer's forced-refresh fetch of the current user. Default: none, and a due
// refresh fetches nothing and completes with nil.
Slot<FetchAuthUser>& identity_fetch_slot();

// The export's reads of this auth layer: redacted_auth_session() and the identity layer's
// debug_state(); installed at start-up.
std::shared_ptr<const app::state::export_fn::AuthReads> export_auth_reads();

}  // namespace zorva::api::auth::session
