// A listening run's sink: one second of speech, eight 128 ms blocks of the test recording, through
// submit_pcm() on a hosted :soniox run gated by the real wake-up detector (its worker, the Silero
// model) over the development backend's speech stream, beside the same blocks handed straight to
// the detector's submit_audio() and then the stream's send_audio_chunk(), in the same run. Each
// block is awaited before the next, as the sink's caller does. Wall time per iteration (one second
// of audio); the aim is within 1.1× of the direct calls.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/auth/session.h"
#include "app/api/channels/asr_stream.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/wake_up_vad.h"
#include "app/audio/wake_up_vad_runtime.h"
#include "app/data/config.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "bench_support.h"
#include "core/async_value.h"
#include "core/fn.h"
#include "core/qtloop/qt_loop.h"
#include "devbackend/dev_backend.h"
#include "support/speech_stream_adapter.h"

namespace {

using namespace zorva;
namespace controller = app::audio::asr_lifecycle_controller;
namespace asr_stream = api::channels::asr_stream;
namespace vad_runtime = app::audio::wake_up_vad_runtime;

const std::string kSilero = std::string(ZORVA_SHARED_DIR) + "/models/ggml-silero-v6.2.0.bin";
const std::string kJfk = std::string(ZORVA_SHARED_DIR) + "/audio/jfk.wav";
constexpr std::size_t kBlockBytes = 4096;        // 128 ms
constexpr std::size_t kBlocks = 8;               // about one second
constexpr std::size_t kSpeechStart = 32000 * 2;  // two seconds in: speech
constexpr std::chrono::milliseconds kCap{60000};

struct World {
  int argc = 1;
  char name[32] = "pcm_routing_bench";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  async::QtLoop loop;
  QTemporaryDir dir;
  std::unique_ptr<devbackend::DevBackend> backend;
  std::unique_ptr<api::config::ScopedConfig> config;
  Value vad;
  Value onset;  // the block before the second measured
  std::vector<Value> blocks;
  std::string failure;

  template <class T>
  T await(const async::Future<T>& f) {
    if (!loop.pump_until([&] { return f.is_ready(); }, kCap)) throw std::runtime_error("timed out");
    return f.get();
  }

  // Text frames the backend's speech socket has received.
  std::size_t serverTexts() const {
    const auto& sockets = backend->streams(devbackend::DevBackend::kAsrStreamPath);
    return sockets.empty() ? 0 : sockets.back()->texts().size();
  }

  World() {
    try {
      setUp();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }

  void setUp() {
    devbackend::DevBackend::Options options;
    options.log_requests = false;
    backend = std::make_unique<devbackend::DevBackend>(options);
    backend->start();
    config = std::make_unique<api::config::ScopedConfig>(api::config::Config::for_backend(backend->origin()));
    const devbackend::Account user{"ada@zorva.test", "lovelace", "user-ada", false};
    backend->add_account(user);
    api::auth::session::set_auth_session(
        Value::map({{"user-id"_kw, user.user_id},
                    {"email"_kw, user.email},
                    {"id-token"_kw, backend->mint_id_token(user, api::auth::session::now_ms() / 1000 + 36000)}}));
    const async::Future<Value> established = api::auth::session::establish_auth_session();
    if (await(established).get("success"_kw) != Value(true)) throw std::runtime_error("no auth session");
    app::state::connection::init(app::state::db::default_conn_config());
    controller::install_stream_run_controller();

    // The detector as the runtime builds it, over the worker with the model loaded.
    const vad_runtime::NativeWakeVadPtr native =
        await(vad_runtime::load_runtime(vad_runtime::platform(), kSilero, Value()));
    vad = app::audio::wake_up_vad::create(
        Value::map({{"adapter"_kw, vad_runtime::adapter(vad_runtime::platform(), native)}}));
    app::audio::wake_up_vad::start(vad);
    controller::register_wake_vad(vad);
    controller::register_stream_adapter(zorva::testing::speech_stream_adapter());
    const Value started = await(controller::start_asr(Value::map({{"requested-provider"_kw, "soniox"_kw},
                                                                  {"session-id"_kw, "bench-session"},
                                                                  {"participant-id"_kw, user.user_id},
                                                                  {"language"_kw, "en"},
                                                                  {"wake-vad-available?"_kw, true},
                                                                  {"listening?"_kw, true}})));
    if (started.get("success"_kw) != Value(true)) throw std::runtime_error("the run did not start");
    // No transcripts come back here: without a long partial limit the unanswered boundaries
    // would count as slow and reset the provider in the middle of the measurement.
    controller::set_policy(Value::map({{"max-partial-latency-ms"_kw, 1000000000}}));

    std::ifstream in(kJfk, std::ios::binary);
    std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() < 44 + kSpeechStart + (kBlocks + 1) * kBlockBytes) throw std::runtime_error("no recording");
    const std::uint8_t* at = all.data() + 44 + kSpeechStart;
    onset = Value::bytes(std::span<const std::uint8_t>(at, kBlockBytes));
    for (std::size_t i = 1; i <= kBlocks; ++i)
      blocks.push_back(Value::bytes(std::span<const std::uint8_t>(at + i * kBlockBytes, kBlockBytes)));
  }
};

World& world() { return bench::standingWorld<World>(); }

// Blocks the sink sent as audio (not held back by the detector nor carried in a hint).
std::size_t sent_by_sink = 0;

async::Task<std::size_t> through_sink(std::vector<Value> blocks) {
  std::size_t ok = 0;
  for (const Value& b : blocks) {
    const Value frame = Value::map({{"audio-bytes"_kw, b}, {"speech-level"_kw, 0.5}});
    const Value r = co_await controller::submit_pcm(frame);
    ok += r.get("success"_kw) == Value(true) ? 1 : 0;
    const bool held = r.get("dropped?"_kw).truthy() || r.get("buffering?"_kw).truthy();
    if (!held) ++sent_by_sink;
  }
  co_return ok;
}

async::Task<std::size_t> direct(Value vad, std::vector<Value> blocks) {
  std::size_t ok = 0;
  for (const Value& b : blocks) {
    const Value wrapper = controller::pcm_wrapper(b, Value(), api::auth::session::now_ms(), Value());
    co_await app::audio::wake_up_vad::submit_audio(vad, wrapper);
    const Value r = co_await asr_stream::send_audio_chunk(wrapper);
    ok += r.get("success"_kw) == Value(true) ? 1 : 0;
  }
  co_return ok;
}

void run(benchmark::State& state, bool sink) {
  World& w = world();
  if (!w.failure.empty()) return state.SkipWithError(w.failure.c_str());
  std::size_t sent_before = 0;
  std::size_t sent_measured = 0;
  for (auto _ : state) {
    // Each second follows a fresh onset, heard untimed, so both roads measure a second of
    // ongoing speech (the onset's hint is a control message, not audio).
    state.PauseTiming();
    w.await(app::audio::wake_up_vad::stop(w.vad));
    app::audio::wake_up_vad::start(w.vad);
    const std::size_t texts = w.serverTexts();
    w.await(sink ? through_sink({w.onset}).future() : direct(w.vad, {w.onset}).future());
    // The backend reads the onset's hint here, not inside the measured second.
    if (sink) w.loop.pump_until([&] { return w.serverTexts() > texts; }, kCap);
    sent_before = sent_by_sink;
    state.ResumeTiming();
    const std::size_t ok = w.await(sink ? through_sink(w.blocks).future() : direct(w.vad, w.blocks).future());
    if (ok != w.blocks.size()) return state.SkipWithError("a block was not routed");
    sent_measured += sent_by_sink - sent_before;
  }
  if (sink)
    state.counters["sent_share"] =
        static_cast<double>(sent_measured) / static_cast<double>(state.iterations() * kBlocks);
  state.counters["per_audio_s"] =
      benchmark::Counter(static_cast<double>(kBlocks * kBlockBytes) / 32000.0,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SubmitPcmHostedGated(benchmark::State& state) { run(state, true); }
void BM_DetectorThenSendAudioDirect(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_DetectorThenSendAudioDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SubmitPcmHostedGated)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
