// The development backend's identity service and auth sessions: test accounts, signed ID tokens
// with a chosen expiry, refresh tokens, and the credentials of opened auth sessions. Loop thread
// only.
//
// ID tokens are JSON Web Tokens signed with HMAC-SHA-256 under the backend's key; a token counts
// only while its signature holds and its "exp" lies ahead of the clock. Passwords are kept as
// salted PBKDF2-HMAC-SHA-256 hashes, refresh tokens and auth-session credentials as SHA-256
// hashes: the state file holds none of them in clear.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace zorva::devbackend {

// A password's check against its kept hash, with all it needs, so that it can run off the loop
// (PBKDF2 with its rounds takes tens of milliseconds).
struct PasswordCheck {
  std::string password;
  std::string salt;
  std::string hash;
  int rounds = 0;  // 0: the kept hash cannot be read, and nothing matches it
  // Whether the password derives the hash. Any thread.
  bool run() const;
};

struct Account {
  std::string email;
  std::string password;  // in clear when the account is added; the identity keeps only its hash
  std::string user_id;
  bool admin = false;
};

class Identity {
 public:
  // Starts with a random signing key of its own, for a backend that keeps nothing.
  Identity();

  // Adds the account, or replaces the one with its e-mail; a password given in clear is hashed.
  void add_account(Account account);
  // Accounts stay where they are as others are added: streams and requests hold pointers to them.
  const std::deque<Account>& accounts() const { return accounts_; }
  const Account* find_by_email(std::string_view email) const;
  const Account* find_by_id(std::string_view user_id) const;
  // Whether `password` is the account's.
  bool password_matches(const Account& account, std::string_view password) const;
  // The check password_matches() runs, to be run elsewhere.
  PasswordCheck password_check(const Account& account, std::string_view password) const;

  // Lifetime of the ID tokens handed out from now on (default one hour).
  void set_token_lifetime(std::chrono::seconds lifetime) { lifetime_ = lifetime; }
  std::chrono::seconds token_lifetime() const { return lifetime_; }
  // The key tokens are signed with (at least 32 bytes), and the clock their expiry is read
  // against (seconds since the epoch; the system clock by default).
  void set_signing_key(std::string key) { key_ = std::move(key); }
  void set_clock(std::function<std::int64_t()> now_seconds) { now_ = std::move(now_seconds); }

  // A signed token for the account whose "exp" claim is `exp_seconds` since the epoch.
  std::string mint_id_token(const Account& account, std::int64_t issued_seconds, std::int64_t exp_seconds) const;
  // The account a token names ("user_id" claim) when its signature holds, it has not expired and
  // the account is known; nil otherwise.
  const Account* account_of_token(std::string_view token) const;

  // A new refresh token for the account; account_of_refresh_token() gives the account it belongs to.
  // An account keeps its kMaxRefreshTokens newest: a sign-in that many sign-ins back was on a
  // device long since signed in again (or out), and its token is dropped.
  static constexpr std::size_t kMaxRefreshTokens = 10;
  std::string issue_refresh_token(const Account& account);
  const Account* account_of_refresh_token(std::string_view token) const;
  std::size_t refresh_token_count() const { return refresh_tokens_.size(); }

  // Opens an auth session: a new credential for the account, replacing its earlier one.
  std::string open_auth_session(const Account& account);
  // The account whose current credential this is.
  const Account* account_of_credential(std::string_view credential) const;
  // Whether the account has opened an auth session.
  bool has_auth_session(const Account& account) const;

  // What it keeps, by kind ({"account" {email {:email :password-hash :user-id :admin?}}
  // "refresh-token" {token-hash {:user-id :serial}} "credential" {user-id credential-hash} "identity"
  // {"serial" n}}), and back: restore() adds the accounts and takes the tokens, credentials and
  // serial of `state` (a password, refresh token or credential kept in clear by an older backend
  // is hashed on the way in). The token lifetime and the signing key are settings, not state.
  Value state() const;
  void restore(const Value& state);
  // Called after each new account, refresh token or credential, so that it can be kept.
  void on_changed(std::function<void()> listener) { changed_ = std::move(listener); }

 private:
  std::deque<Account> accounts_;  // without their passwords
  // E-mail → "pbkdf2-sha256$<rounds>$<salt>$<hash>".
  std::map<std::string, std::string, std::less<>> password_hashes_;
  std::chrono::seconds lifetime_{3600};
  std::string key_;
  std::function<std::int64_t()> now_;
  struct RefreshToken {
    std::string user_id;
    std::uint64_t serial = 0;  // of its issue: the newest has the highest
  };
  std::map<std::string, RefreshToken, std::less<>> refresh_tokens_;  // by the token's hash
  std::map<std::string, std::string, std::less<>> credentials_;      // user id → credential hash
  std::uint64_t serial_ = 0;
  std::function<void()> changed_;

  void keep(Account account, std::string password_hash);
  void notify_changed() const {
    if (changed_) changed_();
  }
};

// A new random key for signing tokens.
std::string new_signing_key();

}  // namespace zorva::devbackend
