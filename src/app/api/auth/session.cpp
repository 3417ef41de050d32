/*
 * Keeps one in-memory record and moves it through sign-in, token refresh and the opening of a
 * backend session. Setting or clearing replaces the record whole, while refresh_id_token() and
 * establish_auth_session() merge selected keys into it. Both coroutines note the generation before
 * they wait and compare it afterwards, because a sign-out can run during a co_await. Whether a
 * refresh is due is decided locally from the token's claims: pad, decode, check the UTF-8, parse.
 * A failure at any of these steps yields nil, which counts as due.
 */
#include "app/api/auth/session.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "app/api/auth/firebase.h"
#include "app/api/auth/generation.h"
#include "app/api/auth/session_internal.h"
#include "app/api/json.h"
#include "app/api/transport/http.h"
#include "app/data/config.h"
#include "core/best_effort.h"
#include "core/edn.h"
#include "core/text.h"
#include "core/time.h"

namespace zorva::api::auth::session {

namespace {

// Claims longer than this are not a token this client ever receives.
constexpr std::size_t kMaxClaimsBytes = 64 * 1024;

// The two keys left out read as nil, so is_ready() and is_admin() are false from the start.
Value start_record() {
  return Value::map(
      {{"email"_kw, nullptr}, {"id-token"_kw, nullptr}, {"user-id"_kw, nullptr}, {"user-display-name"_kw, nullptr}});
}

Value& record() {
  static Value r = start_record();
  return r;
}

const FetchAuthUser& identity_fetch() { return identity_fetch_slot().get(); }

bool is_non_empty_text(const Value& v) { return v.is_string() && !v.as_string().empty(); }

// Returns -1 outside the URL alphabet, which includes '+' and '/' of ordinary base64. The decoder
// handles '=' before calling this.
int base64url_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Strict base64url with "=" padding: the length is a multiple of four, padding only at the end.
std::optional<std::string> decode_base64url(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    int d[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = s[i + j];
      if (c == '=') {
        // Padding belongs in the last group, and one output byte already needs two digits, so
        // "A===" is refused.
        if (i + 4 != s.size() || j < 2) return std::nullopt;
        ++pad;
        d[j] = 0;
        continue;
      }
      // A digit after padding, as in "QQ=A", is refused.
      if (pad > 0) return std::nullopt;
      d[j] = base64url_digit(c);
      if (d[j] < 0) return std::nullopt;
    }
    // Four 6-bit digits make 24 bits, and each padding sign drops one byte from the end. "QUI="
    // gives 16, 20, 8, 0, that is 0x414200; with one sign of padding the output is "AB".
    const unsigned bits = (unsigned(d[0]) << 18) | (unsigned(d[1]) << 12) | (unsigned(d[2]) << 6) | unsigned(d[3]);
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

}  // namespace

Value auth_session() { return record(); }
Value id_token() { return record().get("id-token"_kw); }
Value auth_session_credential() { return record().get("auth-session-credential"_kw); }

bool is_ready() { return !id_token().is_nil() && !auth_session_credential().is_nil(); }

bool is_admin() { return record().get("admin?"_kw) == Value(true); }

Value authorization_headers() {
  Value headers = Value::map();
  const Value token = id_token();
  const Value credential = auth_session_credential();
  if (token.truthy()) headers = std::move(headers).assoc("authorization", "Bearer " + to_text(token));
  if (credential.truthy()) headers = std::move(headers).assoc("x-zorva-auth-session", to_text(credential));
  return headers;
}

Value redacted_auth_session() {
  const Value token = id_token();
  const Value credential = auth_session_credential();
  Value length;
  // Counted in UTF-16 units, not bytes; the length stays nil when there is no token.
  if (token.truthy()) length = static_cast<std::int64_t>(text::utf16_length(to_text(token)).value());
  return record()
      .dissoc("id-token"_kw)
      .dissoc("auth-session-credential"_kw)
      .assoc("id-token-present?"_kw, !token.is_nil())
      .assoc("id-token-length"_kw, length)
      .assoc("auth-session-present?"_kw, !credential.is_nil());
}

std::int64_t now_ms() {
  if (const async::Loop* loop = async::Loop::current_or_null()) {
    const auto micros = loop->clock().wall_now().time_since_epoch().count();
    // Rounds down on both sides of the epoch: -1 gives -1 and -1001 gives -2, where plain division
    // would give 0 and -1.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
  }
  return system_now().millis();
}

std::string base64_url_normalize(std::string_view text) {
  std::string out(text);
  // At most one branch applies, since the first leaves a multiple of four. A remainder of 1 fits
  // no base64 text; it stays unpadded and the decoder rejects it.
  if (out.size() % 4 == 2) out += "==";
  if (out.size() % 4 == 3) out += "=";
  return out;
}

Value jwt_claims(const Value& token) {
  if (!token.is_string()) return Value();
  const std::string_view t = token.as_string();
  const std::size_t first = t.find('.');
  if (first == std::string_view::npos) return Value();
  std::string_view piece = t.substr(first + 1);
  // The second dot is optional: without it the rest of the token is taken as the claims.
  piece = piece.substr(0, piece.find('.'));
  // Checked on the encoded text, before anything is allocated for decoding.
  if (piece.size() > kMaxClaimsBytes) return Value();
  const std::optional<std::string> json = decode_base64url(base64_url_normalize(piece));
  if (!json || !text::is_valid_utf8(*json)) return Value();
  const Value claims = json::read(*json);
  return claims.is_map() ? claims : Value();
}

Value id_token_expiration_ms(const Value& token) {
  const Value exp = jwt_claims(token).get("exp");
  if (!exp.is_number()) return Value();
  // An integer claim of ordinary size stays exact, so 1700000000 becomes 1700000000000. A
  // fractional one goes through a double: 1.5 becomes 1500.0.
  if (exp.is_int() && std::llabs(exp.as_int()) < INT64_MAX / 1000) return exp.as_int() * 1000;
  return exp.as_number() * 1000.0;
}

bool is_id_token_refresh_due(const Value& token, std::int64_t now) {
  const Value expiry = id_token_expiration_ms(token);
  if (expiry.is_nil()) return true;
  // The margin is inclusive: with an expiry of 1000000, the token is due at 700000 but not yet at
  // 699999.
  if (expiry.is_int()) return expiry.as_int() - now <= kIdTokenRefreshMarginMs;
  return expiry.as_number() - static_cast<double>(now) <= static_cast<double>(kIdTokenRefreshMarginMs);
}

// Keys missing from the summary become nil rather than keeping the previous user's values. The
// admin flag starts false until establish_auth_session() gets the backend's answer.
Value set_auth_session(const Value& summary) {
  app::auth::generation::advance();
  record() = Value::map({{"email"_kw, summary.get("email"_kw)},
                         {"id-token"_kw, summary.get("id-token"_kw)},
                         {"user-id"_kw, summary.get("user-id"_kw)},
                         {"user-display-name"_kw, summary.get("user-display-name"_kw)},
                         {"admin?"_kw, false},
                         {"auth-session-credential"_kw, summary.get("auth-session-credential"_kw)}});
  return record();
}

Value clear_auth_session() {
  app::auth::generation::advance();
  record() = Value::map({{"email"_kw, nullptr},
                         {"id-token"_kw, nullptr},
                         {"user-id"_kw, nullptr},
                         {"user-display-name"_kw, nullptr},
                         {"admin?"_kw, false},
                         {"auth-session-credential"_kw, nullptr}});
  return record();
}

async::Task<Value> refresh_id_token(RefreshOptions options) {
  const std::int64_t generation = app::auth::generation::current();
  const Value token = id_token();
  const std::int64_t now = options.now_ms ? *options.now_ms : now_ms();
  if (!is_id_token_refresh_due(token, now)) co_return Value();
  // A fetch passed in the options wins over the installed one. The local copy stays valid if the
  // slot changes during the wait.
  FetchAuthUser fetch = options.fetch_auth_user ? options.fetch_auth_user : identity_fetch();
  if (!fetch) co_return Value();
  try {
    Value summary = co_await fetch();
    // Read after the wait, so the comparison is with the user signed in now. Requiring a non-empty
    // id keeps a cleared record from matching a summary that has no id either.
    const Value user_id = record().get("user-id"_kw);
    if (!summary.is_nil() && app::auth::generation::is_current(Value(generation)) && is_non_empty_text(user_id) &&
        user_id == summary.get("user-id"_kw) && is_non_empty_text(summary.get("id-token"_kw))) {
      // Starts from the present record, so the credential and admin flag survive. A key absent
      // from the summary keeps its old value, while one present with nil overwrites it. The
      // generation is not advanced, so an establish_auth_session() waiting on this refresh still
      // sees its own as current.
      Value merged = record();
      for (const Value& k : {"id-token"_kw, "user-id"_kw, "email"_kw, "user-display-name"_kw})
        if (const Value* v = summary.find(k)) merged = std::move(merged).assoc(k, *v);
      record() = std::move(merged);
    }
    co_return summary;
  } catch (...) {
    best_effort::gave_up("the ID token's refresh", "the current token serves until the next refresh",
                         std::current_exception());
    co_return Value();
  }
}

async::Task<Value> establish_auth_session() {
  // A reply that lands after a sign-out belongs to nobody: it must not give the next user (or
  // no user) this one's credential.
  const std::int64_t generation = app::auth::generation::current();
  // Must finish before the headers are built, because they read the token from the record. Its
  // result is ignored: after a failed refresh the request goes out with the token already held.
  co_await refresh_id_token();
  // Built apart from the co_await: g++ 12 miscompiles a braced list inside an awaited expression.
  Value request = Value::map({{"url"_kw, config::backend_http_url("/v1/auth/session")},
                              {"headers"_kw, authorization_headers()},
                              {"body"_kw, Value::map()}});
  Value reply = co_await transport::http::post(std::move(request));
  const Value credential = reply.get("auth-session"_kw).get("credential"_kw);
  if (app::auth::generation::is_current(Value(generation)) && reply.get("success"_kw).truthy() &&
      is_non_empty_text(credential)) {
    const bool admin = reply.get("auth-session"_kw).get("admin?"_kw) == Value(true);
    // Changes two keys of the record as it stands after the reply, so a token merged during the
    // wait is kept.
    record() = record().assoc("auth-session-credential"_kw, credential).assoc("admin?"_kw, admin);
  }
  co_return reply;
}

Slot<FetchAuthUser>& identity_fetch_slot() {
  static Slot<FetchAuthUser> slot;
  return slot;
}

void reset_for_testing() {
  // The generation is left as it is, so it keeps growing across resets.
  record() = start_record();
  identity_fetch_slot().reset();
}

namespace {

class ExportAuthReads final : public app::state::export_fn::AuthReads {
 public:
  // The session:: qualifier is needed: an unqualified call would find this member and recurse.
  Value redacted_auth_session() const override { return session::redacted_auth_session(); }
  Value debug_state() const override { return firebase::debug_state(); }
};

}  // namespace

std::shared_ptr<const app::state::export_fn::AuthReads> export_auth_reads() {
  // Created on first use and never deleted, so no destructor runs at exit while other code may
  // still read it. Callers share the one object.
  static const auto* reads =
      new std::shared_ptr<const app::state::export_fn::AuthReads>(std::make_shared<ExportAuthReads>());
  return *reads;
}

}  // namespace zorva::api::auth::session
