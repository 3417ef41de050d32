// The Settings tab with the Speech Recognition/Audio panel open over eight microphones and eight
// outputs: a first frame (build, layout, paint) of the whole tab, and the frame after the
// microphone's input level changes (aim: under a tenth of the first, since only the level bar
// rebuilds). Process CPU time, since Qt's raster engine hands fills to its own threads. Compiled
// into ui_bench.
#include <benchmark/benchmark.h>

#include <string>

#include "app/action/transactions_ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/signals.h"
#include "core/edn.h"
#include "support/fake_audio.h"
#include "support/ui/ui_harness.h"
#include "ui/features/session_context_settings_tab.h"
#include "ui/features/session_context_settings_tab_speech.h"
#include "ui/features/settings_state.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/overlay.h"

namespace {

using namespace zorva;
using namespace zorva::literals;
using ui::testing::UiHarness;
namespace sc = ui::features::session_context;
namespace settings = ui::features::settings;

constexpr QSizeF kPanel(420, 900);

Value options(const char* prefix, int n) {
  VectorBuilder out;
  for (int i = 0; i < n; ++i)
    out.conj(Value::map(
        {{"selection-id"_kw, std::string(prefix) + std::to_string(i)}, {"title"_kw, "Device " + std::to_string(i)}}));
  return std::move(out).build();
}

void make_store() {
  app::state::connection::init(app::state::db::default_conn_config());
  static auto* quiet = new async::StreamController<audio::OutputRuntimeSnapshot>();
  // The lost-microphone prompt of the panel reads an input runtime; this one never loses one.
  static auto* input = new zorva::testing::FakeInputRuntime();
  (void)input;
  sc::output_snapshots_slot().install([] { return quiet->stream(); });
  app::state::transactions::set_ui_many(
      Value::map({{"ui/current-user-id"_kw, "u-me"}, {"ui/current-user-admin?"_kw, true}}));
  settings::cells() = settings::Cells{};
  settings::Cells& c = settings::cells();
  c.selected_category = "speech-recognition"_kw;
  c.speech_settings_user_id = Value("u-me");
  c.account_settings_user_id = Value("u-me");
  c.speech_microphones_initialized = true;
  c.speech_microphone_options = options("input:", 8);
  c.speech_selected_microphone = Value("input:0");
  c.speech_output_options = options("output:", 8);
  c.speech_selected_output = Value("output:0");
}

ui::Element tab() {
  return ui::overlay_host(
      ui::sized_box(kPanel.width(), kPanel.height(), sc::settings_tab(Value::map({{"fill?"_kw, true}}))));
}

void BM_SettingsTabFirstFrameSpeechOpen(benchmark::State& state) {
  UiHarness h(kPanel);
  make_store();
  for (auto _ : state) {
    h.mount(tab());
    state.PauseTiming();
    h.mount(ui::sized_box(1, 1));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SettingsTabFirstFrameSpeechOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// One frame per iteration after the input level moves.
void BM_SettingsTabFrameAfterMicrophoneLevel(benchmark::State& state) {
  UiHarness h(kPanel);
  make_store();
  h.mount(tab());
  h.settle();
  const std::uint64_t builds = sc::settings_tab_body_builds();
  int i = 0;
  for (auto _ : state) {
    app::state::signals::set_microphone_input_level(Value(0.05 + 0.01 * (++i % 50)));
    h.step();
  }
  state.counters["body_rebuilds"] = static_cast<double>(sc::settings_tab_body_builds() - builds);
}
BENCHMARK(BM_SettingsTabFrameAfterMicrophoneLevel)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
