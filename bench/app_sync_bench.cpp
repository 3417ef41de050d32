// The reconcile's hot paths: a 2 000-transcript session snapshot into a store that does not hold
// the session yet, the next version of it with one transcript changed (the steady state of a
// running session), and a transcript mini-sync turned into a live line. The peer of the snapshot
// paths is the bare import (the snapshot's upsert data transacted alone, as the state benchmark
// does): the difference is what the reconcile adds (retractions, UI mirror, ordering).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/sync/live_lines.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "core/async.h"
#include "core/edn.h"

namespace {

using namespace zorva;
using namespace zorva::app;

// Times four ways into the app state with made-up data for one session, "s1". session_wire builds
// the wire value, sync_update wraps it as apply_session_sync takes it, and fresh_store resets the
// state that all of them share. That state is reached through namespace functions rather than
// passed in, so each benchmark must call fresh_store before it applies anything. Input is built
// outside the timed part, and the timed snapshot syncs go through check_applied, so a snapshot
// that was not applied shows up as an error instead of a fast time.
constexpr int kTranscripts = 2000;

// One session at `version`: 4 members, the transcripts each with an analysis proposing two
// changes; transcript `changed` says something else.
Value session_wire(std::int64_t version, int changed = -1) {
  MapBuilder w;
  w.assoc("session/id"_kw, "s1");
  w.assoc("session/version"_kw, version);
  w.assoc("session/name"_kw, "Table");
  w.assoc("session/host"_kw, "u0");
  w.assoc("session-context/mood"_kw, "mood/calm");
  w.assoc("session-context/location"_kw, "location/forest");
  VectorBuilder members;
  for (int m = 0; m < 4; ++m) {
    const std::string id = std::to_string(m);
    members.conj(Value::map({{"session-membership/id"_kw, "m" + id},
                             {"session-membership/status"_kw, "present"_kw},
                             {"session-membership/user"_kw,
                              Value::map({{"user/id"_kw, "u" + id}, {"user/display-name"_kw, "User " + id}})}}));
  }
  w.assoc("session/members"_kw, std::move(members).build());
  VectorBuilder ts;
  for (int i = 0; i < kTranscripts; ++i) {
    const std::string n = std::to_string(i);
    // The suffix keeps the two change ids of one transcript apart: transcript 7 gets "c7m" and
    // "c7l".
    auto change = [&](const char* suffix, const char* type, const char* value) {
      return Value::map({{"session-transcript-analysis-change/id"_kw, "c" + n + suffix},
                         {"session-transcript-analysis-change/type"_kw, Value::keyword(type)},
                         {"session-transcript-analysis-change/predicted-value"_kw, value}});
    };
    // Speakers rotate over the four members, so transcript 5 belongs to "m1". Even transcripts
    // predict the mood the session already has and odd ones a different one, while the predicted
    // location always differs from the session's.
    ts.conj(Value::map(
        {{"session-transcript/id"_kw, "t" + n},
         {"session-transcript/text"_kw, i == changed ? "changed at " + std::to_string(version) : "line " + n},
         {"session-transcript/speaker-member"_kw, "m" + std::to_string(i % 4)},
         {"session-transcript/final?"_kw, true},
         {"session-transcript/analysis"_kw,
          Value::map({{"session-transcript-analysis/id"_kw, "a" + n},
                      {"session-transcript-analysis/context-changes"_kw,
                       Value::vector({change("m", "mood", i % 2 ? "mood/tense" : "mood/calm"),
                                      change("l", "location", "location/cave")})}})}}));
  }
  w.assoc("session/transcripts"_kw, std::move(ts).build());
  return std::move(w).build();
}

Value sync_update(Value snapshot) { return Value::map({{"session-snapshot"_kw, std::move(snapshot)}}); }

// The connection must be initialised before the transaction that writes to it. Making "s1" the
// current session matches the id used by every snapshot and mini-sync here.
void fresh_store() {
  state::connection::init(state::db::default_conn_config());
  sync::reconcile::reset_for_testing();
  state::connection::app_transact(
      Value::vector({Value::map({{"db/id"_kw, state::db::ui_ref()}, {"ui/current-session-id"_kw, "s1"}})}));
}

void check_applied(benchmark::State& state, const Value& result) {
  if (result.get("status"_kw) != "applied"_kw) state.SkipWithError(("not applied: " + to_edn(result)).c_str());
}

void BM_ReconcileFirstSnapshot(benchmark::State& state) {
  const Value update = sync_update(session_wire(1));
  for (auto _ : state) {
    // The same version 1 update is applied in every iteration, so the store has to be emptied each
    // time for it to count as a first snapshot; the pause keeps that reset out of the figure.
    state.PauseTiming();
    fresh_store();
    state.ResumeTiming();
    check_applied(state, sync::reconcile::apply_session_sync(update));
  }
}
BENCHMARK(BM_ReconcileFirstSnapshot)->Unit(benchmark::kMillisecond);

void BM_PeerBareImportFirstSnapshot(benchmark::State& state) {
  // Converted once, before the loop, so the peer's time holds the transaction but not the
  // conversion from wire form.
  const Value tx = data_structures::db::snapshot::session_wire_to_upsert_tx(session_wire(1));
  const Value options = edn::read("{:resolve-existing-refs? true}");
  for (auto _ : state) {
    state.PauseTiming();
    fresh_store();
    state.ResumeTiming();
    state::connection::app_transact(tx, options);
  }
}
BENCHMARK(BM_PeerBareImportFirstSnapshot)->Unit(benchmark::kMillisecond);

// The library may call this function several times with growing iteration counts. The store and
// the local version counter therefore start over together, at version 1, and the version rises by
// one per iteration from there.
void BM_ReconcileNextVersionOneTranscriptChanged(benchmark::State& state) {
  fresh_store();
  sync::reconcile::apply_session_sync(sync_update(session_wire(1)));
  // Each iteration applies the next version (built outside the timing).
  std::int64_t version = 1;
  for (auto _ : state) {
    state.PauseTiming();
    ++version;
    // The changed index follows the version: version 2 rewrites "t2", version 3 rewrites "t3" and
    // gives "t2" its plain text back. The modulo keeps the index in range, so version 2000 touches
    // "t0".
    const Value update = sync_update(session_wire(version, static_cast<int>(version % kTranscripts)));
    state.ResumeTiming();
    check_applied(state, sync::reconcile::apply_session_sync(update));
  }
}
BENCHMARK(BM_ReconcileNextVersionOneTranscriptChanged)->Unit(benchmark::kMillisecond);

void BM_TranscriptMiniSync(benchmark::State& state) {
  async::ManualLoop loop;
  fresh_store();
  state::connection::app_transact(
      Value::vector({Value::map({{"db/id"_kw, state::db::ui_ref()}, {"ui/current-user-id"_kw, "me"}})}));
  std::vector<Value> messages;
  // The 40 messages cover 20 segments twice, with a new text the second time: messages 3 and 23
  // both update segment 3. Since 20 is even, a segment keeps its speaker, odd ones being the
  // current user's. Segments 0, 5, 10 and 15 are final in both rounds.
  for (int i = 0; i < 40; ++i)
    messages.push_back(Value::map({{"message-type"_kw, "transcript-mini-sync"_kw},
                                   {"session-id"_kw, "s1"},
                                   {"speaker-user-id"_kw, i % 2 ? "me" : "bo"},
                                   {"provider"_kw, "soniox"_kw},
                                   {"segment-id"_kw, i % 20},
                                   {"text"_kw, "the dragon wakes, take " + std::to_string(i)},
                                   {"final?"_kw, i % 5 == 0}}));
  std::size_t i = 0;
  for (auto _ : state) sync::reconcile::apply_transcript_mini_sync(messages[i++ % messages.size()]);
}
BENCHMARK(BM_TranscriptMiniSync)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
