// Spans firebase.cpp and firebase_rest.cpp.
// The identity layer's pure parts: display names, the REST path's reply reading and form body,
// the rejection markers, and the facade's state.
#include "app/api/auth/firebase.h"

#include <gtest/gtest.h>

#include "app/api/auth/firebase_internal.h"
#include "app/api/auth/firebase_rest.h"
#include "core/async_manual_loop.h"
#include "core/edn.h"
#include "support/value_printing.h"

namespace zorva::api::auth {
namespace firebase_test {

// The address is trimmed first and cut at the first at sign afterwards; an empty result becomes
// nil, not an empty text. Without an at sign the whole trimmed text is the name.
TEST(IdentityDisplayName, IsThePartBeforeTheFirstAt) {
  // The last row shows the order: " ada @x" is trimmed to "ada @x" and then cut to "ada ", whose
  // inner space stays because the name is not trimmed again.
  const std::vector<std::pair<Value, Value>> cases = {
      {Value(), Value()},
      {"ada@zorva.test", "ada"},
      {"  ada@zorva.test  ", "ada"},
      {"@zorva.test", Value()},
      {"no-at-sign ", "no-at-sign"},
      {"a@b@c", "a"},
      {"", Value()},
      {"   ", Value()},
      {" ada @x", "ada "},
  };
  for (const auto& [email, name] : cases) EXPECT_EQ(firebase::email_to_display_name(email), name) << to_edn(email);
}

// Letters, digits and the marks - _ . ! ~ * ' ( ) pass unchanged and the rest is percent-encoded.
// A space becomes %20 and not a plus, and an encoded ampersand cannot start a new form field.
TEST(IdentityRest, TheFormBodyEncodesTheTokenAsAUriComponent) {
  EXPECT_EQ(firebase_rest::refresh_token_form_body("AbC-_.!~*'()09"),
            "grant_type=refresh_token&refresh_token=AbC-_.!~*'()09");
  EXPECT_EQ(firebase_rest::refresh_token_form_body("a+b/c=d&e f"),
            "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3Dd%26e%20f");
}

TEST(IdentityRest, OnlyTheRejectionMarkersMarkTheRefreshTokenRejected) {
  // The marker may stand at the start, in the middle or alone, so it is searched for within the
  // text and not compared with the whole.
  for (const char* text : {"INVALID_REFRESH_TOKEN", "TOKEN_EXPIRED", "USER_DISABLED", "USER_NOT_FOUND", "INVALID_GRANT",
                           "TOKEN_EXPIRED : The user's credential is no longer valid.", "x USER_NOT_FOUND y"}) {
    EXPECT_TRUE(firebase_rest::is_refresh_credential_rejected(text)) << text;
  }
  // The argument is a Value because a reply may carry no message or one that is not text; nil and
  // the number 503 must give false and not throw. INVALID_ID_TOKEN concerns the other token, so it
  // must not cost the user the stored sign-in.
  for (const Value& text : {Value(), Value(""), Value("token_expired"), Value("TOO_MANY_ATTEMPTS_TRY_LATER"),
                            Value("INVALID_ID_TOKEN"), Value(503)}) {
    EXPECT_FALSE(firebase_rest::is_refresh_credential_rejected(text)) << to_edn(text);
  }
}

TEST(IdentityRest, RepliesAreReadAsJsonAndRefusalsBecomeTheLibrarysErrors) {
  auto reply = [](int status, std::string body) { return net::HttpResponse{status, std::move(body), {}}; };
  EXPECT_EQ(firebase_rest::response_body(reply(200, R"({"a": 1})")), Value::map({{"a", 1}}));
  // An unreadable or empty body becomes an empty map, so callers can look up fields without
  // checking first and simply find nil.
  EXPECT_EQ(firebase_rest::response_body(reply(200, "<html>")), Value::map());
  EXPECT_EQ(firebase_rest::response_body(reply(200, "")), Value::map());

  struct Row {
    int status;
    const char* body;
    const char* code;
    const char* message;
  };
  // The code is chosen by the marker at the head of the message, with any explanation after the
  // colon ignored. It must match as a whole: INVALID_PASSWORD_X does not count as INVALID_PASSWORD
  // and gives internal-error. Where the body has no error map with a message, the text is made
  // from the HTTP status.
  const Row rows[] = {
      {400, R"({"error": {"code": 400, "message": "INVALID_PASSWORD"}})", "wrong-password", "INVALID_PASSWORD"},
      {400, R"({"error": {"message": "EMAIL_NOT_FOUND"}})", "user-not-found", "EMAIL_NOT_FOUND"},
      {400, R"({"error": {"message": "INVALID_LOGIN_CREDENTIALS"}})", "invalid-credential",
       "INVALID_LOGIN_CREDENTIALS"},
      {400, R"({"error": {"message": "USER_DISABLED : The user account has been disabled by an administrator."}})",
       "user-disabled", "USER_DISABLED : The user account has been disabled by an administrator."},
      {400, R"({"error": {"message": "TOO_MANY_ATTEMPTS_TRY_LATER : Try again later."}})", "too-many-requests",
       "TOO_MANY_ATTEMPTS_TRY_LATER : Try again later."},
      {400, R"({"error": {"message": "INVALID_EMAIL"}})", "invalid-email", "INVALID_EMAIL"},
      {400, R"({"error": {"message": "API key not valid. Please pass a valid API key."}})", "invalid-api-key",
       "API key not valid. Please pass a valid API key."},
      {400, R"({"error": {"message": "INVALID_PASSWORD_X"}})", "internal-error", "INVALID_PASSWORD_X"},
      {503, "Service Unavailable", "internal-error", "The identity service answered with HTTP 503."},
      {500, R"({"error": "flat"})", "internal-error", "The identity service answered with HTTP 500."},
      {400, R"([1, 2])", "internal-error", "The identity service answered with HTTP 400."},
  };
  for (const Row& r : rows) {
    const firebase::IdentityError e = firebase_rest::refusal(reply(r.status, r.body));
    EXPECT_EQ(e.code(), r.code) << r.body;
    // The service's message is kept word for word, even when its code is unknown. what() returns a
    // C string, so the contents are compared and not the pointers.
    EXPECT_STREQ(e.what(), r.message) << r.body;
  }
}

TEST(IdentityRest, TheSummaryTakesTheReplysFieldsAndDerivesTheDisplayName) {
  // The e-mail is passed on as received, with its leading space, while the name derived from it is
  // trimmed. The reply's own displayName is not used.
  EXPECT_EQ(firebase_rest::auth_summary(Value::map({{"email", " grace@zorva.test"},
                                                    {"localId", "u-1"},
                                                    {"idToken", "id"},
                                                    {"refreshToken", "rt"},
                                                    {"displayName", "Ignored"}})),
            Value::map({{"email"_kw, " grace@zorva.test"},
                        {"refresh-token"_kw, "rt"},
                        {"id-token"_kw, "id"},
                        {"user-id"_kw, "u-1"},
                        {"user-display-name"_kw, "grace"}}));
  // Missing fields still appear in the summary, as nil, so its five keys are the same whatever the
  // reply held.
  EXPECT_EQ(firebase_rest::auth_summary(Value::map()), Value::map({{"email"_kw, nullptr},
                                                                   {"refresh-token"_kw, nullptr},
                                                                   {"id-token"_kw, nullptr},
                                                                   {"user-id"_kw, nullptr},
                                                                   {"user-display-name"_kw, nullptr}}));
}

// Stored sign-ins are found by these exact names, so changing one would leave existing entries
// unread.
TEST(IdentityRest, StorageKeysCarryThePrefix) {
  EXPECT_EQ(firebase_rest::email_key(), "zorva.firebase-rest.email");
  EXPECT_EQ(firebase_rest::refresh_token_key(), "zorva.firebase-rest.refresh-token");
  // Only the keyword's name goes into the key; its namespace ns is dropped.
  EXPECT_EQ(firebase_rest::scoped_storage_key("ns/other"_kw), "zorva.firebase-rest.other");
}

TEST(IdentityFacade, TakesTheRestPathAndReportsItsStateWithoutAClientLibrary) {
  // Declared before the facade is used, because the futures below finish only when this loop is
  // run.
  async::ManualLoop loop;
  // The facade's state belongs to the process and not to the test, so it is cleared here and again
  // at the end.
  firebase::reset_for_testing();
  EXPECT_FALSE(firebase::is_windows_platform());
  EXPECT_TRUE(firebase::is_rest_identity());
  EXPECT_EQ(firebase::current_user(), Value());
  const Value before = Value::map({{"firebase-initialized?"_kw, false},
                                   {"auth-source"_kw, "firebase-rest"_kw},
                                   {"windows-platform?"_kw, false},
                                   {"current-user"_kw, nullptr},
                                   {"current-user-present?"_kw, nullptr}});
  EXPECT_EQ(firebase::debug_state(), before);

  // Both calls are made before the loop runs, so the second arrives while the first is unfinished;
  // each must still end with true.
  auto first = firebase::ensure_initialized();
  auto second = firebase::ensure_initialized();
  loop.run_until_idle();
  EXPECT_TRUE(first.get() && second.get());
  // assoc gives a changed copy, so this also checks that initializing alters that one flag and
  // nothing else in the state.
  EXPECT_EQ(firebase::debug_state(), before.assoc("firebase-initialized?"_kw, true));
  firebase::reset_for_testing();
}

}  // namespace firebase_test
}  // namespace zorva::api::auth
