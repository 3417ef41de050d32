// The application state's hot paths: a UI write with 150 registered subscriptions (time per
// transaction, and how many selectors it ran), the import of a large session snapshot, first
// into an empty store and then again, identical, the current session's transcript rows after one
// transcript of 2 000 changed, and the application-state export of a 100 000-fact store.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/export.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "app/state/queries_transcripts.h"
#include "app/state/schemas.h"
#include "core/async_manual_loop.h"
#include "core/edn.h"
#include "platform/file_saver.h"

namespace {

using namespace zorva;
using namespace zorva::app::state;

// 150 subscriptions of the kinds the screens hold: UI values under several suffixes, the session
// reads, the authentication flag (a fallback subscription).
void subscribe_150() {
  int n = 0;
  const Value suffixes[] = {Value(), "a"_kw, "b"_kw};
  for (const Value& m : schemas::ui_state_schema().items()) {
    for (const Value& suffix : suffixes) {
      if (n == 140) break;
      queries::subscribe_to_ui_value(m.get("db/ident"_kw), Value(), suffix);
      ++n;
    }
  }
  queries::is_subscribe_to_authenticated();
  queries::subscribe_to_current_user_authority();
  queries::subscribe_to_current_session_host_display_name();
  queries::subscribe_to_current_user_display_name();
  queries::subscribe_to_session_invite_code();
  for (const char* a : {"session/name", "session/joinable?", "session/home?", "session-context/stream-friendly-mode?",
                        "session-settings/prompt-mood-changes?"})
    queries::subscribe_to_current_session_value(Value::keyword(a), false);
}

void BM_UiWriteWith150Subscriptions(benchmark::State& state) {
  connection::init(db::default_conn_config());
  subscribe_150();
  const std::size_t registered = connection::subscriptions().subscriptions.size();
  const Value attr = "ui/music-volume"_kw;
  double volume = 0;
  const std::uint64_t runs_before = connection::selector_runs();
  for (auto _ : state) {
    volume += 1.0;
    connection::app_transact(Value::vector({Value::map({{"db/id"_kw, db::ui_ref()}, {attr, volume}})}));
  }
  state.counters["subscriptions"] = static_cast<double>(registered);
  state.counters["selectors_per_tx"] =
      static_cast<double>(connection::selector_runs() - runs_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UiWriteWith150Subscriptions);

// One session: 4 members, `transcripts` transcripts each with an analysis proposing two changes,
// 20 history events.
Value session_wire(int transcripts) {
  MapBuilder w;
  w.assoc("session/id"_kw, "s1");
  w.assoc("session/version"_kw, 1);
  w.assoc("session/name"_kw, "Table");
  w.assoc("session/host"_kw, "u0");
  w.assoc("session-context/mood"_kw, "mood/calm");
  w.assoc("session-context/location"_kw, "location/forest");
  VectorBuilder members;
  for (int m = 0; m < 4; ++m) {
    const std::string id = std::to_string(m);
    members.conj(Value::map({{"session-membership/id"_kw, "m" + id},
                             {"session-membership/status"_kw, "present"_kw},
                             {"session-membership/display-name"_kw, "Player " + id},
                             {"session-membership/user"_kw,
                              Value::map({{"user/id"_kw, "u" + id}, {"user/display-name"_kw, "User " + id}})}}));
  }
  w.assoc("session/members"_kw, std::move(members).build());
  VectorBuilder ts;
  for (int i = 0; i < transcripts; ++i) {
    const std::string n = std::to_string(i);
    auto change = [&](const char* suffix, const char* type, const char* value) {
      return Value::map({{"session-transcript-analysis-change/id"_kw, "c" + n + suffix},
                         {"session-transcript-analysis-change/type"_kw, Value::keyword(type)},
                         {"session-transcript-analysis-change/status"_kw, "applied"_kw},
                         {"session-transcript-analysis-change/predicted-value"_kw, value},
                         {"session-transcript-analysis-change/guess-confidence"_kw, 0.8},
                         {"session-transcript-analysis-change/change-threshold"_kw, 0.6}});
    };
    Value analysis = Value::map({
        {"session-transcript-analysis/id"_kw, "a" + n},
        {"session-transcript-analysis/status"_kw, "done"_kw},
        {"session-transcript-analysis/result"_kw, "result " + n},
        {"session-transcript-analysis/transcript-context"_kw,
         i > 0 ? Value::vector({"t" + std::to_string(i - 1)}) : Value()},
        {"session-transcript-analysis/mood-at-request"_kw, "mood/calm"},
        {"session-transcript-analysis/location-at-request"_kw, "location/forest"},
        {"session-transcript-analysis/context-changes"_kw,
         Value::vector(
             {change("m", "mood", i % 2 ? "mood/tense" : "mood/calm"), change("l", "location", "location/cave")})},
    });
    ts.conj(Value::map({{"session-transcript/id"_kw, "t" + n},
                        {"session-transcript/text"_kw, "the dragon wakes in the cave, line " + n},
                        {"session-transcript/stable-prefix"_kw, "the dragon wakes"},
                        {"session-transcript/started-at"_kw, Instant{1700000000000000 + i * 1000000LL}},
                        {"session-transcript/speaker-member"_kw, "m" + std::to_string(i % 4)},
                        {"session-transcript/final?"_kw, true},
                        {"session-transcript/asr-provider"_kw, "backend"_kw},
                        {"session-transcript/analysis"_kw, analysis}}));
  }
  w.assoc("session/transcripts"_kw, std::move(ts).build());
  VectorBuilder history;
  for (int h = 0; h < 20; ++h)
    history.conj(Value::map({{"session-history-event/id"_kw, "h" + std::to_string(h)},
                             {"session-history-event/type"_kw, "mood-changed"_kw},
                             {"session-history-event/label"_kw, "Mood"}}));
  w.assoc("session/history-events"_kw, std::move(history).build());
  return std::move(w).build();
}

const Value& resolve_existing() {
  static const Value v = edn::read("{:resolve-existing-refs? true}").make_immortal();
  return v;
}

void import(const Value& wire) {
  connection::app_transact(data_structures::db::snapshot::session_wire_to_upsert_tx(wire), resolve_existing());
}

void BM_FirstImport2000Transcripts(benchmark::State& state) {
  const Value wire = session_wire(2000);
  for (auto _ : state) {
    state.PauseTiming();
    connection::init(db::default_conn_config());
    state.ResumeTiming();
    import(wire);
  }
  state.counters["datoms"] = static_cast<double>(connection::db().count());
}
BENCHMARK(BM_FirstImport2000Transcripts)->Unit(benchmark::kMillisecond);

// The first import once, as the first work of its process: what a user who
// joins a session waits for (scripts/bench runs it alone in fresh processes).
void BM_FirstImport2000Transcripts_FirstInProcess(benchmark::State& state) {
  const Value wire = session_wire(2000);
  connection::init(db::default_conn_config());
  for (auto _ : state) import(wire);
}
BENCHMARK(BM_FirstImport2000Transcripts_FirstInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdenticalReimport2000Transcripts(benchmark::State& state) {
  const Value wire = session_wire(2000);
  connection::init(db::default_conn_config());
  import(wire);
  const std::uint64_t repeats_before = connection::repeated_writes();
  for (auto _ : state) import(wire);
  state.counters["noticed_per_import"] =
      static_cast<double>(connection::repeated_writes() - repeats_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdenticalReimport2000Transcripts)->Unit(benchmark::kMillisecond);

// The current session's transcript rows (2 000 transcripts, each with an analysis of two changes)
// recomputed after one transcript's text changes: the transaction, its notification and the
// subscription's selector, which builds the changed transcript's row again and takes over the
// others. Its peer builds every row from the database value, as the rows are defined.
void place_in_2000_transcript_session() {
  connection::init(db::default_conn_config());
  import(session_wire(2000));
  connection::app_transact(Value::vector(
      {Value::map({{"db/id"_kw, db::ui_ref()}, {"ui/current-user-id"_kw, "u0"}, {"ui/current-session-id"_kw, "s1"}})}));
}

void BM_ActiveTranscriptsAfterOneTranscriptChanges(benchmark::State& state) {
  place_in_2000_transcript_session();
  const Ref<Cell> rows = queries::subscribe_to_active_session_transcripts("transcript-section-transcripts"_kw);
  std::int64_t n = 0;
  for (auto _ : state) {
    ++n;
    connection::app_transact(
        Value::vector({Value::map({{"session-transcript/id"_kw, "t1000"},
                                   {"session-transcript/text"_kw, "the dragon stirs " + std::to_string(n)}})}));
  }
  state.counters["rows"] = static_cast<double>(rows->value().count());
}
BENCHMARK(BM_ActiveTranscriptsAfterOneTranscriptChanges)->Unit(benchmark::kMillisecond);

void BM_Peer_AllTranscriptRowsBuilt(benchmark::State& state) {
  place_in_2000_transcript_session();
  const Value db = connection::db();
  for (auto _ : state) benchmark::DoNotOptimize(queries::session_transcript_data(db, "s1"));
}
BENCHMARK(BM_Peer_AllTranscriptRowsBuilt)->Unit(benchmark::kMillisecond);

// The application-state export of a store of about 100 000 facts (a session of 3 450
// transcripts): the document built, every fact printed and ordered by its text, and the file
// written into a downloads folder of its own.
void BM_Export100kDatomStore(benchmark::State& state) {
  connection::init(db::default_conn_config());
  import(session_wire(3450));
  QTemporaryDir downloads;
  export_fn::file_saver_slot().install(
      std::make_shared<platform::DownloadsFileSaver>([&downloads] { return downloads.path().toStdString(); }));
  async::ManualLoop loop;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    async::Task<Value> exported = export_fn::export_fn();
    loop.run_until_idle();
    bytes = exported.get().get("bytes"_kw).as_int();
  }
  export_fn::file_saver_slot().reset();
  state.counters["datoms"] = static_cast<double>(export_fn::local_datoms().count());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Export100kDatomStore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
