// The development backend's identity service and auth sessions: test accounts, unsigned ID
// tokens with a chosen expiry, refresh tokens, and the credentials of opened auth sessions.
// Loop thread only.
//
// ID tokens are JSON Web Tokens with the algorithm "none" and an empty signature: the client
// reads only their claims and never verifies them.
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

struct Account {
  std::string email;
  std::string password;
  std::string user_id;
  bool admin = false;
};

class Identity {
 public:
  void add_account(Account account);
  // Accounts stay where they are as others are added: streams and requests hold pointers to them.
  const std::deque<Account>& accounts() const { return accounts_; }
  const Account* find_by_email(std::string_view email) const;
  const Account* find_by_id(std::string_view user_id) const;

  // Lifetime of the ID tokens handed out from now on (default one hour).
  void set_token_lifetime(std::chrono::seconds lifetime) { lifetime_ = lifetime; }
  std::chrono::seconds token_lifetime() const { return lifetime_; }

  // An unsigned token for the account whose "exp" claim is `exp_seconds` since the epoch.
  static std::string mint_id_token(const Account& account, std::int64_t issued_seconds,
                                   std::int64_t exp_seconds);
  // The account a token names ("user_id" claim), if it decodes and names a known one. The expiry
  // is not checked: the development backend is lenient.
  const Account* account_of_token(std::string_view token) const;

  // A new refresh token for the account; refresh() gives the account it belongs to.
  std::string issue_refresh_token(const Account& account);
  const Account* account_of_refresh_token(std::string_view token) const;

  // Opens an auth session: a new credential for the account, replacing its earlier one.
  std::string open_auth_session(const Account& account);
  // The account whose current credential this is.
  const Account* account_of_credential(std::string_view credential) const;

  // What it keeps, by kind ({"account" {email {:email :password :user-id :admin?}}
  // "refresh-token" {token user-id} "credential" {user-id credential} "identity" {"serial" n}}),
  // and back: restore() adds the accounts and takes the tokens, credentials and serial of `state`.
  // The token lifetime is a setting, not state.
  Value state() const;
  void restore(const Value& state);
  // Called after each new account, refresh token or credential, so that it can be kept.
  void on_changed(std::function<void()> listener) { changed_ = std::move(listener); }

 private:
  std::deque<Account> accounts_;
  std::chrono::seconds lifetime_{3600};
  std::map<std::string, std::string, std::less<>> refresh_tokens_;  // token → user id
  std::map<std::string, std::string, std::less<>> credentials_;     // user id → credential
  std::uint64_t serial_ = 0;
  std::function<void()> changed_;

  void notify_changed() const {
    if (changed_) changed_();
  }
};

}  // namespace zorva::devbackend
