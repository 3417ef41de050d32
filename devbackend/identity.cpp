/*
 * Holds the accounts and decides who a password, ID token, refresh token or auth-session
 * credential belongs to. Secrets go out in clear once and stay behind as hashes: PBKDF2 with a
 * salt for passwords, plain SHA-256 for refresh tokens and credentials, which are looked up by
 * hashing what the client presents. ID tokens are not kept at all; they are verified by their HMAC
 * under key_ and by their expiry. The lookups end in accounts_, so a valid token whose account is
 * gone yields null. Changes call notify_changed(), and state() and restore() carry the tables
 * across a restart.
 */
#include "devbackend/identity.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <QByteArray>
#include <algorithm>
#include <array>

#include "core/error.h"
#include "core/random.h"
#include "core/value.h"
#include "devbackend/wire.h"

namespace zorva::devbackend {

namespace {

// PBKDF2-HMAC-SHA-256 rounds for a new password hash; a kept hash names its own count.
constexpr int kPasswordRounds = 100000;
// Drawn anew for each hash, so two accounts with the same password keep different hashes.
constexpr std::size_t kSaltBytes = 16;
constexpr std::string_view kPasswordScheme = "pbkdf2-sha256";

// The URL alphabet has neither "$" nor ".", so results can be joined with those separators and
// split again without escaping.
std::string base64url(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

// Gives nullopt at the first illegal character instead of skipping it, so damaged text is refused
// rather than decoded to other bytes.
std::optional<std::string> from_base64url(std::string_view text) {
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                     QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded.toStdString();
}

std::string random_bytes(std::size_t n) {
  std::string raw(n, '\0');
  fill_entropy(raw.data(), raw.size());
  return raw;
}

std::string random_text(std::size_t bytes) { return base64url(random_bytes(bytes)); }

// Returns the raw MAC, cut from the buffer of EVP_MAX_MD_SIZE to the 32 bytes SHA-256 fills.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out.data(), &length))
    throw Error("The development backend cannot sign a token.");
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// Takes no salt, so the same token always gives the same text and can serve as a map key. That
// suffices for the tokens made here, which hold 18 or 24 random bytes and cannot be guessed as a
// password can.
std::string sha256_text(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return base64url(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

// The time taken does not depend on where the bytes first differ. Only a difference in length
// returns early.
bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string pbkdf2(std::string_view password, std::string_view salt, int rounds) {
  std::string out(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), rounds,
                        EVP_sha256(), static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw Error("The development backend cannot hash a password.");
  return out;
}

// Gives "pbkdf2-sha256$100000$salt$hash", where the 16 salt bytes become 22 characters and the 32
// hash bytes 43. password_check() takes this form apart, so the two must change together.
std::string hash_password(std::string_view password) {
  const std::string salt = random_bytes(kSaltBytes);
  return std::string(kPasswordScheme) + "$" + std::to_string(kPasswordRounds) + "$" + base64url(salt) + "$" +
         base64url(pbkdf2(password, salt, kPasswordRounds));
}

// Kept refresh tokens are hashes; an older backend kept them in clear, always as "rt-…".
bool is_clear_refresh_token(std::string_view key) { return key.starts_with("rt-"); }
// Likewise auth-session credentials, always as "as/…".
bool is_clear_credential(std::string_view kept) { return kept.starts_with("as/"); }

}  // namespace

// state() leaves the signing key out, so an ID token verifies only where the key that signed it is
// still held.
std::string new_signing_key() { return random_bytes(32); }

Identity::Identity() : key_(new_signing_key()) {}

void Identity::add_account(Account account) {
  // Must come before the move below, which empties the account, and before keep(), which clears
  // the password.
  std::string hash = hash_password(account.password);
  keep(std::move(account), std::move(hash));
}

void Identity::keep(Account account, std::string password_hash) {
  password_hashes_[account.email] = std::move(password_hash);
  account.password.clear();
  // The email identifies an account: a second one with the same email overwrites the first in
  // place, so pointers already handed out for it show the new values.
  auto known =
      std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.email == account.email; });
  if (known != accounts_.end()) {
    *known = std::move(account);
  } else {
    accounts_.push_back(std::move(account));
  }
  notify_changed();
}

const Account* Identity::find_by_email(std::string_view email) const {
  for (const Account& a : accounts_)
    if (a.email == email) return &a;
  return nullptr;
}

const Account* Identity::find_by_id(std::string_view user_id) const {
  for (const Account& a : accounts_)
    if (a.user_id == user_id) return &a;
  return nullptr;
}

// Works on its own copies and touches no Identity, so it can run on another thread while the
// accounts change. Without a positive round count it fails before any hashing.
bool PasswordCheck::run() const { return rounds > 0 && same_bytes(pbkdf2(password, salt, rounds), hash); }

bool Identity::password_matches(const Account& account, std::string_view password) const {
  return password_check(account, password).run();
}

// Parses the kept hash into a check to be run later. The round count is set last, once everything
// has parsed, so an early return leaves it unset.
PasswordCheck Identity::password_check(const Account& account, std::string_view password) const {
  PasswordCheck check;
  check.password = std::string(password);
  const auto found = password_hashes_.find(account.email);
  if (found == password_hashes_.end()) return check;
  // scheme$rounds$salt$hash
  const std::string_view kept = found->second;
  std::array<std::string_view, 4> parts;
  std::size_t from = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The first three parts end at the next "$" and the last takes the rest. With
    // "pbkdf2-sha256$100000$…" the scheme ends at 13, the rounds run from 14 to 20 and the salt
    // starts at 21.
    const std::size_t end = i + 1 == parts.size() ? kept.size() : kept.find('$', from);
    if (end == std::string_view::npos) return check;
    parts[i] = kept.substr(from, end - from);
    from = end + 1;
  }
  if (parts[0] != kPasswordScheme) return check;
  int rounds = 0;
  for (const char c : parts[1]) {
    // Tested before each multiplication, so the count cannot pass 100,000,009 and the int cannot
    // overflow. An empty part leaves 0, which is refused below.
    if (c < '0' || c > '9' || rounds > 10'000'000) return check;
    rounds = rounds * 10 + (c - '0');
  }
  const std::optional<std::string> salt = from_base64url(parts[2]);
  const std::optional<std::string> hash = from_base64url(parts[3]);
  if (rounds <= 0 || !salt || !hash) return check;
  check.salt = *salt;
  check.hash = *hash;
  check.rounds = rounds;
  return check;
}

std::string Identity::mint_id_token(const Account& account, std::int64_t issued_seconds,
                                    std::int64_t exp_seconds) const {
  const std::string header = wire::write_json(Value::map({{"alg", "HS256"}, {"typ", "JWT"}}));
  const std::string claims = wire::write_json(Value::map({{"iss", "zorva-devbackend"},
                                                          {"sub", account.user_id},
                                                          {"user_id", account.user_id},
                                                          {"email", account.email},
                                                          {"iat", issued_seconds},
                                                          {"exp", exp_seconds}}));
  // The signature covers the encoded text, so account_of_token() checks the bytes as received and
  // need not write the JSON again.
  const std::string signed_part = base64url(header) + "." + base64url(claims);
  return signed_part + "." + base64url(hmac_sha256(key_, signed_part));
}

const Account* Identity::account_of_token(std::string_view token) const {
  const std::size_t first = token.find('.');
  const std::size_t last = token.rfind('.');
  // Refuses a token with fewer than two dots. In "a.b.c" first is 1 and last is 3, so the claims
  // are the one character from 2.
  if (first == std::string_view::npos || last == first) return nullptr;
  const std::optional<std::string> signature = from_base64url(token.substr(last + 1));
  // Must stay ahead of reading the claims: the JSON reader then sees only text signed with key_.
  if (!signature || !same_bytes(*signature, hmac_sha256(key_, token.substr(0, last)))) return nullptr;
  // Signed by this backend: the header is its own, so only the claims are read.
  const std::optional<std::string> claims_text = from_base64url(token.substr(first + 1, last - first - 1));
  if (!claims_text) return nullptr;
  const Value claims = wire::read_json(*claims_text);
  const Value exp = claims.get("exp");
  const std::int64_t now =
      now_ ? now_()
           : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // The expiry second itself is already too late: a token with exp 1000 passes at 999 and is
  // refused at 1000.
  if (!exp.is_int() || exp.as_int() <= now) return nullptr;
  const Value user_id = claims.get("user_id");
  return user_id.is_string() ? find_by_id(user_id.as_string()) : nullptr;
}

std::string Identity::issue_refresh_token(const Account& account) {
  std::string token = "rt-" + std::to_string(++serial_) + "-" + random_text(24);
  // Kept under its hash, so the caller's copy is the only one in clear.
  refresh_tokens_[sha256_text(token)] = RefreshToken{account.user_id, serial_};
  std::size_t held = 0;
  auto oldest = refresh_tokens_.end();
  for (auto it = refresh_tokens_.begin(); it != refresh_tokens_.end(); ++it) {
    if (it->second.user_id != account.user_id) continue;
    ++held;
    if (oldest == refresh_tokens_.end() || it->second.serial < oldest->second.serial) oldest = it;
  }
  // One token is added per call, so at most one is dropped. The new one has the highest serial and
  // the account's lowest goes first.
  if (held > kMaxRefreshTokens) refresh_tokens_.erase(oldest);
  notify_changed();
  return token;
}

const Account* Identity::account_of_refresh_token(std::string_view token) const {
  auto it = refresh_tokens_.find(sha256_text(token));
  return it == refresh_tokens_.end() ? nullptr : find_by_id(it->second.user_id);
}

std::string Identity::open_auth_session(const Account& account) {
  // Always holds "/", "+" and "=", which the client must percent-encode in a query.
  std::string credential = "as/" + std::to_string(++serial_) + "+" + random_text(18) + "=";
  // One credential per account: opening a session overwrites the earlier hash, and the earlier
  // credential stops matching at once.
  credentials_[account.user_id] = sha256_text(credential);
  notify_changed();
  return credential;
}

const Account* Identity::account_of_credential(std::string_view credential) const {
  if (credential.empty()) return nullptr;
  // Every kept hash is compared, each in constant time: how long it takes tells nothing.
  const std::string hash = sha256_text(credential);
  const std::string* owner = nullptr;
  for (const auto& [user_id, kept] : credentials_)
    if (same_bytes(kept, hash)) owner = &user_id;
  return owner ? find_by_id(*owner) : nullptr;
}

bool Identity::has_auth_session(const Account& account) const { return credentials_.contains(account.user_id); }

// The outer keys are strings and the fields of a record are keywords; restore() looks them up in
// just this form.
Value Identity::state() const {
  MapBuilder accounts;
  for (const Account& a : accounts_)
    accounts.assoc(a.email,
                   Value::map({{"email"_kw, a.email},
                               {"password-hash"_kw,
                                password_hashes_.contains(a.email) ? password_hashes_.at(a.email) : std::string()},
                               {"user-id"_kw, a.user_id},
                               {"admin?"_kw, a.admin}}));
  MapBuilder refresh;
  for (const auto& [token_hash, t] : refresh_tokens_)
    refresh.assoc(token_hash,
                  Value::map({{"user-id"_kw, t.user_id}, {"serial"_kw, static_cast<std::int64_t>(t.serial)}}));
  MapBuilder credentials;
  for (const auto& [user_id, credential_hash] : credentials_) credentials.assoc(user_id, credential_hash);
  return Value::map({{"account", std::move(accounts).build()},
                     {"refresh-token", std::move(refresh).build()},
                     {"credential", std::move(credentials).build()},
                     {"identity", Value::map({{"serial", static_cast<std::int64_t>(serial_)}})}});
}

// Adds to what is already held, replacing entries with the same key. A value that is not a string
// reads as empty, and an account without an email or user id is skipped.
void Identity::restore(const Value& state) {
  auto text = [](const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); };
  for (const MapEntry& e : state.get("account").entries()) {
    const Value& a = e.val;
    if (text(a.get("email"_kw)).empty() || text(a.get("user-id"_kw)).empty()) continue;
    Account account{text(a.get("email"_kw)), text(a.get("password"_kw)), text(a.get("user-id"_kw)),
                    a.get("admin?"_kw) == Value(true)};
    const std::string hash = text(a.get("password-hash"_kw));
    if (hash.empty()) {
      add_account(std::move(account));  // kept in clear by an older backend
    } else {
      keep(std::move(account), hash);
    }
  }
  for (const MapEntry& e : state.get("refresh-token").entries()) {
    const std::string key = text(e.key);
    // An older backend kept the user id alone.
    const Value serial = e.val.get("serial"_kw);
    // A token kept in clear is hashed here, since lookups go by hash. One without a serial gets 0
    // and so is the first to go when its account exceeds the limit.
    refresh_tokens_[is_clear_refresh_token(key) ? sha256_text(key) : key] =
        RefreshToken{e.val.is_map() ? text(e.val.get("user-id"_kw)) : text(e.val),
                     serial.is_int() && serial.as_int() > 0 ? static_cast<std::uint64_t>(serial.as_int()) : 0};
  }
  for (const MapEntry& e : state.get("credential").entries()) {
    const std::string kept = text(e.val);
    // A kept hash cannot be taken for a clear credential, because "/" is not in the URL alphabet.
    credentials_[text(e.key)] = is_clear_credential(kept) ? sha256_text(kept) : kept;
  }
  const Value serial = state.get("identity").get("serial");
  // Never moves the counter back, so tokens issued from now on rank as newer than the restored
  // ones. With 7 kept and 0 held, the next refresh token starts "rt-8-".
  if (serial.is_int() && serial.as_int() > 0) serial_ = std::max(serial_, static_cast<std::uint64_t>(serial.as_int()));
}

}  // namespace zorva::devbackend
