// Songs whose every stretch can be found again in a recording, and the finding: which song a
// recorded stretch is and where in its file it comes from, by normalised cross-correlation
// against each song. The songs are smooth noise (a random level every 200 samples, joined by
// cosine interpolation, so nothing above about 110 Hz); recording and file are both averaged in
// runs of 100 samples first, which keeps them comparable and the search cheap. A tone at a
// multiple of rate/100 (2205 Hz at 44.1 kHz) averages to nothing, so an ambience of that tone
// can play beside the songs without disturbing the finding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/sound_files.h"

namespace zorva::audio::testing {

inline constexpr std::size_t kCoarseRun = 100;  // samples averaged into one coarse sample

struct MarkedSong {
  std::string name;
  int rate = 0;
  double seconds = 0;
  std::vector<float> coarse;  // the left channel averaged in runs of kCoarseRun
};

inline std::vector<float> coarseOf(const std::vector<float>& interleaved, int channels) {
  std::vector<float> out;
  const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
  out.reserve(frames / kCoarseRun);
  for (std::size_t at = 0; at + kCoarseRun <= frames; at += kCoarseRun) {
    double sum = 0;
    for (std::size_t i = 0; i < kCoarseRun; ++i) sum += interleaved[(at + i) * static_cast<std::size_t>(channels)];
    out.push_back(static_cast<float>(sum / kCoarseRun));
  }
  return out;
}

// Writes `seconds` of the song seeded by `seed` as a mono 16-bit WAV at `rate`.
inline MarkedSong writeMarkedSong(const std::string& path, const std::string& name, int rate, double seconds,
                                  std::uint32_t seed, double amplitude = 0.5) {
  constexpr std::size_t kKnot = 200;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-amplitude, amplitude);
  std::vector<double> knots(frames / kKnot + 2);
  for (double& k : knots) k = level(random);
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t k = i / kKnot;
    const double t = static_cast<double>(i % kKnot) / kKnot;
    const double w = (1 - std::cos(t * M_PI)) / 2;
    samples[i] = static_cast<float>(knots[k] * (1 - w) + knots[k + 1] * w);
  }
  writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, static_cast<std::int64_t>(frames),
             [&](std::int64_t i, int) { return samples[static_cast<std::size_t>(i)]; });
  return MarkedSong{name, rate, seconds, coarseOf(samples, 1)};
}

// One stretch of a recording: found as `song` (an index into the songs, -1 when none matched)
// at `position` seconds into its file, `at` seconds into the recording.
struct HeardStretch {
  double at = 0;
  int song = -1;
  double position = 0;
  double score = 0;
};

// Each `window` seconds of the recording (interleaved stereo at the songs' rate), matched against
// every song; a stretch that matches none with a score of at least `least` (silence, two songs
// at once in a fade) has song -1.
inline std::vector<HeardStretch> hearPositions(const std::vector<float>& stereo, const std::vector<MarkedSong>& songs,
                                               double window = 0.25, double least = 0.9) {
  std::vector<HeardStretch> out;
  if (songs.empty()) return out;
  const int rate = songs.front().rate;
  const std::vector<float> heard = coarseOf(stereo, 2);
  const double coarseRate = static_cast<double>(rate) / kCoarseRun;
  const auto n = static_cast<std::size_t>(window * coarseRate);
  for (std::size_t at = 0; at + n <= heard.size(); at += n) {
    HeardStretch stretch;
    stretch.at = static_cast<double>(at) / coarseRate;
    double energy = 0;
    for (std::size_t i = 0; i < n; ++i) energy += static_cast<double>(heard[at + i]) * heard[at + i];
    if (energy > 1e-6 * static_cast<double>(n)) {
      for (std::size_t s = 0; s < songs.size(); ++s) {
        const std::vector<float>& file = songs[s].coarse;
        if (file.size() < n) continue;
        // Running energy of the file's window.
        double fileEnergy = 0;
        for (std::size_t i = 0; i < n; ++i) fileEnergy += static_cast<double>(file[i]) * file[i];
        for (std::size_t o = 0; o + n <= file.size(); ++o) {
          if (o > 0) {
            fileEnergy +=
                static_cast<double>(file[o + n - 1]) * file[o + n - 1] - static_cast<double>(file[o - 1]) * file[o - 1];
          }
          double dot = 0;
          for (std::size_t i = 0; i < n; ++i) dot += static_cast<double>(heard[at + i]) * file[o + i];
          const double score = dot / std::sqrt(std::max(energy * fileEnergy, 1e-12));
          if (score > stretch.score) {
            stretch.score = score;
            stretch.song = static_cast<int>(s);
            stretch.position = static_cast<double>(o) / coarseRate;
          }
        }
      }
    }
    if (stretch.score < least) stretch.song = -1;
    out.push_back(stretch);
  }
  return out;
}

// A run of stretches of one song heard continuously: each one `window` on from the one before,
// in the file as in the recording (within `slack` seconds). One stretch that matched nothing
// between two that go on from each other is inside the run: a loaded machine can blur a window of
// sound by a few milliseconds without moving the song.
struct HeardRun {
  int song = -1;
  double from = 0, to = 0;                  // seconds of the recording
  double fromPosition = 0, toPosition = 0;  // seconds of the song's file
};

inline std::vector<HeardRun> heardRuns(const std::vector<HeardStretch>& stretches, double window = 0.25,
                                       double slack = 0.1) {
  std::vector<HeardRun> runs;
  for (const HeardStretch& s : stretches) {
    if (s.song < 0) continue;
    if (!runs.empty()) {
      HeardRun& last = runs.back();
      const double expected = last.toPosition + (s.at - last.to);
      if (last.song == s.song && std::abs(s.position - expected) <= slack && s.at - last.to <= window * 2.5) {
        last.to = s.at;
        last.toPosition = s.position;
        continue;
      }
    }
    runs.push_back(HeardRun{s.song, s.at, s.at, s.position, s.position});
  }
  return runs;
}

// "song2 0.00-3.75 s of the recording = 0.02-3.77 s of the file; ..." for failure messages and the
// figures a run reports.
inline std::string describeRuns(const std::vector<HeardRun>& runs, const std::vector<MarkedSong>& songs) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(2);
  for (const HeardRun& r : runs) {
    out << songs[static_cast<std::size_t>(r.song)].name << " " << r.from << "-" << r.to + 0.25
        << " s heard = " << r.fromPosition << "-" << r.toPosition + 0.25 << " s of the file; ";
  }
  return out.str();
}

}  // namespace zorva::audio::testing
