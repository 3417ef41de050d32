// Local recognition manager: the cost of one second of audio, ten 100 ms chunks (3200 bytes of
// 16 kHz mono PCM each), through submit_audio() and the pump to an adapter that answers at once,
// beside the peer: the same ten calls made straight to the adapter's operation.
//
// One second of audio per iteration (the fake clock moves one second too, so any stall watch
// left behind fires in its turn and the pump's health diagnostic goes out once a second, as in a
// run), so the time per iteration is the CPU that one second of local recognition's bookkeeping
// takes: the aim is under 5 ms (0.5% of a core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_init.h"
#include "app/audio/local_asr_manager_intake.h"
#include "app/audio/local_asr_manager_stream.h"
#include "core/async_manual_loop.h"
#include "core/fn.h"

namespace {

using zorva::Value;
using namespace zorva::literals;
namespace lam = zorva::app::audio::local_asr_manager;
namespace async = zorva::async;

constexpr int kChunksPerSecond = 10;
constexpr std::int64_t kChunkMs = 100;

Value answer_at_once() {
  return zorva::make_fn("submit-audio!", [](std::span<const Value>) {
    return Value::map({{"success"_kw, true}, {"audio-backlog-ms"_kw, 0}});
  });
}

Value adapter() {
  const Value ok = zorva::make_fn("op", [](std::span<const Value>) { return Value::map({{"success"_kw, true}}); });
  return Value::map({{"probe!"_kw, ok},
                     {"load-model!"_kw, ok},
                     {"warmup!"_kw, ok},
                     {"unload-model!"_kw, ok},
                     {"start-stream!"_kw, ok},
                     {"submit-audio!"_kw, answer_at_once()},
                     {"flush!"_kw, ok},
                     {"stop-stream!"_kw, ok},
                     {"dispose!"_kw, ok}});
}

Value pcm_chunk() {
  std::vector<std::uint8_t> pcm(static_cast<std::size_t>(kChunkMs * 32), 7);
  return Value::map({{"duration-ms"_kw, kChunkMs},
                     {"audio-end-at-ms"_kw, 0},
                     {"pcm-chunk"_kw, Value::bytes(pcm)},
                     {"audio-bytes"_kw, kChunkMs * 32}});
}

void BM_ManagerOneSecondOfAudio(benchmark::State& state) {
  async::ManualLoop loop;
  lam::ManagerRef m = lam::create_manager(Value::map(
      {{"adapter"_kw, adapter()},
       {"event-sink"_kw,
        Value::map({{"accept-event!"_kw, zorva::make_fn("sink", [](std::span<const Value>) { return Value(); })}})}}));
  lam::initialize(m, Value::map());
  loop.run_until_idle();
  lam::start_session(m, Value::map({{"session-id"_kw, "s"}}));
  loop.run_until_idle();
  if (m->state.phase != lam::Phase::active) {
    state.SkipWithError("the manager did not start its stream");
    return;
  }
  const Value chunk = pcm_chunk();
  for (auto _ : state) {
    for (int i = 0; i < kChunksPerSecond; ++i) {
      async::Future<Value> answer = lam::submit_audio(m, chunk);
      benchmark::DoNotOptimize(answer);
    }
    loop.advance(std::chrono::seconds(1));
  }
  if (m->state.consecutive_failures != 0 || m->state.phase != lam::Phase::active) {
    state.SkipWithError("a submission failed");
  }
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ManagerOneSecondOfAudio);

// The peer: the adapter's operation called directly with the same chunks and time limit.
void BM_DirectAdapterOneSecondOfAudio(benchmark::State& state) {
  const Value submit = answer_at_once();
  const Value chunk = pcm_chunk();
  for (auto _ : state) {
    for (int i = 0; i < kChunksPerSecond; ++i) {
      Value r = zorva::call_fn(submit, {chunk.assoc("submit-timeout-ms"_kw, 16000)});
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectAdapterOneSecondOfAudio);

}  // namespace

BENCHMARK_MAIN();
