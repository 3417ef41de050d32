// Spans generation.cpp, invalidation.cpp and session.cpp.
// Auth generations, the invalidation queue and the auth-session record, on a ManualLoop.
#include "app/api/auth/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/auth/generation.h"
#include "app/api/auth/invalidation.h"
#include "app/api/auth/invalidation_internal.h"
#include "app/api/auth/session_internal.h"
#include "core/async_manual_loop.h"
#include "core/error.h"
#include "core/log.h"
#include "support/value_printing.h"

namespace zorva {
namespace session_test {

namespace generation = app::auth::generation;
namespace invalidation = app::auth::invalidation;
namespace session = api::auth::session;
using async::Completer;
using async::Future;
using async::ManualLoop;

// Auth state is process-wide, so it is reset on both sides of a test: before, so leftovers of an
// earlier test cannot leak in, and after, so handlers that capture this test's locals do not stay
// registered.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    invalidation::reset_for_testing();
    session::reset_for_testing();
  }
  void TearDown() override {
    invalidation::reset_for_testing();
    session::reset_for_testing();
  }
  // Drains the loop before looking at the future, so work that is merely queued gets to finish. A
  // future that still waits on something outside the loop fails the expectation.
  template <class T>
  T run(const Future<T>& f) {
    loop_.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }
  ManualLoop loop_;
};

// The code is taken as any Value, not just a keyword, because one case below needs a code that is
// false.
Value error_with(Value code) { return Value::map({{"error"_kw, Value::map({{"code"_kw, code}})}}); }

TEST_F(AuthTest, GenerationsOnlyGrowAndNilIsNeverCurrent) {
  // Everything below is relative to g, so the test does not depend on where the counter starts.
  const std::int64_t g = generation::advance();
  EXPECT_EQ(generation::current(), g);
  EXPECT_TRUE(generation::is_current(Value(g)));
  EXPECT_FALSE(generation::is_current(Value()));
  EXPECT_FALSE(generation::is_current(Value(g - 1)));
  // Storing a record and clearing it each advance the generation by exactly one: g, then g + 1,
  // then g + 2. Work that remembered g can therefore tell that the session changed under it, even
  // if the same user signed in again.
  session::set_auth_session(Value::map());
  EXPECT_EQ(generation::current(), g + 1);
  session::clear_auth_session();
  EXPECT_EQ(generation::current(), g + 2);
  EXPECT_FALSE(generation::is_current(Value(g)));
}

TEST_F(AuthTest, ReplacementReportsAreRecognised) {
  struct Case {
    Value m;
    bool expected;
  };
  // A truthy error code decides alone: :forbidden wins over a message type that says replaced. A
  // code of false counts as absent, so the message type is consulted again. Matching is on
  // keywords, which is why the string "auth-session-replaced" in the last case is not recognised.
  const Case cases[] = {
      {Value::map({{"message-type"_kw, "auth-session-replaced"_kw}}), true},
      {Value::map({{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, "auth-session-expired"_kw}})}}), true},
      {error_with("auth-session-invalid"_kw), true},
      {error_with("forbidden"_kw).assoc("message-type"_kw, "auth-session-replaced"_kw), false},
      {error_with(false).assoc("message-type"_kw, "auth-session-replaced"_kw), true},
      {Value::map(), false},
      {Value(), false},
      {Value::map({{"message-type"_kw, "auth-session-replaced"}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(invalidation::is_replacement_error(c.m), c.expected) << to_edn(c.m);
}

TEST_F(AuthTest, StaleReportsReachNobody) {
  int calls = 0;
  invalidation::register_handler([&](Value) {
    ++calls;
    return Future<Value>::ready(Value::map({{"success"_kw, true}}));
  });
  // Taken before the advance, so a report carrying it is exactly one generation behind.
  const std::int64_t old = generation::current();
  generation::advance();
  // A stale report is answered as a success, with :stale? telling the caller that no handler ran.
  EXPECT_EQ(run<Value>(invalidation::request(Value::map({{"auth-generation"_kw, old}}))),
            Value::map({{"success"_kw, true}, {"stale?"_kw, true}}));
  EXPECT_EQ(calls, 0);
  // With the current generation the handler runs, and its own result comes back without added
  // keys.
  EXPECT_EQ(run<Value>(invalidation::request(Value::map({{"auth-generation"_kw, generation::current()}}))),
            Value::map({{"success"_kw, true}}));
  EXPECT_EQ(calls, 1);
}

TEST_F(AuthTest, ReportsBeforeRegistrationWaitAndAreReplayedInOrderWithoutWaiting) {
  // Neither report carries an :auth-generation, and both are still accepted: a missing generation
  // does not make a report stale.
  const Value first = Value::map({{"message"_kw, "one"}});
  const Value second = Value::map({{"message"_kw, "two"}});
  EXPECT_EQ(run<Value>(invalidation::request(first)), Value::map({{"success"_kw, true}, {"queued?"_kw, true}}));
  EXPECT_EQ(run<Value>(invalidation::request(second)), Value::map({{"success"_kw, true}, {"queued?"_kw, true}}));
  std::vector<Value> seen;
  Completer<Value> never_done;  // the first replay never finishes: the second must not wait for it
  EXPECT_TRUE(invalidation::register_handler([&](Value r) {
    seen.push_back(r);
    return never_done.future();
  }));
  // Checked without running the loop, so both replays must have started inside register_handler
  // itself, oldest first and with the reports unchanged.
  EXPECT_EQ(seen, (std::vector<Value>{first, second}));
  seen.clear();
  // The queue was emptied when the first handler took it over, even though that handler's future
  // is still pending, so a later handler starts with nothing to replay.
  invalidation::register_handler([&](Value r) {
    seen.push_back(r);
    return Future<Value>::ready(Value::map({{"success"_kw, true}}));
  });
  EXPECT_TRUE(seen.empty()) << "nothing is replayed twice";
}

TEST_F(AuthTest, AReplayThatThrowsDoesNotStopTheOthers) {
  // The capture must exist before the handler is registered, because the replay, and so the
  // logging, happens during registration.
  log::Capture capture;
  invalidation::request(Value::map({{"n"_kw, 1}}));
  invalidation::request(Value::map({{"n"_kw, 2}}));
  std::vector<Value> seen;
  // The handler throws directly instead of returning a failed future, which would unwind the
  // replay loop if each call were not guarded on its own.
  invalidation::register_handler([&](Value r) -> Future<Value> {
    seen.push_back(r);
    if (r.get("n"_kw) == Value(1)) throw Error("boom");
    return Future<Value>::ready(Value());
  });
  EXPECT_EQ(seen.size(), 2u);
  // One throw gives one line. The second report completes normally and logs nothing.
  EXPECT_EQ(capture.lines_starting("[LOOP]").size(), 1u);
}

// --- the auth-session record ------------------------------------------------------------------

// An unsigned token whose claims are `claims_json`.
std::string token_with(const std::string& claims_json) {
  // Base64url without padding: each byte is shifted into bits, and n counts how many low bits are
  // not yet written. For "a" (01100001), the top six bits 011000 give 24, 'Y', and two bits, 01,
  // remain for the tail.
  auto b64 = [](const std::string& s) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Bits already written are never cleared. They drop off the top of the unsigned value, and the
    // mask with 63 hides the rest, so only the low n bits matter.
    unsigned bits = 0;
    int n = 0;
    for (unsigned char c : s) {
      bits = (bits << 8) | c;
      n += 8;
      while (n >= 6) out += k[(bits >> (n -= 6)) & 63];
    }
    // Two or four bits can be left over. They are moved to the top of a last six-bit group: the 01
    // left from "a" becomes 010000, 16, 'Q', so "a" encodes as "YQ".
    if (n > 0) out += k[(bits << (6 - n)) & 63];
    return out;
  };
  // Header, claims and an empty signature; the final dot keeps the usual three segments.
  return b64(R"({"alg":"none"})") + "." + b64(claims_json) + ".";
}

// The padding follows the length modulo 4: 10 leaves 2 and takes two signs, 11 leaves 3 and takes
// one, 12 needs none. 13 leaves 1, which no padding can complete, so the text is returned
// unchanged.
TEST_F(AuthTest, Base64UrlNormalisationPadsByLength) {
  EXPECT_EQ(session::base64_url_normalize(std::string(10, 'a')), std::string(10, 'a') + "==");
  EXPECT_EQ(session::base64_url_normalize(std::string(11, 'a')), std::string(11, 'a') + "=");
  EXPECT_EQ(session::base64_url_normalize(std::string(12, 'a')), std::string(12, 'a'));
  EXPECT_EQ(session::base64_url_normalize(std::string(13, 'a')), std::string(13, 'a'));
}

TEST_F(AuthTest, ClaimsAndExpiry) {
  const std::string token = token_with(R"({"exp":1700000000,"user_id":"u-1","n":[1,2.5,null]})");
  // Claim names stay strings rather than becoming keywords, integers and fractions keep their
  // kinds, and a JSON null becomes nil.
  EXPECT_EQ(session::jwt_claims(Value(token)),
            Value::map({{"exp", 1700000000}, {"user_id", "u-1"}, {"n", Value::vector({1, 2.5, Value()})}}));
  // The exp claim is in seconds and the result in milliseconds, hence the three extra zeros.
  EXPECT_EQ(session::id_token_expiration_ms(Value(token)), Value(1700000000000));
  // Each entry fails at a different step: not a string, no claims segment, undecodable text, JSON
  // that is not an object, and JSON that is cut short. All of them must give nil rather than
  // throw.
  const Value no_claims[] = {Value(),
                             Value(42),
                             Value("no-dots"),
                             Value("a.b"),       // length 1 mod 4 never decodes
                             Value("a.!!!!.c"),  // not base64url
                             Value(token_with("[1]")),
                             Value(token_with("{\"exp\":"))};
  for (const Value& t : no_claims) EXPECT_TRUE(session::jwt_claims(t).is_nil()) << to_edn(t);
  // These claims parse, so the nil comes from exp itself: it must be a number, and digits in a
  // string are not converted.
  for (const char* claims : {R"({"sub":"x"})", R"({"exp":null})", R"({"exp":false})", R"({"exp":"1700000000"})"})
    EXPECT_TRUE(session::id_token_expiration_ms(Value(token_with(claims))).is_nil()) << claims;
}

TEST_F(AuthTest, ATokenIsDueFromFiveMinutesBeforeItsExpiryOn) {
  const std::int64_t exp = 1700000000;
  const Value token(token_with("{\"exp\":" + std::to_string(exp) + "}"));
  // The boundary itself already counts as due; one millisecond earlier does not.
  const std::int64_t boundary = exp * 1000 - session::kIdTokenRefreshMarginMs;
  EXPECT_FALSE(session::is_id_token_refresh_due(token, boundary - 1));
  EXPECT_TRUE(session::is_id_token_refresh_due(token, boundary));
  EXPECT_TRUE(session::is_id_token_refresh_due(token, exp * 1000 + 1));
  // A token whose expiry cannot be read is due at any time, even at 0, so it gets replaced instead
  // of being kept indefinitely.
  for (const Value& t : {Value(token_with(R"({"sub":"x"})")), Value("plain"), Value("a.b.c"), Value()})
    EXPECT_TRUE(session::is_id_token_refresh_due(t, 0)) << to_edn(t);
}

TEST_F(AuthTest, TheRecordAndWhatItShows) {
  // After a reset the record holds four keys. After clear_auth_session, at the end of this test,
  // it also holds :admin? and :auth-session-credential.
  EXPECT_EQ(session::auth_session(), Value::map({{"email"_kw, Value()},
                                                 {"id-token"_kw, Value()},
                                                 {"user-id"_kw, Value()},
                                                 {"user-display-name"_kw, Value()}}));
  EXPECT_EQ(session::authorization_headers(), Value::map());
  const std::string long_token(900, 't');
  session::set_auth_session(
      Value::map({{"user-id"_kw, "u"}, {"email"_kw, "u@x"}, {"id-token"_kw, long_token}, {"ignored"_kw, 1}}));
  EXPECT_FALSE(session::is_ready()) << "no credential yet";
  EXPECT_FALSE(session::is_admin());
  EXPECT_EQ(session::authorization_headers(), Value::map({{"authorization", "Bearer " + long_token}}));
  EXPECT_FALSE(session::auth_session().contains("ignored"_kw));

  session::set_auth_session(
      Value::map({{"user-id"_kw, "u"}, {"id-token"_kw, long_token}, {"auth-session-credential"_kw, "c/1"}}));
  EXPECT_TRUE(session::is_ready());
  EXPECT_EQ(session::authorization_headers(),
            Value::map({{"authorization", "Bearer " + long_token}, {"x-zorva-auth-session", "c/1"}}));
  // The redacted form reports presence and length in place of the secrets. The searches over the
  // printed form would also catch a secret that leaked under an unexpected key.
  const Value redacted = session::redacted_auth_session();
  EXPECT_EQ(redacted.get("id-token-present?"_kw), Value(true));
  EXPECT_EQ(redacted.get("id-token-length"_kw), Value(900));
  EXPECT_EQ(redacted.get("auth-session-present?"_kw), Value(true));
  EXPECT_EQ(redacted.get("user-id"_kw), Value("u"));
  EXPECT_EQ(to_edn(redacted).find(long_token), std::string::npos);
  EXPECT_EQ(to_edn(redacted).find("c/1"), std::string::npos);

  // The credential stored in the previous step no longer yields a header, so setting a session
  // replaces the record instead of merging into it.
  session::set_auth_session(Value::map({{"user-id"_kw, "u"}, {"id-token"_kw, ""}}));
  EXPECT_EQ(session::authorization_headers(), Value::map({{"authorization", "Bearer "}}))
      << "an empty token is present";
  session::clear_auth_session();
  EXPECT_EQ(session::auth_session(), Value::map({{"email"_kw, Value()},
                                                 {"id-token"_kw, Value()},
                                                 {"user-id"_kw, Value()},
                                                 {"user-display-name"_kw, Value()},
                                                 {"admin?"_kw, false},
                                                 {"auth-session-credential"_kw, Value()}}));
}

// --- token refresh ------------------------------------------------------------------------------

class RefreshTest : public AuthTest {
 protected:
  static constexpr std::int64_t kExp = 1700000000;
  const Value due_token_ = Value(token_with("{\"exp\":" + std::to_string(kExp) + "}"));
  // The first millisecond at which due_token_ counts as due; one less means no refresh.
  const std::int64_t due_now_ = kExp * 1000 - session::kIdTokenRefreshMarginMs;

  // The base class must run first: its reset would otherwise wipe the signed-in record stored
  // here.
  void SetUp() override {
    AuthTest::SetUp();
    session::set_auth_session(Value::map({{"user-id"_kw, "u-1"},
                                          {"email"_kw, "old@x"},
                                          {"id-token"_kw, due_token_},
                                          {"auth-session-credential"_kw, "cred"}}));
  }
  // Leaves out the credential and the display name, so tests can see what a merge does to keys the
  // summary lacks.
  static Value summary(Value user_id, Value token) {
    return Value::map({{"user-id"_kw, user_id}, {"id-token"_kw, token}, {"email"_kw, "new@x"}});
  }
  // Refreshes at `now` with a fetch that completes with `fetched` when the test says so.
  Value refresh(std::int64_t now, Completer<Value>& fetched, int* calls, const std::function<void()>& meanwhile = {}) {
    session::RefreshOptions o;
    o.now_ms = now;
    // Holds fetched by reference, so the caller's completer has to outlive the refresh; run()
    // below finishes it before this method returns.
    o.fetch_auth_user = [&fetched, calls] {
      ++*calls;
      return fetched.future();
    };
    auto t = session::refresh_id_token(o);
    // Lets the refresh reach its fetch before meanwhile runs, so that a sign-in or sign-out there
    // happens while the fetch is in flight.
    loop_.run_until_idle();
    if (meanwhile) meanwhile();
    // Completes the fetch with nil if the test did not, so the refresh cannot stay pending.
    if (!fetched.is_completed()) fetched.complete(Value());
    return run<Value>(t);
  }
};

TEST_F(RefreshTest, NothingIsFetchedBeforeTheTokenIsDue) {
  Completer<Value> fetched;
  int calls = 0;
  EXPECT_TRUE(refresh(due_now_ - 1, fetched, &calls).is_nil());
  EXPECT_EQ(calls, 0);
}

TEST_F(RefreshTest, ADueTokenIsReplacedForTheSameUserAndTheRestStays) {
  Completer<Value> fetched;
  int calls = 0;
  const Value s = summary("u-1", "fresh");
  const Value result = refresh(due_now_, fetched, &calls, [&] { fetched.complete(s); });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result, s);
  EXPECT_EQ(session::id_token(), Value("fresh"));
  EXPECT_EQ(session::auth_session().get("email"_kw), Value("new@x"));
  // The summary has no credential, and the merge keeps the stored one; losing it would make the
  // session unready.
  EXPECT_EQ(session::auth_session_credential(), Value("cred"));
  EXPECT_EQ(session::auth_session().get("user-display-name"_kw), Value()) << "only keys the summary holds merge";
}

TEST_F(RefreshTest, SummariesThatMustNotBeTakenLeaveTheRecord) {
  struct Case {
    const char* name;
    Value summary;
    std::function<void()> meanwhile;
  };
  const Case cases[] = {
      {"another user", summary("u-2", "fresh"), {}},
      {"an empty token", summary("u-1", ""), {}},
      {"no token", Value::map({{"user-id"_kw, "u-1"}}), {}},
      {"a sign-in meanwhile", summary("u-1", "fresh"),
       [] {
         session::set_auth_session(Value::map({{"user-id"_kw, "u-1"}, {"id-token"_kw, "other"}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is rebuilt for each case, because the sign-in case replaces it.
    SetUp();
    // After a sign-in meanwhile, the newer token must survive, although the fetched summary names
    // the same user.
    const Value before_token = c.meanwhile ? Value("other") : due_token_;
    Completer<Value> fetched;
    int calls = 0;
    // The order matters: the session changes first and the fetch completes second, so the refresh
    // sees the change when it decides whether to merge.
    const Value result = refresh(due_now_, fetched, &calls, [&] {
      if (c.meanwhile) c.meanwhile();
      fetched.complete(c.summary);
    });
    EXPECT_EQ(result, c.summary) << "the fetched summary is the result even when not taken in";
    EXPECT_EQ(session::id_token(), before_token);
  }
}

TEST_F(RefreshTest, ARefreshAfterASignOutLeavesTheClearedRecord) {
  Completer<Value> fetched;
  int calls = 0;
  const Value s = summary("u-1", "fresh");
  const Value result = refresh(due_now_, fetched, &calls, [&] {
    // Clearing before the fetch completes is what makes the summary late; merging it would sign
    // the user back in.
    session::clear_auth_session();
    fetched.complete(s);
  });
  EXPECT_EQ(result, s);
  EXPECT_TRUE(session::id_token().is_nil());
  EXPECT_TRUE(session::auth_session().get("user-id"_kw).is_nil());
}

TEST_F(RefreshTest, ARecordWithoutAUserNeverTakesAToken) {
  // The due token is kept but the user is nil, so the summary's "u-1" has nothing to match.
  session::set_auth_session(Value::map({{"id-token"_kw, due_token_}}));
  Completer<Value> fetched;
  int calls = 0;
  refresh(due_now_, fetched, &calls, [&] { fetched.complete(summary("u-1", "fresh")); });
  EXPECT_EQ(session::id_token(), due_token_);
}

TEST_F(RefreshTest, AFailedFetchCompletesWithNilAndKeepsTheOldToken) {
  Completer<Value> fetched;
  int calls = 0;
  const Value result =
      refresh(due_now_, fetched, &calls, [&] { fetched.complete_error(std::make_exception_ptr(Error("offline"))); });
  EXPECT_TRUE(result.is_nil());
  EXPECT_EQ(session::id_token(), due_token_);

  session::RefreshOptions throwing;
  throwing.now_ms = due_now_;
  // Fails before any future exists, a different path from a future that completes with an error,
  // yet it also ends in nil. The explicit return type is needed because a lambda that only throws
  // would deduce void.
  throwing.fetch_auth_user = []() -> Future<Value> { throw Error("no identity"); };
  EXPECT_TRUE(run<Value>(session::refresh_id_token(throwing)).is_nil());
}

TEST_F(RefreshTest, WithoutAnIdentityFetchADueRefreshFetchesNothing) {
  session::RefreshOptions o;
  o.now_ms = due_now_;
  EXPECT_TRUE(run<Value>(session::refresh_id_token(o)).is_nil());
  int calls = 0;
  session::identity_fetch_slot().install([&] {
    ++calls;
    return Future<Value>::ready(summary("u-1", "installed"));
  });
  // The same options are used again, so the installed fetch is looked up when the refresh runs, as
  // the fallback for options that name none.
  run<Value>(session::refresh_id_token(o));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(session::id_token(), Value("installed"));
}

}  // namespace session_test
}  // namespace zorva
