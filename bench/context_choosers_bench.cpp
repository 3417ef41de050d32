// The Mood tab at its fullest: one frame (build, layout, paint) of 40 mood options in a scrolling
// 420 × 800 panel, one of them hovered and another being applied, in the fancy style (picture tiles in a grid) beside
// the same tab in the simple style (rows). Aims: the fancy frame under twice the simple one, and well under 16 ms.
// Process CPU time, since Qt's raster engine hands fills to its own threads. Compiled into ui_bench.
#include <benchmark/benchmark.h>

#include <string>

#include "app/action/transactions_ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "support/ui/ui_harness.h"
#include "ui/features/session_context_choosers.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/surface.h"

namespace {

using namespace zorva;
using namespace zorva::literals;
using ui::testing::UiHarness;
namespace conn = app::state::connection;
namespace sc = ui::features::session_context;

constexpr QSizeF kPanel(420, 800);
constexpr int kMoods = 40;

std::string mood_id(int i) { return "mood/mood-" + std::to_string(i); }

// 40 catalog moods; the session is at the first while this device chose the second, so the
// second is the one being applied.
void make_store(const Value& style) {
  conn::init(app::state::db::default_conn_config());
  VectorBuilder tx;
  VectorBuilder refs;
  for (int i = 0; i < kMoods; ++i) {
    tx.conj(Value::map({{"context-value/id"_kw, mood_id(i)},
                        {"context-value/type"_kw, "mood"_kw},
                        {"context-value/value"_kw, "Mood " + std::string(i < 10 ? "0" : "") + std::to_string(i)}}));
    refs.conj(Value::vector({"context-value/id"_kw, mood_id(i)}));
  }
  tx.conj(Value::map(
      {{"catalog-metadata/id"_kw, "asset-catalog"}, {"catalog-metadata/context-values"_kw, std::move(refs).build()}}));
  tx.conj(Value::map(
      {{"session/id"_kw, "s-1"}, {"session-context/mood"_kw, Value::vector({"context-value/id"_kw, mood_id(0)})}}));
  conn::app_transact(std::move(tx).build());
  app::state::transactions::set_ui_many(
      Value::map({{"ui/current-session-id"_kw, "s-1"},
                  {"ui/selected-mood"_kw, Value::vector({"context-value/id"_kw, mood_id(1)})},
                  {"ui/visual-style"_kw, style}}));
}

// The tab scrolls in the panel, as the context panel shows it.
ui::Element tab() {
  return ui::sized_box(kPanel.width(), kPanel.height(), ui::scroll_view(Value::map({}), sc::mood_context_tab()));
}

// A tile's ink well in tree order.
ui::RenderNode* well(UiHarness& h, int i) { return h.find("ink-well"_kw, static_cast<std::size_t>(i)); }

void mood_tab_frame(benchmark::State& state, const char* style) {
  UiHarness h(kPanel);
  make_store(Value::keyword(style));
  h.mount(tab());
  // The option pictures are prepared once per run; the tab shows its tiles when they are.
  h.loop().pump_until(
      [&] {
        h.step();
        return well(h, kMoods - 1) != nullptr;
      },
      std::chrono::seconds(30));
  ui::PointerRouter router(h.surface());
  router.move(UiHarness::rect(well(h, 5)).center(), false);
  h.settle();
  const std::uint64_t builds = h.surface().builds();
  for (auto _ : state) {
    // A fresh element tree for the whole tab, reconciled in place (the hover stays), laid out
    // and painted over the whole panel.
    h.surface().set_root(tab());
    h.surface().add_damage(QRectF(QPointF(), kPanel));
    h.step();
  }
  state.counters["tiles"] = static_cast<double>(h.find_all("ink-well"_kw).size());
  state.counters["builds"] =
      benchmark::Counter(static_cast<double>(h.surface().builds() - builds), benchmark::Counter::kAvgIterations);
  h.mount(ui::sized_box(1, 1));
}

void BM_MoodTabFrame40Fancy(benchmark::State& state) { mood_tab_frame(state, "fancy"); }
BENCHMARK(BM_MoodTabFrame40Fancy)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_MoodTabFrame40_PeerSimpleStyle(benchmark::State& state) { mood_tab_frame(state, "simple"); }
BENCHMARK(BM_MoodTabFrame40_PeerSimpleStyle)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
