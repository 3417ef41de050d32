#include "devbackend/identity.h"

#include <QByteArray>
#include <algorithm>

#include "core/random.h"
#include "core/value.h"
#include "devbackend/wire.h"

namespace zorva::devbackend {

namespace {

std::string base64url(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  fill_entropy(raw.data(), raw.size());
  return base64url(raw);
}

}  // namespace

void Identity::add_account(Account account) {
  auto known = std::find_if(accounts_.begin(), accounts_.end(), [&](const Account& a) { return a.email == account.email; });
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

std::string Identity::mint_id_token(const Account& account, std::int64_t issued_seconds,
                                    std::int64_t exp_seconds) {
  const std::string header = wire::write_json(Value::map({{"alg", "none"}, {"typ", "JWT"}}));
  const std::string claims = wire::write_json(Value::map({{"iss", "zorva-devbackend"},
                                                          {"sub", account.user_id},
                                                          {"user_id", account.user_id},
                                                          {"email", account.email},
                                                          {"iat", issued_seconds},
                                                          {"exp", exp_seconds}}));
  return base64url(header) + "." + base64url(claims) + ".";
}

const Account* Identity::account_of_token(std::string_view token) const {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return nullptr;
  std::string_view piece = token.substr(first + 1);
  piece = piece.substr(0, piece.find('.'));
  const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
      QByteArray(piece.data(), static_cast<qsizetype>(piece.size())),
      QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return nullptr;
  const Value claims = wire::read_json(decoded.decoded.toStdString());
  const Value user_id = claims.get("user_id");
  return user_id.is_string() ? find_by_id(user_id.as_string()) : nullptr;
}

std::string Identity::issue_refresh_token(const Account& account) {
  std::string token = "rt-" + std::to_string(++serial_) + "-" + random_text(24);
  refresh_tokens_[token] = account.user_id;
  notify_changed();
  return token;
}

const Account* Identity::account_of_refresh_token(std::string_view token) const {
  auto it = refresh_tokens_.find(token);
  return it == refresh_tokens_.end() ? nullptr : find_by_id(it->second);
}

std::string Identity::open_auth_session(const Account& account) {
  // Always holds "/", "+" and "=", which the client must percent-encode in a query.
  std::string credential = "as/" + std::to_string(++serial_) + "+" + random_text(18) + "=";
  credentials_[account.user_id] = credential;
  notify_changed();
  return credential;
}

const Account* Identity::account_of_credential(std::string_view credential) const {
  for (const auto& [user_id, c] : credentials_)
    if (c == credential) return find_by_id(user_id);
  return nullptr;
}

Value Identity::state() const {
  MapBuilder accounts;
  for (const Account& a : accounts_)
    accounts.assoc(a.email, Value::map({{"email"_kw, a.email},
                                        {"password"_kw, a.password},
                                        {"user-id"_kw, a.user_id},
                                        {"admin?"_kw, a.admin}}));
  MapBuilder refresh;
  for (const auto& [token, user_id] : refresh_tokens_) refresh.assoc(token, user_id);
  MapBuilder credentials;
  for (const auto& [user_id, credential] : credentials_) credentials.assoc(user_id, credential);
  return Value::map({{"account", std::move(accounts).build()},
                     {"refresh-token", std::move(refresh).build()},
                     {"credential", std::move(credentials).build()},
                     {"identity", Value::map({{"serial", static_cast<std::int64_t>(serial_)}})}});
}

void Identity::restore(const Value& state) {
  auto text = [](const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); };
  for (const MapEntry& e : state.get("account").entries()) {
    const Value& a = e.val;
    if (text(a.get("email"_kw)).empty() || text(a.get("user-id"_kw)).empty()) continue;
    add_account({text(a.get("email"_kw)), text(a.get("password"_kw)), text(a.get("user-id"_kw)),
                 a.get("admin?"_kw) == Value(true)});
  }
  for (const MapEntry& e : state.get("refresh-token").entries()) refresh_tokens_[text(e.key)] = text(e.val);
  for (const MapEntry& e : state.get("credential").entries()) credentials_[text(e.key)] = text(e.val);
  const Value serial = state.get("identity").get("serial");
  if (serial.is_int() && serial.as_int() > 0) serial_ = std::max(serial_, static_cast<std::uint64_t>(serial.as_int()));
}

}  // namespace zorva::devbackend
