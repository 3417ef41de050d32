// Spans make_sounds/synth.cpp.
// The sound generator's songs and ambiences: their length and level, the same sound for the same
// spec, and ambiences that loop without a seam.
#include "synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zorva::tools::synth {
namespace synth_test {

// Takes the largest magnitude over both channels, so a loud sample on either side counts. Empty
// channels give 0, which db() turns into minus infinity.
double peak(const Stereo& s) {
  double p = 0;
  for (const auto* ch : {&s.left, &s.right})
    for (float x : *ch) p = std::max(p, static_cast<double>(std::abs(x)));
  return p;
}

// Divides by the sample count, so an empty vector would give 0 / 0, a NaN that fails every
// comparison. Both callers assert the length first.
double rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// Converts an amplitude ratio, not a power: 1.0 gives 0 dB and 0.5 about -6 dB.
double db(double level) { return 20 * std::log10(level); }

TEST(SynthTest, SongsLastTheirSecondsAtAFullLevelAndAreTheSameEachTime) {
  const SongSpec specs[] = {
      {"song-a", 60, "major", 92, 4, "pluck", true, 12},       {"song-b", 50, "phrygian", 58, 3, "bell", false, 12},
      {"song-c", 45, "minor", 144, 4, "brass", true, 12},      {"song-d", 64, "lydian", 72, 4, "pad", false, 12},
      {"song-e", 57, "mixolydian", 104, 4, "organ", true, 12}, {"song-f", 62, "dorian", 66, 4, "pad", false, 12},
  };
  for (const SongSpec& spec : specs) {
    SCOPED_TRACE(spec.id);
    const Stereo s = song(spec);
    ASSERT_EQ(s.left.size(), static_cast<std::size_t>(spec.seconds) * kRate);
    ASSERT_EQ(s.right.size(), s.left.size());
    // Together the two limits hold the peak between about 0.71 (-3 dB) and 0.90 (-0.9 dB) of full
    // scale.
    EXPECT_LT(db(peak(s)), -0.9) << "headroom";
    EXPECT_GT(db(peak(s)), -3.0) << "near full scale";
    EXPECT_GT(db(rms(s.left)), -30.0) << "music, not a whisper";
    EXPECT_LT(std::abs(s.left.front()), 1e-3) << "it fades in";
    EXPECT_LT(std::abs(s.left.back()), 1e-3) << "and out";
    // Generates the song a second time and compares every sample exactly, so any unseeded
    // randomness or state kept between calls would show here.
    EXPECT_EQ(song(spec).left, s.left);
  }
  SongSpec other = specs[0];
  other.tempo = 120;
  EXPECT_NE(song(other).left, song(specs[0]).left) << "the tempo is heard";
  for (SongSpec bad :
       {SongSpec{"x", 60, "chromatic", 90, 4, "pad", false, 5}, SongSpec{"x", 60, "major", 90, 4, "kazoo", false, 5}})
    EXPECT_TRUE(song(bad).left.empty()) << bad.scale << " " << bad.voice;
}

// Looping an ambience, the step from its last sample to its first is like any other step.
TEST(SynthTest, AmbiencesLoopWithoutASeam) {
  for (const char* kind : {"rain", "wind", "murmur", "fire", "drips", "waves", "birds", "hum"}) {
    SCOPED_TRACE(kind);
    const Stereo s = ambience({std::string("ambience-") + kind, kind, 30});
    ASSERT_EQ(s.left.size(), static_cast<std::size_t>(30) * kRate);
    EXPECT_GT(db(rms(s.left)), -40.0);
    for (const auto* ch : {&s.left, &s.right}) {
      const std::vector<float>& x = *ch;
      double steps = 0;
      // Sums the squared steps inside the buffer only. The step from last to first is left out, so
      // a seam cannot raise the yardstick it is measured against.
      for (std::size_t i = 1; i < x.size(); ++i) steps += (x[i] - x[i - 1]) * static_cast<double>(x[i] - x[i - 1]);
      const double typical = std::sqrt(steps / static_cast<double>(x.size() - 1));
      // The wrap-around step may be up to four times the root mean square step, as single steps of
      // a noisy sound vary widely about it.
      EXPECT_LT(std::abs(x.front() - x.back()), 4 * typical);
    }
  }
  EXPECT_TRUE(ambience({"x", "thunder", 30}).left.empty());
}

}  // namespace synth_test
}  // namespace zorva::tools::synth
