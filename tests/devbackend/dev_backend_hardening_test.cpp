// Spans dev_backend.cpp, identity.cpp, session_intents.cpp and persistence.cpp: the development
// backend probed as a hostile local process would probe it — forged and expired tokens, intents
// without a token, another account's session, huge and unreadable bodies and frames, bursts of
// stream opens — in the test process and as the program, whose memory is read from /proc.
#include "devbackend/probe_fixture.h"

namespace zorva::devbackend {
namespace dev_backend_hardening_test {

using namespace probe;
using namespace std::chrono_literals;

// Item 1 and 2: a token counts only when this backend signed it and it has not expired; an intent
// needs one.
TEST_F(HardeningTest, ForgedExpiredOrMissingTokensAreRefused) {
  // Only the administrator and the plain user exist here, so the same routes can tell a bad token
  // (401) from a good one without the rights (403).
  backend().add_account(user_);
  backend().add_account(admin_);
  const std::string good = token_of(user_);
  // The claims name the administrator and an exp of 4000000000, seconds since 1970 and so in the
  // year 2096. Expiry therefore cannot be what refuses the two tokens built from them; only the
  // signature can.
  const std::string claims_of_root = base64url(
      wire::write_json(Value::map({{"user_id", admin_.user_id}, {"sub", admin_.user_id}, {"exp", 4000000000}})));
  // The closing dot leaves the third segment of the token empty: a well-formed header and payload
  // with no signature behind them.
  const std::string unsigned_root = base64url(R"({"alg":"none","typ":"JWT"})") + "." + claims_of_root + ".";
  // The user's own signature under the administrator's claims.
  const std::string swapped_root = good.substr(0, good.find('.')) + "." + claims_of_root + good.substr(good.rfind('.'));
  struct Case {
    const char* what;
    std::string token;
  };
  // The third token is properly signed, but its expiry of 5 lies seconds after the start of 1970,
  // so it tests the time check by itself. The empty one makes post() leave the authorization
  // header off altogether.
  const Case forged[] = {{"unsigned", unsigned_root},
                         {"another's signature", swapped_root},
                         {"expired", backend().mint_id_token(user_, 5)},
                         {"none", ""}};
  for (const Case& c : forged) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(post(backend().origin(), "/v1/admin/asr/load-test", "{}", c.token).status, 401);
    const Reply listed = intent("list-sessions", Value::map(), c.token);
    EXPECT_EQ(listed.status, 401);
    EXPECT_EQ(code_of(listed), "unauthenticated"_kw);
    if (!c.token.empty()) {
      // This route takes the token in its JSON body and not as a bearer header, hence the empty
      // token argument. The empty case is left out of this step because it has no token to look
      // up.
      const Reply looked_up = post(backend().origin(), "/v1/accounts:lookup",
                                   wire::write_json(Value::map({{"idToken", c.token}})), {}, "application/json");
      EXPECT_EQ(looked_up.status, 400);
      EXPECT_EQ(looked_up.body.get("error").get("message"), Value("INVALID_ID_TOKEN"));
    }
  }
  // The counterpart to the refusals: the same two routes answer 200 and 403 to the good token, so
  // the 401s above come from the tokens and not from the routes or payloads.
  EXPECT_EQ(intent("list-sessions", Value::map(), good).status, 200);
  EXPECT_EQ(post(backend().origin(), "/v1/admin/asr/load-test", "{}", good).status, 403)
      << "signed in, not an administrator";

  // Every intent route of the client, without a token.
  int routes = 0;
  // The routes come from the client's own registry, so an intent added there is probed without a
  // change here. Entries with no HTTP address are passed over, having nothing to post to.
  for (const MapEntry& e : intents_framework::registry::registry().entries()) {
    const Value uri = e.val.get("transports"_kw).get("http"_kw).get("endpoint"_kw).get("uri"_kw);
    if (!uri.is_string()) continue;
    ++routes;
    EXPECT_EQ(post(backend().origin(), std::string(uri.as_string()), "{}").status, 401) << to_edn(e.key);
  }
  // Keeps the loop from passing without having tested much: a registry that came up empty, or
  // whose transports were laid out differently, would leave the count at 0.
  EXPECT_GT(routes, 20);
}

// Item 3: another account's token changes nothing in a session it is not in, and a member
// changes only what the session's rules give them.
TEST_F(HardeningTest, SessionIntentsAreForItsMembersAndHostAlone) {
  backend().sessions().set_session_intents(true);
  backend().add_account(user_);
  backend().add_account(bo_);
  backend().add_account(cy_);
  // The three accounts take three positions: user_ hosts, bo_ is placed as a member, and cy_ is
  // registered but stays outside.
  const std::string id = backend().sessions().host_session(user_, "Den");
  backend().sessions().place(bo_, id);
  // Finds an account's membership id by matching its user id in the current snapshot. The intents
  // address a member by this id, which belongs to the membership and not to the account. An
  // account that is not in the session gives a null Value.
  const auto member_id = [&](const Account& a) {
    for (const Value& m : backend().sessions().snapshot(id).get("session/members"_kw).items())
      if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(a.user_id))
        return m.get("session-membership/id"_kw);
    return Value();
  };
  struct Case {
    const char* what;
    const Account* who;
    const char* intent;
    Value payload;
  };
  const Value ada_member = member_id(user_);
  const Value bo_member = member_id(bo_);
  // Each payload names the real session and, where needed, a real member, so what is wrong is who
  // sends it. The first four come from outside the session; the other four come from a member who
  // reaches for the host's name, the session's name, the host's place or the mood.
  const Case refused[] = {
      {"an outsider names a member", &cy_, "update-display-name",
       Value::map({{"session-id"_kw, id}, {"member-id"_kw, bo_member}, {"member-display-name"_kw, "Mallory"}})},
      {"an outsider colours a member", &cy_, "update-user-display-color",
       Value::map({{"session-id"_kw, id},
                   {"member-id"_kw, bo_member},
                   {"hue"_kw, 1.0},
                   {"saturation"_kw, 1.0},
                   {"brightness"_kw, 1.0}})},
      {"an outsider hides it", &cy_, "hide-session", Value::map({{"session-id"_kw, id}})},
      {"an outsider sets its mood", &cy_, "set-context", Value::map({{"session-id"_kw, id}, {"mood"_kw, "Eerie"}})},
      {"a member names the host", &bo_, "update-display-name",
       Value::map({{"session-id"_kw, id}, {"member-id"_kw, ada_member}, {"member-display-name"_kw, "Mallory"}})},
      {"a member renames the session", &bo_, "rename-session",
       Value::map({{"session-id"_kw, id}, {"session-name"_kw, "Mine"}})},
      {"a member kicks the host", &bo_, "kick",
       Value::map({{"session-id"_kw, id}, {"target-user-id"_kw, user_.user_id}, {"target-member-id"_kw, ada_member}})},
      {"a member without control sets the mood", &bo_, "set-context",
       Value::map({{"session-id"_kw, id}, {"mood"_kw, "Eerie"}})},
  };
  // The whole snapshot is kept and compared once after all the cases, so a change to any part of
  // it shows, not only to the field a refused intent aimed at.
  const Value before = backend().sessions().snapshot(id);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const Reply r = intent(c.intent, c.payload, token_of(*c.who));
    EXPECT_EQ(code_of(r), "forbidden"_kw) << r.text;
    // A refusal could still leak by carrying the session's state in its reply, which would give an
    // outsider its members and name; the code alone would not show that.
    EXPECT_FALSE(r.body.contains("session-snapshot"_kw)) << "nothing of the session is handed out";
  }
  EXPECT_EQ(backend().sessions().snapshot(id), before);
  // The outsider's attempts must not have made them a member along the way: their own list of
  // sessions is still empty.
  EXPECT_TRUE(intent("list-sessions", Value::map(), token_of(cy_)).body.get("sessions"_kw).items().empty());

  // The same intent that was refused to cy_ for this very member id now succeeds for bo_, which
  // shows that the refusal depended on the sender and not on the payload.
  const Reply own =
      intent("update-display-name",
             Value::map({{"session-id"_kw, id}, {"member-id"_kw, bo_member}, {"member-display-name"_kw, "Bo"}}),
             token_of(bo_));
  EXPECT_EQ(own.body.get("success"_kw), Value(true)) << own.text;
}

// Items 5 and 6: a payload over its spec's bounds and a body that does not read are refused, and
// nothing of them runs (bodies over the cap: ProgramTest).
TEST_F(HardeningTest, OversizedAndUnreadableBodiesAreRefusedAndRunNothing) {
  backend().sessions().set_session_intents(true);
  backend().add_account(user_);
  const std::string token = token_of(user_);
  const std::string id = backend().sessions().host_session(user_, "Den");
  // One character over the limit of 40 that the expected messages name, so the test sits right at
  // the bound.
  const std::string long_name(41, 'n');
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    std::string content_type;
    int status;
    const char* reason;  // a piece of the refusal's message, in words
  };
  // The first two bodies are readable but break a length bound; the other three cannot be read at
  // all. The cut EDN opens a map and a string and closes neither, the bytes ff and fe occur
  // nowhere in valid UTF-8, and the JSON stops where the password's value should come.
  const Case cases[] = {
      {"a session name over its bound", route_of("rename-session"),
       edn::print(Value::map({{"session-id"_kw, id}, {"session-name"_kw, long_name}})), "application/edn", 400,
       "The session name must be a text of at most 40 characters"},
      {"a display name over its bound", route_of("update-user-display-name"),
       edn::print(Value::map({{"user-display-name"_kw, long_name}})), "application/edn", 400,
       "The user display name must be a text of at most 40 characters"},
      {"EDN cut short", route_of("create-hosted-session"), R"({:session-id ")", "application/edn", 400, "EDN"},
      {"invalid UTF-8", route_of("create-hosted-session"), "{:name \"\xff\xfe\"}", "application/edn", 400, "UTF-8"},
      {"JSON cut short", "/v1/accounts:signInWithPassword", R"({"email":"ada@zorva.test","password":)",
       "application/json", 400, "INVALID_JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Posted as raw text and not through intent(), which prints a Value and so could not produce a
    // broken body. The good token goes along, so the refusal is about the body and not about who
    // is asking.
    const Reply r = post(backend().origin(), c.path, c.body, token, c.content_type);
    EXPECT_EQ(r.status, c.status) << r.text;
    // The reason is looked for in the raw text because that works for EDN and JSON replies alike,
    // whatever their structure.
    EXPECT_NE(r.text.find(c.reason), std::string::npos) << r.text;
  }
  // The status alone does not prove that nothing ran, so the state is checked too: the session
  // keeps its name, the two failed create-hosted-session bodies add no second session, and the
  // long name is nowhere in the printed snapshot, whichever field it might have reached.
  EXPECT_EQ(backend().sessions().snapshot(id).get("session/name"_kw), Value("Den"));
  EXPECT_EQ(intent("list-sessions", Value::map(), token).body.get("sessions"_kw).count(), 1u)
      << "no session was created";
  EXPECT_EQ(to_edn(backend().sessions().snapshot(id)).find(long_name), std::string::npos) << "no name was stored";
}

// Item 8: renaming a user touches every session they are in in one save.
TEST_F(HardeningTest, ARenameIsOneSaveOverAllItsSessions) {
  // A separate identity and session server are built here so the test can hook on_changed and call
  // the intent directly, with no HTTP or token between. The callback that supplies stream
  // connections returns none, so no client is involved.
  Identity identity;
  identity.add_account(user_);
  identity.add_account(bo_);
  SessionServer sessions(identity, [] { return std::vector<std::shared_ptr<StreamConnection>>{}; });
  sessions.set_session_intents(true);
  // The user hosts the first two sessions and is placed in the third, which bo_ hosts. The rename
  // must therefore reach sessions they host and one where they are only a member.
  const std::vector<std::string> ids = {sessions.host_session(user_, "One"), sessions.host_session(user_, "Two"),
                                        sessions.host_session(bo_, "Three")};
  sessions.place(user_, ids[2]);
  int saves = 0;
  // Hooked up after the sessions are made and filled, so hosting and placing cannot add to the
  // count.
  sessions.on_changed([&] { ++saves; });
  const Value reply =
      sessions.answer_intent(user_, "update-user-display-name"_kw, Value::map({{"user-display-name"_kw, "Ada L"}}));
  ASSERT_EQ(reply.get("success"_kw), Value(true)) << to_edn(reply);
  // Saving once per session would give 3 here; exactly 1 means the three changes are reported
  // together.
  EXPECT_EQ(saves, 1);
  for (const std::string& id : ids) {
    bool named = false;
    // Looks through every member but accepts the new name only in the membership whose user id is
    // the renamed user's. The name is searched in the membership's printed form, so the field that
    // carries it does not matter.
    for (const Value& m : sessions.snapshot(id).get("session/members"_kw).items())
      named |= m.get("session-membership/user"_kw).get("user/id"_kw) == Value(user_.user_id) &&
               to_edn(m).find("Ada L") != std::string::npos;
    EXPECT_TRUE(named) << id;
  }
}

// Item 8 and 1: what the data folder holds is its owner's alone, passwords and refresh tokens
// only as hashes, and the signing key survives a restart.
class KeptStateTest : public HardeningTest {
 protected:
  // The folder is chosen before the base SetUp runs, so the backend keeps its state there from the
  // start and the test can inspect it.
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    data_dir_ = tmp_.path().toStdString();
    HardeningTest::SetUp();
  }
  // Keeps only the permission bits: a regular file with mode 0100600 gives 0600. A path that
  // cannot be examined gives -1, which matches no expected mode, so a missing file fails the
  // check.
  static int mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
  // Joins the raw contents of the files directly in the folder; subfolders such as identity are
  // not entered. The files are read as bytes, not through the database, so text left in any page
  // or in a file SQLite keeps beside it is found as well.
  std::string bytes_of_folder() {
    std::string all;
    for (const QString& name : QDir(tmp_.path()).entryList(QDir::Files)) {
      QFile f(tmp_.path() + "/" + name);
      if (f.open(QIODevice::ReadOnly)) all += f.readAll().toStdString();
    }
    return all;
  }
  // Lives as long as the test object, so the same folder serves the backend before and after the
  // restart.
  QTemporaryDir tmp_;
};

TEST_F(KeptStateTest, SecretsAreHashedAndTheFilesOwnerOnly) {
  backend().add_account(user_);
  // Signing in over HTTP makes the backend check the password and issue a refresh token and an ID
  // token, so there are real secrets to search the folder for.
  const Value signed_in =
      post(backend().origin(), "/v1/accounts:signInWithPassword",
           wire::write_json(Value::map({{"email", user_.email}, {"password", user_.password}})), {}, "application/json")
          .body;
  const std::string refresh(signed_in.get("refreshToken").as_string());
  const std::string token(signed_in.get("idToken").as_string());
  // The ID token buys a further secret, the credential of an auth session, which later requests
  // send in a header of its own.
  const std::string credential(post(backend().origin(), "/v1/auth/session", "{}", token)
                                   .body.get("auth-session"_kw)
                                   .get("credential"_kw)
                                   .as_string());
  EXPECT_EQ(mode_of(data_dir_), 0700);
  EXPECT_EQ(mode_of(data_dir_ + "/state.sqlite3"), 0600);
  EXPECT_EQ(mode_of(data_dir_ + "/identity/token-key"), 0600);
  const std::string kept = bytes_of_folder();
  EXPECT_EQ(kept.find(user_.password), std::string::npos) << "the password in clear";
  EXPECT_EQ(kept.find(refresh), std::string::npos) << "the refresh token in clear";
  // Only the part from the plus sign on must be absent; what stands before it is not searched for.
  // A credential without a plus sign would make substr throw and so fail the test.
  EXPECT_EQ(kept.find(credential.substr(credential.find('+'))), std::string::npos)
      << "the auth-session credential in clear";

  kill_backend();
  start_backend_again();
  // Both the token and the credential date from before the restart. The token passes only if the
  // signing key was kept, and the credential only if its auth session was.
  EXPECT_EQ(post(backend().origin(), route_of("list-sessions"), "{}", token, "application/edn", credential).status, 200)
      << "the key and the auth session outlive the process";
  EXPECT_EQ(backend().identity().account_of_credential(credential), backend().identity().find_by_id(user_.user_id));
  // Together with the next check this shows that the kept hash still tells passwords apart: the
  // right one signs in and another one gets INVALID_PASSWORD.
  EXPECT_EQ(
      post(backend().origin(), "/v1/accounts:signInWithPassword",
           wire::write_json(Value::map({{"email", user_.email}, {"password", user_.password}})), {}, "application/json")
          .status,
      200);
  EXPECT_EQ(
      post(backend().origin(), "/v1/accounts:signInWithPassword",
           wire::write_json(Value::map({{"email", user_.email}, {"password", "lovelace!"}})), {}, "application/json")
          .body.get("error")
          .get("message"),
      Value("INVALID_PASSWORD"));
  // The clear token is still recognised although the folder held no clear copy of it.
  EXPECT_NE(backend().identity().account_of_refresh_token(refresh), nullptr);
}

// The program itself, as `make run` starts it.

// Item 4: 20 unauthenticated 10 MB bodies and five 16 MB stream messages leave the program's
// memory where it was, give or take 50 MB; an unauthenticated stream is closed after its
// acknowledgement, and an oversized message closes its stream.
TEST_F(ProgramTest, HeavyInputLeavesItsMemoryBounded) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's quarantine holds freed memory back";
#endif
  // Signing in comes before the first measurement, so what it costs the program is not counted as
  // growth.
  const std::string query = signed_in_query("ada@zorva.test", "lovelace");
  const long before = rss_kb();
  // rss_kb() gives -1 when it finds no figure; the difference below would then mean nothing, so
  // the test stops.
  ASSERT_GT(before, 0);

  const std::string path = route_of("create-hosted-session");
  // Each body is 10485760 bytes and carries no token, yet the expected answer is 413: size is
  // judged before identity. Twenty of them come to 200 MB, far beyond the 50 MB allowed, so
  // holding on to them would show.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(post_raw(port_, path, 10u << 20), 413) << i;

  // An empty query means neither token nor credential. The backend must still send its
  // acknowledgement, with authenticated? false, before it closes the stream.
  auto stranger = open("");
  pump_until([&] { return stranger->disconnected; });
  EXPECT_TRUE(acknowledged(*stranger, false)) << "told, then closed";
  // Each round opens a new stream because the oversized message ends the one it is sent on.
  // Waiting for the acknowledgement first makes sure the message arrives on an accepted stream.
  // The text is 16777216 ASCII characters, one byte each in UTF-8, so five rounds send 80 MB.
  for (int i = 0; i < 5; ++i) {
    auto member = open(query);
    pump_until([&] { return acknowledged(*member, true); });
    member->socket->sendTextMessage(QString(16 << 20, QChar('x')));
    pump_until(
        [&] { return member->disconnected; });  // the backend closed it (1009, when the close frame gets through)
  }
  const long after = rss_kb();
  RecordProperty("rss_growth_kb", static_cast<int>(after - before));
  // Both figures are in kB, so the bound is 51200. A program that shrank gives a negative
  // difference and passes.
  EXPECT_LT(after - before, 50 * 1024) << before << " kB before, " << after << " kB after";
  EXPECT_EQ(post(origin_, route_of("list-sessions"), "{}").status, 401) << "and it still answers";
}

// Item 7: a burst of 200 stream opens is acknowledged whole.
TEST_F(ProgramTest, TwoHundredStreamsOpenAtOnce) {
  const std::string query = signed_in_query("bo@zorva.test", "bopass");
  std::vector<std::unique_ptr<Client>> clients;
  // Opening only starts a connection, and the event loop is not run between the calls, so all 200
  // handshakes are under way together.
  for (int i = 0; i < 200; ++i) clients.push_back(open(query));
  // A stream that was dropped also counts as settled, so one refusal ends the wait at once instead
  // of holding it up. The count below then accepts only streams that were acknowledged and are
  // still open.
  pump_until([&] {
    return std::all_of(clients.begin(), clients.end(),
                       [](const auto& c) { return c->disconnected || acknowledged(*c, true); });
  });
  const auto open_count = std::count_if(clients.begin(), clients.end(),
                                        [](const auto& c) { return acknowledged(*c, true) && !c->disconnected; });
  EXPECT_EQ(open_count, 200);
}

}  // namespace dev_backend_hardening_test
}  // namespace zorva::devbackend
