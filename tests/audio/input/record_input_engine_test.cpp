// The capture engine over a scripted recorder, on fake time.
#include "audio/input/record_input_engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_loop_test.h"
#include "audio/contracts/audio_error.h"
#include "audio/fake_recorder.h"
#include "core/async.h"
#include "core/log.h"

namespace zorva::audio {
namespace record_input_engine_test {

using namespace std::chrono_literals;
using async::Future;
using async::ManualLoop;
using async::StreamController;

using fakes::FakeRecorder;

// Keeps every declaration as text in the order it was made, so a test can compare the whole list
// and notice a missing, repeated or misplaced one.
struct RecordingSessionOwner final : AudioSessionOwner {
  std::vector<std::string> needs;
  Future<void> declareNeeds(AudioSessionNeeds n) override {
    // Two questions in one line: whether the declaration says anything about recording, and if so
    // what. "-" marks one that leaves the matter open, which differs from an explicit "not
    // recording".
    needs.push_back(n.recording ? (*n.recording ? "recording" : "not recording") : "-");
    return Future<void>::ready();
  }
  async::Stream<AudioSessionInterruption> interruptions() const override { return none.stream(); }
  StreamController<AudioSessionInterruption> none;
};

// What a session's pcm stream delivered.
struct Received {
  std::vector<PcmChunk> chunks;
  std::vector<std::exception_ptr> errors;
  bool closed = false;
  // Declared last, so it is destroyed before the vectors its callbacks write to.
  async::Subscription subscription;

  // The callbacks hold `this`, so the object must stay in place while they can run. Nothing is
  // reset here: after a second call, chunks and errors are appended to those of the earlier
  // session, and `closed` keeps its value.
  void listen(const InputCaptureSessionRef& session) {
    subscription =
        session->pcm().listen([this](const PcmChunk& c) { chunks.push_back(c); },
                              [this](std::exception_ptr e) { errors.push_back(e); }, [this] { closed = true; });
  }
  // Gives the bare code for an AudioDeviceError and the full text for other errors. `at` throws
  // when there is no error at that index, so a missing error fails the test instead of reading
  // past the end.
  std::string errorCode(std::size_t i) const {
    const AudioDeviceError* e = asAudioDeviceError(errors.at(i));
    return e != nullptr ? e->code() : errorText(errors.at(i));
  }
};

AudioTargetRef device(std::string nativeId, std::set<AudioProfile> profiles = {}) {
  AudioTargetFields f;
  // The key has to be built before `nativeId` is moved from two lines below.
  f.key = "input:" + nativeId;
  f.label = "Desk microphone";
  f.nativeId = std::move(nativeId);
  return std::make_shared<const AudioEndpoint>(std::move(f), EndpointIdStability::durable, std::move(profiles), false);
}

class RecordInputEngineTest : public fakes::AudioLoopTest {
 protected:
  std::shared_ptr<RecordInputEngine> makeEngine(RecordInputEngine::Options options = {}) {
    return RecordInputEngine::create(owner, recorder, std::move(options));
  }
  // For starts that are expected to succeed. Tests of a failing start call `start` themselves and
  // hand the future to `failureOf`.
  InputCaptureSessionRef startOn(RecordInputEngine& engine, AudioTargetRef target) {
    return await(engine.start(std::move(target), CaptureFormat::pcm16Mono16k()));
  }
  // One buffer every 128 ms at `bytesPerSecond`, `count` times.
  void feed(int bytesPerSecond, int count) {
    for (int i = 0; i < count; ++i) {
      // The clock moves before the push, so the first buffer arrives 128 ms after the start. The
      // loop is drained in every round; otherwise several buffers would be delivered at the same
      // fake time and the measured rate would be wrong.
      loop.advance(128ms);
      // Multiplying before dividing keeps the integer result exact for the rates used here: 16000
      // gives 2048 bytes, 33000 gives 4224, 8000 gives 1024 and 1000 gives 128.
      recorder->push(static_cast<std::size_t>(bytesPerSecond) * 128 / 1000);
      loop.run_until_idle();
    }
  }

  // Recorder and owner are shared by all engines a test makes, so `configs` and `needs` grow
  // across engines. Tests therefore look at the last entry, compare with an earlier count, or
  // clear the list.
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  std::shared_ptr<RecordingSessionOwner> owner = std::make_shared<RecordingSessionOwner>();
};

TEST_F(RecordInputEngineTest, OnTheDesktopTheStreamIsTakenAsItComes) {
  auto engine = makeEngine();
  Received got;
  got.listen(startOn(*engine, AudioRoute::inputSystemDefault()));
  ASSERT_EQ(recorder->configs.size(), 1u);
  const RecordConfig& c = recorder->configs[0];
  EXPECT_EQ(c.device, std::nullopt) << "the system default names no device";
  EXPECT_EQ(c.sampleRate, 16000);
  EXPECT_EQ(c.numChannels, 1);
  EXPECT_EQ(c.bitRate, 128000);
  EXPECT_EQ(c.streamBufferSize, 4096);
  EXPECT_FALSE(c.autoGain || c.echoCancel || c.noiseSuppress || c.manageBluetooth);

  loop.advance(128ms);
  recorder->stream->add(PcmBytes{1, 2, 3});  // an odd length passes through untouched
  loop.advance(128ms);
  recorder->push(4096, 7);
  loop.run_until_idle();
  ASSERT_EQ(got.chunks.size(), 2u);
  EXPECT_EQ(got.chunks[0].bytes(), (PcmBytes{1, 2, 3}));
  EXPECT_EQ(got.chunks[0].sequence(), 0);
  // The offset follows the clock, not the amount of audio: three bytes are far less than 128 ms of
  // sound.
  EXPECT_EQ(got.chunks[0].captureOffset(), 128ms);
  EXPECT_EQ(got.chunks[1].sequence(), 1);
  EXPECT_EQ(got.chunks[1].captureOffset(), 256ms);
  // The duration does come from the bytes: 4096 bytes are 2048 samples of 16 bits, which last 128
  // ms at 16 kHz.
  EXPECT_EQ(got.chunks[1].duration(), 128ms);
  EXPECT_EQ(got.chunks[1].bytes(), PcmBytes(4096, 7));
  EXPECT_EQ(got.chunks[1].captureGeneration(), 0);
  EXPECT_EQ(got.chunks[1].format(), CaptureFormat::pcm16Mono16k());

  // A named device is opened by its native id; the next capture counts from 0 again.
  got.listen(startOn(*engine, device("alsa_input.usb")));
  EXPECT_EQ(recorder->configs[1].device, (RecordDevice{"alsa_input.usb", "Desk microphone"}));
  recorder->push(10);
  loop.run_until_idle();
  ASSERT_EQ(got.chunks.size(), 3u);
  EXPECT_EQ(got.chunks[2].sequence(), 0);
  EXPECT_EQ(got.chunks[2].captureGeneration(), 1);
  // The engine's counter is one ahead of the number carried by the latest capture's chunks: after
  // two starts it reads 2, while the second capture's chunk says 1.
  EXPECT_EQ(engine->captureGeneration(), 2);
}

// The requested format needs 32000 bytes per second. The 16 buffers after the first bring 32768
// bytes in 2.048 s, exactly 16000 per second, so the boundary itself must fail. Counting the first
// buffer's bytes too would give 17000.
TEST_F(RecordInputEngineTest, ByteRateCheckFailsAtHalfTheRateOnceTwoSecondsHavePassed) {
  auto engine = makeEngine();
  Received got;
  got.listen(startOn(*engine, AudioRoute::inputSystemDefault()));
  // The first buffer (at 128 ms) only marks the start; the 17th is 2.048 s after it.
  feed(16'000, 16);
  // The 16th buffer comes 15 * 128 = 1920 ms after the first, still short of two seconds, so no
  // verdict is due yet.
  EXPECT_EQ(got.chunks.size(), 16u);
  EXPECT_TRUE(got.errors.empty());
  feed(16'000, 1);
  EXPECT_EQ(got.chunks.size(), 16u) << "the failing buffer is dropped";
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_EQ(got.errorCode(0), "capture-format-mismatch");
  EXPECT_EQ(errorText(got.errors[0]),
            "AudioDeviceError(capture-format-mismatch): Capture byte rate does not match the requested PCM format.");
  EXPECT_TRUE(got.closed);
  EXPECT_FALSE(engine->isCapturing());
  EXPECT_EQ(recorder->stops, 1) << "the recorder is stopped in the background";
  EXPECT_EQ(owner->needs.back(), "not recording");
}

TEST_F(RecordInputEngineTest, ByteRateCheckPassesOnceAndIsNotMadeAgain) {
  auto engine = makeEngine();
  Received got;
  got.listen(startOn(*engine, AudioRoute::inputSystemDefault()));
  feed(33'000, 17);
  EXPECT_TRUE(got.errors.empty());
  // Far too slow from here on: no second check.
  feed(1'000, 30);
  EXPECT_TRUE(got.errors.empty());
  EXPECT_EQ(got.chunks.size(), 47u);
  EXPECT_FALSE(got.closed);
}

TEST_F(RecordInputEngineTest, CaptureRateMustBeAWholeMultipleOf16000) {
  {
    RecordInputEngine::Options at44k;
    at44k.captureRate = 44100;
    auto engine = makeEngine(at44k);
    auto started = engine->start(AudioRoute::inputSystemDefault(), CaptureFormat::pcm16Mono16k());
    EXPECT_EQ(failureOf(started), "pcm-format-unsupported: Capture at 44100 Hz cannot be decimated to 16000 Hz.");
    // The rate is refused before the recorder is asked for a stream, yet the owner still sees
    // recording declared and withdrawn.
    EXPECT_TRUE(recorder->configs.empty());
    EXPECT_EQ(owner->needs, (std::vector<std::string>{"not recording", "recording", "not recording"}));
  }
  // 48 kHz stereo: decimated by 3, then mixed to mono.
  RecordInputEngine::Options at48kStereo;
  at48kStereo.captureRate = 48000;
  // Two is the sole count on offer, so the engine has to capture in stereo and mix down itself.
  at48kStereo.readChannelCounts = [](std::string) { return Future<std::vector<int>>::ready({2}); };
  auto engine = makeEngine(at48kStereo);
  Received got;
  got.listen(startOn(*engine, device("hw:1")));
  ASSERT_EQ(recorder->configs.size(), 1u);
  EXPECT_EQ(recorder->configs[0].sampleRate, 48000);
  EXPECT_EQ(recorder->configs[0].numChannels, 2);
  // One output frame takes three stereo input frames of 4 bytes, so 12 bytes. The 1203 bytes make
  // 100 mono samples, 200 bytes, and leave 3 bytes waiting.
  recorder->push(3 * 4 * 100 + 3);  // 100 output frames and three bytes left over
  recorder->push(1);
  loop.run_until_idle();
  ASSERT_EQ(got.chunks.size(), 2u);
  EXPECT_EQ(got.chunks[0].bytes().size(), 200u);
  // The extra byte completes one stereo frame, but the decimator needs three for an output. The
  // buffer still yields a chunk, an empty one, so chunks match buffers one to one.
  EXPECT_EQ(got.chunks[1].bytes().size(), 0u);
}

TEST_F(RecordInputEngineTest, ChannelCountClosestToOneAmongAtMostTwo) {
  struct Case {
    std::vector<int> counts;
    int chosen;
  };
  // {6, 8} has nothing within the limit of two and falls back to 1, as does the empty list. In {0,
  // 2} both counts are one away from 1, and 0 is the result.
  for (const Case& c : {Case{{2, 1}, 1}, Case{{2}, 2}, Case{{6, 8}, 1}, Case{{}, 1}, Case{{0, 2}, 0}}) {
    EXPECT_EQ(RecordInputEngine::chooseChannelCount(c.counts), c.chosen) << ::testing::PrintToString(c.counts);
  }
  // A reader that fails is logged, and the capture goes on in mono.
  log::Capture logs;
  RecordInputEngine::Options failingReader;
  failingReader.readChannelCounts = [](std::string) {
    return Future<std::vector<int>>::failed(std::make_exception_ptr(std::runtime_error("no such card")));
  };
  auto engine = makeEngine(failingReader);
  startOn(*engine, device("hw:2"));
  EXPECT_EQ(recorder->configs.at(0).numChannels, 1);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"The input channel counts could not be read: no such card"}));
  // Without a device id there is nothing to read.
  startOn(*engine, AudioRoute::inputSystemDefault());
  EXPECT_EQ(recorder->configs.at(1).numChannels, 1);
  // Still the one line from the failing reader: the second start did not call it.
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST_F(RecordInputEngineTest, PlatformRefusalsBecomePermissionErrorsAndOtherErrorsPass) {
  struct Case {
    std::exception_ptr raised;
    std::string expected;
  };
  const std::string refused = "microphone-permission-denied: Zorva needs microphone permission to listen.";
  // The first two cases are recognised by their text. The third contains "Permission denied" as
  // well but is already an AudioDeviceError, so it keeps its own code. The last shows that the
  // word "refused" alone is not taken for a permission problem.
  for (const Case& c : {
           Case{std::make_exception_ptr(std::runtime_error("NotAllowedError: blocked")), refused},
           Case{std::make_exception_ptr(std::runtime_error("Permission denied (Access denied)")), refused},
           Case{std::make_exception_ptr(AudioDeviceError("capture-failed", "Permission denied")),
                "capture-failed: Permission denied"},
           Case{std::make_exception_ptr(std::runtime_error("Connection refused")), "Connection refused"},
       }) {
    recorder->startFailure = c.raised;
    auto engine = makeEngine();
    EXPECT_EQ(failureOf(engine->start(device("mic"), CaptureFormat::pcm16Mono16k())), c.expected);
    EXPECT_FALSE(engine->isCapturing());
  }
  // Equal exception pointers refer to the same exception object, so this rules out a rewrapped
  // copy with the same text. It relies on the loop's last case, "Connection refused", and must
  // come before the failure is cleared.
  EXPECT_EQ(translateCaptureError(recorder->startFailure), recorder->startFailure) << "passed on unchanged";

  // The recorder's own answer.
  recorder->startFailure = nullptr;
  recorder->permission = false;
  auto engine = makeEngine();
  // Counted just before the start, because the recorder has already served the engines of the loop
  // above.
  std::size_t started = recorder->configs.size();
  EXPECT_EQ(failureOf(engine->start(device("mic"), CaptureFormat::pcm16Mono16k())),
            "microphone-permission-denied: Microphone permission was denied.");
  EXPECT_EQ(recorder->configs.size(), started) << "no stream without permission";
}

TEST_F(RecordInputEngineTest, StreamErrorsAreTranslatedAndTheCaptureGoesOn) {
  auto engine = makeEngine();
  std::vector<InputCaptureState> states;
  auto watch = engine->states().listen([&](const InputCaptureState& s) { states.push_back(s); });
  Received got;
  got.listen(startOn(*engine, device("mic")));
  recorder->stream->add_error(std::make_exception_ptr(std::runtime_error("Permission denied")));
  // Pushed right behind the error to show that the same stream goes on delivering afterwards.
  recorder->push(64);
  loop.run_until_idle();
  ASSERT_EQ(got.errors.size(), 1u);
  EXPECT_EQ(got.errorCode(0), "microphone-permission-denied");
  EXPECT_EQ(got.chunks.size(), 1u);
  EXPECT_TRUE(engine->isCapturing());
  ASSERT_FALSE(states.empty());
  // The good buffer came after the error, yet the last state still carries the error: a delivered
  // chunk does not clear it. The end of the capture does, as the empty state below shows.
  EXPECT_EQ(asAudioDeviceError(states.back().error)->code(), "microphone-permission-denied");

  // The source ending ends the capture; what arrives after a stop is dropped.
  recorder->stream->close();
  loop.run_until_idle();
  EXPECT_TRUE(got.closed);
  EXPECT_FALSE(engine->isCapturing());
  EXPECT_TRUE(states.back().isEmpty());
}

TEST_F(RecordInputEngineTest, BuffersAfterStopAreDropped) {
  auto engine = makeEngine();
  Received got;
  got.listen(startOn(*engine, device("mic")));
  // Taking the controller out of the recorder lets the test go on adding buffers after the engine
  // has stopped.
  StreamController<PcmBytes> source = std::move(*recorder->stream);
  recorder->stream.reset();
  source.add(PcmBytes(32));
  // The loop has not run since the first `add`, so one buffer is already queued when the stop is
  // called and the other is added after it. Neither may reach the listener.
  auto stopped = engine->stop();  // before the buffer is delivered
  source.add(PcmBytes(32));
  loop.run_until_idle();
  EXPECT_TRUE(stopped.is_ready());
  EXPECT_TRUE(got.chunks.empty());
  EXPECT_TRUE(got.closed);
}

TEST_F(RecordInputEngineTest, RecordingIsDeclaredBeforeEveryStartAndUndeclaredAtEveryEnd) {
  auto engine = makeEngine();
  using Needs = std::vector<std::string>;
  // A start declares "not recording" before "recording", so even a single start and end leaves
  // three entries. The list is compared whole, which is why each case below clears it first.
  const Needs startThenEnd = {"not recording", "recording", "not recording"};

  startOn(*engine, device("mic"));
  await(engine->stop());
  EXPECT_EQ(owner->needs, startThenEnd) << "a stop";

  owner->needs.clear();
  startOn(*engine, device("mic"));
  recorder->stream->close();
  loop.run_until_idle();
  EXPECT_EQ(owner->needs, startThenEnd) << "the source ending";

  owner->needs.clear();
  startOn(*engine, device("mic"));
  // 17 buffers are the fewest that reach the check, and 8000 bytes per second is a quarter of the
  // required rate.
  feed(8'000, 17);
  EXPECT_EQ(owner->needs, startThenEnd) << "the byte-rate check failing";

  owner->needs.clear();
  recorder->startFailure = std::make_exception_ptr(std::runtime_error("No such entity"));
  failureOf(engine->start(device("mic"), CaptureFormat::pcm16Mono16k()));
  EXPECT_EQ(owner->needs, startThenEnd) << "a failed start";
}

TEST_F(RecordInputEngineTest, BluetoothHeadsetLinkIsOpenedForANamedBluetoothDevice) {
  // The option callbacks hold a reference to this list, so it is declared before the engine and
  // outlives it.
  std::vector<std::string> links;
  RecordInputEngine::Options options;
  options.openBluetoothLink = [&](std::string id) {
    links.push_back("open " + id);
    return Future<bool>::ready(true);
  };
  options.closeBluetoothLink = [&] {
    links.push_back("close");
    return Future<void>::ready();
  };
  auto engine = makeEngine(options);
  startOn(*engine, device("bluez_input.headset", {AudioProfile::bluetoothSco}));
  EXPECT_FALSE(recorder->configs.back().manageBluetooth) << "the engine opened the link itself";
  await(engine->stop());
  // The opener receives the native id, without the "input:" prefix of the key, and the stop closes
  // the link once.
  EXPECT_EQ(links, (std::vector<std::string>{"open bluez_input.headset", "close"}));

  // Without an opener the service manages the headset.
  auto plain = makeEngine();
  startOn(*plain, device("bluez_input.headset", {AudioProfile::bluetoothSco}));
  EXPECT_TRUE(recorder->configs.back().manageBluetooth);
  // Without the Bluetooth profile the flag stays off, so it depends on the device as well as on
  // the absent opener.
  startOn(*plain, device("usb"));
  EXPECT_FALSE(recorder->configs.back().manageBluetooth);
}

TEST_F(RecordInputEngineTest, DisposedEngineRefusesToStart) {
  auto engine = makeEngine();
  bool closed = false;
  auto watch = engine->states().listen([](const InputCaptureState&) {}, {}, [&] { closed = true; });
  startOn(*engine, device("mic"));
  auto first = engine->dispose();
  // Called before the loop runs again. Both futures must complete, while the recorder is disposed
  // of just once.
  auto second = engine->dispose();
  loop.run_until_idle();
  EXPECT_TRUE(first.is_ready() && second.is_ready());
  EXPECT_EQ(recorder->disposes, 1);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(engine->isCapturing());
  // The refusal has to arrive through the returned future: an exception thrown by `start` itself
  // would escape before `failureOf` got a value.
  EXPECT_EQ(failureOf(engine->start(device("mic"), CaptureFormat::pcm16Mono16k())),
            "RecordInputEngine has been disposed.");
}

}  // namespace record_input_engine_test
}  // namespace zorva::audio
