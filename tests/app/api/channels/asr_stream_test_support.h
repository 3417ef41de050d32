// Shared pieces of the speech stream tests: a run controller that records what the stream tells
// it, a PCM transport that queues at most eight frames and hands them one at a time to its frame
// sink, and a fixture that runs the development backend and starts every test from a fresh stream
// state.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "core/async_loop.h"
#include "core/edn.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::api::channels::asr_stream::testing {

class RecordingRunController final : public RunController {
 public:
  std::vector<std::int64_t> generations;
  std::vector<Value> events;
  std::vector<Value> recoveries;
  Value run = Value::map();

  Value register_transport_generation(std::int64_t g) override {
    generations.push_back(g);
    return Value();
  }
  Value handle_stream_event(const Value& e) override {
    events.push_back(e);
    return Value();
  }
  Value report_backend_recovery(const Value& r) override {
    recoveries.push_back(r);
    return Value();
  }
  Value snapshot() override { return run; }

  // "authenticated@1 ready@1 ...": each event's type and generation, in order.
  std::string event_trail() const {
    std::string out;
    for (const Value& e : events) {
      if (!out.empty()) out += ' ';
      out += std::string(e.get("event-type"_kw).name()) + "@" + to_text(e.get("transport-generation"_kw));
    }
    return out;
  }
};

// The microphone's PCM transport as far as the stream relies on it: at most eight frames wait;
// a pump hands them to the sink one at a time, in order; a refused frame fails the transport and
// every frame still waiting.
class FakePcmTransport {
 public:
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;
  explicit FakePcmTransport(Sink sink) : self_(std::make_shared<Inner>()) { self_->sink = std::move(sink); }

  // The chunk stands for a PcmChunk: here its bytes.
  async::Future<PcmTransportResult> send(const Value& chunk) {
    Inner& t = *self_;
    if (t.failed) return async::Future<PcmTransportResult>::ready({false, "failed"});
    if (t.waiting.size() >= 8) return async::Future<PcmTransportResult>::ready({false, "backpressure"});
    t.waiting.push_back({chunk, {}});
    async::Future<PcmTransportResult> f = t.waiting.back().result.future();
    if (!t.pumping) {
      t.pumping = true;
      async::Loop::current().schedule([inner = self_] { pump(inner); });
    }
    return f;
  }

  PcmSender sender() const {
    return [inner = self_](Value chunk) { return FakePcmTransport(inner).send(chunk); };
  }

 private:
  struct Frame {
    Value bytes;
    async::Completer<PcmTransportResult> result;
  };
  struct Inner {
    Sink sink;
    std::deque<Frame> waiting;
    bool pumping = false;
    bool failed = false;
  };
  explicit FakePcmTransport(std::shared_ptr<Inner> inner) : self_(std::move(inner)) {}

  static void pump(const std::shared_ptr<Inner>& t) {
    if (t->waiting.empty()) {
      t->pumping = false;
      return;
    }
    Frame f = std::move(t->waiting.front());
    t->waiting.pop_front();
    if (t->sink(f.bytes.as_bytes())) {
      f.result.complete({true, "sent"});
    } else {
      t->failed = true;
      f.result.complete({false, "send-failed"});
      for (Frame& w : t->waiting) w.result.complete({false, "send-failed"});
      t->waiting.clear();
    }
    async::Loop::current().schedule([t] { pump(t); });
  }

  std::shared_ptr<Inner> self_;
};

class SpeechStreamTest : public zorva::testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    reset_for_testing();
    controller_ = std::make_shared<RecordingRunController>();
    run_controller_slot().install(controller_);
  }
  void TearDown() override {
    reset_for_testing();
    DevBackendTest::TearDown();
  }

  RecordingRunController& controller() { return *controller_; }

  static ConnectOptions start_options() {
    ConnectOptions o;
    o.payload = Value::map({{"session-id"_kw, "8d0c53b4-58cf-4a5e-9d5f-2f1f3a4c1e01"},
                            {"participant-id"_kw, "participant-ada"},
                            {"language"_kw, "en"},
                            {"asr-provider"_kw, "soniox"_kw},
                            {"wake-vad-available?"_kw, true},
                            {"run-context"_kw, Value::map({{"listening?"_kw, true}})}});
    return o;
  }

  std::shared_ptr<devbackend::StreamConnection> speech_socket(std::size_t index = 0) {
    pump_until([&] { return backend().streams(devbackend::DevBackend::kAsrStreamPath).size() > index; });
    return backend().streams(devbackend::DevBackend::kAsrStreamPath)[index];
  }

  // Every text frame the server received on the socket, read as EDN.
  static std::vector<Value> texts_of(const devbackend::StreamConnection& s) {
    std::vector<Value> out;
    for (const std::string& t : s.texts()) out.push_back(edn::read(t));
    return out;
  }

  // Signs in and brings a stream to :active against the development backend.
  Value connect_active() {
    sign_in(user_);
    const Value result = await<Value>(connect_asr_stream(start_options()));
    EXPECT_EQ(result.get("success"_kw), Value(true)) << to_edn(result);
    EXPECT_TRUE(is_asr_stream_active());
    return result;
  }

 private:
  std::shared_ptr<RecordingRunController> controller_;
};

}  // namespace zorva::api::channels::asr_stream::testing
