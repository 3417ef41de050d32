// Spans dev_backend.cpp, spec_check.cpp, catalog.cpp and identity.cpp: every request is
// answered, and truly — a payload its request spec or a scene's shape refuses is refused in words
// and changes nothing, an error nobody expected is a 500, right passwords at once are all served
// while a guesser fails, and the tables of failures and tokens keep only what still matters.
#include <algorithm>
#include <atomic>
#include <thread>

#include "app/api/intents_framework/request_specs/check.h"
#include "devbackend/probe_fixture.h"
#include "support/crowding.h"
#include "support/raw_post.h"

namespace zorva::devbackend {
namespace dev_backend_answers_test {

using namespace probe;
using namespace std::chrono_literals;
namespace requests = intents_framework::specs::requests;

using zorva::testing::raw_post;
using zorva::testing::status_of;

Value edn_body_of(const std::string& reply) {
  const std::size_t start = reply.find("\r\n\r\n");
  if (start == std::string::npos) return Value();
  try {
    return edn::read(reply.substr(start + 4));
  } catch (const Error&) {
    return Value();
  }
}

std::string sign_in_body(const char* email, const std::string& password) {
  return wire::write_json(Value::map({{"email", email}, {"password", password}}));
}

const char* const kJson = "Content-Type: application/json\r\n";

// A refusal a user can read names no key, check or spec.
void expect_plain_words(const Value& reply) {
  const Value message = reply.get("error"_kw).get("message"_kw);
  ASSERT_TRUE(message.is_string()) << to_edn(reply);
  const std::string words(message.as_string());
  EXPECT_FALSE(words.empty());
  for (const char* internal : {"spec", ":", "?", "fails"}) EXPECT_EQ(words.find(internal), std::string::npos) << words;
}

// --- the program ------------------------------------------------------------------------------

// 100 sign-ins with the right password at once while a guesser, from another address, fails
// on another account: every right one is served; the guesser is held to its bound.
TEST_F(ProgramTest, ConcurrentRightSignInsAreServedWhileAGuesserFails) {
  // One worker checks the passwords in turn, so the last of the hundred is answered some 5 s in on
  // a quiet machine, and as many times later as its cores are crowded.
  const std::chrono::milliseconds wait(zorva::testing::stretched(20000, zorva::testing::crowding(2)));
  const auto began = std::chrono::steady_clock::now();
  std::atomic<int> guesses_checked{0};
  std::atomic<int> guesses_limited{0};
  std::thread guesser([&] {
    for (int i = 0; i < 40; ++i) {
      const std::string reply =
          raw_post(port_, "/v1/accounts:signInWithPassword",
                   sign_in_body("bo@zorva.test", "guess-" + std::to_string(i)), kJson, "127.0.0.9", wait);
      if (reply.find("INVALID_PASSWORD") != std::string::npos) ++guesses_checked;
      if (reply.find("TOO_MANY_ATTEMPTS_TRY_LATER") != std::string::npos) ++guesses_limited;
    }
  });
  std::vector<std::string> replies(100);
  std::vector<std::thread> signing_in;
  for (std::size_t i = 0; i < replies.size(); ++i)
    signing_in.emplace_back([&, i] {
      replies[i] = raw_post(port_, "/v1/accounts:signInWithPassword", sign_in_body("ada@zorva.test", "lovelace"), kJson,
                            "127.0.0.1", wait);
    });
  for (std::thread& t : signing_in) t.join();
  guesser.join();
  const auto served = std::count_if(replies.begin(), replies.end(), [](const std::string& r) {
    return status_of(r) == 200 && r.find("idToken") != std::string::npos;
  });
  EXPECT_EQ(served, 100);
  for (const std::string& r : replies)
    if (status_of(r) != 200) ADD_FAILURE() << (r.empty() ? "no reply" : r.substr(r.find("\r\n\r\n") + 4));
  // The account's allowance: 10 failures, and one more every 6 s the test took.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_LE(guesses_checked, 10 + static_cast<int>(seconds / 6) + 1) << "an account's failures are bounded";
  EXPECT_GT(guesses_limited, 0);
}

// Scene payloads the shape of a scene refuses, each answered 400 in words within its deadline;
// none of them is stored, and a good scene after them is.
TEST_F(ProgramTest, MalformedScenesAreRefusedAndNothingIsStored) {
  const SignedIn ada = sign_in_to_program("ada@zorva.test", "lovelace");
  const std::string auth = "Content-Type: application/edn\r\nAuthorization: Bearer " + ada.token +
                           "\r\nX-Zorva-Auth-Session: " + ada.credential + "\r\n";
  std::string deep = "\"phrase\"";
  for (int i = 0; i < 900; ++i) deep = "{:scene-trigger/phrase " + deep + "}";
  const struct {
    const char* what;
    std::string definition;
  } refused[] = {
      {"moods a text", R"({:name "Crypt" :moods "x" :locations ["Dungeon"]})"},
      {"locations a number past the doubles", R"({:name "Crypt" :moods ["Tense"] :locations ##Inf})"},
      {"no name", R"({:moods ["Tense"] :locations ["Dungeon"]})"},
      {"a blank name", R"({:name "   " :moods ["Tense"] :locations ["Dungeon"]})"},
      {"a name that is no text", R"({:name 42 :moods ["Tense"] :locations ["Dungeon"]})"},
      {"triggers nested 900 deep",
       R"({:name "Crypt" :moods ["Tense"] :locations ["Dungeon"] :triggers [)" + deep + "]}"},
      {"triggers a text", R"({:name "Crypt" :moods ["Tense"] :locations ["Dungeon"] :triggers "x"})"},
      {"a trigger that is no map", R"({:name "Crypt" :moods ["Tense"] :locations ["Dungeon"] :triggers [[1 [2]]]})"},
      {"a mood that is no text", R"({:name "Crypt" :moods [{:a 1}] :locations ["Dungeon"]})"},
      {"an active flag that is text", R"({:name "Crypt" :active? "yes" :moods ["Tense"] :locations ["Dungeon"]})"},
      {"a description not a number", R"({:name "Crypt" :description ##NaN :moods ["Tense"] :locations ["Dungeon"]})"},
      {"a definition that is no map", R"("Crypt")"},
  };
  int n = 0;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string id = "5c1e0000-0000-4000-8000-00000000000" + std::to_string(n++ % 10);
    const std::string reply =
        raw_post(port_, route_of("create-scene"), "{:scene-id \"" + id + "\" :definition " + c.definition + "}", auth);
    ASSERT_EQ(status_of(reply), 400) << (reply.empty() ? std::string("no answer") : reply.substr(0, 300));
    const Value body = edn_body_of(reply);
    EXPECT_EQ(body.get("success"_kw), Value(false));
    expect_plain_words(body);
  }
  const auto scenes = [&] {
    return edn_body_of(raw_post(port_, "/v1/user-assets/scenes", "{}", auth)).get("scene-catalog"_kw);
  };
  const std::size_t presets = scenes().count();
  ASSERT_GT(presets, 0u);
  const std::string good =
      R"({:scene-id "5c1e0000-0000-4000-8000-000000000099" :definition {:name "Crypt" :moods ["Tense"] )"
      R"(:locations ["Dungeon"] :triggers [{:scene-trigger/id "t-1" :scene-trigger/phrase "the crypt" )"
      R"(:scene-trigger/mood {:context-value/id "mood/tense" :context-value/value "Tense"}}]}})";
  EXPECT_EQ(status_of(raw_post(port_, route_of("create-scene"), good, auth)), 200);
  const Value after = scenes();
  ASSERT_EQ(after.count(), presets + 1) << "only the good scene is stored";
  EXPECT_EQ(after.nth(presets).get("scene/name"_kw), Value("Crypt"));
}

// --- in the test process ----------------------------------------------------------------------

class AnswersTest : public HardeningTest {
 protected:
  // A raw exchange from `source`, made on a thread while the loop serves it.
  std::string exchange_from(const char* source, const std::string& path, const std::string& body,
                            const char* headers = kJson) {
    std::string reply;
    std::atomic<bool> done{false};
    const async::Poster wake = loop().poster();
    std::thread t([&] {
      reply = raw_post(backend().port(), path, body, headers, source);
      done = true;
      wake.post([] {});
    });
    pump_until([&] { return done.load(); });
    t.join();
    return reply;
  }
  // The account's session stream, open and acknowledged.
  std::unique_ptr<QWebSocket> open_stream(const Account& a) {
    auto socket = std::make_unique<QWebSocket>();
    bool acknowledged = false;
    QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [&](const QString&) { acknowledged = true; });
    const std::string credential = backend().identity().open_auth_session(a);
    socket->open(QUrl(QString::fromStdString(
        "ws://127.0.0.1:" + std::to_string(backend().port()) + "/v1/sessions/stream?access_token=" + token_of(a) +
        "&zorva_session=" + QUrl::toPercentEncoding(QString::fromStdString(credential)).toStdString())));
    pump_until([&] { return acknowledged; });
    socket->disconnect();
    credential_ = credential;
    return socket;
  }
  std::string credential_;
};

// Every intent route whose request spec refuses a bare payload, or a key of the wrong type,
// answers 400 in words and runs nothing.
TEST_F(AnswersTest, ABareOrWrongTypedPayloadIsRefusedByEveryRouteWhoseSpecRefusesIt) {
  backend().sessions().set_session_intents(true);
  backend().add_account(user_);
  const std::string token = token_of(user_);
  const std::string id = backend().sessions().host_session(user_, "Den");
  const Value before = backend().sessions().snapshot(id);
  // Values of every kind: for each key, one its check refuses.
  const Value kinds = edn::read(R"([42 "x" "" true :k [] {} ##NaN "7a1d0000-0000-4000-8000-000000000001"])");
  int bare = 0;
  int wrong = 0;
  for (const MapEntry& e : intents_framework::registry::registry().entries()) {
    const Value uri = e.val.get("transports"_kw).get("http"_kw).get("endpoint"_kw).get("uri"_kw);
    const Value spec = e.val.get("spec"_kw);
    if (!uri.is_string() || spec.is_nil()) continue;
    SCOPED_TRACE(to_edn(e.key));
    const std::string path(uri.as_string());
    const Value predicate = spec.get("predicate"_kw);
    const bool refuses_bare =
        spec.get("required"_kw).count() > 0 || (!predicate.is_nil() && !requests::passes(predicate, Value::map()));
    if (refuses_bare) {
      ++bare;
      const Reply r = post(backend().origin(), path, "{}", token);
      EXPECT_EQ(r.status, 400) << r.text;
      EXPECT_EQ(code_of(r), "invalid-request"_kw);
      expect_plain_words(r.body);
    }
    for (const Value& part : {spec.get("required"_kw), spec.get("optional"_kw)})
      for (const MapEntry& key : part.entries()) {
        const Value* refused = nullptr;
        for (const Value& k : kinds.items())
          if (!requests::passes(key.val, k)) {
            refused = &k;
            break;
          }
        if (!refused) continue;
        ++wrong;
        // The session named, so that only the wrong key is wrong where it can be.
        const Value payload = Value::map({{"session-id"_kw, id}}).assoc(key.key, *refused);
        const Reply r = post(backend().origin(), path, edn::print(payload), token);
        EXPECT_EQ(r.status, 400) << to_edn(key.key) << " " << to_edn(*refused) << ": " << r.text;
        expect_plain_words(r.body);
      }
  }
  EXPECT_GT(bare, 20);
  EXPECT_GT(wrong, 40);
  settle();
  EXPECT_EQ(backend().sessions().snapshot(id), before) << "a refused payload changed the session";
  const Reply bare_list = post(backend().origin(), route_of("list-sessions"), "{}", token);
  EXPECT_EQ(bare_list.status, 200) << "a spec that asks for nothing takes a bare payload";
  EXPECT_EQ(post(backend().origin(), route_of("list-sessions"), "[]", token).status, 400) << "not a map";
}

// An error nobody expected inside a route is answered 500 in words, and the backend serves the
// next request as before.
TEST_F(AnswersTest, AnUnexpectedErrorIsAnswered500) {
  backend().sessions().set_session_intents(true);
  backend().add_account(user_);
  const std::string token = token_of(user_);
  const std::string id = backend().sessions().host_session(user_, "Den");
  const auto stream = open_stream(user_);
  backend().sessions().intercept_pushes([](Push) { throw Error("a push that fails"); });
  const Value rename = Value::map({{"session-id"_kw, id}, {"session-name"_kw, "Hall"}});
  const Reply failed =
      post(backend().origin(), route_of("rename-session"), edn::print(rename), token, "application/edn", credential_);
  backend().sessions().intercept_pushes(nullptr);
  EXPECT_EQ(failed.status, 500) << failed.text;
  EXPECT_EQ(code_of(failed), "internal-error"_kw);
  expect_plain_words(failed.body);
  EXPECT_EQ(post(backend().origin(), route_of("list-sessions"), "{}", token, "application/edn", credential_).status,
            200);
}

// Refusals of the session intents are answered with an error status, not 200.
TEST_F(AnswersTest, ARefusalIsAnsweredAsOne) {
  backend().sessions().set_session_intents(true);
  backend().add_account(user_);
  backend().add_account(bo_);
  const std::string id = backend().sessions().host_session(user_, "Den");
  backend().sessions().place(bo_, id);
  const Value members = backend().sessions().snapshot(id).get("session/members"_kw);
  Value adas;
  for (const Value& m : members.items())
    if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(user_.user_id))
      adas = m.get("session-membership/id"_kw);
  const struct {
    const char* what;
    const char* intent;
    Value payload;
    int status;
  } cases[] = {
      {"another member's colour", "update-user-display-color",
       Value::map({{"session-id"_kw, id},
                   {"member-id"_kw, adas},
                   {"hue"_kw, 10},
                   {"saturation"_kw, 0.5},
                   {"brightness"_kw, 0.5}}),
       403},
      {"a host intent of a member", "rename-session", Value::map({{"session-id"_kw, id}, {"session-name"_kw, "Mine"}}),
       403},
      {"a session nobody has", "set-session-open",
       Value::map({{"session-id"_kw, "00000000-0000-4000-8000-999999999999"}, {"open?"_kw, true}}), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = intent(c.intent, c.payload, token_of(bo_));
    EXPECT_EQ(r.status, c.status) << r.text;
    EXPECT_EQ(r.body.get("success"_kw), Value(false));
  }
}

// Failed sign-ins from ever new addresses: the table holds only the addresses that failed
// lately, however many came before.
TEST_F(AnswersTest, TheFailureTableKeepsOnlyRecentFailures) {
  backend().add_account(user_);
  constexpr int kPerMinute = 150;
  for (int minute = 0; minute < 4; ++minute) {
    for (int i = 0; i < kPerMinute; ++i) {
      const std::string address = "127.0." + std::to_string(10 + minute) + "." + std::to_string(1 + i);
      const std::string reply =
          exchange_from(address.c_str(), "/v1/accounts:signInWithPassword", sign_in_body("nobody@zorva.test", "guess"));
      ASSERT_NE(reply.find("EMAIL_NOT_FOUND"), std::string::npos) << reply;
    }
    loop().advance(2min);
  }
  EXPECT_LE(backend().failed_sign_in_keys(), std::size_t{2 * kPerMinute + 64})
      << "of " << 4 * kPerMinute << " addresses that failed once";
  // An address that failed too often lately is still refused, a right password too.
  for (int i = 0; i < 30; ++i)
    exchange_from("127.0.99.1", "/v1/accounts:signInWithPassword", sign_in_body("nobody@zorva.test", "guess"));
  const std::string spent =
      exchange_from("127.0.99.1", "/v1/accounts:signInWithPassword", sign_in_body(user_.email.c_str(), user_.password));
  EXPECT_NE(spent.find("TOO_MANY_ATTEMPTS_TRY_LATER"), std::string::npos) << spent;
  EXPECT_EQ(status_of(exchange_from("127.0.99.2", "/v1/accounts:signInWithPassword",
                                    sign_in_body(user_.email.c_str(), user_.password))),
            200)
      << "another address is not held to it";
}

// An account signed in again and again keeps its newest refresh tokens only: the newest still
// refreshes, the first no longer does.
TEST_F(AnswersTest, RefreshTokensAreBoundedPerAccount) {
  backend().add_account(user_);
  std::vector<std::string> tokens;
  for (int i = 0; i < 40; ++i) {
    const Reply r = post(backend().origin(), "/v1/accounts:signInWithPassword",
                         sign_in_body(user_.email.c_str(), user_.password), {}, "application/json");
    ASSERT_EQ(r.status, 200) << r.text;
    tokens.emplace_back(r.body.get("refreshToken").as_string());
  }
  EXPECT_LE(backend().identity().refresh_token_count(), Identity::kMaxRefreshTokens);
  const auto refresh = [&](const std::string& token) {
    return post(backend().origin(), "/v1/token",
                "grant_type=refresh_token&refresh_token=" +
                    QUrl::toPercentEncoding(QString::fromStdString(token)).toStdString(),
                {}, "application/x-www-form-urlencoded");
  };
  EXPECT_EQ(refresh(tokens.back()).status, 200);
  EXPECT_EQ(refresh(tokens.front()).status, 400);
}

// An account whose copies are served late is told of its own copies wherever it learns of a
// catalog file: in its catalog and in a fetch by id (as a member fetches the session's songs when
// they come). Another account is told of the shared files, which nothing holds back.
TEST_F(AnswersTest, AnAccountServedLateIsToldOfItsOwnCopiesByItsCatalogAndById) {
  for (const Account* a : {&bo_, &cy_}) backend().add_account(*a);
  backend().catalog().serve_copies_late(bo_.user_id, 5s);
  const std::string song = "song-deep-woods";
  const auto url_of = [&](const Value& assets) {
    for (const Value& a : assets.items())
      if (a.get("asset/id"_kw) == Value(song)) return to_text(a.get("asset/url"_kw));
    return std::string();
  };
  for (const auto& [account, delay] : {std::pair{&bo_, async::Duration(5s)}, std::pair{&cy_, async::Duration(0s)}}) {
    SCOPED_TRACE(account->email);
    const std::string token = token_of(*account);
    const std::string credential = backend().identity().open_auth_session(*account);
    const Value listed = post(backend().origin(), "/v1/user-assets/catalog", "{}", token, "application/edn", credential)
                             .body.get("asset-catalog"_kw);
    const Value fetched = post(backend().origin(), "/v1/assets/by-ids", "{:asset-ids [\"" + song + "\"]}", token)
                              .body.get("asset-catalog"_kw);
    const std::string url = url_of(fetched);
    ASSERT_FALSE(url.empty()) << to_edn(fetched);
    EXPECT_EQ(url, url_of(listed));
    const std::size_t query = url.find('?');
    EXPECT_EQ(backend().catalog().copy_delay(query == std::string::npos ? "" : url.substr(query + 1)), delay) << url;
  }
}

}  // namespace dev_backend_answers_test
}  // namespace zorva::devbackend
