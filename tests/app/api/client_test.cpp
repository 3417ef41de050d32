// The client facade and the auth session against the development backend over loopback.
#include "app/api/client.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include "app/api/auth/session.h"
#include "app/api/intents_framework/registry.h"
#include "core/edn.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::api::client {
namespace client_test {

using devbackend::RecordedRequest;
using devbackend::Reply;
namespace session = auth::session;

// Calls the client facade and the auth session, then compares what the backend recorded with what
// the caller got back. A test signs in or sets a session by hand, awaits a call and looks at
// last(), the newest recorded request. Replies come from the backend itself unless a test scripts
// them with set_reply or queue_reply. The session's token and credential are shared state behind
// free functions, so the order of signing in, clearing and calling decides which headers go out.
// Expiry is tested by moving the fake clock.
class ClientTest : public testing::DevBackendTest {
 protected:
  // Refers into the backend's own record, so it is fetched again after each call rather than kept
  // across requests.
  const RecordedRequest& last() {
    EXPECT_FALSE(backend().requests().empty());
    return backend().requests().back();
  }
  // Reads the token at the time of the call, so it matches a recorded header only while no refresh
  // has come in between.
  std::string bearer() const { return "Bearer " + std::string(session::id_token().as_string()); }
};

TEST_F(ClientTest, EveryHttpIntentIsPostedToItsRouteWithTheAuthenticatedHeaders) {
  sign_in(user_);
  // Drops what signing in left behind, so that the request count at the end covers the intents
  // alone.
  backend().clear_requests();
  const Value payload = Value::map({{"session-id"_kw, "123e4567-e89b-12d3-a456-426614174000"}, {"n"_kw, 1}});
  int routes = 0;
  for (const MapEntry& e : intents_framework::registry::registry().entries()) {
    const Value endpoint = intents_framework::registry::http_endpoint(e.key);
    // Entries without an HTTP route are skipped; they travel over a websocket only.
    if (endpoint.is_nil()) continue;
    ++routes;
    SCOPED_TRACE(to_edn(e.key));
    // The one payload breaks most routes' request specs, which the backend refuses: its answer is
    // scripted, as what is under test is what the client sends.
    backend().set_reply(std::string(endpoint.get("uri"_kw).as_string()),
                        Reply::edn(Value::map({{"success"_kw, true}})));
    // The scripted reply holds nothing but :success, so :http/status must have been added by the
    // client.
    EXPECT_EQ(await<Value>(submit_intent(e.key, payload)), Value::map({{"success"_kw, true}, {"http/status"_kw, 200}}));
    const RecordedRequest& r = last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, endpoint.get("uri"_kw).as_string());
    EXPECT_EQ(r.parsed_body, payload) << "the payload goes out unchanged, without an envelope";
    EXPECT_EQ(r.header("authorization"), bearer());
    EXPECT_EQ(r.header("x-zorva-auth-session"), to_text(session::auth_session_credential()));
    EXPECT_EQ(r.header("content-type"), "application/edn");
  }
  EXPECT_EQ(routes, 37);
  // As many requests as routes: each intent costs exactly one, with no further call for the token
  // or the auth session in between.
  EXPECT_EQ(backend().requests().size(), 37u);

  // A nil payload still goes out as an empty map and not as an empty body.
  await<Value>(submit_intent("pause"_kw, Value()));
  EXPECT_EQ(last().body, "{}");
}

// The route is looked up before anything else happens. Had the token been dealt with first, the
// fetch count would rise, since the session's token is always due.
TEST_F(ClientTest, AnIntentWithoutAnHttpRouteSendsAndRefreshesNothing) {
  int fetches = 0;
  session::identity_fetch_slot().install([&] {
    ++fetches;
    return async::Future<Value>::ready(Value());
  });
  session::set_auth_session(Value::map({{"user-id"_kw, "u"}, {"id-token"_kw, "not-a-jwt"}}));  // always due
  // The first two are in the catalogue but have only a websocket transport, the third is not in it
  // at all. The caller gets the same failure for each, with its intent and payload handed back.
  for (const Value& k : {"resync"_kw, "start-asr-stream"_kw, "no-such-intent"_kw}) {
    const Value payload = Value::map({{"x"_kw, 1}});
    EXPECT_EQ(await<Value>(submit_intent(k, payload)),
              Value::map({{"success"_kw, false},
                          {"error"_kw, Value::map({{"code"_kw, "http-transport-unavailable"_kw},
                                                   {"message"_kw, "Intent is not available over HTTP."}})},
                          {"request"_kw, Value::map({{"intent-kw"_kw, k}, {"payload"_kw, payload}})}}));
  }
  // Lets outstanding work finish first, so a request sent late would still be recorded before the
  // checks.
  settle();
  EXPECT_TRUE(backend().requests().empty());
  EXPECT_EQ(fetches, 0);
}

TEST_F(ClientTest, FixedFetchesUseTheirRoutesAndOnlyThePublicOnesGoWithoutCredentials) {
  // Being signed in matters for the public routes too: credentials exist, so their absence from
  // those requests is the client's doing.
  sign_in(admin_);
  backend().clear_requests();
  struct Case {
    const char* name;
    // Held as a function so that the request is made inside the loop, one case at a time, and
    // last() belongs to the case being checked.
    std::function<async::Task<Value>()> call;
    const char* method;
    const char* path;
    // Nil and an empty map differ here: nil expects no body text at all, an empty map expects a
    // body that parses to an empty map.
    Value body;  // nil: no body
    bool authenticated;
  };
  const Case cases[] = {
      {"assets by ids", [] { return fetch_assets_by_ids(Value::vector({"a"})); }, "POST", "/v1/assets/by-ids",
       Value::map({{"asset-ids"_kw, Value::vector({"a"})}}), true},
      {"catalog", [] { return fetch_asset_catalog(Value()); }, "POST", "/v1/assets/catalog", Value::map(), false},
      {"catalog with options",
       [] {
         return fetch_asset_catalog(Value::map({{"include-scenes?"_kw, true}}));
       },
       "POST", "/v1/assets/catalog", Value::map({{"include-scenes?"_kw, true}}), false},
      {"user catalog", [] { return fetch_user_asset_catalog(); }, "POST", "/v1/user-assets/catalog", Value::map(),
       true},
      {"user scenes", [] { return fetch_user_scenes(); }, "POST", "/v1/user-assets/scenes", Value::map(), true},
      {"manifest", [] { return fetch_asset_catalog_manifest(); }, "GET", "/v1/assets/catalog/manifest", Value(), false},
      {"policy", [] { return fetch_asr_policy(); }, "GET", "/v1/asr/policy", Value(), true},
      {"usage",
       [] {
         return fetch_admin_usage(Value::map({{"period"_kw, "week"_kw}}));
       },
       "GET", "/v1/admin/usage", Value(), true},
      {"start load test", [] { return start_asr_load_test(3, true); }, "POST", "/v1/admin/asr/load-test",
       Value::map({{"copies"_kw, 3}, {"stagger?"_kw, true}}), true},
      {"poll load test", [] { return fetch_asr_load_test(); }, "GET", "/v1/admin/asr/load-test", Value(), true},
      {"stop load test", [] { return stop_asr_load_test(); }, "DELETE", "/v1/admin/asr/load-test", Value(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value result = await<Value>(c.call());
    EXPECT_EQ(result.get("success"_kw), Value(true)) << to_edn(result);
    EXPECT_EQ(result.get("http/status"_kw), Value(200));
    const RecordedRequest& r = last();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    if (c.body.is_nil()) {
      EXPECT_TRUE(r.body.empty());
    } else {
      EXPECT_EQ(r.parsed_body, c.body);
    }
    // The token and the auth-session credential go together: a route carries both headers or
    // neither.
    EXPECT_EQ(r.header("authorization").has_value(), c.authenticated);
    EXPECT_EQ(r.header("x-zorva-auth-session").has_value(), c.authenticated);
  }
  EXPECT_EQ(last().header("accept"), "application/edn");
}

// Ids may arrive as UUIDs or texts. Six entries (a, nil, B, a, B, C) shrink to three: nil is
// dropped, repeats are dropped, and the first appearance of each id sets the order.
TEST_F(ClientTest, AssetIdsGoOutAsTextsOnceEachInFirstOrder) {
  const Uuid a = *Uuid::parse("123e4567-e89b-12d3-a456-426614174000");
  await<Value>(fetch_assets_by_ids(Value::vector({Value(a), Value(), "B", Value(a), "B", "C"})));
  EXPECT_EQ(last().parsed_body,
            Value::map({{"asset-ids"_kw, Value::vector({"123e4567-e89b-12d3-a456-426614174000", "B", "C"})}}));
}

TEST_F(ClientTest, AdminUsageQueriesArePercentEncoded) {
  const std::string base = backend().origin() + "/v1/admin/usage";
  // Keyword values appear by name without their colon, and the parameters follow a fixed order
  // with the period first.
  EXPECT_EQ(admin_usage_url(Value::map({{"period"_kw, "week"_kw}, {"date"_kw, "2024-03-04"}})),
            base + "?period=week&date=2024-03-04");
  // A :date of false is treated like a missing one and leaves no parameter behind.
  EXPECT_EQ(
      admin_usage_url(Value::map({{"period"_kw, "range"_kw}, {"from"_kw, "A"}, {"to"_kw, "B"}, {"date"_kw, false}})),
      base + "?period=range&from=A&to=B");
  EXPECT_EQ(admin_usage_url(Value::map({{"period"_kw, "lookback"_kw}, {"amount"_kw, 3}, {"unit"_kw, "day"_kw}})),
            base + "?period=lookback&amount=3&unit=day");
  // Regression: values taken from input used to go into the query as they print.
  const Value hostile =
      Value::map({{"period"_kw, "range"_kw}, {"from"_kw, "2024-01-01&admin=1"}, {"to"_kw, "a b/c?d#e"}});
  // Encoding keeps each value within its own parameter: & becomes %26 and = becomes %3D. A bare #
  // would start the URL's fragment, and the text after it would not reach the server.
  EXPECT_EQ(admin_usage_url(hostile), base + "?period=range&from=2024-01-01%26admin%3D1&to=a%20b%2Fc%3Fd%23e");

  // Only the request needs a session; building the URLs above did not.
  sign_in(admin_);
  const Value reply = await<Value>(fetch_admin_usage(hostile));
  EXPECT_EQ(get_in(reply, {"error"_kw, "code"_kw}), "invalid-usage-query"_kw) << "neither text is a date";
  // The query is parsed from the raw text the backend received. FullyDecoded is asked for because
  // Qt's default leaves some characters percent-encoded.
  const QUrlQuery q(QString::fromStdString(last().query));
  EXPECT_EQ(q.queryItemValue("from", QUrl::FullyDecoded).toStdString(), "2024-01-01&admin=1")
      << "the backend reads back exactly the values given";
  EXPECT_EQ(q.queryItemValue("to", QUrl::FullyDecoded).toStdString(), "a b/c?d#e");
  EXPECT_FALSE(q.hasQueryItem("admin"));
}

// A token is due once 300 s or less remain. This one expires 301 s from the start: after 999 ms
// there are 300.001 s left and it is still used, after 1000 ms exactly 300 s are left and it is
// replaced.
TEST_F(ClientTest, ADueTokenIsRefreshedBeforeTheRequestAndNotOneMillisecondEarlier) {
  backend().add_account(user_);
  const std::int64_t now_s = session::now_ms() / 1000;
  // Token expiry is given in whole seconds. A clock starting between two seconds would be rounded
  // down in now_s and shift the boundary the test steps over.
  ASSERT_EQ(session::now_ms() % 1000, 0) << "the fake wall clock starts on a whole second";
  int fetches = 0;
  session::identity_fetch_slot().install([&] {
    ++fetches;
    // The replacement is good for an hour from the start. The last check mints it again with the
    // same account and expiry, and so relies on minting giving the same text twice.
    return async::Future<Value>::ready(
        Value::map({{"user-id"_kw, user_.user_id}, {"id-token"_kw, backend().mint_id_token(user_, now_s + 3600)}}));
  });
  // Expires 300.001 s from now: not due yet.
  const std::string not_due = backend().mint_id_token(user_, now_s + 301);
  session::set_auth_session(Value::map({{"user-id"_kw, user_.user_id}, {"id-token"_kw, not_due}}));
  loop().advance(std::chrono::milliseconds(999));
  await<Value>(fetch_asr_policy());
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(last().header("authorization"), "Bearer " + not_due);
  loop().advance(std::chrono::milliseconds(1));  // now exactly five minutes before the expiry
  await<Value>(fetch_asr_policy());
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(last().header("authorization"), "Bearer " + backend().mint_id_token(user_, now_s + 3600));
}

// Covers the life of the credential: absent on the first opening, sent on the next, and replaced
// only by a successful reply that has a non-empty one.
TEST_F(ClientTest, OpeningTheAuthSessionStoresItsCredentialUnderTheRules) {
  backend().add_account(admin_);
  session::set_auth_session(
      Value::map({{"user-id"_kw, admin_.user_id}, {"id-token"_kw, backend().mint_id_token(admin_, 4000000000)}}));
  Value reply = await<Value>(session::establish_auth_session());
  EXPECT_EQ(last().header("x-zorva-auth-session"), std::nullopt) << "the first opening has no credential yet";
  EXPECT_EQ(last().body, "{}");
  // The backend makes up this credential, so it is read from the reply and then looked for in the
  // session.
  const Value credential = reply.get("auth-session"_kw).get("credential"_kw);
  EXPECT_EQ(session::auth_session_credential(), credential);
  EXPECT_TRUE(session::is_admin());
  EXPECT_TRUE(session::is_ready());

  await<Value>(session::establish_auth_session());
  EXPECT_EQ(last().header("x-zorva-auth-session"), to_text(credential));

  struct Case {
    const char* name;
    Value reply;
    bool stored;
    bool admin;
  };
  // The order matters. The session still holds an admin credential from the openings above, so the
  // first two cases can show that it survives, and the third that a text \"true\" takes the admin
  // right away.
  const Case cases[] = {
      {"an empty credential",
       Value::map(
           {{"success"_kw, true}, {"auth-session"_kw, Value::map({{"credential"_kw, ""}, {"admin?"_kw, true}})}}),
       false, false},
      {"a failed reply",
       Value::map({{"success"_kw, false}, {"auth-session"_kw, Value::map({{"credential"_kw, "c2"}})}}), false, false},
      {"an admin flag as text",
       Value::map(
           {{"success"_kw, true}, {"auth-session"_kw, Value::map({{"credential"_kw, "c3"}, {"admin?"_kw, "true"}})}}),
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole session is compared rather than the credential alone, so a rejected reply may not
    // change the user, token or admin flag either.
    const Value before = session::auth_session();
    backend().queue_reply("/v1/auth/session", Reply::edn(c.reply));
    // Storing and returning are separate: the caller receives the reply with its status even when
    // the session ignores it.
    EXPECT_EQ(await<Value>(session::establish_auth_session()), c.reply.assoc("http/status"_kw, 200));
    if (c.stored) {
      EXPECT_EQ(session::auth_session_credential(), c.reply.get("auth-session"_kw).get("credential"_kw));
      EXPECT_EQ(session::is_admin(), c.admin);
    } else {
      EXPECT_EQ(session::auth_session(), before);
    }
  }
}

// A reply belongs to the user who asked for it. Here it arrives after another user has signed in,
// and storing it would give that user an admin's credential.
TEST_F(ClientTest, AnAuthSessionOpenedForASignedOutUserIsNotStored) {
  backend().add_account(admin_);
  session::set_auth_session(
      Value::map({{"user-id"_kw, admin_.user_id}, {"id-token"_kw, backend().mint_id_token(admin_, 4000000000)}}));
  backend().queue_reply(
      "/v1/auth/session",
      Reply::edn(Value::map({{"success"_kw, true},
                             {"auth-session"_kw, Value::map({{"credential"_kw, "c-late"}, {"admin?"_kw, true}})}})));
  // Kept as a future and not awaited, so the session can change while the opening is still under
  // way.
  const async::Future<Value> opening = session::establish_auth_session();
  // Signed out, and in as someone else, while the reply is on its way.
  session::clear_auth_session();
  session::set_auth_session(
      Value::map({{"user-id"_kw, user_.user_id}, {"id-token"_kw, backend().mint_id_token(user_, 4000000000)}}));
  const Value reply = await<Value>(opening);
  // Confirms that the queued reply did arrive. Without this, a missing credential below could
  // simply mean that the opening failed.
  ASSERT_EQ(reply.get("auth-session"_kw).get("credential"_kw), Value("c-late")) << edn::print(reply);
  EXPECT_TRUE(session::auth_session_credential().is_nil());
  EXPECT_FALSE(session::is_admin());
  EXPECT_EQ(session::auth_session().get("user-id"_kw), Value(user_.user_id));
}

}  // namespace client_test
}  // namespace zorva::api::client
