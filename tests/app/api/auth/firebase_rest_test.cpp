// The REST sign-in against the development backend's identity endpoints over loopback, with the
// stores in memory: what is sent, what is stored and forgotten, limits on fake time, the auth
// session's token refresh through it, and a log free of secrets.
#include "app/api/auth/firebase_rest.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "app/api/auth/firebase.h"
#include "app/api/auth/firebase_internal.h"
#include "app/api/auth/firebase_rest_internal.h"
#include "app/api/auth/session.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"
#include "platform/preferences.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::api::auth {
namespace firebase_rest_test {

using devbackend::RecordedRequest;
using devbackend::Reply;
namespace rest = firebase_rest;

constexpr const char* kSignInPath = "/v1/accounts:signInWithPassword";
constexpr const char* kTokenPath = "/v1/token";
constexpr const char* kLookupPath = "/v1/accounts:lookup";
// A web API key that no other text of the exchange holds, so the log test can look for it.
constexpr const char* kApiKey = "TestWebApiKey-zz9-plural-z-alpha-000042";

// The fixture keeps its own handles on the two in-memory stores it hands to the identity layer, so
// a test can drive the public calls and then look straight into the stores. The token and the
// e-mail are read back through different stores because a sign-in splits them that way.
class IdentityRestTest : public testing::DevBackendTest {
 protected:
  // The base runs first because the config copied here and the backend used below come from it.
  // Only the API key is changed in the copy, so the rest of the base's settings stay in force.
  void SetUp() override {
    DevBackendTest::SetUp();
    config::Config c = config::current();
    c.identity_web_api_key = kApiKey;
    config_ = std::make_unique<config::ScopedConfig>(std::move(c));
    firebase::reset_for_testing();
    install(credentials_);
    backend().add_account(user_);
  }
  // Teardown undoes the set-up from the inside out: the identity state goes while the config is
  // still in place, then the config override, then the base with its backend.
  void TearDown() override {
    rest::reset_for_testing();
    firebase::reset_for_testing();
    config_.reset();
    DevBackendTest::TearDown();
  }

  // Swaps only the credential store; the preferences stay the fixture's. stored_token() goes on
  // reading credentials_, so after installing another store it no longer shows what a sign-in
  // wrote.
  void install(std::shared_ptr<platform::CredentialStore> credentials) {
    firebase::install(preferences_, std::move(credentials));
  }

  // What the credential store holds under the token's key.
  std::optional<std::string> stored_token() { return await(credentials_->read(rest::refresh_token_key())); }
  std::optional<std::string> stored_email() { return preferences_->get_string(rest::email_key()); }

  // Signs the test user in and returns the summary.
  Value sign_in_user() {
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. A caller therefore carries on with the summary even after a mismatch here.
    const Value summary = await<Value>(firebase::sign_in_with_email_password(user_.email, user_.password));
    EXPECT_EQ(summary.get("user-id"_kw), Value(user_.user_id)) << to_edn(summary);
    return summary;
  }

  std::vector<RecordedRequest> to(const char* path) { return backend().requests_to(path); }

  std::shared_ptr<platform::MemoryPreferences> preferences_ = std::make_shared<platform::MemoryPreferences>();
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ = std::make_shared<platform::MemoryCredentialStore>();
  std::unique_ptr<config::ScopedConfig> config_;
};

TEST_F(IdentityRestTest, SignInSendsTheTrimmedEmailAndStoresTheTokenSecretlyAndTheEmailPlainly) {
  const Value summary = await<Value>(firebase::sign_in_with_email_password("  " + user_.email + "\n", user_.password));
  ASSERT_EQ(to(kSignInPath).size(), 1u);
  // A copy, not a reference: to() returns a temporary vector, and a reference to its element would
  // dangle after this statement.
  const RecordedRequest r = to(kSignInPath)[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.query, std::string("key=") + kApiKey);
  EXPECT_EQ(r.header("content-type"), "application/json");
  // Equality of the whole map, so an extra field in the request fails the test just as a missing
  // one does.
  EXPECT_EQ(r.parsed_body,
            Value::map({{"returnSecureToken", true}, {"email", user_.email}, {"password", user_.password}}));

  EXPECT_EQ(summary.get("email"_kw), Value(user_.email));
  // The name comes from the e-mail, the part before the at sign, and not from a field of the
  // reply.
  EXPECT_EQ(summary.get("user-display-name"_kw), Value("ada"));
  ASSERT_TRUE(summary.get("refresh-token"_kw).is_string());
  // The id token is opaque to the test, so it is checked through the backend: the account it
  // belongs to must be the one registered under the e-mail.
  EXPECT_EQ(backend().identity().account_of_token(to_text(summary.get("id-token"_kw))),
            backend().identity().find_by_email(user_.email));
  EXPECT_EQ(stored_token(), to_text(summary.get("refresh-token"_kw)));
  EXPECT_EQ(stored_email(), user_.email);
  EXPECT_EQ(preferences_->keys(), std::vector<std::string>{rest::email_key()}) << "no token among the preferences";
}

// A preferences file that cannot be written (its folder's name is taken by a plain file) does not
// stop the sign-in: the e-mail stays in memory for the run and the store notes that it is not kept.
TEST_F(IdentityRestTest, APreferencesFileThatCannotBeWrittenLetsTheSignInGoOnWithTheEmailInMemory) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // A plain file called zorva sits where the preferences path needs a folder of that name, so
  // zorva/preferences.ini can be neither created nor written.
  QFile blocker(home.filePath("zorva"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto file = std::make_shared<platform::SettingsPreferences>(home.filePath("zorva/preferences.ini").toStdString());
  firebase::install(file, credentials_);

  const Value summary = sign_in_user();
  EXPECT_TRUE(summary.get("refresh-token"_kw).is_string());
  // The value is still readable although is_kept() is false: reading tells nothing about whether
  // the file was written, so both are checked.
  EXPECT_EQ(file->get_string(rest::email_key()), user_.email);
  EXPECT_FALSE(file->is_kept());
  EXPECT_EQ(stored_token(), to_text(summary.get("refresh-token"_kw)));
}

TEST_F(IdentityRestTest, ARefusedSignInFailsWithTheLibrarysCodeAndStoresNothing) {
  struct Case {
    const char* name;
    std::string email;
    std::optional<Reply> reply;  // nullopt: the backend's own answer
    const char* code;
  };
  // The first two rows reach the backend's own account check; the last two replace its answer. In
  // the 429 row the error is a plain text and not a map, so no message is found and the code is
  // internal-error: the status alone does not select a code.
  const std::vector<Case> cases = {
      {"wrong password", user_.email, std::nullopt, "wrong-password"},
      {"unknown e-mail", "nobody@zorva.test", std::nullopt, "user-not-found"},
      {"not JSON", user_.email, Reply::raw("<html>busy</html>", 503, "text/html"), "internal-error"},
      {"JSON without a message", user_.email, Reply::json(Value::map({{"error", "x"}}), 429), "internal-error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so a reply left over from an earlier row must not answer this
    // one. The stores are not cleared, which means anything a refused row had stored would show up
    // here.
    backend().clear_replies();
    if (c.reply) backend().queue_reply(kSignInPath, *c.reply);
    auto signing_in = firebase::sign_in_with_email_password(c.email, "wrong");
    pump_until([&] { return signing_in.is_ready(); });
    // Only IdentityError is caught. Another exception type leaves the test body and fails it, so
    // the type of the error is checked along with its code.
    try {
      signing_in.get();
      ADD_FAILURE() << "a refusal gave a value";
    } catch (const firebase::IdentityError& e) {
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_TRUE(preferences_->keys().empty());
  }
}

TEST_F(IdentityRestTest, ASuccessWithAnUnreadableBodyGivesAnEmptySummaryAndStoresNothing) {
  // Status 200 makes this a success even though the body cannot be read. The fields are then nil
  // and no error is thrown, so a caller has to look at the summary to notice, and a missing token
  // must not be written to the store.
  backend().queue_reply(kSignInPath, Reply::raw("not json", 200, "application/json"));
  const Value summary = await<Value>(firebase::sign_in_with_email_password(user_.email, user_.password));
  EXPECT_EQ(summary.get("user-id"_kw), Value());
  EXPECT_EQ(summary.get("refresh-token"_kw), Value());
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_TRUE(preferences_->keys().empty());
}

TEST_F(IdentityRestTest, ARefreshWithTheEmailStoredAsksNoLookupAndStoresTheNewToken) {
  const Value signed_in = sign_in_user();
  // Drops the sign-in's requests, so the counts below cover the refresh alone.
  backend().clear_requests();
  // The fake clock has to move, because the check further down expects an id token different from
  // the one of the sign-in.
  loop().advance(std::chrono::seconds(60));  // a later token
  const Value summary = await<Value>(firebase::current_user_with_id_token(true));
  ASSERT_EQ(to(kTokenPath).size(), 1u);
  EXPECT_TRUE(to(kLookupPath).empty());
  const RecordedRequest r = to(kTokenPath)[0];
  EXPECT_EQ(r.query, std::string("key=") + kApiKey);
  EXPECT_EQ(r.header("content-type"), "application/x-www-form-urlencoded");
  // The expected body is built with the production helper, so this line shows which token was
  // sent, not that the encoding is right; the percent-encoding test compares against literal text
  // for that.
  EXPECT_EQ(r.body, rest::refresh_token_form_body(to_text(signed_in.get("refresh-token"_kw))));

  EXPECT_EQ(summary.get("email"_kw), Value(user_.email));
  EXPECT_EQ(summary.get("user-id"_kw), Value(user_.user_id));
  EXPECT_EQ(summary.get("user-display-name"_kw), Value("ada"));
  EXPECT_NE(summary.get("id-token"_kw), signed_in.get("id-token"_kw));
  // The refresh token of the reply replaces the stored one, so the next refresh starts from the
  // newest token.
  EXPECT_EQ(stored_token(), to_text(summary.get("refresh-token"_kw)));
}

TEST_F(IdentityRestTest, ARefreshWithoutAStoredEmailLooksItUpWithTheNewToken) {
  sign_in_user();
  // Only the e-mail goes; the refresh token stays in the credential store, so the exchange still
  // works and just the address is missing.
  preferences_->remove(rest::email_key());
  backend().clear_requests();
  const Value summary = await<Value>(rest::current_user_with_id_token());
  ASSERT_EQ(to(kLookupPath).size(), 1u);
  // The lookup is authorised by the id token that the refresh has just returned, so it can only
  // run after the exchange.
  EXPECT_EQ(to(kLookupPath)[0].parsed_body, Value::map({{"idToken", summary.get("id-token"_kw)}}));
  EXPECT_EQ(summary.get("email"_kw), Value(user_.email));
  EXPECT_EQ(stored_email(), user_.email);

  // A refused lookup leaves the summary without an e-mail.
  preferences_->remove(rest::email_key());
  // The token exchange still gets the backend's normal answer; only the lookup after it is
  // refused. The refresh as a whole therefore succeeds, without an e-mail and without the name
  // derived from it.
  backend().queue_reply(kLookupPath,
                        Reply::json(Value::map({{"error", Value::map({{"message", "INVALID_ID_TOKEN"}})}}), 400));
  const Value without = await<Value>(rest::current_user_with_id_token());
  EXPECT_EQ(without.get("email"_kw), Value());
  EXPECT_EQ(without.get("user-display-name"_kw), Value());
  EXPECT_TRUE(stored_token().has_value());
}

TEST_F(IdentityRestTest, TheRefreshBodyPercentEncodesPlusSlashAndEquals) {
  // In a form body a bare plus is read as a space and an equals sign separates name from value, so
  // a token with these characters would arrive altered unless they are encoded.
  const std::string token = "rt+with/slash=and==";
  await(credentials_->write(rest::refresh_token_key(), token));
  // The backend never issued this token, so the reply is queued in place of its refusal.
  backend().queue_reply(
      kTokenPath,
      Reply::json(Value::map({{"id_token", "new-id"}, {"refresh_token", "rt-next"}, {"user_id", user_.user_id}})));
  // With the address stored no lookup follows, so the made-up id token new-id is never sent to the
  // backend.
  preferences_->set_string(rest::email_key(), user_.email);
  const Value summary = await<Value>(rest::current_user_with_id_token());
  ASSERT_EQ(to(kTokenPath).size(), 1u);
  EXPECT_EQ(to(kTokenPath)[0].body, "grant_type=refresh_token&refresh_token=rt%2Bwith%2Fslash%3Dand%3D%3D");
  EXPECT_EQ(to(kTokenPath)[0].parsed_body.get("refresh_token"), Value(token))
      << "the server reads the token back whole";
  EXPECT_EQ(summary.get("id-token"_kw), Value("new-id"));
  EXPECT_EQ(stored_token(), "rt-next");
}

TEST_F(IdentityRestTest, OnlyARejectedRefreshTokenForgetsTheStoredSignIn) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // nullopt: the backend's own refusal of an unknown token
    bool forgets;
  };
  // Puts the status both into the HTTP reply and into the error's code field, so the two agree as
  // in a real refusal.
  auto refusal = [](const char* message, int status) {
    return Reply::json(Value::map({{"error", Value::map({{"code", status}, {"message", message}})}}), status);
  };
  // A refusal forgets the sign-in only if its message holds one of the rejection markers, in upper
  // case and anywhere in the text. The 400 status is not enough: token_expired in lower case comes
  // with 400 too and keeps everything.
  const std::vector<Case> cases = {
      {"unknown token", std::nullopt, true},
      {"expired", refusal("TOKEN_EXPIRED", 400), true},
      {"marker inside a longer text", refusal("USER_DISABLED : The user account has been disabled.", 400), true},
      {"invalid grant", refusal("INVALID_GRANT", 400), true},
      {"overloaded", refusal("TOO_MANY_ATTEMPTS_TRY_LATER", 429), false},
      {"not JSON", Reply::raw("Service Unavailable", 503, "text/plain"), false},
      {"lower case marker", refusal("token_expired", 400), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().clear_replies();
    // A queued reply answers whatever the token is, so its name matters only in the first row,
    // where the backend must not know it.
    const std::string token = c.reply ? "rt-known" : "rt-unknown-to-the-backend";
    // Token and e-mail are written anew for each row, since a row that forgets leaves both stores
    // empty for the next.
    await(credentials_->write(rest::refresh_token_key(), token));
    preferences_->set_string(rest::email_key(), user_.email);
    if (c.reply) backend().queue_reply(kTokenPath, *c.reply);
    // Every refusal gives nil, whether or not the sign-in is forgotten, so the result alone cannot
    // tell a caller which happened. A transport failure is different: it fails the future.
    EXPECT_EQ(await<Value>(rest::current_user_with_id_token()), Value());
    if (c.forgets) {
      EXPECT_EQ(stored_token(), std::nullopt);
      EXPECT_EQ(stored_email(), std::nullopt);
    } else {
      EXPECT_EQ(stored_token(), token);
      EXPECT_EQ(stored_email(), user_.email);
    }
  }
}

TEST_F(IdentityRestTest, NothingStoredMeansNobodyAndNoRequest) {
  EXPECT_EQ(await<Value>(firebase::current_user_with_id_token()), Value());
  EXPECT_TRUE(await<bool>(firebase::sign_out()));
  // Lets pending work run first; without it a request still on its way would escape the check
  // below.
  settle();
  EXPECT_TRUE(backend().requests().empty());
}

TEST_F(IdentityRestTest, SignOutForgetsTheTokenTheEmailAndAnyLegacyToken) {
  sign_in_user();
  // The old location uses the same key name in the preferences that the credential store uses, so
  // a sign-out has to clear three entries: token, e-mail and this one.
  preferences_->set_string(rest::refresh_token_key(), "rt-legacy");
  EXPECT_TRUE(await<bool>(firebase::sign_out()));
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_TRUE(preferences_->keys().empty());
  backend().clear_requests();
  EXPECT_EQ(await<Value>(firebase::current_user_with_id_token()), Value());
  EXPECT_TRUE(backend().requests().empty());
}

TEST_F(IdentityRestTest, ALegacyTokenIsMovedIntoTheSecureStoreOnce) {
  // A real sign-in supplies the token, because the refresh at the end must be accepted by the
  // backend. It is then moved by hand to the place where only the preferences hold it.
  const Value signed_in = sign_in_user();
  const std::string token = to_text(signed_in.get("refresh-token"_kw));
  await(credentials_->remove(rest::refresh_token_key()));
  preferences_->set_string(rest::refresh_token_key(), token);  // where an earlier version kept it

  // Reading does the move: the token is written to the credential store and taken out of the
  // preferences as part of this call.
  EXPECT_EQ(await<Value>(rest::stored_refresh_token()), Value(token));
  EXPECT_EQ(stored_token(), token);
  EXPECT_FALSE(preferences_->contains(rest::refresh_token_key()));
  EXPECT_EQ(await<Value>(rest::stored_refresh_token()), Value(token)) << "read from the secure store from now on";
  const Value refreshed = await<Value>(rest::current_user_with_id_token());
  EXPECT_EQ(refreshed.get("user-id"_kw), Value(user_.user_id));
}

TEST_F(IdentityRestTest, ALegacyTokenBesideASecureOneLeavesThePreferencesToo) {
  await(credentials_->write(rest::refresh_token_key(), "rt-secure"));
  preferences_->set_string(rest::refresh_token_key(), "rt-legacy");
  // The credential store wins when both hold a token. The old one is removed without being used,
  // so it cannot overwrite the current token.
  EXPECT_EQ(await<Value>(rest::stored_refresh_token()), Value("rt-secure"));
  EXPECT_FALSE(preferences_->contains(rest::refresh_token_key())) << "no token stays in clear";
  EXPECT_EQ(stored_token(), "rt-secure");
}

TEST_F(IdentityRestTest, ARequestWithoutAnAnswerFailsAtFifteenSecondsAndATransportFailureAtOnce) {
  backend().set_reply(kSignInPath, Reply::never());
  auto signing_in = firebase::sign_in_with_email_password(user_.email, user_.password);
  // The request must have reached the backend before the clock is moved, so that the advance
  // counts against its timeout.
  pump_until([&] { return to(kSignInPath).size() == 1; });
  // Stops one millisecond short, at 14,999 of 15,000 ms, and the next advance adds the last one.
  // The pair pins the limit from both sides.
  loop().advance(rest::kRequestTimeout - std::chrono::milliseconds(1));
  settle();
  EXPECT_FALSE(signing_in.is_ready());
  loop().advance(std::chrono::milliseconds(1));
  pump_until([&] { return signing_in.is_ready(); });
  // Turns a future's outcome into text for comparing. A value or a different exception falls
  // through to a text that equals no error code, so either shows up as a mismatch.
  auto code_of = [](const async::Future<Value>& f) {
    try {
      f.get();
    } catch (const firebase::IdentityError& e) {
      return e.code();
    } catch (...) {
    }
    return std::string("no identity error");
  };
  EXPECT_EQ(code_of(signing_in), "network-request-failed");

  // No clock advance follows: a dropped connection must fail the refresh by itself, without
  // waiting for the timeout.
  backend().set_reply(kTokenPath, Reply::dropped());
  await(credentials_->write(rest::refresh_token_key(), "rt-kept"));
  auto refreshing = rest::current_user_with_id_token();
  pump_until([&] { return refreshing.is_ready(); });
  EXPECT_EQ(code_of(refreshing), "network-request-failed");
  EXPECT_EQ(stored_token(), "rt-kept") << "a failed exchange forgets nothing";
}

TEST_F(IdentityRestTest, WithoutStoresEveryOperationFails) {
  // Removes the stores that SetUp installed. Both calls are made outside any EXPECT_THROW, so the
  // error has to come through the futures and not out of the calls themselves.
  rest::reset_for_testing();
  auto refreshing = rest::current_user_with_id_token();
  auto signing_out = rest::sign_out();
  pump_until([&] { return refreshing.is_ready() && signing_out.is_ready(); });
  EXPECT_THROW(refreshing.get(), Error);
  EXPECT_THROW(signing_out.get(), Error);
}

// The auth session's due refresh reaches the identity service through the installed fetch.
TEST_F(IdentityRestTest, TheAuthSessionRefreshesItsTokenThroughTheRestPath) {
  const Value signed_in = sign_in_user();
  // The session is given the summary explicitly; signing in through the identity layer is not
  // relied on to fill it.
  session::set_auth_session(signed_in);
  const std::int64_t now = session::now_ms();
  EXPECT_EQ(await<Value>(session::refresh_id_token({now, nullptr})), Value()) << "an hour left: nothing due";
  EXPECT_TRUE(to(kTokenPath).empty());

  // Fifty-six minutes leave about four of the token's hour, which already counts as due, so the
  // same call that gave nil before now sends one request.
  loop().advance(std::chrono::minutes(56));
  const Value fetched = await<Value>(session::refresh_id_token());
  ASSERT_EQ(to(kTokenPath).size(), 1u);
  EXPECT_EQ(fetched.get("user-id"_kw), Value(user_.user_id));
  EXPECT_EQ(session::id_token(), fetched.get("id-token"_kw));
  EXPECT_NE(session::id_token(), signed_in.get("id-token"_kw));
  // The new token must itself not be due, or each check would start another refresh.
  EXPECT_FALSE(session::is_id_token_refresh_due(session::id_token(), session::now_ms()));
}

// Secrets in a log line: a full sign-in and refresh, a refusal of each, a keychain that falls
// back to memory, and a request failure logged the way the loop's boundary logs one.
TEST_F(IdentityRestTest, NoPasswordTokenOrApiKeyReachesTheLog) {
  // A keychain without a Secret Service, so its fallback line is among those checked.
  class NoSecretService final : public platform::KeychainJobs {
   public:
    // Every operation fails, and the outcome is posted to the loop so that the callback runs after
    // start() has returned and not inside it.
    void start(Op, const std::string&, const std::string&, Done done) override {
      async::Loop::current().post([done] {
        done(platform::KeychainOutcome{platform::KeychainOutcome::Status::failed, {}, "no Secret Service"});
      });
    }
  };
  auto keychain = std::make_shared<platform::KeychainCredentialStore>(std::make_unique<NoSecretService>());
  install(keychain);
  // Opened before the first sign-in, so the lines of all the steps below are collected.
  log::Capture capture;

  // The ending -1 keeps this password apart from the error code wrong-password, which a log line
  // may rightly contain.
  auto refused = firebase::sign_in_with_email_password(user_.email, "wrong-password-1");
  pump_until([&] { return refused.is_ready(); });
  EXPECT_THROW(refused.get(), firebase::IdentityError);
  const Value signed_in = sign_in_user();
  session::set_auth_session(signed_in);
  loop().advance(std::chrono::minutes(56));
  const Value fetched = await<Value>(session::refresh_id_token());
  ASSERT_TRUE(keychain->is_in_memory());
  ASSERT_EQ(fetched.get("user-id"_kw), Value(user_.user_id));

  backend().queue_reply(kTokenPath,
                        Reply::json(Value::map({{"error", Value::map({{"message", "TOKEN_EXPIRED"}})}}), 400));
  EXPECT_EQ(await<Value>(firebase::current_user_with_id_token(true)), Value());
  backend().queue_reply(kSignInPath, Reply::dropped());
  auto failing = firebase::sign_in_with_email_password(user_.email, user_.password);
  pump_until([&] { return failing.is_ready(); });
  // The logging has to happen inside the handler, because std::current_exception() is null once
  // the exception is no longer being handled.
  try {
    failing.get();
  } catch (...) {
    log::failure("[AUTH] sign-in failed", "identity test", std::current_exception());
  }

  // Tokens from before and after the refresh are both listed, since each pair passes through the
  // code at a different step.
  const std::vector<std::string> secrets = {user_.password,
                                            "wrong-password-1",
                                            kApiKey,
                                            to_text(signed_in.get("refresh-token"_kw)),
                                            to_text(signed_in.get("id-token"_kw)),
                                            to_text(fetched.get("refresh-token"_kw)),
                                            to_text(fetched.get("id-token"_kw))};
  const std::vector<std::string> lines = capture.lines();
  // The search below would pass on an empty log, so a minimum number of lines is required first.
  EXPECT_GE(lines.size(), 4u) << "refusals, the keychain fallback and the failure were logged";
  bool fallback_logged = false;
  for (const std::string& line : lines) {
    fallback_logged = fallback_logged || line.find("[CREDENTIALS]") != std::string::npos;
    for (const std::string& secret : secrets) {
      // An empty text is found at position 0 of every line, so a missing token would otherwise be
      // reported as a leak.
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(fallback_logged);
}

}  // namespace firebase_rest_test
}  // namespace zorva::api::auth
