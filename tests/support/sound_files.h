// Sound files that audio tests and benchmarks write themselves with libsndfile: tones in each
// format the mixer reads, patterns whose every frame is known, and helpers to judge audio
// (RMS level, tone power by Goertzel).
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorva::audio::testing {

struct SoundFormat {
  const char* name;
  const char* extension;
  int format;  // libsndfile's major | minor
  int rate;    // what the format is written at (Opus only knows 48 kHz)
};

inline const std::vector<SoundFormat>& fiveFormats() {
  static const std::vector<SoundFormat> formats = {
      {"wav", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100},
      {"flac", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000},
      {"vorbis", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
      {"opus", "opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
      {"mp3", "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100},
  };
  return formats;
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorva-sound-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes `frames` frames of `channels` channels, sample(frame, channel) each, in `format`.
inline void writeSound(const std::string& path, int format, int rate, int channels, std::int64_t frames,
                       const std::function<float(std::int64_t, int)>& sample) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error(std::string("cannot write ") + path + ": " + sf_strerror(nullptr));
  std::vector<float> block;
  for (std::int64_t at = 0; at < frames; at += 4096) {
    std::int64_t n = std::min<std::int64_t>(4096, frames - at);
    block.resize(static_cast<std::size_t>(n * channels));
    for (std::int64_t i = 0; i < n; ++i) {
      for (int c = 0; c < channels; ++c) block[static_cast<std::size_t>(i * channels + c)] = sample(at + i, c);
    }
    sf_writef_float(file, block.data(), n);
  }
  sf_close(file);
}

// A sine tone of `hz` at `amplitude` on every channel.
inline void writeTone(const std::string& path, int format, int rate, int channels, double seconds, double hz,
                      double amplitude) {
  const auto frames = static_cast<std::int64_t>(seconds * rate);
  writeSound(path, format, rate, channels, frames, [&](std::int64_t i, int) {
    return static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  });
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Root mean square of interleaved samples, one channel of `channels` (or all with -1).
inline double rms(const std::vector<float>& samples, int channels = 2, int channel = -1) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (channel >= 0 && static_cast<int>(i % channels) != channel) continue;
    sum += static_cast<double>(samples[i]) * samples[i];
    ++n;
  }
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

// The amplitude of the `hz` component of one channel, by the Goertzel algorithm: a pure tone of
// amplitude A reads A.
inline double tonePower(const std::vector<float>& samples, int rate, double hz, int channels = 2, int channel = 0) {
  const std::size_t n = samples.size() / channels;
  if (n == 0) return 0.0;
  const double w = 2.0 * M_PI * hz / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double s = samples[i * channels + channel] + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

// Interleaved s16le samples, as a recorder writes them, as floats from -1 to 1.
inline std::vector<float> floatsOfS16le(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    out[i] = static_cast<float>(s) / 32768.0f;
  }
  return out;
}

// The amplitude of `hz` in each window of `windowFrames` frames of the left channel of interleaved
// stereo.
inline std::vector<double> toneLevels(const std::vector<float>& stereo, int rate, double hz, std::size_t windowFrames) {
  std::vector<double> out;
  for (std::size_t at = 0; at + windowFrames * 2 <= stereo.size(); at += windowFrames * 2) {
    std::vector<float> window(stereo.begin() + static_cast<std::ptrdiff_t>(at),
                              stereo.begin() + static_cast<std::ptrdiff_t>(at + windowFrames * 2));
    out.push_back(tonePower(window, rate, hz));
  }
  return out;
}

// The recording with the gaps a starved machine leaves cut out. When the output underruns, the
// server plays digital silence until the client catches up, and the sound then goes on where it
// stopped: silence entered and left abruptly (the sound in the 5 ms on each side is not faint),
// with the same sound on both sides, for at most kLongestDropout. A fade to silence ends softly,
// and a sound that comes back at another level or as another tone is another sound: those gaps
// stay, so a fade that does not happen or a real hush still shows. `tonesHz`: the tones whose
// levels must match on both sides (the overall level must too).
inline constexpr double kLongestDropout = 0.3;  // seconds: starved outputs were seen silent 100-240 ms
inline std::vector<float> withoutDropouts(const std::vector<float>& stereo, int rate,
                                          const std::vector<double>& tonesHz) {
  const std::size_t frames = stereo.size() / 2;
  const auto edge = static_cast<std::size_t>(rate / 200);   // 5 ms
  const auto window = static_cast<std::size_t>(rate / 50);  // 20 ms
  const auto longest = static_cast<std::size_t>(kLongestDropout * rate);
  const auto silent = [&](std::size_t f) { return stereo[2 * f] == 0.0f && stereo[2 * f + 1] == 0.0f; };
  const auto span = [&](std::size_t from, std::size_t to) {
    return std::vector<float>(stereo.begin() + static_cast<std::ptrdiff_t>(2 * from),
                              stereo.begin() + static_cast<std::ptrdiff_t>(2 * to));
  };
  const auto peak = [&](std::size_t from, std::size_t to) {
    float p = 0;
    for (std::size_t i = 2 * from; i < 2 * to; ++i) p = std::max(p, std::abs(stereo[i]));
    return p;
  };
  const auto alike = [](double a, double b) { return std::abs(a - b) <= 0.05 + 0.25 * std::max(a, b); };
  std::vector<float> out;
  out.reserve(stereo.size());
  std::size_t kept = 0;  // frames before this one are in `out` or cut
  for (std::size_t at = 0; at < frames;) {
    if (!silent(at)) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < frames && silent(end)) ++end;
    bool dropout = end - at >= edge && end - at <= longest && at >= window && end + window <= frames &&
                   peak(at - edge, at) >= 0.03f && peak(end, end + edge) >= 0.03f;
    if (dropout) {
      const std::vector<float> before = span(at - window, at), after = span(end, end + window);
      dropout = alike(rms(before), rms(after));
      for (double hz : tonesHz) dropout = dropout && alike(tonePower(before, rate, hz), tonePower(after, rate, hz));
    }
    if (dropout) {
      out.insert(out.end(), stereo.begin() + static_cast<std::ptrdiff_t>(2 * kept),
                 stereo.begin() + static_cast<std::ptrdiff_t>(2 * at));
      kept = end;
    }
    at = end;
  }
  out.insert(out.end(), stereo.begin() + static_cast<std::ptrdiff_t>(2 * kept), stereo.end());
  return out;
}

// The level of `amplitude` against `reference`, in decibels.
inline double decibels(double amplitude, double reference) { return 20.0 * std::log10(amplitude / reference); }

}  // namespace zorva::audio::testing
