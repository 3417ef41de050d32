// Spans app/audio/channels.cpp over audio/output/audio_output_runtime.cpp.
// The playback channels on their real outputs: the default output runtime over the mixer and the
// fixture's private PulseAudio daemon, tones served by the development backend. What the channels
// play is recorded from the null sink's monitor and judged as audio. Few and short: real time.
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/audio/channels.h"
#include "core/edn.h"
#include "output_pulse_fixture.h"

namespace zorva::host {
namespace playback_channels_pulse_test {

namespace channels = app::audio::channels;
constexpr double kSecondHz = 450.0;

class PlaybackChannelsPulseTest : public OutputPulseTest {
 protected:
  void TearDown() override {
    channels::set_on_completed(nullptr);
    const async::Future<Value> disposed = channels::dispose_all();
    loop.pump_until([&] { return disposed.is_ready(); }, 10s);
    OutputPulseTest::TearDown();
  }

  Value ok(const async::Future<Value>& f) {
    const Value result = await(f);
    EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
    return result;
  }
  // Lets the loop run for `span` of real time; the sound goes on meanwhile.
  void runFor(std::chrono::milliseconds span) {
    const async::Future<void> later = async::delay(span);
    ASSERT_TRUE(loop.pump_until([&] { return later.is_ready(); }, span + 10s));
  }
  // Until `channel`'s position reached `ms` (after a crossfade, the new sound's).
  void playedTo(const Value& channel, std::int64_t ms) {
    const async::Timer tick = async::Timer::periodic(20ms, [] {});
    std::optional<async::Future<std::int64_t>> asked;
    ASSERT_TRUE(loop.pump_until(
        [&] {
          if (asked && asked->is_ready()) {
            if (asked->get() >= ms) return true;
            asked.reset();
          }
          if (!asked) asked = channels::ensure_player(channel)->position_ms();
          return false;
        },
        15s));
  }
  std::vector<float> stopRecording() { return audio::testing::floatsOfS16le(daemon.stopRecording()); }
  static std::vector<double> windowLevels(const std::vector<float>& stereo) {
    std::vector<double> out;
    for (std::size_t at = 0; at + kWindow * 2 <= stereo.size(); at += kWindow * 2) {
      out.push_back(
          audio::testing::rms(std::vector<float>(stereo.begin() + static_cast<std::ptrdiff_t>(at),
                                                 stereo.begin() + static_cast<std::ptrdiff_t>(at + kWindow * 2))));
    }
    return out;
  }
  static long between(const std::vector<double>& levels, std::size_t from, std::size_t to, double low, double high) {
    return std::count_if(levels.begin() + static_cast<std::ptrdiff_t>(from),
                         levels.begin() + static_cast<std::ptrdiff_t>(to),
                         [&](double l) { return l > low && l < high; });
  }
};

TEST_F(PlaybackChannelsPulseTest, ALoadedToneFadesInWhenPlayedAndFallsSilentAfterThePausesFade) {
  const Value music = "music"_kw;
  ok(channels::load_url(music, Value(servedTone("music.wav", 12.0)), Value("tone")));
  daemon.startRecording("zorva_test_a", kRate, 2);
  runFor(400ms);  // the recorder is up before the sound starts
  ok(channels::play(music));
  playedTo(music, 3600);  // past the 3-second fade-in
  ok(channels::pause(music));
  ASSERT_TRUE(outputHeld()) << "nothing is audible after the pause's fade";
  const std::vector<double> levels = audio::testing::toneLevels(stopRecording(), kRate, kHz, kWindow);
  ASSERT_GT(levels.size(), 150u);

  const auto full = [](double l) { return std::abs(l - 0.5) < 0.04; };
  const auto first_full = std::find_if(levels.begin(), levels.end(), full);
  ASSERT_NE(first_full, levels.end()) << "the tone is heard at its full level";
  const std::size_t rise_end = static_cast<std::size_t>(first_full - levels.begin());
  const std::size_t fall_start =
      levels.size() - static_cast<std::size_t>(std::find_if(levels.rbegin(), levels.rend(), full) - levels.rbegin());
  EXPECT_GE(between(levels, 0, rise_end, 0.05, 0.45), 40) << "a fade in, not a jump";
  EXPECT_GE(between(levels, fall_start, levels.size(), 0.05, 0.45), 40) << "a fade out before the pause";
  for (std::size_t i = levels.size() - 10; i < levels.size(); ++i) EXPECT_LT(levels[i], 0.01) << "window " << i;
  EXPECT_EQ(channels::channel_snapshot(music).get("paused?"_kw), Value(true));
}

TEST_F(PlaybackChannelsPulseTest, ACrossfadeOfTheAmbienceNeverDropsToSilence) {
  const Value ambience = "ambience"_kw;
  daemon.startRecording("zorva_test_a", kRate, 2);
  ok(channels::load_url(ambience, Value(servedTone("rain.wav", 10.0)), Value("rain")));
  ok(channels::play(ambience, false));
  playedTo(ambience, 1000);  // the first tone alone is heard
  ok(channels::crossfade_url(ambience, Value(servedTone("wind.wav", 10.0, kSecondHz)), Value("wind")));
  playedTo(ambience, 3500);  // the whole 3-second crossfade and some of the new tone alone
  // Judged without the gaps a starved output leaves: silence entered and left abruptly with the
  // same sound on both sides (a crossfade that does fall silent does so softly).
  const std::vector<float> heard = audio::testing::withoutDropouts(stopRecording(), kRate, {kHz, kSecondHz});
  const std::vector<double> levels = windowLevels(heard);
  const std::vector<double> first = audio::testing::toneLevels(heard, kRate, kHz, kWindow);
  const std::vector<double> second = audio::testing::toneLevels(heard, kRate, kSecondHz, kWindow);
  ASSERT_GT(levels.size(), 150u);

  const auto first_heard = std::find_if(first.begin(), first.end(), [](double l) { return l > 0.45; });
  ASSERT_NE(first_heard, first.end()) << "the first tone alone before the crossfade";
  EXPECT_GT(second[second.size() - 5], 0.4) << "the second tone after it";
  // A loaded machine may still lose a moment of a recording in a way not cut above; such a window
  // reads low, so a couple are forgiven.
  EXPECT_LE(
      std::count_if(levels.begin() + (first_heard - first.begin()), levels.end(), [](double l) { return l < 0.15; }), 2)
      << "windows close to silence (a whole tone reads 0.35)";
  EXPECT_EQ(channels::loaded_asset_id(ambience), Value("wind"));
}

}  // namespace playback_channels_pulse_test
}  // namespace zorva::host
