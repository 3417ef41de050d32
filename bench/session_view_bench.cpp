// The busiest screen: the desktop session view at 1280 × 720 for a host, with 200 stored
// transcripts, both volume rows, the playback transition loader running and the context panel on
// the Session tab. A full frame (the view built anew, laid out and the whole window painted) as a
// share of the 16 ms frame period (aim: under 0.25), and the frame after one new transcript line
// beside the full one (aim: under a fifth of it), and the idle frame beneath it. Compiled into ui_bench.
#include <benchmark/benchmark.h>

#include <QRect>
#include <chrono>
#include <string>

#include "app/action/transactions_ui.h"
#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/edn.h"
#include "support/fake_audio.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/views/session.h"

namespace {

using namespace zorva;
using namespace zorva::literals;
using ui::testing::UiHarness;

constexpr QSizeF kWindow(1280, 720);
constexpr double kFramePeriodSeconds = 0.016;
constexpr int kStoredTranscripts = 200;

Value transcript(int i) {
  return Value::map({{"session-transcript/id"_kw, "t" + std::to_string(i)},
                     {"session-transcript/text"_kw,
                      "Line " + std::to_string(i) + ": the rain has not let up since we left the harbour."},
                     {"session-transcript/started-at"_kw, Value(Instant::from_millis(1'700'000'000'000 + i * 1000LL))},
                     {"session-transcript/final?"_kw, true},
                     {"session-transcript/speaker-member"_kw, "m1"}});
}

Value host() { return Value::map({{"host?"_kw, true}, {"can-control?"_kw, true}, {"session-id"_kw, "s1"}}); }

// The store of a hosted session with its transcripts, a song and a running transition.
void seed() {
  app::state::connection::init(app::state::db::default_conn_config());
  VectorBuilder lines;
  for (int i = 0; i < kStoredTranscripts; ++i) lines.conj(transcript(i));
  const Value wire = Value::map(
      {{"session/id"_kw, "s1"},
       {"session/host"_kw, "u1"},
       {"session/members"_kw, edn::read("[{:session-membership/id \"m1\" :session-membership/user {:user/id \"u1\"}"
                                        " :session-membership/display-name \"Mara\"}]")},
       {"session/transcripts"_kw, std::move(lines).build()}});
  app::state::connection::app_transact(data_structures::db::snapshot::session_wire_to_upsert_tx(wire),
                                       edn::read("{:resolve-existing-refs? true}"));
  app::state::connection::app_transact(
      edn::read(R"([{:asset/id "ballad" :asset/name "Harbour Ballad" :asset/artist "The Bards"}
    {:session/id "s1" :session-playback/current-song-asset [:asset/id "ballad"]}])"));
  app::state::transactions::set_ui_many(
      edn::read("{:ui/authenticated? true :ui/current-user-id \"u1\" :ui/current-session-id \"s1\" :ui/context-tab 3"
                " :ui/playback-transitioning? true :ui/music-volume 70.0 :ui/ambience-volume 40.0}"));
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct ViewBench {
  zorva::testing::FakeInputRuntime runtime;
  UiHarness h{kWindow};
  ViewBench() {
    seed();
    h.mount(ui::views::session::session(host(), 360.0));
    h.step(10);
  }
  // The frames measured, each out of line so that a profiler can count one kind alone.
  [[gnu::noinline]] void full_frame() {
    h.surface().set_root(ui::views::session::session(host(), 360.0));
    h.surface().add_damage(QRectF(QPointF(), kWindow));
    h.step();
  }
  [[gnu::noinline]] void repainted_frame() {
    h.surface().add_damage(QRectF(QPointF(), kWindow));
    h.step();
  }
  [[gnu::noinline]] void idle_frame() { h.step(); }
  // One more stored line arrives: the store's transaction, the watches that hear it and the frame.
  [[gnu::noinline]] void new_line_frame(int i) {
    const Value wire =
        Value::map({{"session/id"_kw, "s1"}, {"session/transcripts"_kw, Value::vector({transcript(i)})}});
    app::state::connection::app_transact(data_structures::db::snapshot::session_wire_to_upsert_tx(wire),
                                         edn::read("{:resolve-existing-refs? true}"));
    h.step();
  }
};

void BM_SessionViewFullFrame(benchmark::State& state) {
  ViewBench b;
  double spent = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    b.full_frame();
    spent += seconds_since(t);
  }
  state.counters["frame_share"] = benchmark::Counter(spent / kFramePeriodSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SessionViewFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A frame of the running screen with the whole window painted: the loader animates, nothing else
// changes.
void BM_SessionViewRepaintedFrame(benchmark::State& state) {
  ViewBench b;
  double spent = 0;
  const std::uint64_t blurs = ui::paint::blur_count();
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    b.repainted_frame();
    spent += seconds_since(t);
  }
  state.counters["frame_share"] = benchmark::Counter(spent / kFramePeriodSeconds, benchmark::Counter::kAvgIterations);
  state.counters["blurs"] =
      benchmark::Counter(static_cast<double>(ui::paint::blur_count() - blurs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SessionViewRepaintedFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The frame of the running screen with nothing new: the running loaders' own repaint, which
// every frame of the running screen pays, a new line's included. Only what the loaders damaged is
// rebuilt and repainted.
void BM_SessionViewIdleFrame(benchmark::State& state) {
  ViewBench b;
  double spent = 0;
  double damaged = 0;
  const std::uint64_t blurs = ui::paint::blur_count();
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    b.idle_frame();
    spent += seconds_since(t);
    for (const QRect& r : b.h.surface().last_damage()) damaged += static_cast<double>(r.width()) * r.height();
  }
  state.counters["frame_share"] = benchmark::Counter(spent / kFramePeriodSeconds, benchmark::Counter::kAvgIterations);
  state.counters["damaged_share"] =
      benchmark::Counter(damaged / (kWindow.width() * kWindow.height()), benchmark::Counter::kAvgIterations);
  state.counters["blurs"] =
      benchmark::Counter(static_cast<double>(ui::paint::blur_count() - blurs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SessionViewIdleFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// One more stored line arrives: the store's transaction, the watches that hear it and the frame.
void BM_SessionViewNewTranscriptLine(benchmark::State& state) {
  ViewBench b;
  int next = kStoredTranscripts;
  double spent = 0;
  for (auto _ : state) {
    const auto t = std::chrono::steady_clock::now();
    b.new_line_frame(next++);
    spent += seconds_since(t);
  }
  state.counters["frame_share"] = benchmark::Counter(spent / kFramePeriodSeconds, benchmark::Counter::kAvgIterations);
}
// Each iteration adds a line for good; a bounded run keeps the store near its 200 lines.
BENCHMARK(BM_SessionViewNewTranscriptLine)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(50);

// The session screen while listening in silence: the listen control's animated picture shows a new
// frame every 80 ms and nothing else changes. One iteration is one picture frame (five frame ticks);
// the counters say how many nodes were built and how much of the window was repainted for it.
void BM_SessionViewListeningPictureFrame(benchmark::State& state) {
  ViewBench b;
  app::state::transactions::set_ui_many(
      edn::read("{:ui/playback-transitioning? false :ui/audio-ready? true"
                " :ui/listening-readiness {:readiness :active :generation 1}}"));
  for (int round = 0; round < 20 && (ui::paint::image_loader().in_flight() > 0 || round == 0); ++round) {
    b.h.loop().pump_until([] { return ui::paint::image_loader().in_flight() == 0; }, std::chrono::seconds(10));
    b.h.step(5);
  }
  const std::uint64_t builds = b.h.surface().builds();
  double damaged = 0;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      b.idle_frame();
      for (const QRect& r : b.h.surface().last_damage()) damaged += static_cast<double>(r.width()) * r.height();
    }
  }
  state.counters["builds"] =
      benchmark::Counter(static_cast<double>(b.h.surface().builds() - builds), benchmark::Counter::kAvgIterations);
  state.counters["damaged_share"] =
      benchmark::Counter(damaged / (kWindow.width() * kWindow.height()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SessionViewListeningPictureFrame)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
