// Speech stream: the cost of sending one second of microphone audio, 50 frames of 20 ms (640
// bytes of 16 kHz mono PCM each), as binary frames. The stream's own work is measured against a
// sink that keeps nothing, on the direct road and through a PCM transport; then the whole way
// over a loopback WebSocket, beside the peer: the same frames written straight to a QWebSocket.
//
// One second of audio per iteration, so the time per iteration is the CPU that one second of
// streaming takes: the aim is under 10 ms (1% of a core). The counter audio_s_per_cpu_s says how
// many seconds of audio one second of CPU streams (100 or more meets the aim).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "core/async_manual_loop.h"
#include "core/random.h"

namespace {

using zorva::Value;
using namespace zorva::literals;
namespace asr = zorva::api::channels::asr_stream;
namespace async = zorva::async;

constexpr int kFramesPerSecond = 50;
constexpr std::size_t kFrameBytes = 640;

std::vector<Value> one_second_of_frames() {
  zorva::Random rnd(3);
  std::vector<Value> frames;
  for (int i = 0; i < kFramesPerSecond; ++i) {
    std::vector<std::uint8_t> pcm(kFrameBytes);
    for (std::uint8_t& b : pcm) b = static_cast<std::uint8_t>(rnd.next_below(256));
    frames.push_back(Value::bytes(pcm));
  }
  return frames;
}

void install_active_stream(std::function<Value(const Value&)> send) {
  asr::reset_for_testing();
  asr::StreamRecord r;
  r.generation = 1;
  r.phase = "active"_kw;
  r.send = std::move(send);
  r.close = [] {};
  asr::state().asr_stream = std::move(r);
}

void report(benchmark::State& state) {
  // Seconds of audio streamed per second of CPU: 100 or more is under 1% of a core.
  state.counters["audio_s_per_cpu_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The microphone's PCM transport, reduced to its queue and its pump.
struct PumpTransport {
  struct Frame {
    Value bytes;
    async::Completer<asr::PcmTransportResult> done;
  };
  std::deque<Frame> waiting;
  bool pumping = false;

  async::Future<asr::PcmTransportResult> send(Value chunk) {
    waiting.push_back({std::move(chunk), {}});
    auto f = waiting.back().done.future();
    if (!pumping) {
      pumping = true;
      async::Loop::current().schedule([this] { pump(); });
    }
    return f;
  }
  void pump() {
    while (!waiting.empty()) {
      Frame f = std::move(waiting.front());
      waiting.pop_front();
      const bool ok = asr::pcm_frame_sender(f.bytes.as_bytes());
      f.done.complete({ok, std::string(ok ? "sent" : "send-failed")});
    }
    pumping = false;
  }
};

// The run controller's audio frames, with their chunk when `through_pcm`, to a sink that only
// counts bytes.
void stream_to_sink(benchmark::State& state, bool through_pcm) {
  async::ManualLoop loop;
  std::size_t bytes = 0;
  install_active_stream([&](const Value& f) -> Value {
    bytes += f.as_bytes().size();
    return true;
  });
  PumpTransport transport;
  asr::register_pcm_sender([&](Value chunk) { return transport.send(std::move(chunk)); });
  const std::vector<Value> frames = one_second_of_frames();
  for (auto _ : state) {
    for (const Value& pcm : frames) {
      const async::Task<Value> sent = asr::send_audio_chunk(
          Value::map({{"audio-bytes"_kw, pcm}, {"duration-ms"_kw, 20}, {"pcm-chunk"_kw, through_pcm ? pcm : Value()}}));
      benchmark::DoNotOptimize(sent);
    }
    loop.run_until_idle();
  }
  benchmark::DoNotOptimize(bytes);
  asr::reset_for_testing();
  report(state);
}

void BM_StreamDirectToSink(benchmark::State& state) { stream_to_sink(state, false); }
BENCHMARK(BM_StreamDirectToSink)->Unit(benchmark::kMicrosecond);

void BM_StreamThroughPcmTransportToSink(benchmark::State& state) { stream_to_sink(state, true); }
BENCHMARK(BM_StreamThroughPcmTransportToSink)->Unit(benchmark::kMicrosecond);

QCoreApplication& qt_app() {
  static int argc = 1;
  static char name[] = "app_speech_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// A client socket and its server end on loopback; the server counts the binary frames it reads.
struct Loopback {
  QCoreApplication& app = qt_app();  // before any Qt object
  QWebSocketServer server{QStringLiteral("bench"), QWebSocketServer::NonSecureMode};
  QWebSocket client;
  QWebSocket* peer = nullptr;
  std::size_t received = 0;

  Loopback() {
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
      while (QWebSocket* p = server.nextPendingConnection()) {
        peer = p;
        QObject::connect(peer, &QWebSocket::binaryMessageReceived, [this](const QByteArray&) { ++received; });
      }
    });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/asr/stream").arg(server.serverPort())));
    while (!peer || client.state() != QAbstractSocket::ConnectedState) QCoreApplication::processEvents();
  }
  void wait_for(std::size_t n) {
    while (received < n) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
};

void BM_StreamOverLoopback(benchmark::State& state) {
  async::ManualLoop loop;
  Loopback pair;
  install_active_stream([&](const Value& f) -> Value {
    const auto b = f.as_bytes();
    pair.client.sendBinaryMessage(
        QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())));
    return true;
  });
  const std::vector<Value> frames = one_second_of_frames();
  std::size_t expected = 0;
  for (auto _ : state) {
    for (const Value& pcm : frames) {
      const async::Task<Value> sent =
          asr::send_audio_chunk(Value::map({{"audio-bytes"_kw, pcm}, {"duration-ms"_kw, 20}}));
      benchmark::DoNotOptimize(sent);
    }
    loop.run_until_idle();
    expected += frames.size();
    pair.wait_for(expected);
  }
  asr::reset_for_testing();
  report(state);
}
BENCHMARK(BM_StreamOverLoopback)->Unit(benchmark::kMicrosecond);

void BM_PeerQWebSocketOverLoopback(benchmark::State& state) {
  Loopback pair;
  const std::vector<Value> frames = one_second_of_frames();
  std::size_t expected = 0;
  for (auto _ : state) {
    for (const Value& pcm : frames) {
      const auto b = pcm.as_bytes();
      pair.client.sendBinaryMessage(
          QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())));
    }
    expected += frames.size();
    pair.wait_for(expected);
  }
  report(state);
}
BENCHMARK(BM_PeerQWebSocketOverLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
