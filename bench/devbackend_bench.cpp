// The development backend keeping a change: a session-settings change and a scene save, each one
// whole request over loopback (read, checked, applied, written to the state file, answered), with
// 10 and with 2 000 sessions held, beside the same change written straight to SQLite (the row
// the change writes, upserted in its own transaction on a file of the same journal settings).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "core/edn.h"
#include "core/qtloop/qt_loop.h"
#include "devbackend/dev_backend.h"
#include "support/raw_post.h"

namespace {

using namespace zorva;

// Two backends stand side by side, one holding 10 sessions and one 2 000, and a benchmark's
// argument picks between them. World::request sends a blocking POST through bench::onThread with
// the loop, and hands back the HTTP status. The request benchmarks change the value they send from
// one iteration to the next, so that there is something new to store. The SQLite benchmarks build
// and print a comparable row inside the timed loop and write it through RowFile to a file in
// World's own folder.
constexpr std::chrono::milliseconds kCap{60000};
constexpr int kScenes = 20;

// One POST on its own connection, read to its end; the status (0 without an answer).
int post(quint16 port, const std::string& path, const std::string& body, const std::string& token) {
  return testing::status_of(
      testing::raw_post(port, path, body, "Content-Type: application/edn\r\nAuthorization: Bearer " + token + "\r\n"));
}

// A backend as the program runs it, on a data folder of its own, with `sessions` sessions of its
// one account (the last one the account's current) and kScenes scenes of the account's own.
struct Held {
  // Declared before the backend so that it is destroyed after it: the backend is gone before its
  // data folder is removed.
  QTemporaryDir dir;
  std::unique_ptr<devbackend::DevBackend> backend;
  devbackend::Account ada{"ada@zorva.test", "lovelace", "user-ada", false};
  // Minted once while setting up, so that making a token is not part of a timed request.
  std::string token;
  std::string session;

  explicit Held(int sessions) {
    devbackend::DevBackend::Options options;
    options.log_requests = false;
    options.data_dir = dir.path().toStdString();
    options.speech = devbackend::DevBackend::Options::Speech::recognised;
    backend = std::make_unique<devbackend::DevBackend>(options);
    backend->start();
    backend->sessions().set_session_intents(true);
    backend->add_account(ada);
    token = backend->mint_id_token(ada, 4000000000);
    // Each pass overwrites session, so the last id stays: with 10 sessions that is the one named
    // "Session 9".
    for (int i = 0; i < sessions; ++i) session = backend->sessions().host_session(ada, "Session " + std::to_string(i));
  }
};

struct World {
  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // members declared ahead of app.
  int argc = 1;
  char name[32] = "devbackend_bench";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  async::QtLoop loop;
  QTemporaryDir dir;
  std::unique_ptr<Held> few;
  std::unique_ptr<Held> many;

  // Both backends get their 20 scenes before anything is timed, so the update requests of
  // BM_SceneSave find scenes that exist.
  World() {
    few = std::make_unique<Held>(10);
    many = std::make_unique<Held>(2000);
    for (Held* h : {few.get(), many.get()})
      for (int i = 0; i < kScenes; ++i) scene(*h, i, "Scene " + std::to_string(i), "create-scene");
  }
  // Only 10 selects the small backend; every other number gets the one with 2 000, so the Arg
  // values below must match the sizes built here.
  Held& held(int sessions) { return sessions == 10 ? *few : *many; }

  int request(Held& h, const std::string& path, const std::string& body) {
    // The port is read before the lambda is handed over, so the posting code itself never calls
    // into the backend.
    const quint16 port = h.backend->port();
    return bench::onThread<int>(
        loop, [&] { return post(port, path, body, h.token); }, kCap);
  }
  void scene(Held& h, int i, const std::string& name, const char* intent) {
    // The index is padded with zeros to the 12 digits of the id's last group: 7 gives eleven zeros
    // and "7", 19 gives ten zeros and "19". The same index therefore names the same scene when
    // creating and when updating.
    const std::string id =
        "5c1e0000-0000-4000-8000-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i);
    const std::string body = "{:scene-id \"" + id + "\" :definition {:name \"" + name +
                             "\" :moods [\"Tense\"] :locations [\"Old Crypt\"] :triggers [{:scene-trigger/id \"t-" +
                             std::to_string(i) + "\" :scene-trigger/phrase \"into the crypt\"}]}}";
    // The std::string makes this a comparison of text, not of pointers. Anything but
    // "create-scene" goes to the update path.
    const std::string path = std::string(intent) == "create-scene" ? "/v1/scene/create" : "/v1/scene/update";
    if (request(h, path, body) != 200) throw std::runtime_error("a scene was not saved");
  }
};

World& world() { return bench::standingWorld<World>(); }

void BM_SettingsChange(benchmark::State& state) {
  World& w = world();
  Held& h = w.held(static_cast<int>(state.range(0)));
  bool on = false;
  for (auto _ : state) {
    // The volume goes 0.5, 0.25, 0.5 and so on, so two requests in a row within a run never ask
    // for the same value.
    on = !on;
    const std::string body = "{:session-id \"" + h.session + "\" :music-volume " + (on ? "0.5" : "0.25") + "}";
    if (w.request(h, "/v1/session/update-session-settings", body) != 200) state.SkipWithError("refused");
  }
}
// Wall time is the measure because the calling thread's CPU time would leave out work on other
// threads and waits for the disk.
BENCHMARK(BM_SettingsChange)->Arg(10)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SceneSave(benchmark::State& state) {
  World& w = world();
  Held& h = w.held(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    // Saves go round the 20 scenes: iteration 20 comes back to scene 0 and names it "Renamed 20"
    // after "Renamed 0".
    w.scene(h, n % kScenes, "Renamed " + std::to_string(n), "update-scene");
    ++n;
  }
}
BENCHMARK(BM_SceneSave)->Arg(10)->Arg(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: the one row a change writes, upserted in a transaction of its own.
class RowFile {
 public:
  explicit RowFile(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    // With WAL and synchronous=NORMAL a commit appends to the log without a sync of its own;
    // syncing is left to checkpoints.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_,
                 "CREATE TABLE IF NOT EXISTS state (kind TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
                 " PRIMARY KEY (kind, key))",
                 nullptr, nullptr, nullptr);
    // Prepared after the table exists, as preparing resolves its name, and only once, so that
    // parsing SQL is not timed. The conflict target is the primary key, so a repeated key replaces
    // the value.
    sqlite3_prepare_v2(db_,
                       "INSERT INTO state (kind, key, value) VALUES (?1, ?2, ?3)"
                       " ON CONFLICT (kind, key) DO UPDATE SET value = excluded.value",
                       -1, &put_, nullptr);
  }
  ~RowFile() {
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(put_);
    sqlite3_close(db_);
  }
  void write(const char* kind, const std::string& key, const std::string& value) {
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // SQLITE_STATIC means SQLite keeps the pointers without copying, so the three texts must stay
    // alive until the step is done. The caller's arguments do.
    sqlite3_bind_text(put_, 1, kind, -1, SQLITE_STATIC);
    sqlite3_bind_text(put_, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text(put_, 3, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    sqlite3_step(put_);
    // Without the reset the next call could not bind new values to the statement.
    sqlite3_reset(put_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
};

void BM_SettingsRowStraightToSqlite(benchmark::State& state) {
  World& w = world();
  Held& h = w.held(10);
  RowFile file(w.dir.filePath("settings.sqlite3").toStdString());
  // Taken once, before timing, from a session the backend really holds, so that the row has a
  // realistic size.
  const Value wire = h.backend->sessions().snapshot(h.session);
  bool on = false;
  for (auto _ : state) {
    on = !on;
    const Value row = Value::map({{"wire"_kw, wire.assoc("session-settings/music-volume"_kw, on ? 0.5 : 0.25)},
                                  {"version"_kw, 1},
                                  {"code"_kw, "ABCD"}});
    file.write("session", h.session, edn::print(row));
  }
}
BENCHMARK(BM_SettingsRowStraightToSqlite)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SceneRowStraightToSqlite(benchmark::State& state) {
  World& w = world();
  RowFile file(w.dir.filePath("scenes.sqlite3").toStdString());
  const Value scene = edn::read(
      R"({:scene/id "5c1e0000-0000-4000-8000-000000000001" :scene/name "Renamed" :scene/description "" :scene/icon ""
          :scene/active? true :scene/creator {:user/id "user-ada"} :scene/moods [{:context-value/id "mood/tense"}]
          :scene/locations [{:context-value/id "location/old-crypt"}]
          :scene/triggers [{:scene-trigger/id "t-1" :scene-trigger/phrase "into the crypt"}]})");
  int n = 0;
  for (auto _ : state) {
    const Value row = Value::map({{"user-id"_kw, "user-ada"},
                                  {"place"_kw, ++n},
                                  {"scene"_kw, scene.assoc("scene/name"_kw, "Renamed " + std::to_string(n))}});
    // The key is fixed, so after the first write each iteration updates the same row.
    file.write("scene", "user-ada#5c1e0000-0000-4000-8000-000000000001", edn::print(row));
  }
}
BENCHMARK(BM_SceneRowStraightToSqlite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
