// One keystroke in the scene builder's trigger entry, as the entry's change handler takes it: the
// store write of the working scene's triggers, the controller's derivation (validation and the
// overlap check of the edited trigger against every active scene's triggers) and the frame that
// draws it, at 1280 × 800. The large catalog holds 200 scenes of 20 triggers each; its peer is the
// same keystroke with 10 scenes. Aim: under one 16 ms frame for the large catalog. Process CPU
// time, since Qt's raster engine hands fills to its own threads. The overlap check's diagnostic
// lines are silenced, as they are left out of every benchmark.
#include <benchmark/benchmark.h>

#include <functional>
#include <optional>
#include <string>

#include "app/action/transactions_scene_builder.h"
#include "app/action/transactions_scene_draft.h"
#include "app/data/data_structures/triggers.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries_scene_builder.h"
#include "app/state/queries_scene_lists.h"
#include "core/edn.h"
#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/surface.h"
#include "ui/views/scene_builder.h"
#include "ui/views/scene_builder_state.h"
#include "ui/views/scene_builder_triggers.h"

namespace {

using namespace zorva;
using namespace zorva::literals;
using ui::testing::UiHarness;
namespace tx = app::state::transactions;
namespace sb = ui::views::scene_builder;

const char* const kWords[] = {"storm",  "harbor", "lantern", "goblin", "ember", "whisper", "tide",  "ruin",
                              "market", "crown",  "thief",   "bell",   "moss",  "anvil",   "raven", "frost",
                              "candle", "bridge", "orchard", "temple", "mist",  "copper",  "wolf",  "spire"};

std::string phrase(int scene, int trigger) {
  const int a = (scene * 7 + trigger * 3) % 24, b = (scene * 5 + trigger * 11 + 1) % 24,
            c = (scene + trigger * 13 + 2) % 24;
  return std::string(kWords[a]) + " " + kWords[b] + " " + kWords[c] + " " + std::to_string(scene);
}

// `scenes` presets of 20 triggers each, and the user's custom scene under edit, loaded and shown
// with its trigger entry open.
void make_catalog(int scenes) {
  app::state::connection::init(app::state::db::default_conn_config());
  VectorBuilder tx_data;
  tx_data.conj(edn::read(R"({:db/id "zorva" :user/id "zorva"})"));
  tx_data.conj(edn::read(R"({:db/id "ada" :user/id "ada"})"));
  tx_data.conj(edn::read(
      R"({:db/id "calm" :context-value/id "mood/calm" :context-value/type :mood :context-value/value "Calm"})"));
  tx_data.conj(edn::read(
      R"({:db/id "forest" :context-value/id "location/forest" :context-value/type :location :context-value/value "Forest"})"));
  for (int s = 0; s < scenes; ++s) {
    VectorBuilder refs;
    for (int t = 0; t < 20; ++t) {
      const std::string id = "t" + std::to_string(s) + "-" + std::to_string(t);
      tx_data.conj(
          Value::map({{"db/id"_kw, id}, {"scene-trigger/id"_kw, id}, {"scene-trigger/phrase"_kw, phrase(s, t)}}));
      refs.conj(Value(id));
    }
    const std::string id = "p" + std::to_string(s);
    tx_data.conj(Value::map({{"db/id"_kw, id},
                             {"scene/id"_kw, id},
                             {"scene/name"_kw, "Preset " + std::to_string(s)},
                             {"scene/creator"_kw, "zorva"},
                             {"scene/active?"_kw, true},
                             {"scene/moods"_kw, Value::vector({"calm"})},
                             {"scene/locations"_kw, Value::vector({"forest"})},
                             {"scene/triggers"_kw, std::move(refs).build()}}));
  }
  tx_data.conj(edn::read(R"({:db/id "c" :scene/id "camp" :scene/name "Camp" :scene/creator "ada" :scene/active? true
                             :scene/moods ["calm"] :scene/locations ["forest"]})"));
  tx_data.conj(edn::read(R"({:ui/id "main" :ui/current-user-id "ada"})"));
  app::state::connection::app_transact(std::move(tx_data).build());
  tx::set_scene_builder_tab("custom"_kw);
  tx::load_scene_builder_scene_from_catalog_id("camp");
  sb::scene_builder_cells() = sb::SceneBuilderCells{};
  sb::scene_builder_cells().content_tab = "details"_kw;
  sb::trigger_entry() = sb::TriggerEntryCells{};
}

ui::RenderNode* entry_field(UiHarness& h) {
  for (ui::RenderNode* n : h.find_all("text-field"_kw))
    if (n->element().key().is_string() && n->element().key().as_string().rfind("trigger-entry::", 0) == 0) return n;
  return nullptr;
}

// One keystroke and the frame after it; the area it repainted. Kept out of line so that an
// instruction profiler can collect exactly this.
[[gnu::noinline]] std::optional<double> type_once(UiHarness& h, bool longer) {
  ui::RenderNode* field = entry_field(h);
  if (field == nullptr) return std::nullopt;
  ui::invoke(field->element().prop("on-changed"_kw), {Value(longer ? "lantern bells" : "lantern bell")});
  h.step();
  const QRect damage = h.surface().last_damage().boundingRect();
  return static_cast<double>(damage.width()) * damage.height();
}

void keystroke(benchmark::State& state, int scenes) {
  make_catalog(scenes);
  UiHarness h({1280, 800});
  h.mount(sb::scene_builder(Value::map({{"mobile?"_kw, false}})));
  h.settle();
  // Open the entry on a new trigger, as the add button does.
  ui::RenderNode* add = h.find_key("add-trigger"_kw);
  if (add == nullptr) {
    state.SkipWithError("no add button");
    return;
  }
  std::function<bool(ui::RenderNode&)> press = [&](ui::RenderNode& n) {
    Value on = n.element().prop("on-pressed"_kw);
    if (!is_fn(on)) on = n.element().prop("on-tap"_kw);
    if (is_fn(on)) {
      ui::invoke(on);
      return true;
    }
    for (std::size_t i = 0; i < n.child_count(); ++i)
      if (press(n.child(i))) return true;
    return false;
  };
  press(*add);
  h.settle();
  if (!sb::trigger_entry().open) {
    state.SkipWithError("the trigger entry did not open");
    return;
  }
  std::uint64_t builds = sb::scene_builder_controller_builds();
  double damaged = 0;
  bool longer = false;
  for (auto _ : state) {
    longer = !longer;
    const std::optional<double> area = type_once(h, longer);
    if (!area) {
      state.SkipWithError("no trigger entry");
      return;
    }
    damaged += *area;
  }
  // The share of the window each keystroke repaints (the bounding box of its damage).
  state.counters["damaged_pct"] =
      benchmark::Counter(100 * damaged / (1280.0 * 800.0), benchmark::Counter::kAvgIterations);
  state.counters["controller_builds"] = benchmark::Counter(
      static_cast<double>(sb::scene_builder_controller_builds() - builds), benchmark::Counter::kAvgIterations);
  state.counters["triggers"] = scenes * 20;
}

void BM_SceneBuilderKeystroke200Scenes(benchmark::State& state) { keystroke(state, 200); }
BENCHMARK(BM_SceneBuilderKeystroke200Scenes)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Peer_SceneBuilderKeystroke10Scenes(benchmark::State& state) { keystroke(state, 10); }
BENCHMARK(BM_Peer_SceneBuilderKeystroke10Scenes)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The parts of the large keystroke apart: the store write with the subscription pass of the
// screen's watches (no frame drawn), and the controller's derivation over the inputs the chain
// holds.
void BM_Part_TriggerWrite200Scenes(benchmark::State& state) {
  make_catalog(200);
  UiHarness h({1280, 800});
  h.mount(sb::scene_builder(Value::map({{"mobile?"_kw, false}})));
  h.settle();
  bool longer = false;
  for (auto _ : state) {
    longer = !longer;
    tx::set_scene_builder_triggers(Value::vector({Value::map(
        {{"scene-trigger/id"_kw, "typed"}, {"scene-trigger/phrase"_kw, longer ? "lantern bells" : "lantern bell"}})}));
  }
}
BENCHMARK(BM_Part_TriggerWrite200Scenes)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Part_Derivation200Scenes(benchmark::State& state) {
  make_catalog(200);
  tx::set_scene_builder_triggers(
      Value::vector({Value::map({{"scene-trigger/id"_kw, "typed"}, {"scene-trigger/phrase"_kw, "lantern bells"}})}));
  const Value db = app::state::connection::db();
  namespace q = app::state::queries;
  const sb::SceneBuilderInputs in{"custom"_kw,
                                  q::db_scene_catalog_options_by_creator(db, Value::vector()),
                                  q::db_custom_scene_options_by_creator(db, "ada", Value::vector()),
                                  q::db_scene_builder_ui_scene(db),
                                  q::db_scene_builder_selected_scene_id(db),
                                  q::db_scene_builder_effective_scene_id(db),
                                  q::db_active_scene_trigger_metadata(db),
                                  Value(),
                                  Value::vector(),
                                  Value::vector(),
                                  Value::map()};
  std::int64_t warnings = 0;
  for (auto _ : state) {
    const Value v = sb::scene_builder_values(in);
    warnings = static_cast<std::int64_t>(v.get("conflicts"_kw).count());
    benchmark::DoNotOptimize(v);
  }
  state.counters["conflicts"] = static_cast<double>(warnings);
}
BENCHMARK(BM_Part_Derivation200Scenes)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
