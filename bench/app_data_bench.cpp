// Pure domain rules: the trigger overlap check the scene builder runs over the scene being edited,
// one scene of 10 phrases against 49 others of 10 phrases each, with the diagnostic lines sent
// nowhere. No peer: the figure stands against the 50 ms the scene builder may take.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/data/data_structures/triggers.h"
#include "core/random.h"

namespace {

using zorva::Value;
using namespace zorva::literals;
namespace triggers = zorva::data_structures::triggers;

// Phrases of one to four words from a small vocabulary, so that some pairs overlap exactly, some
// nearly and most not at all, as in a real catalog; a few carry case and punctuation.
Value make_scene(zorva::Random& rnd, int index) {
  static const std::vector<std::string> kWords = {
      "red",   "dragon", "dragons", "dark",   "forest", "forests", "ancient", "castle", "castel",
      "storm", "night",  "knight",  "tavern", "brawl",  "the",     "of",      "quiet",  "brook",
      "ghoul", "lich",   "battle",  "market", "harbor", "sea",     "shanty",  "crypt",  "whisper"};
  Value triggers = Value::vector();
  for (int t = 0; t < 10; ++t) {
    std::string phrase;
    const auto words = 1 + rnd.next_below(4);
    for (std::uint64_t w = 0; w < words; ++w) {
      if (w) phrase += ' ';
      phrase += kWords[rnd.next_below(kWords.size())];
    }
    if (rnd.next_below(5) == 0) phrase = "The " + phrase + "!";
    triggers = std::move(triggers).conj(Value::map(
        {{"scene-trigger/id"_kw, "t-" + std::to_string(index * 10 + t)}, {"scene-trigger/phrase"_kw, phrase}}));
  }
  return Value::map({{"scene/id"_kw, "s-" + std::to_string(index)},
                     {"scene/name"_kw, "Scene " + std::to_string(index)},
                     {"scene/triggers"_kw, triggers}});
}

void BM_SceneTriggerConflicts(benchmark::State& state) {
  zorva::Random rnd(11);
  const Value scene = make_scene(rnd, 0);
  Value others = Value::vector();
  for (int i = 1; i < 50; ++i) others = std::move(others).conj(make_scene(rnd, i));
  std::size_t conflicts = 0;
  for (auto _ : state) {
    Value found = triggers::scene_trigger_conflicts(scene, others);
    conflicts = found.count();
    benchmark::DoNotOptimize(found);
  }
  state.counters["pairs"] = 10 * 49 * 10;
  state.counters["conflicts"] = static_cast<double>(conflicts);
}
BENCHMARK(BM_SceneTriggerConflicts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
