// What withoutDropouts cuts from a recording: the gap a starved output leaves in a sound that
// goes on, and nothing that the sound itself does.
#include "support/sound_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace zorva::audio::testing {
namespace sound_files_test {

constexpr int kRate = 44100;

// Stereo of `seconds`, both channels `at(t)`.
std::vector<float> sound(double seconds, const std::function<double(double)>& at) {
  std::vector<float> out;
  for (int i = 0; i < static_cast<int>(seconds * kRate); ++i) {
    const auto v = static_cast<float>(at(static_cast<double>(i) / kRate));
    out.push_back(v);
    out.push_back(v);
  }
  return out;
}
double tone(double hz, double level, double t) { return level * std::sin(2 * M_PI * hz * t); }
std::vector<float> silence(double seconds) {
  return sound(seconds, [](double) { return 0.0; });
}
std::vector<float> joined(std::vector<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// `whole` with `gap` seconds of silence put in at `at` seconds: the sound goes on after it.
std::vector<float> withGap(const std::vector<float>& whole, double at, double gap) {
  const auto split = whole.begin() + 2 * static_cast<std::ptrdiff_t>(at * kRate);
  return joined({{whole.begin(), split}, silence(gap), {split, whole.end()}});
}

// A steady 1 kHz tone, and a 1 s crossfade from it to 450 Hz at constant power.
const std::vector<float> kSteady = sound(1.0, [](double t) { return tone(1000, 0.5, t); });
const std::vector<float> kCrossfade = sound(1.4, [](double t) {
  const double x = std::clamp((t - 0.2) / 1.0, 0.0, 1.0);
  return tone(1000, 0.5 * std::cos(x * M_PI / 2), t) + tone(450, 0.5 * std::sin(x * M_PI / 2), t);
});

TEST(WithoutDropoutsTest, AGapInASoundThatGoesOnIsCutAndTheSoundIsWhole) {
  struct Case {
    const char* name;
    const std::vector<float>& whole;
    double at, gap;
  };
  for (const Case& c :
       {Case{"steady tone, 150 ms", kSteady, 0.4, 0.15}, Case{"steady tone, 240 ms", kSteady, 0.5, 0.24},
        Case{"mid-crossfade, 200 ms", kCrossfade, 0.7, 0.2},
        Case{"crossfade's first quarter, 100 ms", kCrossfade, 0.45, 0.1}}) {
    EXPECT_EQ(withoutDropouts(withGap(c.whole, c.at, c.gap), kRate, {1000, 450}), c.whole) << c.name;
  }
}

TEST(WithoutDropoutsTest, AHushTheSoundItselfMakesStays) {
  const auto fading = [](double from, double to) {
    return sound(0.4, [=](double t) { return tone(1000, 0.5 * (from + (to - from) * t / 0.4), t); });
  };
  struct Case {
    const char* name;
    std::vector<float> recorded;
  };
  for (const Case& c : {
           Case{"a fade out to silence and a fade in", joined({fading(1, 0), silence(0.15), fading(0, 1)})},
           Case{"another tone after the gap",
                joined({kSteady, silence(0.15), sound(0.5, [](double t) { return tone(450, 0.5, t); })})},
           Case{"the same tone at half its level after the gap",
                joined({kSteady, silence(0.15), sound(0.5, [](double t) { return tone(1000, 0.25, t); })})},
           Case{"longer than a starved output stays silent", withGap(kSteady, 0.4, 0.6)},
           Case{"silence before an abrupt start", joined({silence(0.3), kSteady})},
           Case{"silence after an abrupt stop", joined({kSteady, silence(0.3)})},
       }) {
    EXPECT_EQ(withoutDropouts(c.recorded, kRate, {1000, 450}), c.recorded) << c.name;
  }
}

}  // namespace sound_files_test
}  // namespace zorva::audio::testing
