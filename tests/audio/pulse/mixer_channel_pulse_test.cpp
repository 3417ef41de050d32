// Spans pulse_output.cpp, audio/output/mixer_output_engine.cpp and audio/mixer/mixer.cpp.
// The output engine's channels on the real mixer, playing through the fixture's private
// PulseAudio daemon on the real clock: what they play is recorded from the null sink's monitor
// and judged as audio (two tones told apart by Goertzel in 20 ms windows). Few and short.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/devices/linux_output_devices.h"
#include "audio/devices/mixer_output_devices.h"
#include "audio/linux_mixer_audio_player.h"
#include "audio/mixer/mixer.h"
#include "audio/output/mixer_output_engine.h"
#include "audio/pulse/pulse_client.h"
#include "audio/pulse/pulse_output.h"
#include "core/qtloop/qt_loop.h"
#include "support/pulse_daemon.h"
#include "support/sound_files.h"

namespace zorva::audio {
namespace mixer_channel_pulse_test {

using namespace std::chrono_literals;
using testing::TempFolder;
using zorva::testing::PulseDaemon;

constexpr int kRate = 44100;
constexpr std::size_t kWindow = kRate / 50;  // 20 ms: whole cycles of 1 kHz and 450 Hz
constexpr double kFirstHz = 1000.0;
constexpr double kSecondHz = 450.0;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "mixer_channel_pulse_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// Hands out the local file an address names: the tones below stand for cached downloads.
class LocalFiles final : public MixerAudioCache {
 public:
  async::Future<std::shared_ptr<MixerCachedAudio>> resolve(const std::string& address) override {
    const auto length = static_cast<std::int64_t>(std::filesystem::file_size(address));
    return async::Future<std::shared_ptr<MixerCachedAudio>>::ready(
        std::make_shared<MixerCachedAudio>(address, length, [] { return async::Future<void>::ready(); }));
  }
};

// The mixer, counting how often it is told to play on the system default.
class CountingDefaultMoves final : public PlaybackEngine {
 public:
  explicit CountingDefaultMoves(std::shared_ptr<PlaybackEngine> inner) : inner_(std::move(inner)) {}
  int defaultMoves = 0;

  async::Future<void> useSystemDefaultDevice() override {
    ++defaultMoves;
    return inner_->useSystemDefaultDevice();
  }
  async::Future<void> init(PlaybackEngineOptions o) override { return inner_->init(o); }
  bool isInitialized() const override { return inner_->isInitialized(); }
  void deinit() override { inner_->deinit(); }
  async::Future<SoundSource> loadFile(std::string p, SourceLoadMode m) override { return inner_->loadFile(p, m); }
  async::Future<void> disposeSource(SoundSource s) override { return inner_->disposeSource(s); }
  Microseconds length(SoundSource s) const override { return inner_->length(s); }
  async::Stream<SourceEvent> sourceEvents(SoundSource s) const override { return inner_->sourceEvents(s); }
  VoiceHandle play(SoundSource s, double v, bool l, bool p) override { return inner_->play(s, v, l, p); }
  async::Future<void> stop(VoiceHandle v) override { return inner_->stop(v); }
  void setPause(VoiceHandle v, bool p) override { inner_->setPause(v, p); }
  bool isPaused(VoiceHandle v) const override { return inner_->isPaused(v); }
  void setVolume(VoiceHandle v, double x) override { inner_->setVolume(v, x); }
  void setLooping(VoiceHandle v, bool l) override { inner_->setLooping(v, l); }
  void seek(VoiceHandle v, Microseconds p) override { inner_->seek(v, p); }
  Microseconds position(VoiceHandle v) const override { return inner_->position(v); }
  async::Future<std::vector<PlaybackDevice>> playbackDevices() override { return inner_->playbackDevices(); }
  async::Future<void> useDevice(PlaybackDevice d) override { return inner_->useDevice(d); }
  async::Stream<AudioDeviceStartFailure> audioDeviceStartFailures() const override {
    return inner_->audioDeviceStartFailures();
  }
  async::Future<void> restartAudioDevice() override { return inner_->restartAudioDevice(); }

 private:
  std::shared_ptr<PlaybackEngine> inner_;
};

class MixerChannelPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(daemon.error(), "");
    pulse::PulseClient::Options quiet;
    quiet.log = [](const std::string&) {};
    pulse::PulseOutput::Options limits;
    limits.openLimit = 3s;
    mixer::Mixer::Options options;
    // Each pass of the reader wakes the test's waits, which read the channel's position.
    options.afterReaderPass = [poster = loop.poster()] { poster.post([] {}); };
    output = pulse::PulseOutput::create(pulse::PulseClient::create(loop, quiet), limits);
    mixer = mixer::Mixer::create(output, options);
    auto cache = std::make_shared<LocalFiles>();
    engine = MixerOutputEngine::create([mixer = mixer, cache] {
      return std::static_pointer_cast<MixerOutputPlayer>(NativeMixerAudioPlayer::create({mixer, cache}));
    });
    music = await(engine->createChannel("music"));
    first = tone("first.wav", kFirstHz);
    second = tone("second.wav", kSecondHz);
  }
  void TearDown() override {
    if (engine) await(engine->dispose());
  }

  template <class T>
  T await(const async::Future<T>& f) {
    EXPECT_TRUE(loop.pump_until([&] { return f.is_ready(); }, 10s));
    return f.get();
  }
  // Mono, so that the file is small enough to be decoded into memory: no reader thread has to
  // keep up on a loaded machine.
  std::string tone(const std::string& name, double hz) {
    const std::string path = folder.file(name);
    testing::writeTone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, 4.0, hz, 0.5);
    return path;
  }
  // Waits until the channel has played to `position`.
  void until(std::chrono::milliseconds position) {
    ASSERT_TRUE(loop.pump_until(
        [&] {
          const auto at = engine->position(music);
          return at.is_ready() && at.get() >= position;
        },
        10s));
  }
  // Starts the first tone, recording the default sink, and lets it play `lead` first.
  void startFirst(std::chrono::milliseconds lead) {
    await(engine->load(music, {.address = first}, 1));
    daemon.startRecording("zorva_test_a", kRate, 2);
    await(engine->play(music));
    until(lead);
  }
  struct Heard {
    std::vector<double> first, second;
  };
  // The two tones' levels, judged without the gaps a starved output leaves (withoutDropouts): a
  // loaded machine can leave the sink silent for a few hundred milliseconds while the sound goes
  // on where it was after.
  Heard stopRecording() {
    const std::vector<float> stereo =
        testing::withoutDropouts(testing::floatsOfS16le(daemon.stopRecording()), kRate, {kFirstHz, kSecondHz});
    return {testing::toneLevels(stereo, kRate, kFirstHz, kWindow),
            testing::toneLevels(stereo, kRate, kSecondHz, kWindow)};
  }

  QCoreApplication& qt = app();
  PulseDaemon daemon;
  async::QtLoop loop;
  TempFolder folder;
  std::shared_ptr<pulse::PulseOutput> output;
  std::shared_ptr<mixer::Mixer> mixer;
  std::shared_ptr<MixerOutputEngine> engine;
  PlaybackHandle music;
  std::string first, second;
};

TEST_F(MixerChannelPulseTest, ACrossfadeTradesTheFirstTonesPowerForTheSecondsAtConstantSum) {
  startFirst(400ms);
  const async::Future<void> crossfade =
      engine->crossfade(music, {.address = second, .fade = 1000ms, .looping = false, .volume = 1.0}, 2);
  await(crossfade);
  until(1400ms);  // the second tone alone for a while (it started with the fade)
  const Heard heard = stopRecording();

  // The fade: from the last window of the first tone alone to the first of the second alone.
  const std::size_t n = std::min(heard.first.size(), heard.second.size());
  std::size_t begin = n, end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (heard.first[i] > 0.05 && heard.second[i] > 0.05) {
      begin = std::min(begin, i);
      end = std::max(end, i);
    }
  }
  ASSERT_LT(begin, end) << "the tones overlap";
  ASSERT_GE(begin, 11u) << "the first tone was recorded before the fade";
  ASSERT_LE(end + 12, n) << "the second tone was recorded after the fade";
  EXPECT_NEAR(static_cast<double>(end - begin + 1) * 20.0, 1000.0, 200.0) << "the fade lasts its second";
  // A loaded machine may drop a few milliseconds of a recording now and then; such a window reads
  // low, so a handful of them is forgiven.
  int off = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    off += std::abs(heard.first[begin - 1 - i] - 0.5) > 0.03 || heard.second[begin - 1 - i] > 0.05;
    off += std::abs(heard.second[end + 2 + i] - 0.5) > 0.03 || heard.first[end + 2 + i] > 0.05;
  }
  EXPECT_LE(off, 2) << "the first tone alone before the fade, the second alone after it";
  // Equal power: the two tones' powers add up to the whole tone's throughout the fade, while
  // the first falls and the second rises.
  off = 0;
  for (std::size_t i = begin; i <= end; ++i) {
    const double power = std::pow(heard.first[i] / 0.5, 2) + std::pow(heard.second[i] / 0.5, 2);
    off += std::abs(power - 1.0) > 0.12;
  }
  EXPECT_LE(off, 3) << "windows of the fade whose power is off";
  const std::size_t quarter = (end - begin) / 4;
  EXPECT_GT(heard.first[begin + quarter], heard.first[end - quarter] + 0.2);
  EXPECT_LT(heard.second[begin + quarter] + 0.2, heard.second[end - quarter]);
}

TEST_F(MixerChannelPulseTest, AHandoffFadesOutToSilenceBeforeTheSecondToneFadesIn) {
  startFirst(400ms);
  const async::Future<void> handoff =
      engine->handoff(music, {.address = second, .start = 0ms, .fade = 400ms, .looping = false, .volume = 1.0}, 2);
  await(handoff);
  until(800ms);
  const Heard heard = stopRecording();

  const std::size_t n = std::min(heard.first.size(), heard.second.size());
  std::size_t lastFirst = 0, firstSecond = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (heard.first[i] > 0.4) lastFirst = i;
    if (heard.second[i] > 0.4 && firstSecond == n) firstSecond = i;
  }
  ASSERT_LT(lastFirst, firstSecond) << "the second tone is loud only after the first was";
  // Between them: the first tone falls to nothing before the second rises from nothing. (A
  // dropped moment of the recording reads low too, so a stray window is forgiven.)
  std::size_t dip = lastFirst;
  while (dip < firstSecond && heard.first[dip] + heard.second[dip] >= 0.02) ++dip;
  ASSERT_LT(dip, firstSecond) << "a dip to silence";
  int off = 0;
  for (std::size_t i = lastFirst; i < dip; ++i) off += heard.second[i] >= 0.02;
  for (std::size_t i = dip + 1; i < firstSecond; ++i) off += heard.first[i] >= 0.02;
  EXPECT_LE(off, 2) << "the second tone only after the dip, the first only before it";
  // The 0.4 marks sit off the fades' ends by an amount the curve decides; a symmetric fade is at
  // half its level halfway, so from the first tone's half level to the second's is one 400 ms fade
  // (half of each) plus the short step between them, which a loaded machine may lengthen.
  std::size_t halfFirst = 0, halfSecond = n;
  for (std::size_t i = 0; i < firstSecond; ++i)
    if (heard.first[i] > 0.25) halfFirst = i;
  for (std::size_t i = halfFirst; i <= firstSecond && halfSecond == n; ++i)
    if (heard.second[i] > 0.25) halfSecond = i;
  const double halves = static_cast<double>(halfSecond - halfFirst) * 20.0;
  EXPECT_GE(halves, 360.0) << "two 400 ms fades";
  EXPECT_LE(halves, 700.0) << "two 400 ms fades";
}

// The server's word on the stream: "yes" while corked, "no" while it plays, "" without one.
std::string corked(const PulseDaemon& daemon) {
  const std::string list = daemon.pactl("list sink-inputs");
  const auto at = list.find("Corked: ");
  if (at == std::string::npos) return "";
  return list.substr(at + 8, list.find('\n', at) - at - 8);
}

// With nothing to play the stream is corked; a tone played after it starts from silence without a
// step and plays on without a gap.
TEST_F(MixerChannelPulseTest, AnIdleStreamIsCorkedAndATonePlayedAfterItStartsCleanly) {
  await(engine->load(music, {.address = first}, 1));
  ASSERT_TRUE(loop.pump_until([&] { return !output->isRendering(); }, 10s)) << "the idle output is held";
  // The server learns of the cork on the client's own connection: ask until it has.
  QTimer poll;
  poll.start(50);
  std::string state;
  ASSERT_TRUE(loop.pump_until([&] { return (state = corked(daemon)) == "yes"; }, 5s)) << state;

  daemon.startRecording("zorva_test_a", kRate, 2);
  await(engine->play(music));
  until(600ms);
  EXPECT_EQ(corked(daemon), "no");
  const std::vector<float> stereo = testing::floatsOfS16le(daemon.stopRecording());
  const std::vector<float> played = testing::withoutDropouts(stereo, kRate, {kFirstHz});
  const std::vector<double> levels = testing::toneLevels(played, kRate, kFirstHz, kWindow);

  std::size_t onset = 0;
  while (onset < stereo.size() / 2 && std::abs(stereo[onset * 2]) < 0.01f) ++onset;
  ASSERT_LT(onset, stereo.size() / 2) << "the tone was heard";
  // A 1 kHz tone of amplitude 0.5 moves at most 0.071 between samples; a step from silence (a
  // click) moves more.
  float step = 0;
  for (std::size_t i = std::max<std::size_t>(onset, 1); i < std::min(stereo.size() / 2, onset + kRate / 100); ++i) {
    step = std::max(step, std::abs(stereo[i * 2] - stereo[(i - 1) * 2]));
  }
  EXPECT_LT(step, 0.1f) << "the tone starts without a step";
  // From its first full window on the tone plays at its level, judged without the gaps a starved
  // output leaves (a stray window where the recording skips is forgiven). The onset is before
  // any such gap: the silence before a tone is no dropout.
  const std::size_t from = onset / kWindow + 1;
  ASSERT_GE(levels.size(), from + 15) << "at least 300 ms of the tone were recorded";
  int off = 0;
  for (std::size_t i = from; i < levels.size(); ++i) off += std::abs(levels[i] - 0.5) > 0.03;
  EXPECT_LE(off, 2) << "windows of the tone below its level";
}

TEST_F(MixerChannelPulseTest, SelectingTheSecondSinkMovesTheSoundThereAndTheDefaultRouteMovesItBackOnce) {
  daemon.addNullSink("zorva_test_b", "ZorvaTestB");
  MixerOutputDeviceState::process().clear();
  auto counting = std::make_shared<CountingDefaultMoves>(mixer);
  // The host lists the same server's sinks, as the host program does.
  ListLinuxOutputDevices hostList = [this]() -> async::Future<std::optional<std::vector<LinuxOutputDevice>>> {
    struct List {
      static async::Task<std::optional<std::vector<LinuxOutputDevice>>> run(std::shared_ptr<mixer::Mixer> m) {
        std::vector<LinuxOutputDevice> out;
        for (const PlaybackDevice& d : co_await m->playbackDevices())
          out.push_back({d.sinkName, d.name, "unknown", d.isDefault});
        co_return out;
      }
    };
    return List::run(mixer);
  };
  LinuxOutputDeviceProvider provider(hostList, std::make_shared<MixerOutputDeviceProvider>(counting));
  const auto controller =
      MixerOutputRouteController::create(counting, {true, linuxPlaybackDeviceResolver(hostList), {}});

  await(engine->load(music, {.address = first}, 1));
  await(engine->play(music));
  std::vector<AudioTargetRef> targets = await(provider.discover(false, true));
  std::vector<std::string> keys;
  for (const AudioTargetRef& t : targets) keys.push_back(t->key());
  ASSERT_EQ(keys, (std::vector<std::string>{"route:default", "output:name:zorvatesta", "output:name:zorvatestb"}));

  const AudioBindingRef toB = await(controller->select(targets[2], "output-1", 1));
  EXPECT_EQ(toB->status(), AudioBindingStatus::active) << toB->reason().value_or("");
  EXPECT_EQ(output->currentSink(), "zorva_test_b");
  daemon.startRecording("zorva_test_b", kRate, 2);
  until(1200ms);
  const Heard onB = stopRecording();
  EXPECT_GE(std::count_if(onB.first.begin(), onB.first.end(), [](double l) { return std::abs(l - 0.5) < 0.03; }), 15)
      << "the tone plays on the second sink";
  targets = await(provider.discover(false, true));
  EXPECT_FALSE(targets[0]->isActive());
  EXPECT_TRUE(targets[2]->isActive());

  await(controller->select(targets[0], "output-2", 2));
  await(controller->select(targets[0], "output-3", 3));
  EXPECT_EQ(counting->defaultMoves, 1);
  EXPECT_EQ(output->currentSink(), "zorva_test_a");
  targets = await(provider.discover(false, true));
  EXPECT_TRUE(targets[0]->isActive());
  EXPECT_FALSE(targets[2]->isActive());
  MixerOutputDeviceState::process().clear();
}

}  // namespace mixer_channel_pulse_test
}  // namespace zorva::audio
