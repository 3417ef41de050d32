// Spans pulse_recorder.cpp, pulse_client.cpp and input/record_input_engine.cpp.
// Microphone capture against the fixture's private PulseAudio daemon, on the real clock: the
// virtual microphone plays speech, and what arrives is judged as audio. Few and short: these
// run in real time.
#include "audio/pulse/pulse_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/contracts/audio_error.h"
#include "audio/input/record_input_engine.h"
#include "audio/pulse/pulse_client.h"
#include "core/qtloop/qt_loop.h"
#include "pulse_question_test_support.h"
#include "support/pulse_daemon.h"

namespace zorva::audio {
namespace pulse_recorder_test {

using namespace std::chrono_literals;
using pulse::PulseClient;
using pulse::PulseRecorder;
using zorva::testing::PulseDaemon;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "pulse_capture_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// The loudest sample of 16-bit little-endian PCM.
int peakOf(const PcmBytes& bytes) {
  int peak = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    int s = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    peak = std::max(peak, std::abs(s));
  }
  return peak;
}

// A capture engine on a PulseClient, and what one capture delivered.
class PulseCaptureTest : public ::testing::Test {
 protected:
  void makeEngine() {
    PulseClient::Options quiet;
    quiet.log = [](const std::string&) {};
    client = PulseClient::create(loop, quiet);
    recorder = PulseRecorder::create(client);
    engine = RecordInputEngine::create(std::make_shared<UnmanagedAudioSession>(), recorder);
  }

  // An input the server knows (or not) by `nativeId`.
  static AudioTargetRef source(const std::string& key, const std::string& label, const std::string& nativeId) {
    AudioTargetFields f;
    f.key = key;
    f.label = label;
    f.nativeId = nativeId;
    return std::make_shared<const AudioEndpoint>(f, EndpointIdStability::durable, std::set<AudioProfile>{}, false);
  }

  // Starts a capture; the failure's text when it fails.
  std::optional<std::string> start(AudioTargetRef target) {
    auto started = engine->start(std::move(target), CaptureFormat::pcm16Mono16k());
    // Listened to as soon as the session is there, as a caller awaiting the start does: the first
    // block may be delivered before the pump below returns.
    started.then(
        [this](const InputCaptureSessionRef& s) {
          session = s;
          subscription = session->pcm().listen([this](const PcmChunk& c) { chunks.push_back(c); },
                                               [this](std::exception_ptr e) { errors.push_back(errorText(e)); },
                                               [this] { closed = true; });
        },
        [](std::exception_ptr) {});
    EXPECT_TRUE(loop.pump_until([&] { return started.is_ready(); }, 10s)) << "a start never hangs";
    if (!started.is_ready()) return "still starting";
    if (started.has_error()) {
      try {
        started.get();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    }
    return std::nullopt;
  }

  std::chrono::microseconds received() const {
    std::chrono::microseconds total{0};
    for (const PcmChunk& c : chunks) total += c.duration();
    return total;
  }

  QCoreApplication& qt = app();  // before the loop, which needs it
  async::QtLoop loop;
  std::shared_ptr<PulseClient> client;
  std::shared_ptr<PulseRecorder> recorder;
  std::shared_ptr<RecordInputEngine> engine;
  InputCaptureSessionRef session;
  async::Subscription subscription;
  std::vector<PcmChunk> chunks;
  std::vector<std::string> errors;
  bool closed = false;
};

TEST_F(PulseCaptureTest, VirtualMicrophonePlayingSpeechGivesContiguousBlocksThatPassTheRateCheck) {
  PulseDaemon daemon;
  ASSERT_EQ(daemon.error(), "");
  std::string mic = daemon.addVirtualMicrophone();
  makeEngine();
  daemon.startRecording("zorva_feed");
  daemon.play(PulseDaemon::kSpeechWav);
  ASSERT_EQ(start(AudioRoute::inputSystemDefault()), std::nullopt);
  // Past the byte-rate check's two seconds, with room to spare.
  ASSERT_TRUE(loop.pump_until([&] { return received() >= 2600ms || closed; }, 10s));
  bool endedEarly = closed;
  auto stopped = engine->stop();
  ASSERT_TRUE(loop.pump_until([&] { return stopped.is_ready(); }, 5s));
  std::vector<std::uint8_t> fed = daemon.stopRecording();

  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_GE(chunks.size(), 10u);
  int loud = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const PcmChunk& c = chunks[i];
    EXPECT_EQ(c.sequence(), static_cast<std::int64_t>(i));
    EXPECT_EQ(c.captureGeneration(), 0);
    EXPECT_EQ(c.format(), CaptureFormat::pcm16Mono16k());
    EXPECT_EQ(c.bytes().size() % 2, 0u) << "whole samples only";
    EXPECT_FALSE(c.bytes().empty());
    if (i > 0) {
      EXPECT_GE(c.captureOffset(), chunks[i - 1].captureOffset());
    }
    if (peakOf(c.bytes()) > 2000) ++loud;
  }
  // The check ran (over two seconds of blocks after the first) and let the capture go on.
  EXPECT_GE(chunks.back().captureOffset() - chunks.front().captureOffset(), 2000ms);
  EXPECT_FALSE(endedEarly);
  // Speech, not silence: the opening words ("And so my fellow Americans", over a second) are
  // well above the silent floor.
  EXPECT_GE(loud, 8) << loud << " of " << chunks.size() << " blocks loud";
  // The fixture heard the same speech on the feed's monitor.
  EXPECT_GT(fed.size(), 16000u);
  EXPECT_GT(peakOf(PcmBytes(fed.begin(), fed.end())), 2000);
}

TEST_F(PulseCaptureTest, MissingSourceFailsTheStartWithTheServersWords) {
  PulseDaemon daemon;
  ASSERT_EQ(daemon.error(), "");
  makeEngine();
  EXPECT_EQ(start(source("input:gone", "Gone", "zorva_no_such_source")),
            "PulseAudio could not open the microphone \"zorva_no_such_source\": No such entity");
  EXPECT_FALSE(engine->isCapturing());
}

TEST_F(PulseCaptureTest, DaemonKilledMidCaptureEndsTheStreamWithAnError) {
  PulseDaemon daemon;
  ASSERT_EQ(daemon.error(), "");
  daemon.addVirtualMicrophone();
  makeEngine();
  ASSERT_EQ(start(AudioRoute::inputSystemDefault()), std::nullopt);
  ASSERT_TRUE(loop.pump_until([&] { return !chunks.empty(); }, 5s));
  daemon.kill();
  ASSERT_TRUE(loop.pump_until([&] { return closed; }, 5s)) << "the stream ends, never hangs";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("PulseAudio ended the microphone stream: ", 0), 0u) << errors[0];
  EXPECT_FALSE(engine->isCapturing());
}

// The server kills the stream of a source that goes away: the stream ends as an unplugged
// microphone's does, with no error, so the listener can tell that from a failure.
TEST_F(PulseCaptureTest, AnUnloadedSourceEndsItsStreamWithoutAnError) {
  PulseDaemon daemon;
  ASSERT_EQ(daemon.error(), "");
  const std::string module = daemon.addNamedMicrophone("zorva_mic_b");
  makeEngine();
  ASSERT_EQ(start(source("input:id:zorva_mic_b", "Mic B", "zorva_mic_b")), std::nullopt);
  ASSERT_TRUE(loop.pump_until([&] { return !chunks.empty(); }, 5s));
  daemon.unloadModule(module);
  ASSERT_TRUE(loop.pump_until([&] { return closed; }, 5s)) << "the stream ends, never hangs";
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(engine->isCapturing());
}

TEST_F(PulseCaptureTest, NoDaemonFailsTheStartAndListsNoDevices) {
  char tmpl[] = "/tmp/zorva-nopulse-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  setenv("PULSE_SERVER", ("unix:" + dir + "/nobody-here").c_str(), 1);
  makeEngine();
  std::optional<std::string> failure = start(AudioRoute::inputSystemDefault());
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->rfind("PulseAudio is not available: ", 0), 0u) << *failure;
  auto devices = recorder->listInputDevices();
  ASSERT_TRUE(loop.pump_until([&] { return devices.is_ready(); }, 5s));
  EXPECT_TRUE(devices.get().empty());
  unsetenv("PULSE_SERVER");
  rmdir(dir.c_str());
}

TEST_F(PulseCaptureTest, InputDevicesAreTheSourcesThatAreNoMonitors) {
  PulseDaemon daemon;
  ASSERT_EQ(daemon.error(), "");
  daemon.addVirtualMicrophone();
  makeEngine();
  auto devices = recorder->listInputDevices();
  ASSERT_TRUE(loop.pump_until([&] { return devices.is_ready(); }, 5s));
  EXPECT_EQ(devices.get(), (std::vector<RecordInputDevice>{{"zorva_mic", "ZorvaMicrophone", false}}));
}

// The fixture's daemon has one output and no microphone, so its default source is that output's
// monitor: the default input never captures it.
TEST_F(PulseCaptureTest, TheDefaultInputIsAMicrophoneNeverAMonitor) {
  PulseDaemon daemon;
  ASSERT_EQ(daemon.error(), "");
  ASSERT_EQ(daemon.pactl("get-default-source"), "zorva_test_a.monitor");
  makeEngine();
  std::optional<std::string> failure = start(AudioRoute::inputSystemDefault());
  ASSERT_TRUE(failure.has_value()) << "the speakers' monitor was captured";
  EXPECT_EQ(failure->rfind("PulseAudio has no microphone", 0), 0u) << *failure;
  EXPECT_FALSE(engine->isCapturing());

  // A microphone, with the monitor still the server's default: the default input takes the
  // microphone.
  daemon.addNamedMicrophone("zorva_named");
  daemon.pactl("set-default-source zorva_test_a.monitor");
  ASSERT_EQ(daemon.pactl("get-default-source"), "zorva_test_a.monitor");
  ASSERT_EQ(start(AudioRoute::inputSystemDefault()), std::nullopt);
  std::string micIndex, monitorIndex;
  std::istringstream sources(daemon.pactl("list short sources"));
  for (std::string line; std::getline(sources, line);) {
    std::istringstream fields(line);
    std::string index, name;
    fields >> index >> name;
    if (name == "zorva_named") micIndex = index;
    if (name == "zorva_test_a.monitor") monitorIndex = index;
  }
  ASSERT_FALSE(micIndex.empty());
  ASSERT_FALSE(monitorIndex.empty());
  std::istringstream outputs(daemon.pactl("list short source-outputs"));
  std::vector<std::string> capturedFrom;
  for (std::string line; std::getline(outputs, line);) {
    std::istringstream fields(line);
    std::string index, source;
    fields >> index >> source;
    capturedFrom.push_back(source);
  }
  // The microphone's own module reads its feed too; what matters is which source we read.
  EXPECT_THAT(capturedFrom, ::testing::Contains(micIndex));
  EXPECT_THAT(capturedFrom, ::testing::Not(::testing::Contains(monitorIndex)));
  auto stopped = engine->stop();
  ASSERT_TRUE(loop.pump_until([&] { return stopped.is_ready(); }, 5s));
}

TEST(PulseRecorderListingTest, NothingWaitingOnTheServerOutlivesTheLoop) {
  app();
  PulseDaemon daemon;
  ASSERT_EQ(daemon.error(), "");
  // Asks the server for its sources.
  EXPECT_TRUE(pulse::testing::clientGoesWithItsLoop([](const auto& client) { return PulseRecorder::create(client); },
                                                    [](const auto& recorder) { return recorder->listInputDevices(); }));
}

}  // namespace pulse_recorder_test
}  // namespace zorva::audio
