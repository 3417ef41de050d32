// The output engine's channels on the real mixer, playing through the fixture's private
// PulseAudio daemon on the real clock: what they play is recorded from the null sink's monitor
// and judged as audio (two tones told apart by Goertzel in 20 ms windows). Few and short.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/linux_mixer_audio_player.h"
#include "audio/mixer/mixer.h"
#include "audio/output/mixer_output_engine.h"
#include "audio/output/mixer_playback_api.h"
#include "audio/pulse/pulse_client.h"
#include "audio/pulse/pulse_output.h"
#include "core/qtloop/qt_loop.h"
#include "support/pulse_daemon.h"
#include "support/sound_files.h"

namespace zorva::audio {
namespace {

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
    mixer = mixer::Mixer::create(pulse::PulseOutput::create(pulse::PulseClient::create(loop, quiet), limits), options);
    auto api = std::make_shared<NativeMixerPlaybackApi>(mixer);
    auto cache = std::make_shared<LocalFiles>();
    engine = MixerOutputEngine::create([api, cache] {
      return std::static_pointer_cast<MixerOutputPlayer>(NativeMixerAudioPlayer::create({api, cache}));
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
  std::string tone(const std::string& name, double hz) {
    const std::string path = folder.file(name);
    testing::writeTone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 2, 4.0, hz, 0.5);
    return path;
  }
  // Waits until the channel has played to `position`.
  void until(std::chrono::milliseconds position) {
    ASSERT_TRUE(loop.pump_until([&] {
      const auto at = engine->position(music);
      return at.is_ready() && at.get() >= position;
    }, 10s));
  }
  // Starts the first tone, recording the default sink, and lets it play `lead` first.
  void startFirst(std::chrono::milliseconds lead) {
    await(engine->load(music, first, 1));
    daemon.startRecording("zorva_test_a", kRate, 2);
    await(engine->play(music));
    until(lead);
  }
  struct Heard {
    std::vector<double> first, second;
  };
  Heard stopRecording() {
    const std::vector<float> stereo = testing::floatsOfS16le(daemon.stopRecording());
    Heard h{testing::toneLevels(stereo, kRate, kFirstHz, kWindow), testing::toneLevels(stereo, kRate, kSecondHz, kWindow)};
    if (getenv("DUMP_LEVELS")) {
      for (std::size_t i = 0; i < h.first.size(); ++i) fprintf(stderr, "%zu %.3f %.3f\n", i, h.first[i], h.second[i]);
    }
    return h;
  }

  QCoreApplication& qt = app();
  PulseDaemon daemon;
  async::QtLoop loop;
  TempFolder folder;
  std::shared_ptr<mixer::Mixer> mixer;
  std::shared_ptr<MixerOutputEngine> engine;
  PlaybackHandle music;
  std::string first, second;
};

TEST_F(MixerChannelPulseTest, ACrossfadeTradesTheFirstTonesPowerForTheSecondsAtConstantSum) {
  startFirst(400ms);
  const async::Future<void> crossfade = engine->crossfade(music, second, 1000ms, 2, false, 1.0);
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
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_NEAR(heard.first[begin - 1 - i], 0.5, 0.03) << "the first tone before the fade";
    EXPECT_LT(heard.second[begin - 1 - i], 0.05);
    EXPECT_NEAR(heard.second[end + 2 + i], 0.5, 0.03) << "the second tone after it";
    EXPECT_LT(heard.first[end + 2 + i], 0.05);
  }
  // Equal power: the two tones' powers add up to the whole tone's throughout the fade, while
  // the first falls and the second rises.
  for (std::size_t i = begin; i <= end; ++i) {
    const double power = std::pow(heard.first[i] / 0.5, 2) + std::pow(heard.second[i] / 0.5, 2);
    EXPECT_NEAR(power, 1.0, 0.12) << "window " << i - begin << " of the fade";
  }
  const std::size_t quarter = (end - begin) / 4;
  EXPECT_GT(heard.first[begin + quarter], heard.first[end - quarter] + 0.2);
  EXPECT_LT(heard.second[begin + quarter] + 0.2, heard.second[end - quarter]);
}

TEST_F(MixerChannelPulseTest, AHandoffFadesOutToSilenceBeforeTheSecondToneFadesIn) {
  startFirst(400ms);
  const async::Future<void> handoff = engine->handoff(music, second, 2, 400ms, false, 1.0, 0ms);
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
  // Between them: the first tone falls to nothing before the second rises from nothing.
  std::size_t quietest = lastFirst;
  for (std::size_t i = lastFirst; i < firstSecond; ++i) {
    if (heard.first[i] + heard.second[i] < heard.first[quietest] + heard.second[quietest]) quietest = i;
  }
  EXPECT_LT(heard.first[quietest] + heard.second[quietest], 0.02) << "a dip to silence";
  for (std::size_t i = lastFirst; i < quietest; ++i) EXPECT_LT(heard.second[i], 0.02) << "no second tone before the dip";
  for (std::size_t i = quietest + 1; i < firstSecond; ++i) EXPECT_LT(heard.first[i], 0.02) << "no first tone after it";
  EXPECT_NEAR(static_cast<double>(firstSecond - lastFirst) * 20.0, 800.0, 200.0) << "two 400 ms fades";
}

}  // namespace
}  // namespace zorva::audio
