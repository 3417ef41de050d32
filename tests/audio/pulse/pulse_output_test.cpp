// The mixer on the fixture's private PulseAudio daemon, on the real clock: what it plays is
// recorded from a null sink's monitor and judged as audio (tone levels by Goertzel, the order
// and length of loud, soft and silent stretches). Waits are measured on the mixer's own voices
// (a silent looping voice serves as the clock), never on the wall clock. Few and short: these
// run in real time.
#include "audio/pulse/pulse_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "audio/mixer/mixer.h"
#include "audio/pulse/pulse_client.h"
#include "core/qtloop/qt_loop.h"
#include "pulse_question_test_support.h"
#include "support/pulse_daemon.h"
#include "support/sound_files.h"

namespace zorva::audio {
namespace pulse_output_test {

using namespace std::chrono_literals;
using mixer::Mixer;
using pulse::PulseClient;
using pulse::PulseOutput;
using testing::TempFolder;
using zorva::testing::PulseDaemon;
using Microseconds = PlaybackEngine::Microseconds;

constexpr int kRate = 44100;
constexpr int kWindow = kRate / 50;  // 20 ms: a whole number of cycles of 1 kHz and 450 Hz

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "pulse_output_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

std::vector<float> stereoOf(const std::vector<std::uint8_t>& bytes) { return testing::floatsOfS16le(bytes); }

// The amplitude of `hz` in each 20 ms window of the left channel.
std::vector<double> levels(const std::vector<float>& stereo, double hz) {
  return testing::toneLevels(stereo, kRate, hz, kWindow);
}

struct Stretch {
  char kind;  // a letter per level class
  int windows;
};

// Windows classed by `classify` (0 drops a window: a ramp or an edge), joined into runs of at
// least `minimum` windows.
std::vector<Stretch> runsOf(const std::vector<double>& levels, char (*classify)(double), int minimum = 5) {
  std::vector<Stretch> runs;
  for (double level : levels) {
    char kind = classify(level);
    if (kind == 0) continue;
    if (!runs.empty() && runs.back().kind == kind) {
      ++runs.back().windows;
    } else {
      runs.push_back(Stretch{kind, 1});
    }
  }
  std::vector<Stretch> kept;
  for (const Stretch& r : runs) {
    if (r.windows < minimum) continue;
    if (!kept.empty() && kept.back().kind == r.kind) {
      kept.back().windows += r.windows;
    } else {
      kept.push_back(r);
    }
  }
  return kept;
}

std::string kinds(const std::vector<Stretch>& runs) {
  std::string s;
  for (const Stretch& r : runs) s += r.kind;
  return s;
}

// A tone at 0.5 is loud (L), at 0.25 half (H), nothing is silence (S).
char loudness(double level) {
  if (level < 0.003) return 'S';
  if (std::abs(testing::decibels(level, 0.5)) < 1.0) return 'L';
  if (std::abs(testing::decibels(level, 0.25)) < 1.0) return 'H';
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

class PulseOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(daemon.error(), ""); }

  void makeMixer() {
    PulseClient::Options quiet;
    quiet.log = [](const std::string&) {};
    client = PulseClient::create(loop, quiet);
    PulseOutput::Options limits;
    limits.openLimit = 3s;
    output = PulseOutput::create(client, limits);
    Mixer::Options options;
    // Each pass of the reader wakes the test's waits, which read the voices' positions.
    options.afterReaderPass = [poster = loop.poster()] { poster.post([] {}); };
    mixer = Mixer::create(output, options);
    failuresSeen = mixer->audioDeviceStartFailures().listen(
        [this](const AudioDeviceStartFailure& f) { failures.push_back(f.reason); });
  }

  void init() {
    makeMixer();
    await(mixer->init(PlaybackEngineOptions{}));
    std::string silence = folder.file("silence.wav");
    testing::writeSound(silence, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, kRate, [](auto, int) { return 0.0f; });
    clock = mixer->play(load(silence), 0.0, true, false);
  }

  // An output of its own, without a mixer, rendering silence and counting `calls` and `frames`.
  void openSilent() {
    PulseClient::Options quiet;
    quiet.log = [](const std::string&) {};
    client = PulseClient::create(loop, quiet);
    output = PulseOutput::create(client);
    // Each render wakes the loop, whose waits read the counts.
    await(output->open(kRate, [this, poster = loop.poster()](float* out, std::int64_t n) {
      std::fill(out, out + n * 2, 0.0f);
      calls.fetch_add(1);
      frames.fetch_add(n);
      poster.post([] {});
    }));
  }

  template <class T>
  T await(const async::Future<T>& f) {
    EXPECT_TRUE(loop.pump_until([&] { return f.is_ready(); }, 10s));
    return f.get();
  }

  SoundSource load(const std::string& path, SourceLoadMode mode = SourceLoadMode::memory) {
    return await(mixer->loadFile(path, mode));
  }

  std::string tone(const std::string& name, double seconds, double hz = 1000.0) {
    std::string path = folder.file(name);
    testing::writeTone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, seconds, hz, 0.5);
    return path;
  }

  // Waits until `voice` has played to `position`.
  void until(VoiceHandle voice, Microseconds position) {
    ASSERT_TRUE(loop.pump_until([&] { return mixer->position(voice) >= position; }, 10s));
  }

  // Lets `duration` of sound pass, as the silent clock voice counts it (it loops every second).
  void pass(Microseconds duration) {
    Microseconds counted{0};
    Microseconds last = mixer->position(clock);
    ASSERT_TRUE(loop.pump_until(
        [&] {
          Microseconds now = mixer->position(clock);
          counted += now >= last ? now - last : now + (1s - last);
          last = now;
          return counted >= duration;
        },
        10s));
  }

  QCoreApplication& qt = app();
  PulseDaemon daemon;
  async::QtLoop loop;
  TempFolder folder;
  // What openSilent's output rendered: before the output, which renders into them.
  std::atomic<std::int64_t> calls{0};
  std::atomic<std::int64_t> frames{0};
  std::shared_ptr<PulseClient> client;
  std::shared_ptr<PulseOutput> output;
  std::shared_ptr<Mixer> mixer;
  VoiceHandle clock;
  std::vector<std::string> failures;
  async::Subscription failuresSeen;
};

TEST_F(PulseOutputTest, ToneAtItsLevelHalfVolumeSixDecibelsDownPauseSilentResumeGoesOn) {
  init();
  daemon.startRecording("zorva_test_a", kRate, 2);
  VoiceHandle v = mixer->play(load(tone("tone.wav", 4.0)), 1.0, false, false);
  until(v, 600ms);
  mixer->setVolume(v, 0.5);
  until(v, 1200ms);
  mixer->setPause(v, true);
  pass(100ms);  // the fade out takes one buffer
  Microseconds pausedAt = mixer->position(v);
  pass(400ms);
  EXPECT_EQ(mixer->position(v), pausedAt) << "a paused voice stands still";
  mixer->setPause(v, false);
  until(v, pausedAt + 600ms);
  std::vector<float> heard = stereoOf(daemon.stopRecording());

  std::vector<double> tone = levels(heard, 1000.0);
  std::vector<Stretch> runs = runsOf(tone, loudness);
  ASSERT_GE(runs.size(), 4u) << kinds(runs);
  // Silence before and after the voice is not part of the judgement.
  std::string order = kinds(runs);
  if (order.front() == 'S') order.erase(0, 1);
  ASSERT_EQ(order.substr(0, 4), "LHSH") << kinds(runs);
  std::vector<double> loud, half;
  for (double l : tone) {
    if (loudness(l) == 'L') loud.push_back(l);
    if (loudness(l) == 'H') half.push_back(l);
  }
  EXPECT_NEAR(testing::decibels(median(loud), 0.5), 0.0, 0.3) << "the file's level";
  EXPECT_NEAR(testing::decibels(median(half), median(loud)), -6.02, 0.3) << "volume 0.5";
  for (const Stretch& r : runs) {
    if (r.kind == 'S' && &r != &runs.front() && &r != &runs.back()) {
      EXPECT_NEAR(r.windows * 20, 500, 80) << "the pause lasts as long as it was held";
    }
  }
}

// The server's "<name>: <n> usec" line of the first sink input, in microseconds (-1 when missing).
std::int64_t sinkInputUsec(const std::string& listing, const std::string& name) {
  const std::size_t at = listing.find(name + ": ");
  return at == std::string::npos ? -1 : std::stoll(listing.substr(at + name.size() + 2));
}

// Every request of the server wakes this process and the server; yet a press must still be heard
// soon: what is queued ahead of the speakers is heard before any change.
TEST_F(PulseOutputTest, TheServerAsksForSoundSeldomWhileAChangeIsStillHeardWithinAFifthOfASecond) {
  openSilent();
  // The first request fills the whole buffer; count one second of sound after half a second.
  ASSERT_TRUE(loop.pump_until([&] { return frames.load() >= kRate / 2; }, 10s));
  const std::int64_t callsFrom = calls.load();
  const std::int64_t framesFrom = frames.load();
  ASSERT_TRUE(loop.pump_until([&] { return frames.load() >= framesFrom + kRate; }, 10s));
  const double seconds = static_cast<double>(frames.load() - framesFrom) / kRate;
  const double requests = static_cast<double>(calls.load() - callsFrom) / seconds;
  EXPECT_LE(requests, 25.0) << "renders per second of sound";

  const std::string listing = daemon.pactl("list sink-inputs");
  const std::int64_t queued = sinkInputUsec(listing, "Buffer Latency");
  const std::int64_t device = sinkInputUsec(listing, "Sink Latency");
  ASSERT_GE(queued, 0) << listing;
  ASSERT_GE(device, 0) << listing;
  EXPECT_LE(queued + device, 210000) << "what is queued ahead of the speakers, in microseconds";
  output->close();
}

// The first 20 ms window from which `hz` is heard, or -1.
int onset(const std::vector<float>& stereo, double hz) {
  const std::vector<double> tone = levels(stereo, hz);
  const auto at = std::find_if(tone.begin(), tone.end(), [](double level) { return level > 0.1; });
  return at == tone.end() ? -1 : static_cast<int>(at - tone.begin());
}

// Two members' outputs on one sink: one plays on (a silent voice), the other was held while
// nothing was audible. A tone started on each in the same moment is heard together: letting a
// held output go does not bring its sound forward by the latency a playing one has.
TEST_F(PulseOutputTest, AToneStartedOnAHeldOutputIsHeardWithOneStartedOnAPlayingOne) {
  init();
  PulseClient::Options quiet;
  quiet.log = [](const std::string&) {};
  PulseOutput::Options limits;
  limits.openLimit = 3s;
  const std::shared_ptr<PulseOutput> idleOutput = PulseOutput::create(PulseClient::create(loop, quiet), limits);
  Mixer::Options soonHeld;
  soonHeld.holdAfter = 100ms;
  const std::shared_ptr<Mixer> idle = Mixer::create(idleOutput, soonHeld);
  await(idle->init(PlaybackEngineOptions{}));
  const SoundSource low = load(tone("low.wav", 2.0, 450.0));
  const SoundSource high = await(idle->loadFile(tone("high.wav", 2.0), SourceLoadMode::memory));
  ASSERT_TRUE(loop.pump_until([&] { return !idleOutput->isRendering(); }, 5s)) << "the idle output is held";
  // Held long enough for the server to have corked it and for its queue to be only silence.
  pass(500ms);

  daemon.startRecording("zorva_test_a", kRate, 2);
  pass(300ms);
  const VoiceHandle playing = mixer->play(low, 0.5, false, false);
  const VoiceHandle held = idle->play(high, 0.5, false, false);
  until(playing, 800ms);
  ASSERT_TRUE(loop.pump_until([&] { return idle->position(held) >= 800ms; }, 5s));
  const std::vector<float> heard = stereoOf(daemon.stopRecording());

  const int fromPlaying = onset(heard, 450.0);
  const int fromHeld = onset(heard, 1000.0);
  ASSERT_GE(fromPlaying, 0) << "the tone on the playing output is heard";
  ASSERT_GE(fromHeld, 0) << "the tone on the held output is heard";
  // (Each output asks for a quarter of its latency at a time: either may take the start up to
  // one request later.)
  EXPECT_LE(std::abs(fromHeld - fromPlaying) * 20, 80)
      << "heard from " << fromPlaying * 20 << " ms on the playing output, " << fromHeld * 20 << " ms on the held one";
}

// The client's thread kept from running (a loaded machine) from a hold until the server has
// played its queue out: what the server asked before the cork reached it found the output held.
// Let go, the output plays again; while held it renders nothing.
TEST_F(PulseOutputTest, AnOutputLetGoPlaysAgainWhenTheServerRanItsQueueOutBeforeTheHoldReachedIt) {
  openSilent();
  ASSERT_TRUE(loop.pump_until([&] { return frames.load() >= kRate / 2; }, 10s));

  // Longer than the output's latency: the server's queue runs out.
  client->locked([&] {
    output->hold(true);
    std::this_thread::sleep_for(600ms);
  });
  const std::int64_t framesHeld = frames.load();
  loop.pump_until([] { return false; }, 300ms);
  EXPECT_EQ(frames.load(), framesHeld) << "a held output renders nothing";

  output->hold(false);
  EXPECT_TRUE(loop.pump_until([&] { return frames.load() >= framesHeld + kRate / 2; }, 5s))
      << "rendered " << frames.load() - framesHeld << " frames since the hold";
  output->close();
}

// 440 Hz throughout but for a 1 kHz marker from 2.0 s to 2.5 s.
char markerOrTone(double level) { return level > 0.2 ? 'M' : 0; }

TEST_F(PulseOutputTest, SeekOnADiskVoiceLandsOnTheMarker) {
  init();
  std::string path = folder.file("marked.wav");
  testing::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 4 * kRate, [](std::int64_t i, int) {
    double hz = i >= 2 * kRate && i < 5 * kRate / 2 ? 1000.0 : 450.0;
    return static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate));
  });
  SoundSource s = load(path, SourceLoadMode::disk);
  daemon.startRecording("zorva_test_a", kRate, 2);
  VoiceHandle v = mixer->play(s, 1.0, false, true);
  mixer->seek(v, 2s);
  mixer->setPause(v, false);
  until(v, 2800ms);
  std::vector<float> heard = stereoOf(daemon.stopRecording());

  std::vector<double> marker = levels(heard, 1000.0);
  std::vector<double> rest = levels(heard, 450.0);
  std::size_t first = 0;
  while (first < marker.size() && marker[first] < 0.1 && rest[first] < 0.1) ++first;
  ASSERT_LT(first, marker.size()) << "something was heard";
  EXPECT_GT(marker[first + 1], 0.4) << "the first sound is the marker";
  std::vector<Stretch> runs = runsOf(marker, markerOrTone, 3);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NEAR(runs[0].windows * 20, 500, 60) << "the whole marker, from its start";
}

TEST_F(PulseOutputTest, LoopingVoicePlaysPastItsEndAndAShortFileEndsOnceAfterItsEnd) {
  init();
  SoundSource half = load(tone("half.wav", 0.5));
  daemon.startRecording("zorva_test_a", kRate, 2);
  VoiceHandle looping = mixer->play(half, 1.0, true, false);
  pass(1300ms);
  mixer->stop(looping);
  std::vector<float> heard = stereoOf(daemon.stopRecording());
  std::vector<Stretch> runs = runsOf(levels(heard, 1000.0), loudness);
  int longest = 0;
  for (const Stretch& r : runs) {
    if (r.kind == 'L') longest = std::max(longest, r.windows);
  }
  EXPECT_GE(longest * 20, 1100) << "one unbroken tone, well past the file's 500 ms";

  std::vector<VoiceHandle> ended;
  async::Subscription events = mixer->sourceEvents(half).listen([&](const SourceEvent& e) {
    if (e.voice != looping) ended.push_back(e.voice);
  });
  Microseconds counted{0};
  VoiceHandle once = mixer->play(half, 1.0, false, false);
  Microseconds last = mixer->position(clock);
  ASSERT_TRUE(loop.pump_until(
      [&] {
        Microseconds now = mixer->position(clock);
        counted += now >= last ? now - last : now + (1s - last);
        last = now;
        return !ended.empty();
      },
      5s));
  EXPECT_GE(counted, 480ms) << "the end is reported after the file's 500 ms played";
  pass(300ms);
  EXPECT_EQ(ended, std::vector<VoiceHandle>{once});
}

TEST_F(PulseOutputTest, DevicesAreTheSinksAndChoosingOneMovesTheSoundThere) {
  std::string second = daemon.addNullSink("zorva_test_b", "ZorvaTestB");
  init();
  std::vector<PlaybackDevice> devices = await(mixer->playbackDevices());
  EXPECT_EQ(devices, (std::vector<PlaybackDevice>{{0, "ZorvaTestA", true, "zorva_test_a"},
                                                  {1, "ZorvaTestB", false, "zorva_test_b"}}));
  VoiceHandle v = mixer->play(load(tone("tone.wav", 1.0)), 1.0, true, false);
  (void)v;
  await(mixer->useDevice(devices.at(1)));
  EXPECT_EQ(output->currentSink(), "zorva_test_b");
  daemon.startRecording("zorva_test_b", kRate, 2);
  pass(700ms);
  std::vector<double> onB = levels(stereoOf(daemon.stopRecording()), 1000.0);
  EXPECT_GE(std::count_if(onB.begin(), onB.end(), [](double l) { return loudness(l) == 'L'; }), 15)
      << "the tone plays on the second sink";

  PlaybackDevice gone{2, "Gone", false, "zorva_no_such_sink"};
  EXPECT_THROW(await(mixer->useDevice(gone)), Error);

  await(mixer->useSystemDefaultDevice());
  EXPECT_EQ(output->currentSink(), "zorva_test_a");
  daemon.pactl("set-default-sink zorva_test_b");
  EXPECT_TRUE(loop.pump_until([&] { return output->currentSink() == "zorva_test_b"; }, 5s))
      << "the stream follows the default sink";
  EXPECT_TRUE(failures.empty());

  // The chosen sink goes away while it plays: one failure, and a restart plays on the default.
  await(mixer->useDevice(devices.at(1)));
  daemon.unloadModule(second);
  ASSERT_TRUE(loop.pump_until([&] { return !failures.empty(); }, 5s));
  await(mixer->restartAudioDevice());
  EXPECT_EQ(output->currentSink(), "zorva_test_a");
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(PulseOutputTest, DaemonKilledIsOneFailureAndRestartPlaysOnceItIsBack) {
  init();
  mixer->play(load(tone("tone.wav", 1.0)), 1.0, true, false);
  pass(100ms);
  daemon.kill();
  ASSERT_TRUE(loop.pump_until([&] { return !failures.empty(); }, 5s));
  auto refused = mixer->restartAudioDevice();
  ASSERT_TRUE(loop.pump_until([&] { return refused.is_ready(); }, 5s));
  try {
    refused.get();
    ADD_FAILURE() << "a restart without a server fails";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("PulseAudio is not available: ", 0), 0u) << e.what();
  }
  ASSERT_TRUE(daemon.restart()) << daemon.error();
  await(mixer->restartAudioDevice());
  pass(1000ms);  // the restarted mix fades in first
  daemon.startRecording("zorva_test_a", kRate, 2);
  pass(700ms);
  std::vector<double> heard = levels(stereoOf(daemon.stopRecording()), 1000.0);
  EXPECT_GE(std::count_if(heard.begin(), heard.end(), [](double l) { return loudness(l) == 'L'; }), 15)
      << "the voice plays on after the restart";
  EXPECT_EQ(failures.size(), 1u) << "one failure for one outage";
}

TEST_F(PulseOutputTest, NoServerFailsInitialisationWithTheServersReason) {
  daemon.kill();
  makeMixer();
  auto started = mixer->init(PlaybackEngineOptions{});
  ASSERT_TRUE(loop.pump_until([&] { return started.is_ready(); }, 10s)) << "initialisation never hangs";
  try {
    started.get();
    ADD_FAILURE() << "initialisation without a server fails";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("PulseAudio is not available: ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(mixer->isInitialized());
  EXPECT_THROW(mixer->position(VoiceHandle{1}), PlaybackEngineNotInitialized);
}

TEST(PulseOutputQuestionTest, NothingWaitingOnTheServerOutlivesTheLoop) {
  app();
  PulseDaemon daemon;
  ASSERT_EQ(daemon.error(), "");
  // Asks the server for its default sink.
  EXPECT_TRUE(pulse::testing::clientGoesWithItsLoop([](const auto& client) { return PulseOutput::create(client); },
                                                    [](const auto& output) { return output->useSystemDefault(); }));
}

}  // namespace pulse_output_test
}  // namespace zorva::audio
