/*
 * Signs users in over the identity service's REST endpoints and keeps them signed in between runs.
 * A sign-in posts the e-mail and password, turns the reply into a user summary and stores the
 * refresh token in the credential store and the e-mail in the preferences. Later calls trade the
 * stored refresh token for a new ID token and save what the reply brings. The requests go through
 * post(), which turns time-outs and transport failures into an IdentityError. Both stores come
 * from stores_slot(), which has to be filled before any operation that touches them.
 */
#include "app/api/auth/firebase_rest.h"

#include <initializer_list>
#include <optional>
#include <utility>

#include "app/api/auth/firebase.h"
#include "app/api/auth/firebase_rest_internal.h"
#include "app/api/json.h"
#include "app/api/transport/http.h"
#include "app/api/url_encoding.h"
#include "app/data/config.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"

namespace zorva::api::auth::firebase_rest {

Slot<Stores>& stores_slot() {
  static Slot<Stores> slot;
  return slot;
}

namespace {

const Stores& stores() { return stores_slot().get(); }

// The check is made at use, so a missing store surfaces as an Error from the operation that needed
// it, not at start-up.
std::shared_ptr<platform::CredentialStore> credential_store() {
  if (!stores().credentials) throw Error("The secure credential store is not available.");
  return stores().credentials;
}

// The text of a value that is neither nil nor empty once printed.
std::optional<std::string> non_empty_text(const Value& v) {
  if (v.is_nil()) return std::nullopt;
  std::string s = to_text(v);
  if (s.empty()) return std::nullopt;
  return s;
}

Value text_or_nil(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

// `path` on the origin, with the web API key as the query. Such a URL is never logged.
std::string endpoint(const std::string& origin, std::string_view path) {
  return origin + std::string(path) +
         "?key=" + url_encoding::encode_uri_component(config::current().identity_web_api_key);
}

constexpr const char* kNetworkRequestFailed = "network-request-failed";

// POSTs `body` with its content type. Any status is a reply; a time-out or a transport failure
// fails as the client library does, with "network-request-failed".
async::Task<net::HttpResponse> post(std::string url, std::string content_type, std::string body) {
  // Every argument of an awaited call is made in a statement of its own before the co_await:
  // g++ 12 destroys some temporaries of an awaited expression twice.
  transport::http::RequestFn start = [url, content_type, body] {
    // The request is built from the captured copies on each call, so moving it into the exchange
    // leaves the captures intact.
    net::HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.headers = {{"content-type", content_type}};
    r.body = body;
    return net::HttpExchange::start(std::move(r));
  };
  // Three outcomes are told apart after the wait: a response, a failure text from the exchange, or
  // neither, which means the time limit passed.
  std::optional<net::HttpResponse> response;
  std::string transport_failure;
  try {
    auto exchange = transport::http::exchange_within_limit(std::move(start));
    response = co_await exchange;
  } catch (const net::HttpExchangeError& e) {
    transport_failure = e.what();
  }
  if (!transport_failure.empty())
    throw firebase::IdentityError(kNetworkRequestFailed,
                                  "The identity service could not be reached: " + transport_failure);
  if (!response) throw firebase::IdentityError(kNetworkRequestFailed, "The identity service did not answer in time.");
  co_return std::move(*response);
}

async::Task<net::HttpResponse> post_json(std::string url, Value body) {
  return post(std::move(url), "application/json", json::write(body));
}

Value error_message(const Value& body) { return get_in(body, {"error", "message"}); }

// A reply whose fields of interest are texts where present; one that holds anything else there
// is as unreadable as a body that is no JSON, so nothing of it is believed or used.
Value readable_reply(const Value& body, std::initializer_list<const char*> fields) {
  if (!body.is_map()) return Value::map();
  for (const char* field : fields) {
    const Value v = body.get(field);
    if (!v.is_nil() && !v.is_string()) {
      // The entry names the field but leaves out its value, which may be a token. One bad field
      // discards the whole reply: a numeric "idToken" also drops a valid "email".
      log::line("[AUTH] identity reply with a field of the wrong type", Value::map({{"field"_kw, field}}));
      return Value::map();
    }
  }
  return body;
}

}  // namespace

static_assert(transport::http::kRequestTimeout == kRequestTimeout, "the identity requests share the transport's limit");

std::string scoped_storage_key(const Value& keyword) {
  // The credential store and the preferences both use these keys. Changing the prefix or a name
  // would leave an existing sign-in unfound.
  return std::string(kStoragePrefix) + std::string(keyword.name());
}
std::string email_key() { return scoped_storage_key("email"_kw); }
std::string refresh_token_key() { return scoped_storage_key("refresh-token"_kw); }

const std::vector<std::string_view>& refresh_credential_rejection_markers() {
  static const std::vector<std::string_view> markers = {"INVALID_REFRESH_TOKEN", "TOKEN_EXPIRED", "USER_DISABLED",
                                                        "USER_NOT_FOUND", "INVALID_GRANT"};
  return markers;
}

void reset_for_testing() { stores_slot().reset(); }

// --- pure parts -----------------------------------------------------------------------------------

std::string refresh_token_form_body(std::string_view refresh_token) {
  return "grant_type=refresh_token&refresh_token=" + url_encoding::encode_uri_component(refresh_token);
}

bool is_refresh_credential_rejected(const Value& error_text) {
  const std::string text = error_text.is_nil() ? std::string() : to_text(error_text);
  // The marker may stand anywhere in the message, so "TOKEN_EXPIRED : sign in again" counts as a
  // rejection. The match is case-sensitive, and a nil message matches nothing.
  for (std::string_view marker : refresh_credential_rejection_markers())
    if (text.find(marker) != std::string::npos) return true;
  return false;
}

// Reads the camel-case names of the sign-in reply. The token endpoint answers with names such as
// "id_token", so current_user_with_id_token() builds its summary itself.
Value auth_summary(const Value& body) {
  const Value email = body.get("email");
  return Value::map({{"email"_kw, email},
                     {"refresh-token"_kw, body.get("refreshToken")},
                     {"id-token"_kw, body.get("idToken")},
                     {"user-id"_kw, body.get("localId")},
                     {"user-display-name"_kw, firebase::email_to_display_name(email)}});
}

Value response_body(const net::HttpResponse& response) {
  // An empty map in place of nil lets callers look up fields without a check of their own. Other
  // decoded values pass unchanged, so the result need not be a map.
  Value decoded = json::read(response.body);
  return decoded.is_nil() ? Value::map() : decoded;
}

std::string identity_error_code(std::string_view rest_message) {
  static const std::vector<std::pair<std::string_view, std::string_view>> codes = {
      {"EMAIL_NOT_FOUND", "user-not-found"},
      {"USER_NOT_FOUND", "user-not-found"},
      {"INVALID_PASSWORD", "wrong-password"},
      {"INVALID_LOGIN_CREDENTIALS", "invalid-credential"},
      {"INVALID_IDP_RESPONSE", "invalid-credential"},
      {"USER_DISABLED", "user-disabled"},
      {"TOO_MANY_ATTEMPTS_TRY_LATER", "too-many-requests"},
      {"INVALID_EMAIL", "invalid-email"},
      {"MISSING_EMAIL", "invalid-email"},
      {"MISSING_PASSWORD", "missing-password"},
      {"OPERATION_NOT_ALLOWED", "operation-not-allowed"},
      {"PASSWORD_LOGIN_DISABLED", "operation-not-allowed"},
      {"QUOTA_EXCEEDED", "quota-exceeded"},
      {"TOKEN_EXPIRED", "user-token-expired"},
      {"INVALID_ID_TOKEN", "invalid-user-token"},
      {"INVALID_REFRESH_TOKEN", "invalid-user-token"},
      {"INVALID_API_KEY", "invalid-api-key"},
  };
  // The name ends where the service's explanation begins: "NAME : explanation".
  const std::string_view name = rest_message.substr(0, rest_message.find_first_of(" :"));
  // The whole name must match, not a prefix. "TOO_MANY_ATTEMPTS_TRY_LATER : wait" is cut at the
  // first space and gives "too-many-requests".
  for (const auto& [rest_name, code] : codes)
    if (name == rest_name) return std::string(code);
  // This message is a sentence, cut above to "API", which no table entry matches, so it is tested
  // against the full text.
  if (rest_message.starts_with("API key not valid")) return "invalid-api-key";
  return "internal-error";
}

firebase::IdentityError refusal(const net::HttpResponse& response) {
  // A missing, empty or non-text message falls back to "internal-error" with the HTTP status, so
  // the error still says something when the body is not the expected JSON.
  const Value given = error_message(response_body(response));
  if (!given.is_string() || given.as_string().empty())
    return firebase::IdentityError("internal-error",
                                   "The identity service answered with HTTP " + std::to_string(response.status) + ".");
  const std::string message(given.as_string());
  return firebase::IdentityError(identity_error_code(message), message);
}

// --- the stored credentials ---------------------------------------------------------------------

async::Task<std::shared_ptr<platform::Preferences>> preferences_instance() {
  if (!stores().preferences) throw Error("The preferences store is not available.");
  co_return stores().preferences;
}

async::Task<void> save_refresh_token(Value refresh_token, Value email) {
  const std::optional<std::string> token = non_empty_text(refresh_token);
  // Without a new token nothing is written at all: the token and e-mail already stored stay as
  // they are.
  if (!token) co_return;
  auto written = credential_store()->write(refresh_token_key(), *token);
  // The e-mail is written only after the token write has completed, so a failed write does not
  // leave a new e-mail beside an old token.
  co_await written;
  if (const std::optional<std::string> e = non_empty_text(email)) {
    std::shared_ptr<platform::Preferences> preferences = co_await preferences_instance();
    preferences->set_string(email_key(), *e);
  }
}

async::Task<void> clear_refresh_token() {
  // Both stores are obtained before anything is removed, so a missing one fails the task while the
  // stored sign-in is still whole.
  std::shared_ptr<platform::CredentialStore> credentials = credential_store();
  std::shared_ptr<platform::Preferences> preferences = co_await preferences_instance();
  auto removed = credentials->remove(refresh_token_key());
  co_await removed;
  // The preferences can hold a token under the same key. Left there, it would be moved into the
  // credential store by the next stored_refresh_token() and undo the sign-out.
  preferences->remove(refresh_token_key());
  preferences->remove(email_key());
}

async::Task<Value> stored_refresh_token() {
  std::shared_ptr<platform::CredentialStore> credentials = credential_store();
  std::shared_ptr<platform::Preferences> preferences = co_await preferences_instance();
  auto read = credentials->read(refresh_token_key());
  std::optional<std::string> token = co_await read;
  // A token of an earlier version, kept in clear: it leaves the preferences now, whatever the
  // secure store holds, and takes the secure store's place only when that holds none.
  const std::optional<std::string> legacy = preferences->get_string(refresh_token_key());
  if (preferences->contains(refresh_token_key())) preferences->remove(refresh_token_key());
  // With "A" in the secure store and "B" in the preferences, "B" is dropped and "A" returned. With
  // the secure store empty, "B" is written there and returned.
  if (!token && legacy && !legacy->empty()) {
    auto moved = credentials->write(refresh_token_key(), *legacy);
    co_await moved;
    token = legacy;
  }
  co_return text_or_nil(token);
}

async::Task<Value> stored_email() {
  std::shared_ptr<platform::Preferences> preferences = co_await preferences_instance();
  co_return text_or_nil(preferences->get_string(email_key()));
}

// --- the service ----------------------------------------------------------------------------------

async::Task<Value> sign_in_with_email_password(Value email, Value password) {
  // The e-mail is trimmed but the password is sent exactly as given, since spaces may belong to
  // it. Nil becomes empty text for both, which leaves the refusal to the service.
  const Value body = Value::map({{"returnSecureToken", true},
                                 {"email", text::trim(email.is_nil() ? std::string() : to_text(email))},
                                 {"password", password.is_nil() ? std::string() : to_text(password)}});
  auto sent = post_json(endpoint(config::current().identity_accounts_origin, "/v1/accounts:signInWithPassword"), body);
  const net::HttpResponse response = co_await sent;
  if (response.status != 200) {
    firebase::IdentityError failure = refusal(response);
    log::line("[AUTH] identity sign-in refused", Value::map({{"identity-code"_kw, failure.code()},
                                                             {"message"_kw, std::string(failure.what())},
                                                             {"http/status"_kw, response.status}}));
    throw failure;
  }
  Value summary =
      auth_summary(readable_reply(response_body(response), {"email", "localId", "idToken", "refreshToken"}));
  // The summary is handed out only once the credentials are stored, so a failing store fails the
  // sign-in too.
  auto saved = save_refresh_token(summary.get("refresh-token"_kw), summary.get("email"_kw));
  co_await saved;
  co_return summary;
}

// Nil means either that no refresh token is stored, in which case no request is sent, or that the
// service refused it. A time-out or transport failure throws instead and leaves the stored token
// in place.
async::Task<Value> current_user_with_id_token() {
  const Value email = co_await stored_email();
  const Value refresh_token = co_await stored_refresh_token();
  const std::optional<std::string> token = non_empty_text(refresh_token);
  if (!token) co_return Value();
  auto sent = post(endpoint(config::current().identity_token_origin, "/v1/token"), "application/x-www-form-urlencoded",
                   refresh_token_form_body(*token));
  const net::HttpResponse response = co_await sent;
  const Value body = response.status == 200
                         ? readable_reply(response_body(response), {"id_token", "refresh_token", "user_id"})
                         : response_body(response);
  if (response.status != 200) {
    const bool rejected = is_refresh_credential_rejected(error_message(body));
    log::line("[AUTH] identity token refresh refused",
              Value::map({{"http/status"_kw, response.status}, {"credential-rejected?"_kw, rejected}}));
    // Only a refusal that names the credential forgets the user. A 400 with "USER_DISABLED" clears
    // the stores, while a 503 without a marker keeps the token for a later try.
    if (rejected) co_await clear_refresh_token();
    co_return Value();
  }
  const Value id_token = body.get("id_token");
  Value resolved = email;
  // The token reply is not read for an e-mail, so a missing one costs a second request. The result
  // is saved below with the refresh token, which spares later calls the lookup.
  if (!non_empty_text(email)) {
    auto looked_up = lookup_email(id_token);
    resolved = co_await looked_up;
  }
  Value summary = Value::map({{"email"_kw, resolved},
                              {"refresh-token"_kw, body.get("refresh_token")},
                              {"id-token"_kw, id_token},
                              {"user-id"_kw, body.get("user_id")},
                              {"user-display-name"_kw, firebase::email_to_display_name(resolved)}});
  // A refresh token in the reply replaces the stored one. If the reply has none,
  // save_refresh_token() returns early and the old one stays in use.
  auto saved = save_refresh_token(summary.get("refresh-token"_kw), resolved);
  co_await saved;
  co_return summary;
}

async::Task<bool> sign_out() {
  co_await clear_refresh_token();
  co_return true;
}

// Nil covers an empty token, any status but 200 and a reply without a usable address. A transport
// failure still throws, and so fails the refresh that awaits this.
async::Task<Value> lookup_email(Value id_token) {
  const std::optional<std::string> token = non_empty_text(id_token);
  if (!token) co_return Value();
  const Value request = Value::map({{"idToken", *token}});
  auto sent = post_json(endpoint(config::current().identity_accounts_origin, "/v1/accounts:lookup"), request);
  const net::HttpResponse response = co_await sent;
  if (response.status != 200) co_return Value();
  // The reply lists its users in an array; the address is taken from the first entry.
  const Value email = get_in(response_body(response), {"users", std::int64_t{0}, "email"});
  // An address that is not text, or is blank once trimmed, counts as absent, so the summary then
  // holds nil and not an empty string.
  co_return text_or_nil(non_empty_text(email.is_string() ? Value(text::trim(email.as_string())) : Value()));
}

}  // namespace zorva::api::auth::firebase_rest
