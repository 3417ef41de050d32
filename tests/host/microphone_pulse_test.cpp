// Spans app/api/audio/microphone.cpp, app/audio/input_endpoint_loss.cpp,
// audio/audio_composition.cpp and the hosted-audio path of app/api/channels/asr_stream_audio.cpp.
// The microphone end to end on the fixture's private PulseAudio daemon: the composition's input
// runtime captures the virtual microphone playing speech, the host's topology handler and the
// application's channel share one messenger, and the speech stream runs against the development
// backend. Judged by what arrives (levels, frames at the server, the pending decision), never by
// the wall clock; few and short, since they run in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/api/channels/asr_stream_test_support.h"
#include "app/audio/input_endpoint_loss.h"
#include "core/async_value.h"
#include "core/fn.h"
#include "microphone_pulse_fixture.h"
#include "support/pulse_daemon.h"

namespace zorva::host {
namespace microphone_pulse_test {

using namespace std::chrono_literals;
namespace microphone = api::audio::microphone;
namespace asr_stream = api::channels::asr_stream;
namespace loss = app::audio::input_endpoint_loss;
using zorva::testing::PulseDaemon;

// Keeps what the capture delivered in three lists, which the sink and the level callback fill
// while the loop is pumped. Both callbacks capture the fixture, so the capture has to end before
// the fixture does.
class MicrophonePulseTest : public MicrophonePulseFixture<asr_stream::testing::SpeechStreamTest> {
 protected:
  // Goes from the user of the microphone down to its support: the capture stops, then the input
  // side is disposed, and only then does the base release the handler, the source and the client.
  // Two tests have already stopped the capture themselves, so a second stop has to be harmless.
  void TearDown() override {
    await<Value>(microphone::stop());
    disposeInput();
    MicrophonePulseFixture::TearDown();
  }

  // A sink that keeps each block's level and bytes and answers with `answer` of the block.
  Value recordingSink(std::function<Value(const Value&)> answer) {
    // Records the block before asking for the answer, so a block counts as delivered even while
    // its answer is still pending.
    return make_fn("sink", [this, answer](std::span<const Value> args) {
      sinkLevels.push_back(args[0].get("speech-level"_kw).as_number());
      const auto bytes = args[0].get("audio-bytes"_kw).as_bytes();
      blocks.emplace_back(bytes.begin(), bytes.end());
      return answer(args[0]);
    });
  }

  Value levelSignal() {
    // Receives the level as a bare number, whereas the sink finds it inside the block's map.
    return make_fn("on-level", [this](std::span<const Value> args) {
      signalLevels.push_back(args[0].as_number());
      return Value();
    });
  }

  // The empty case is handled first, because max_element would return the end iterator, which must
  // not be dereferenced.
  double loudest() const { return sinkLevels.empty() ? 0 : *std::max_element(sinkLevels.begin(), sinkLevels.end()); }

  std::vector<double> sinkLevels;
  std::vector<double> signalLevels;
  std::vector<std::vector<std::uint8_t>> blocks;
};

TEST_F(MicrophonePulseTest, SpeechLevelsReachTheSinkAndTheLevelSignalAndStopUnregistersTheSender) {
  const Value accepted = Value::map({{"success"_kw, true}});
  const Value started = await<Value>(microphone::start(
      Value::map({{"runtime-pcm-sink"_kw, recordingSink([accepted](const Value&) { return accepted; })},
                  {"on-level"_kw, levelSignal()}})));
  ASSERT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
  EXPECT_EQ(started.get("target-key"_kw), Value("route:input:default"));
  EXPECT_TRUE(asr_stream::state().pcm_sender);
  daemon.play(PulseDaemon::kSpeechWav);
  // Waits for a block above 0.1, so quieter blocks alone do not end the wait.
  pump_until([&] { return loudest() > 0.1; });
  // The sink and the signal are separate callbacks, so one list may be ahead when the wait ends.
  // Only the common length is compared: with 12 and 11 entries, the first 11 of each.
  const std::size_t n = std::min(sinkLevels.size(), signalLevels.size());
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::vector<double>(sinkLevels.begin(), sinkLevels.begin() + n),
            std::vector<double>(signalLevels.begin(), signalLevels.begin() + n));
  await<Value>(microphone::stop());
  EXPECT_FALSE(microphone::is_microphone_active());
  EXPECT_FALSE(asr_stream::state().pcm_sender);
}

TEST_F(MicrophonePulseTest, HostedFramesAtTheServerAreTheProcessedBlocksInOrder) {
  connect_active();
  const Value started = await<Value>(microphone::start(
      Value::map({{"runtime-pcm-sink"_kw, recordingSink([](const Value& block) {
                     // The sink's answer is the future of the send itself, so the capture gets the
                     // stream's own result for each block.
                     return async::future_value(async::Future<Value>(asr_stream::send_audio_chunk(block)));
                   })}})));
  ASSERT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
  daemon.play(PulseDaemon::kSpeechWav);
  const auto socket = speech_socket();
  // Both conditions are needed: the level shows that speech was captured, and the ten frames show
  // that blocks are reaching the server.
  pump_until([&] { return loudest() > 0.1 && socket->binaries().size() >= 10; });
  await<Value>(microphone::stop());
  settle();
  // Guards the comparison below, which two empty lists would also pass.
  ASSERT_GE(blocks.size(), 10u);
  // The last blocks may still be on their way to the server.
  pump_until([&] { return socket->binaries().size() >= blocks.size(); });
  // The server's frames are strings, so they are copied into byte vectors. The comparison then
  // checks count, order and content at once, and a lost, repeated or swapped block fails it.
  std::vector<std::vector<std::uint8_t>> frames;
  for (const std::string& b : socket->binaries()) frames.emplace_back(b.begin(), b.end());
  EXPECT_EQ(frames, blocks) << frames.size() << " frames for " << blocks.size() << " blocks";
}

TEST_F(MicrophonePulseTest, ALostMicrophoneLeavesADecisionThatOneYesAnswers) {
  // The returned module is kept because unloading it later is how the test makes the microphone
  // disappear.
  const std::string module = daemon.addNamedMicrophone("zorva_mic_b");
  microphone::set_preferred_target_key(Value("input:id:zorva_mic_b"), Value("Mic B"));
  int done = 0;
  const Value started =
      await<Value>(microphone::start(Value::map({{"on-done"_kw, make_fn("on-done", [&](std::span<const Value>) {
                                                    ++done;
                                                    return Value();
                                                  })}})));
  ASSERT_EQ(started.get("target-key"_kw), Value("input:id:zorva_mic_b")) << edn::print(started);
  daemon.unloadModule(module);
  pump_until([&] { return loss::pending().has_value(); });
  EXPECT_EQ(done, 1) << "the capture ended by itself";
  // Copied now, because the accepted answer clears the pending decision while its generation is
  // still needed for the repeated answer.
  const audio::EndpointLossDecision decision = *loss::pending();
  ASSERT_NE(decision.route, nullptr);

  int accepts = 0;
  Value given;
  // Stands in for the real acceptance and only notes its argument, so nothing restarts the capture
  // and the runtime is still off at the end.
  const Value options = Value::map({{"accept!"_kw, make_fn("accept", [&](std::span<const Value> args) {
                                       ++accepts;
                                       given = args[0];
                                       return Value::map({{"success"_kw, true}});
                                     })}});
  // Answers are matched by generation: if the pending one were 5, this would answer 4 and be
  // ignored without calling accept!.
  EXPECT_EQ(await<Value>(loss::respond(decision.generation - 1, Value(true), options)).get("ignored?"_kw), Value(true));
  EXPECT_TRUE(loss::pending().has_value()) << "an older generation's answer leaves it pending";
  EXPECT_EQ(await<Value>(loss::respond(decision.generation, Value(true), options)), Value::map({{"success"_kw, true}}));
  // The same answer again finds nothing left to decide, so it is ignored and the count of accepts
  // stays at 1.
  EXPECT_EQ(await<Value>(loss::respond(decision.generation, Value(true), options)).get("ignored?"_kw), Value(true));
  EXPECT_EQ(accepts, 1);
  EXPECT_EQ(given, Value::map({{"key"_kw, "route:input:default"}, {"label"_kw, "System Default"}}));
  EXPECT_EQ(microphone::input_runtime()->current().readiness, audio::ListeningReadiness::off);
  // Accepting the system default for this loss leaves the user's stored choice of microphone as it
  // was.
  EXPECT_EQ(microphone::preferred_target_key(), Value("input:id:zorva_mic_b"));
}

}  // namespace microphone_pulse_test
}  // namespace zorva::host
