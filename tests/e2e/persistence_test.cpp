// The development backend's state file, and what a backend started again on the same data folder
// finds of what the killed one had: accounts, auth sessions, sessions, placements, join requests,
// hidden sessions and the accounts' own scenes.
#include "devbackend/persistence.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/api/auth/session.h"
#include "app/api/intents_framework/registry.h"
#include "core/edn.h"
#include "core/error.h"
#include "net/http_exchange.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::devbackend {
namespace persistence_test {

using namespace literals;

// The function shares its name with the namespace it calls. That compiles because a name in front
// of :: is looked up among namespaces and types only, so edn::read and edn::print keep their
// meaning throughout these tests.
Value edn(std::string_view text) { return edn::read(text); }

// Two objects work on one folder in turn: the first saves, the second loads, so the values
// compared have been through the file and are not merely what the first object remembered.
TEST(StateFileTest, EachKindHoldsWhatItsLastSaveNamedAndReadsBackSo) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  // Neither data nor nested exists in the fresh temporary folder, so the constructor has to create
  // the whole path before it can open anything.
  const std::string dir = tmp.path().toStdString() + "/data/nested";
  // Keys are bound, never spliced into SQL: one that would end a quoted literal is a key like any other.
  const Value hostile = "x'); DROP TABLE state; --";
  {
    // The block ends this object's life before `again` opens the same folder, so everything
    // written must be in the file by then.
    StateFile file(dir);
    EXPECT_EQ(file.load(), Value::map()) << "a new file holds nothing";
    file.save(Value::map(
        {{"session", Value::map({{"s-1", edn("{:wire {:session/name \"Den\"} :version 3}")}, {hostile, "odd"}})},
         {"placement", Value::map({{"user-ada", "s-1"}})}}));
    // A kind named in the first argument is replaced as a whole. Here s-1 changes, s-2 is added,
    // the hostile key is missing from the map and so goes away, and s-3 counts as absent because
    // its value is nil. The placement kind is not named, which differs from naming it with an
    // empty map, and keeps its row.
    file.save(Value::map({{"session", Value::map({{"s-1", edn("{:wire {:session/name \"Den\"} :version 4}")},
                                                  {"s-2", edn("{:wire {} :version 1}")},
                                                  {"s-3", Value()}})}}));
  }
  StateFile again(dir);
  EXPECT_EQ(again.load(),
            Value::map({{"session", Value::map({{"s-1", edn("{:wire {:session/name \"Den\"} :version 4}")},
                                                {"s-2", edn("{:wire {} :version 1}")}})},
                        {"placement", Value::map({{"user-ada", "s-1"}})}}))
      << "changed and new entries written, the missing and the nil one gone, a kind not named left alone";
  // owner_all is 0700. The comparison with the whole mask fails as soon as group or others have a
  // single bit, and also if the owner lacks one.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all)
      << "credentials live in it";

  // Single entries of a kind change alone; the kind's other entries stay.
  again.save(Value(), Value::map({{"session", Value::map({{"s-2", Value()}, {"s-4", edn("{:version 1}")}})}}));
  // The save above passes nil as its first argument, so no kind is replaced. In the second
  // argument a nil value deletes its entry (s-2), any other value writes it (s-4), and an entry
  // left out stays (s-1). The same map as first argument would have removed s-1.
  EXPECT_EQ(StateFile(dir).load().get("session"),
            Value::map({{"s-1", edn("{:wire {:session/name \"Den\"} :version 4}")}, {"s-4", edn("{:version 1}")}}));

  // An empty map names the kind and gives it no entries, so its last row is deleted. A kind
  // without rows is then missing from what load returns, hence nil below and not an empty map.
  again.save(Value::map({{"placement", Value::map()}}));
  EXPECT_EQ(StateFile(dir).load().get("placement"), Value()) << "emptied";
}

// Every case has to fail in the constructor, since nothing else is called on the object. A backend
// given an unusable folder thus learns of it at once and not at its first save.
TEST(StateFileTest, AFolderOrFileItCannotUseIsRefused) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string root = tmp.path().toStdString();
  std::ofstream(root + "/plain-file") << "not a folder";
  std::filesystem::create_directory(root + "/garbled");
  // The file carries the name StateFile itself uses, so opening the folder comes upon it instead
  // of creating a new one beside it.
  std::ofstream(root + "/garbled/" + std::string(StateFile::kFileName)) << std::string(4096, 'z');
  struct Case {
    const char* what;
    std::string dir;
  };
  const std::vector<Case> cases = {
      {"no folder given", ""},
      {"a file where the folder should be", root + "/plain-file"},
      {"a state file that is not a database", root + "/garbled"},
  };
  for (const Case& c : cases) EXPECT_THROW(StateFile{c.dir}, Error) << c.what;
}

// Runs the development backend on a folder that belongs to the fixture, so that kill_backend
// followed by start_backend_again returns to the same state file. The tests compare what the
// backend answers before and after, and look into the file itself only where its layout matters.
class BackendStateTest : public testing::DevBackendTest {
 protected:
  // data_dir_ has to be set before the base SetUp, because the tests find a backend already
  // running when SetUp is over, and that first one must keep its state in this folder too.
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    data_dir_ = tmp_.path().toStdString();
    DevBackendTest::SetUp();
  }
  // Asks backend() anew on each call, so it is right on both sides of a restart. A reference held
  // across kill_backend would belong to the killed backend.
  SessionServer& sessions() { return backend().sessions(); }
  // What the account's signed-in app would fetch: its scenes past the presets.
  Value own_scenes() {
    // This goes over HTTP with both an id token and the auth session, so credential_ must hold a
    // session the running backend knows before the first call. After a restart the call therefore
    // also shows that the auth session was read back, unless the test opened a new one.
    net::HttpRequest r;
    r.method = "GET";
    r.url = url("/v1/user-assets/scenes");
    r.headers = {{"authorization", "Bearer " + backend().mint_id_token(user_, 4102444800)},
                 {"x-zorva-auth-session", credential_}};
    const net::HttpResponse reply = await<net::HttpResponse>(net::HttpExchange::start(std::move(r))->response());
    // An EXPECT and not an ASSERT, since GoogleTest's fatal assertions can only be used in
    // functions returning void.
    EXPECT_EQ(reply.status, 200) << reply.body;
    const Value scenes = edn::read(reply.body).get("scene-catalog"_kw);
    // The catalog lists the presets first, so the account's own scenes start at the index equal to
    // their number: with 3 presets and 4 scenes in the reply, only index 3 is taken. With nothing
    // past the presets the loop does not run and the result is an empty vector.
    const std::size_t presets = backend().catalog().preset_scenes().count();
    VectorBuilder own;
    for (std::size_t i = presets; i < scenes.count(); ++i) own.conj(scenes.nth(static_cast<std::int64_t>(i)));
    return std::move(own).build();
  }
  // Everything the backend answers about what it keeps.
  Value observed(const std::vector<std::string>& session_ids, const std::string& request_id) {
    // Keyed by session id, so that a single comparison of two results covers every session asked
    // for, and a difference shows under the id it belongs to.
    MapBuilder snapshots;
    for (const std::string& id : session_ids)
      snapshots.assoc(id, Value::map({{"snapshot"_kw, sessions().snapshot(id)}, {"code"_kw, sessions().code(id)}}));
    // The lookups give pointers that are null when nothing matches. Below they are turned into
    // user ids or nil, because addresses would differ between two runs even where the accounts are
    // the same.
    const Account* by_refresh = backend().identity().account_of_refresh_token(refresh_);
    const Account* by_credential = backend().identity().account_of_credential(credential_);
    const Account* admin = backend().identity().find_by_email(admin_.email);
    return Value::map(
        {{"sessions"_kw, std::move(snapshots).build()},
         {"placements"_kw, Value::vector({sessions().placement_of(user_.user_id), sessions().placement_of(bo_.user_id),
                                          sessions().placement_of(admin_.user_id)})},
         {"join-request"_kw, sessions().join_request(request_id)},
         {"listed"_kw, sessions().answer_intent(user_, "list-sessions"_kw, Value::map())},
         {"refresh-token-of"_kw, by_refresh ? Value(by_refresh->user_id) : Value()},
         {"credential-of"_kw, by_credential ? Value(by_credential->user_id) : Value()},
         {"admin"_kw, admin ? Value::vector({admin->password, admin->admin}) : Value()},
         {"own-scenes"_kw, own_scenes()}});
  }

  // Removes the folder when the fixture is destroyed, which GoogleTest does after TearDown, so the
  // folder outlasts every restart within a test.
  QTemporaryDir tmp_;
  Account bo_{"bo@zorva.test", "bopass", "user-bo", false};
  std::string refresh_;
  // Empty until a test opens an auth session. own_scenes sends it and observed looks it up, so it
  // must be set before either is called.
  std::string credential_;
};

// While it lasts, no file of this process can be written: a write past offset 0 fails as a full
// disk's would (EFBIG, with the signal that would end the process ignored).
class NoFileWrites {
 public:
  // The order matters: the signal is ignored before the limit drops, because a write between the
  // two steps would otherwise end the process. The limit concerns files only, so the HTTP calls
  // made meanwhile still get through their sockets.
  NoFileWrites() {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = before_;
    // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit again,
    // so lowering that as well would make the destructor's restore fail and leave later tests
    // unable to write.
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  // Undone in the reverse order: the old limit comes back first, and only then the handler, so no
  // write meets the zero limit with the signal active.
  ~NoFileWrites() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, signal_);
  }

 private:
  rlimit before_{};
  // The handler std::signal returned, kept so that whatever was installed before is put back, not
  // merely the default.
  void (*signal_)(int) = nullptr;
};

// Tries one change to a session and one to an account's scenes while writes fail, then looks in
// three places: the reply, the memory of the running backend, and the file as a restarted backend
// reads it.
TEST_F(BackendStateTest, AChangeItCannotKeepIsRefusedAndLeavesNothingBehind) {
  backend().add_account(user_);
  credential_ = backend().identity().open_auth_session(user_);
  sessions().set_session_intents(true);
  const std::string den = sessions().host_session(user_, "Den");
  // Read before any change, as the value the session must still have after the refusal and again
  // after the restart.
  const Value mood = sessions().snapshot(den).get("session-context/mood"_kw);
  auto post_intent = [&](const char* intent, Value payload) {
    net::HttpRequest r;
    r.method = "POST";
    // The path is taken from the app's intent registry instead of being written out, so the
    // request goes where that registry sends the intent. HTTP is used here, and not answer_intent,
    // because the status code is part of what is checked.
    r.url = url(intents_framework::registry::registry()
                    .get(Value::keyword(intent))
                    .get("transports"_kw)
                    .get("http"_kw)
                    .get("endpoint"_kw)
                    .get("uri"_kw)
                    .as_string());
    r.headers = {{"authorization", "Bearer " + backend().mint_id_token(user_, 4102444800)},
                 {"x-zorva-auth-session", credential_},
                 {"content-type", "application/edn"}};
    r.body = edn::print(payload);
    const net::HttpResponse reply = await<net::HttpResponse>(net::HttpExchange::start(std::move(r))->response());
    return Value::map({{"status"_kw, reply.status}, {"body"_kw, edn::read(reply.body)}});
  };
  const Value tense = Value::map({{"session-id"_kw, den}, {"mood"_kw, "Tense"}});
  const Value grove = edn("{:scene-id \"ada-grove\" :definition {:name \"Grove\" :moods [\"Calm\"]}}");
  int pushes = 0;
  // Installed after the session is hosted, so pushes from the setup are not counted. Each push is
  // counted and still delivered.
  sessions().intercept_pushes([&](Push p) {
    ++pushes;
    p.deliver();
  });
  {
    // Lasts to the end of the block only; the kill and restart after it run with the old limit, so
    // the new backend can write its file.
    NoFileWrites full;
    for (const auto& [intent, payload] : {std::pair{"set-context", tense}, std::pair{"create-scene", grove}}) {
      SCOPED_TRACE(intent);
      const Value reply = post_intent(intent, payload);
      EXPECT_EQ(reply.get("status"_kw), Value(503)) << edn::print(reply);
      EXPECT_EQ(reply.get("body"_kw).get("success"_kw), Value(false));
      EXPECT_EQ(get_in(reply, {"body"_kw, "error"_kw, "code"_kw}), "state-not-saved"_kw);
    }
    // Asked while writes still fail: reading needs none, and a change applied in memory first and
    // never taken back would show here, even though the reply had refused it.
    EXPECT_EQ(sessions().snapshot(den).get("session-context/mood"_kw), mood) << "nothing of it stays in memory";
    EXPECT_EQ(own_scenes(), Value::vector());
    EXPECT_EQ(pushes, 0) << "nobody hears of a change that was not kept";
  }
  kill_backend();
  start_backend_again();
  sessions().set_session_intents(true);
  // This time the answer comes from the file, so it shows that the refused change did not reach
  // the disk in part either.
  EXPECT_EQ(sessions().snapshot(den).get("session-context/mood"_kw), mood);
  EXPECT_EQ(own_scenes(), Value::vector());

  // With room again, the same changes are kept, and found after a restart.
  EXPECT_EQ(post_intent("set-context", tense).get("status"_kw), Value(200));
  EXPECT_EQ(post_intent("create-scene", grove).get("status"_kw), Value(200));
  kill_backend();
  start_backend_again();
  // The payload said "Tense"; what the session keeps is the id made from it, mood/tense.
  EXPECT_EQ(sessions().snapshot(den).get("session-context/mood"_kw), Value("mood/tense"));
  // One scene and not two: the refused attempt with the same scene id left no entry behind.
  EXPECT_EQ(own_scenes().count(), 1u);
}

// Fills each sort of state the backend keeps, takes one picture of all its answers, restarts, and
// expects the same picture. New kinds of kept state belong both in the setup here and in observed,
// or a loss of them would go unnoticed.
TEST_F(BackendStateTest, AKilledBackendStartedOnItsDataFolderFindsEverythingItHad) {
  backend().add_account(user_);
  backend().add_account(bo_);
  backend().add_account(admin_);
  refresh_ = backend().identity().issue_refresh_token(user_);
  credential_ = backend().identity().open_auth_session(user_);
  sessions().set_session_intents(true);
  const std::string den = sessions().host_session(user_, "Den");
  const std::string crypt = sessions().host_session(admin_, "Crypt");
  const std::string hidden = sessions().host_session(bo_, "Attic");
  sessions().place(bo_, den);
  // user_ visits hidden and then moves back to den. Without the visit the session's absence from
  // the account's list would not show that hiding it had any effect.
  sessions().place(user_, hidden);
  sessions().place(user_, den);
  sessions().answer_intent(user_, "hide-session"_kw, Value::map({{"session-id"_kw, hidden}}));
  sessions().add_transcript(den, bo_, "The door creaks open.");
  sessions().answer_intent(user_, "set-context"_kw,
                           edn("{:mood \"Fighting\" :scene-id \"scene-7\"}").assoc("session-id"_kw, den));
  // Proposed and never accepted, so the pending changes themselves have to survive the restart as
  // part of the snapshot.
  sessions().propose_context_changes(den, edn("{:location \"location/old-crypt\"}"));
  sessions().set_playback_assets(den, "song-deep-woods", "", "image-forest");
  // Left unanswered for the same reason: an open request is what observed asks for by its id.
  const std::string request = sessions().request_join(bo_, crypt);
  backend().catalog().set_user_scenes(user_, edn("[{:scene/id \"ada-grove\" :scene/name \"Grove\"}]"));
  sessions().answer_intent(bo_, "update-user-display-name"_kw, Value::map({{"user-display-name"_kw, "Bo the Bold"}}));
  const Value before = observed({den, crypt, hidden}, request);
  // These guards make sure the picture has content. If the scenes or the list were empty before
  // the restart, the equality after it would also hold for a backend that lost them.
  ASSERT_EQ(before.get("own-scenes"_kw).count(), 1u);
  ASSERT_EQ(before.get("listed"_kw).get("sessions"_kw).nth(0).get("session/id"_kw), Value(den));
  ASSERT_EQ(before.get("listed"_kw).get("sessions"_kw).count(), 1u) << "the hidden session is not listed";

  kill_backend();
  start_backend_again();
  sessions().set_session_intents(true);  // a setting of each run, as the program sets it
  EXPECT_EQ(observed({den, crypt, hidden}, request), before);
  // observed covers only the way from session to code; this checks the opposite lookup, from the
  // code back to the session.
  EXPECT_EQ(sessions().session_of_code(sessions().code(crypt)), crypt);
  // The name a user chose is kept too: a session joined after the restart shows it.
  sessions().place(bo_, crypt);
  // Stays nil if no member matches, so the expectation below fails and prints nil instead of
  // passing over an absent member.
  Value bo_there;
  for (const Value& m : sessions().snapshot(crypt).get("session/members"_kw).items())
    if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(bo_.user_id)) bo_there = m;
  EXPECT_EQ(bo_there.get("session-membership/display-name"_kw), Value("Bo the Bold")) << edn::print(bo_there);

  // Ids handed out after the restart are new ones.
  const std::string next_session = sessions().host_session(bo_, "Cellar");
  const std::string next_transcript = sessions().add_transcript(den, user_, "Who goes there?");
  const std::string next_request = sessions().request_join(admin_, den);
  // A set drops duplicates, so a size of 4 means the new id differs from the three that were read
  // back.
  EXPECT_EQ((std::set<std::string>{den, crypt, hidden, next_session}).size(), 4u);
  EXPECT_NE(next_request, request);
  // An id reused after the restart would be found on two lines and give 2, a line that was not
  // stored would give 0. Only 1 means the new line is there under an id of its own.
  int with_that_id = 0;
  for (const Value& t : sessions().snapshot(den).get("session/transcripts"_kw).items())
    with_that_id += t.get("session-transcript/id"_kw) == Value(next_transcript) ? 1 : 0;
  EXPECT_EQ(with_that_id, 1);
  EXPECT_NE(backend().identity().open_auth_session(user_), credential_);
}

// A file an older backend wrote — each account's scenes in one row, a session's members and lines
// inside its row — is read whole, and written anew as rows of their own at the first start.
TEST_F(BackendStateTest, AFileOfTheOlderLayoutIsReadAndWrittenAnew) {
  // SetUp has already started a backend on this folder. It has to be gone before the file is
  // filled by hand, because the state is read when a backend starts.
  kill_backend();
  // The same id stands inside the wire below and as the key of the row; the two must agree, as
  // they would in a file the backend wrote.
  const std::string den = "00000000-0000-4000-8000-000000000042";
  const Value wire = edn(R"({:session/id "00000000-0000-4000-8000-000000000042" :session/name "Den"
      :session/host {:user/id "user-ada" :user/display-name "ada"}
      :session/members [{:session-membership/id "m-ada" :session-membership/user {:user/id "user-ada"}
                         :session-membership/status :present}
                        {:session-membership/id "m-bo" :session-membership/user {:user/id "user-bo"}
                         :session-membership/status :left}]
      :session/transcripts [{:session-transcript/id "t-1" :session-transcript/text "The door creaks."}]})");
  const Value scenes = edn(R"([{:scene/id "ada-grove" :scene/name "Grove" :scene/creator {:user/id "user-ada"}}
                               {:scene/id "ada-cave" :scene/name "Cave" :scene/creator {:user/id "user-ada"}}])");
  {
    // The older layout differs in its kinds and in what their values hold, not in the file format,
    // so StateFile itself can write it. The block closes it before the backend starts.
    StateFile older(data_dir_);
    older.save(Value::map(
        {{"account", Value::map({{user_.email, Value::map({{"email"_kw, user_.email},
                                                           {"password"_kw, user_.password},
                                                           {"user-id"_kw, user_.user_id}})}})},
         {"session", Value::map({{den, Value::map({{"wire"_kw, wire}, {"version"_kw, 7}, {"code"_kw, "WXYZ"}})}})},
         {"user-scenes", Value::map({{user_.user_id, scenes}})}}));
  }
  start_backend_again();
  credential_ = backend().identity().open_auth_session(user_);
  // Keeps the order of the list, so comparing titles also checks that scenes split into separate
  // rows come back in their former sequence.
  const auto titles = [](const Value& list) {
    VectorBuilder out;
    for (const Value& s : list.items()) out.conj(s.get("scene/name"_kw));
    return std::move(out).build();
  };
  const Value expected = Value::map({{"scenes"_kw, edn(R"(["Grove" "Cave"])")},
                                     {"members"_kw, wire.get("session/members"_kw)},
                                     {"lines"_kw, wire.get("session/transcripts"_kw)},
                                     {"version"_kw, 7}});
  // Asks the running backend on each call, so the same lambda serves before and after the restart.
  // The version, stored beside the wire in the row, appears here inside the snapshot.
  const auto seen = [&] {
    const Value snapshot = sessions().snapshot(den);
    return Value::map({{"scenes"_kw, titles(own_scenes())},
                       {"members"_kw, snapshot.get("session/members"_kw)},
                       {"lines"_kw, snapshot.get("session/transcripts"_kw)},
                       {"version"_kw, snapshot.get("session/version"_kw)}});
  };
  EXPECT_EQ(seen(), expected);
  const Value rows = StateFile(data_dir_).load();
  // The start alone has rewritten the scenes: one user-scenes row holding a vector of two became
  // two rows of the scene kind.
  EXPECT_EQ(rows.get("user-scenes"), Value()) << "the older row is gone";
  EXPECT_EQ(rows.get("scene").count(), 2u) << "a row per scene";

  // A change to the session writes its members and lines as rows of their own; all of it is
  // found again after another restart, and a scene saved now comes after the older ones.
  sessions().set_session_intents(true);
  sessions().answer_intent(user_, "rename-session"_kw,
                           Value::map({{"session-id"_kw, den}, {"session-name"_kw, "Hall"}}));
  backend().catalog().answer_scene_intent(
      user_, "create-scene"_kw,
      edn(R"({:scene-id "ada-moor" :definition {:name "Moor" :moods ["Calm"] :locations ["Moor"]}})"));
  // The second rename meets a session whose members and lines already are rows of their own; it
  // must neither lose nor double them. The two renames take the version from 7 to 8 to 9, and the
  // scene created between them does not count.
  sessions().answer_intent(user_, "rename-session"_kw,
                           Value::map({{"session-id"_kw, den}, {"session-name"_kw, "Keep"}}));
  kill_backend();
  start_backend_again();
  credential_ = backend().identity().open_auth_session(user_);
  const Value after = StateFile(data_dir_).load();
  // Two, because the member with the status :left keeps a row as well.
  EXPECT_EQ(after.get("member").count(), 2u);
  EXPECT_EQ(after.get("transcript").count(), 1u);
  // The key stays in the row with an empty vector. The members seen in the snapshot after this
  // restart therefore come from the member rows.
  EXPECT_EQ(after.get("session").get(den).get("wire"_kw).get("session/members"_kw), Value::vector())
      << "the session's row holds none of its members";
  // Starts from what was expected before and replaces only scenes and version, so members and
  // lines must be exactly those of the older file.
  EXPECT_EQ(seen(), expected.assoc("scenes"_kw, edn(R"(["Grove" "Cave" "Moor"])")).assoc("version"_kw, 9));
  EXPECT_EQ(sessions().snapshot(den).get("session/name"_kw), Value("Keep"));
}

}  // namespace persistence_test
}  // namespace zorva::devbackend
