// Every HTTP route the application calls, against the development backend as `make run` starts
// it (session intents on): each intent route of the client's registry and each other route of its
// backend client answers with a reply of the route's shape (a refusal with an error status), never
// "no route"; and a new display name sticks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/api/intents_framework/registry.h"
#include "core/edn.h"
#include "net/http_exchange.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::app {
namespace devbackend_routes_test {

using namespace literals;

// Sends the client's routes as signed HTTP requests to a backend that holds an ordinary account,
// an admin account and one hosted session. call() signs the request for the account it is given
// and turns the reply into a status and a Value. The first test walks the client's intent registry
// and the second a table of other routes, both judging the reply by its shape; the third follows a
// changed name into the backend's session snapshots. SetUp adds the accounts before it hosts the
// session, whose id the intent payloads and a snapshot lookup then use.
class DevBackendRoutesTest : public zorva::testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    backend().add_account(user_);
    backend().add_account(admin_);
    backend().sessions().set_session_intents(true);
    session_ = backend().sessions().host_session(user_, "Home");
  }

  struct Answer {
    int status = 0;
    Value body;
  };
  Answer call(const devbackend::Account& who, const std::string& method, const std::string& path,
              const Value& body = Value()) {
    net::HttpRequest request;
    request.method = method;
    request.url = url(path);
    request.headers = {{"Authorization", "Bearer " + backend().mint_id_token(who, 4102444800)},
                       {"X-Zorva-Auth-Session", backend().identity().open_auth_session(who)},
                       {"Content-Type", "application/edn"}};
    // A POST without a body goes out as the empty map, so the backend still gets EDN to read. A
    // GET carries no body, whatever the caller passed.
    if (method == "POST") request.body = edn::print(body.is_nil() ? Value::map() : body);
    const std::unique_ptr<net::HttpExchange> exchange = net::HttpExchange::start(request);
    const net::HttpResponse response = await(exchange->response());
    Answer a{response.status, Value()};
    // A reply that is not EDN is kept as its raw text, so a failing expectation can print it
    // instead of the parser's exception ending the test.
    try {
      a.body = edn::read(response.body);
    } catch (const std::exception&) {
      a.body = Value(response.body);
    }
    return a;
  }
  // {:success true ...}, or {:success false :error {:code <keyword> :message <text>}}.
  static bool is_action_reply(const Value& body) {
    // Both outcomes compare with a boolean, so a reply without :success counts as neither and is
    // rejected.
    if (body.get("success"_kw) == Value(true)) return true;
    const Value error = body.get("error"_kw);
    return body.get("success"_kw) == Value(false) && error.get("code"_kw).is_keyword() &&
           error.get("message"_kw).is_string();
  }

  devbackend::Account admin_{"root@zorva.test", "rootpass", "user-root", true};
  std::string session_;
};

TEST_F(DevBackendRoutesTest, EveryIntentRouteOfTheClientIsAnswered) {
  std::size_t routes = 0;
  for (const MapEntry& e : intents_framework::registry::registry().entries()) {
    const Value uri = e.val.get("transports"_kw).get("http"_kw).get("endpoint"_kw).get("uri"_kw);
    // Entries without an HTTP endpoint are skipped and do not count towards the total checked
    // below.
    if (!uri.is_string()) continue;
    ++routes;
    SCOPED_TRACE(to_edn(e.key));
    const Answer a = call(user_, "POST", std::string(uri.as_string()), Value::map({{"session-id"_kw, session_}}));
    EXPECT_TRUE(is_action_reply(a.body)) << to_edn(a.body);
    // The payload names the session alone, which most requests' specs refuse: a refusal is
    // answered as one, and never as a route that is not there.
    const bool success = a.body.get("success"_kw) == Value(true);
    // Status and body have to agree: a refusal sent with 200 fails here, and so does a success
    // sent with another status.
    EXPECT_EQ(a.status == 200, success) << a.status << " " << to_edn(a.body);
    if (!success) {
      EXPECT_TRUE(a.status >= 400 && a.status < 500) << a.status;
    }
    // A 404 lies within the 4xx range accepted above, so the error code is what tells a missing
    // route from a refusal.
    EXPECT_NE(a.body.get("error"_kw).get("code"_kw), "not-found"_kw);
  }
  // With an empty registry the loop would check nothing and pass; this floor prevents that.
  EXPECT_GT(routes, 30u) << "the registry was read";
}

TEST_F(DevBackendRoutesTest, EveryOtherRouteOfTheClientAnswersInItsShape) {
  struct Row {
    const char* method;
    const char* path;
    const char* key;  // a key the reply carries
    bool admin;
  };
  const Row rows[] = {
      {"POST", "/v1/auth/session", "auth-session", false},
      {"GET", "/v1/assets/catalog/manifest", "catalog-version", false},
      {"POST", "/v1/assets/catalog", "asset-catalog", false},
      {"POST", "/v1/assets/by-ids", "asset-catalog", false},
      {"POST", "/v1/user-assets/catalog", "scene-catalog", false},
      {"POST", "/v1/user-assets/scenes", "scene-catalog", false},
      {"GET", "/v1/asr/policy", "asr-policy", false},
      {"GET", "/v1/admin/usage?period=day&date=2026-01-01&amount=1&unit=day", "success", true},
      {"GET", "/v1/admin/asr/load-test", "success", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    const Answer a = call(r.admin ? admin_ : user_, r.method, r.path);
    EXPECT_NE(a.status, 404) << to_edn(a.body);
    EXPECT_TRUE(a.body.contains(Value::keyword(r.key))) << to_edn(a.body);
  }
  // The counterpart of the loop: it shows that a missing route does give the 404 which the rows
  // are checked against.
  EXPECT_EQ(call(user_, "POST", "/v1/no/such/route").status, 404) << "an unknown route is still one";
}

TEST_F(DevBackendRoutesTest, ANewDisplayNameSticksInTheUsersSessions) {
  const Answer a = call(user_, "POST", "/v1/user/update-display-name", edn::read("{:user-display-name \"Ada L.\"}"));
  ASSERT_EQ(a.body.get("success"_kw), Value(true)) << to_edn(a.body);
  const Value snapshot = backend().sessions().snapshot(session_);
  EXPECT_EQ(snapshot.get("session/host"_kw).get("user/display-name"_kw), Value("Ada L."));
  // The name appears twice in a snapshot, under the host and under the membership, and the host is
  // the first member. Both copies have to change in a session that was already open.
  EXPECT_EQ(snapshot.get("session/members"_kw).nth(0).get("session-membership/user"_kw).get("user/display-name"_kw),
            Value("Ada L."));
  // A session hosted after the change shows that the new name also reaches later sessions, not
  // just the open one.
  const std::string later = backend().sessions().host_session(user_, "Later");
  EXPECT_EQ(backend().sessions().snapshot(later).get("session/host"_kw).get("user/display-name"_kw), Value("Ada L."));
  EXPECT_EQ(call(user_, "POST", "/v1/user/update-display-name", edn::read("{:user-display-name \"\"}"))
                .body.get("error"_kw)
                .get("code"_kw),
            "invalid-display-name"_kw);
}

}  // namespace devbackend_routes_test
}  // namespace zorva::app
