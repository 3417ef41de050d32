/*
 * Renders songs and looping ambiences into stereo float buffers, with one generator seeded from
 * the spec's id behind the random choices. A song adds notes, kicks and hats into a shared Mix; an
 * ambience renders each channel separately with two extra seconds, folds that tail into the head
 * and blends the channels. Both then go through master, which limits, normalises and fades. The
 * order of random draws is part of the result: adding, removing or moving one changes what follows
 * it for the same id. Apart from lookup tables that are only read once built, calls share no
 * state, so files can be rendered in parallel.
 */
#include "synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>

namespace zorva::tools::synth {

namespace {

constexpr double kTau = 2 * std::numbers::pi;

// A small deterministic generator (the same sequence on every machine), seeded by the id.
class Rng {
 public:
  explicit Rng(const std::string& seed, std::uint64_t salt = 0) {
    // Folds the seed in byte by byte, so the order of characters matters. A salt of 0 leaves the
    // state as it is; other salts give separate sequences for the same id, as the two ambience
    // channels need.
    for (unsigned char c : seed) state_ = (state_ ^ c) * 1099511628211ull;
    state_ ^= salt * 0x9E3779B97F4A7C15ull;
  }
  double next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits fill a double's mantissa exactly, so the result lies in [0, 1) and never
    // reaches 1.
    return static_cast<double>(state_ >> 11) / static_cast<double>(1ull << 53);
  }
  double range(double lo, double hi) { return lo + (hi - lo) * next(); }
  int below(int n) { return std::min(n - 1, static_cast<int>(next() * n)); }
  double noise() { return 2 * next() - 1; }

 private:
  std::uint64_t state_ = 1469598103934665603ull;
};

// A sine table read with linear interpolation: the inner loops run a few million times per file.
class Sine {
 public:
  Sine() {
    // One entry more than kSize, so that interpolating from the last cell can read table_[i + 1]
    // without wrapping.
    for (int i = 0; i <= kSize; ++i) table_[i] = static_cast<float>(std::sin(kTau * i / kSize));
  }
  float at(double phase) const {  // phase in turns
    // Dropping whole turns lets callers pass an ever-growing phase. A phase of 1.25 becomes 0.25 *
    // 4096 = 1024, the entry holding the peak, 1.
    const double p = (phase - std::floor(phase)) * kSize;
    const int i = static_cast<int>(p);
    const float f = static_cast<float>(p - i);
    return table_[i] + (table_[i + 1] - table_[i]) * f;
  }

 private:
  static constexpr int kSize = 4096;
  std::array<float, kSize + 1> table_{};
};

const Sine& sine() {
  // Built on the first call; the language makes that initialisation safe when several worker
  // threads arrive at once, and the table is only read afterwards.
  static const Sine s;
  return s;
}

double midi_hz(double note) { return 440.0 * std::pow(2.0, (note - 69) / 12); }

const std::map<std::string, std::array<int, 7>>& scales() {
  static const std::map<std::string, std::array<int, 7>> s = {
      {"major", {0, 2, 4, 5, 7, 9, 11}},    {"minor", {0, 2, 3, 5, 7, 8, 10}},  {"dorian", {0, 2, 3, 5, 7, 9, 10}},
      {"phrygian", {0, 1, 3, 5, 7, 8, 10}}, {"lydian", {0, 2, 4, 6, 7, 9, 11}}, {"mixolydian", {0, 2, 4, 5, 7, 9, 10}},
  };
  return s;
}

// An instrument colour: partials (frequency ratio, level, decay per second) and an envelope.
struct Voice {
  // A decay of 0 holds the partial for the whole note. The pad's 1.003 partial beats slowly
  // against its fundamental: at 440 Hz the two are 1.32 Hz apart.
  std::vector<std::array<double, 3>> partials;
  // Must be above zero, because note divides by it. song also reads it to choose a role: under
  // 0.01 the voice plays the melody, otherwise the chords.
  double attack;   // seconds
  double release;  // seconds
};

const std::map<std::string, Voice>& voices() {
  static const std::map<std::string, Voice> v = {
      {"pad", {{{1, 1, 0}, {2, 0.28, 0.2}, {3, 0.12, 0.4}, {1.003, 0.6, 0}}, 0.45, 0.8}},
      {"pluck", {{{1, 1, 2.5}, {2, 0.5, 4}, {3, 0.3, 6}, {4, 0.15, 8}}, 0.004, 0.15}},
      {"bell", {{{1, 1, 1.2}, {2.76, 0.45, 2}, {5.4, 0.25, 3.5}, {8.93, 0.1, 5}}, 0.002, 0.6}},
      {"organ", {{{1, 1, 0}, {2, 0.6, 0}, {4, 0.3, 0}, {0.5, 0.35, 0}}, 0.02, 0.08}},
      {"brass", {{{1, 1, 0.3}, {2, 0.55, 0.4}, {3, 0.38, 0.6}, {4, 0.25, 0.8}, {5, 0.15, 1}}, 0.05, 0.12}},
  };
  return v;
}

struct Mix {
  // Plain running sums that start silent and may pass 1 while parts pile up; master brings them
  // back into range.
  std::vector<float> l, r;
  explicit Mix(std::size_t n) : l(n), r(n) {}
};

// Adds one note: `pan` from -1 (left) to 1 (right).
void note(Mix& mix, const Voice& voice, double start, double length, double hz, double level, double pan) {
  const auto n = static_cast<std::int64_t>(mix.l.size());
  const auto from = static_cast<std::int64_t>(start * kRate);
  const double tail = voice.release;
  // The note sounds for its length plus the release, cut at the end of the buffer, so callers may
  // start notes whose tails run past the song.
  const auto to = std::min<std::int64_t>(n, from + static_cast<std::int64_t>((length + tail) * kRate));
  // Equal-power panning: the squares of the two gains add up to level squared, so loudness holds
  // across the field. In the centre each side gets about 0.707 of the level.
  const double gl = level * std::sqrt(0.5 * (1 - pan)), gr = level * std::sqrt(0.5 * (1 + pan));
  const Sine& s = sine();
  for (std::int64_t i = std::max<std::int64_t>(from, 0); i < to; ++i) {
    const double t = static_cast<double>(i - from) / kRate;
    double env = std::min(1.0, t / voice.attack);
    // The release multiplies the attack ramp instead of replacing it, so a note shorter than its
    // attack fades from the level it had reached, without a jump.
    if (t > length) env *= std::max(0.0, 1 - (t - length) / tail);
    double v = 0;
    // The pitch is constant, so the phase comes straight from t. Partials start at phase 0 under
    // an envelope of 0, which keeps the onset free of a click.
    for (const auto& [ratio, amp, decay] : voice.partials) v += amp * std::exp(-decay * t) * s.at(hz * ratio * t);
    v *= env;
    mix.l[i] += static_cast<float>(v * gl);
    mix.r[i] += static_cast<float>(v * gr);
  }
}

// A kick: a falling sine; a hat: a short burst of bright noise.
void kick(Mix& mix, double start, double level) {
  const auto from = static_cast<std::int64_t>(start * kRate);
  double phase = 0;
  for (std::int64_t i = 0; i < kRate / 3 && from + i < static_cast<std::int64_t>(mix.l.size()); ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The pitch moves, so the phase has to be summed sample by sample. It starts at 120 Hz and is
    // near 53.5 Hz after 0.1 s, settling towards 50.
    phase += (50 + 70 * std::exp(-t * 30)) / kRate;
    const float v = static_cast<float>(level * std::exp(-t * 9) * sine().at(phase));
    mix.l[from + i] += v;
    mix.r[from + i] += v;
  }
}

void hat(Mix& mix, Rng& rng, double start, double level) {
  const auto from = static_cast<std::int64_t>(start * kRate);
  double last = 0;
  // About 40 ms, by which time the decay has reached e^-3.2, roughly 0.04. Each sample takes a
  // draw from the song's generator, so hats shift whatever is drawn after them.
  for (std::int64_t i = 0; i < kRate / 25 && from + i < static_cast<std::int64_t>(mix.l.size()); ++i) {
    const double x = rng.noise();
    const double bright = x - last;  // a first difference leaves the highs
    last = x;
    const float v = static_cast<float>(level * std::exp(-static_cast<double>(i) / kRate * 80) * bright);
    mix.l[from + i] += v * 0.8f;
    mix.r[from + i] += v;
  }
}

Stereo master(Mix mix, double fade_in, double fade_out) {
  const std::size_t n = mix.l.size();
  // A small floor instead of 0, so a silent mix does not divide by zero when the gain is worked
  // out.
  float peak = 1e-6f;
  for (std::size_t i = 0; i < n; ++i) {
    // A soft limit tames the loudest chords before the level is set.
    mix.l[i] = std::tanh(mix.l[i]);
    mix.r[i] = std::tanh(mix.r[i]);
    peak = std::max({peak, std::abs(mix.l[i]), std::abs(mix.r[i])});
  }
  // The peak is taken after the soft limit and before the fades, so a peak inside a fade comes out
  // below 0.89.
  const float gain = 0.89f / peak;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate, left = static_cast<double>(n - i) / kRate;
    const float env =
        static_cast<float>(std::min({1.0, fade_in > 0 ? t / fade_in : 1.0, fade_out > 0 ? left / fade_out : 1.0}));
    mix.l[i] *= gain * env;
    mix.r[i] *= gain * env;
  }
  return {std::move(mix.l), std::move(mix.r)};
}

// --- ambience pieces ---------------------------------------------------------------------------------

struct OnePole {
  double a = 1, y = 0;
  static OnePole lowpass(double hz) { return {1 - std::exp(-kTau * hz / kRate), 0}; }
  // Moves y a fraction a of the way to x and keeps it for the next sample, so one instance must
  // see one signal in order. Callers get the highs as x minus this result.
  double operator()(double x) { return y += a * (x - y); }
};

// A two-pole resonator around `hz`: the formant of a voice, the body of a wave.
struct Resonator {
  double b1, b2, g, y1 = 0, y2 = 0;
  Resonator(double hz, double q) {
    // The pole radius stays below 1, so the ringing dies out. A higher q brings it closer to 1 and
    // narrows the band: 800 Hz with q 4 is about 200 Hz wide and gives r near 0.986.
    const double r = std::exp(-std::numbers::pi * hz / q / kRate);
    b1 = 2 * r * std::cos(kTau * hz / kRate);
    b2 = -r * r;
    g = (1 - r);
  }
  double operator()(double x) {
    const double y = g * x + b1 * y1 + b2 * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Slow movement made of a few incommensurate sines, in [0, 1].
struct Drift {
  std::array<double, 3> hz, phase;
  Drift(Rng& rng, double lo, double hi) {
    for (int i = 0; i < 3; ++i) {
      hz[i] = rng.range(lo, hi);
      phase[i] = rng.next();
    }
  }
  double at(double t) const {
    double v = 0;
    for (int i = 0; i < 3; ++i) v += sine().at(hz[i] * t + phase[i]);
    // Three sines sum to between -3 and 3; dividing by 6 and adding 0.5 maps that onto 0 to 1.
    return 0.5 + v / 6;
  }
};

// One channel of an ambience, `n` samples.
std::vector<float> ambience_channel(const std::string& kind, Rng& rng, std::size_t n) {
  std::vector<float> out(n);
  // Runs the sample function once per output sample, in time order. The lambdas below keep filter,
  // envelope and phase state between calls and depend on that.
  auto each = [&](auto&& sample) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(sample(static_cast<double>(i) / kRate));
  };
  if (kind == "wind") {
    OnePole low = OnePole::lowpass(500), lower = OnePole::lowpass(180);
    const Drift gust(rng, 0.05, 0.23), tone(rng, 0.07, 0.3);
    each([&](double t) {
      const double x = rng.noise();
      const double g = gust.at(t);
      return (lower(x) * 2.2 + (low(x) - lower.y) * tone.at(t) * 1.2) * (0.25 + g * g * 1.6);
    });
  } else if (kind == "rain") {
    OnePole low = OnePole::lowpass(2500), body = OnePole::lowpass(700);
    double drop = 0, drop_env = 0;
    each([&](double) {
      const double x = rng.noise();
      const double hiss = x - low(x);
      // A chance of 60 / kRate per sample averages 60 drops a second. A new drop replaces the one
      // still sounding, which halves in about 2 ms anyway.
      if (rng.next() < 60.0 / kRate) {
        drop_env = rng.range(0.3, 1.0);
        drop = rng.range(0.5, 1.0);
      }
      drop_env *= 0.993;
      return hiss * 0.35 + body(x) * 0.5 + drop * drop_env * rng.noise() * 0.5;
    });
  } else if (kind == "murmur") {
    struct Talker {
      Resonator f1, f2;
      double env = 0, target = 0;
    };
    std::vector<Talker> talkers;
    for (int i = 0; i < 9; ++i)
      talkers.push_back({Resonator(rng.range(300, 800), 4), Resonator(rng.range(1000, 2200), 6)});
    OnePole room = OnePole::lowpass(250);
    each([&](double) {
      double v = room(rng.noise()) * 0.6;
      for (Talker& k : talkers) {
        // Each talker switches between silent and speaking about five times a second on average;
        // the line after eases the level over some 500 samples, about 11 ms, so the switches do
        // not click.
        if (rng.next() < 5.0 / kRate) k.target = k.target > 0 ? 0 : rng.range(0.4, 1.0);  // syllables
        k.env += (k.target - k.env) * 0.002;
        const double x = rng.noise();
        v += (k.f1(x) * 1.0 + k.f2(x) * 0.5) * k.env * 0.7;
      }
      return v;
    });
  } else if (kind == "fire") {
    OnePole rumble = OnePole::lowpass(120), hiss = OnePole::lowpass(3000);
    const Drift flicker(rng, 0.3, 1.1);
    double crackle = 0;
    each([&](double t) {
      const double x = rng.noise();
      if (rng.next() < 9.0 / kRate) crackle = rng.range(0.4, 1.0);
      crackle *= 0.985;
      return rumble(x) * 2.5 * (0.6 + flicker.at(t)) + (x - hiss(x)) * 0.05 + crackle * rng.noise();
    });
  } else if (kind == "drips") {
    OnePole room = OnePole::lowpass(90);
    std::vector<double> echo(static_cast<std::size_t>(0.13 * kRate));
    std::size_t at = 0;
    double phase = 0, hz = 0, env = 0;
    each([&](double) {
      // A new drop waits until the last has rung out, about 0.2 s from full level, and then 0.83 s
      // more on average. While one rings, the test stops early and takes no draw.
      if (env < 0.001 && rng.next() < 1.2 / kRate) {
        env = rng.range(0.5, 1.0);
        hz = rng.range(700, 1300);
      }
      hz *= 1.00004;  // a drop rises as it rings
      phase += hz / kRate;
      env *= 0.9992;
      const double dry = env * sine().at(phase) + room(rng.noise()) * 1.2;
      // echo[at] still holds the output of one buffer length ago, 0.13 s. Storing the wet signal
      // back makes the repeats recur at 0.4, 0.16, 0.064 and so on.
      const double wet = dry + echo[at] * 0.4;
      echo[at] = wet;
      at = (at + 1) % echo.size();
      return wet * 0.8;
    });
  } else if (kind == "waves") {
    OnePole low = OnePole::lowpass(400), high = OnePole::lowpass(2500);
    const double swell_hz = rng.range(0.11, 0.15);
    const Drift drift(rng, 0.02, 0.06);
    each([&](double t) {
      const double x = rng.noise();
      const double s = sine().at(swell_hz * t);
      // Cubing sharpens the swell into short crests with long troughs: the sine's top gives 1, its
      // midpoint 0.125 and its bottom 0.
      const double crest = std::pow(0.5 + 0.5 * s, 3);
      return low(x) * (0.4 + 1.6 * crest) * (0.7 + drift.at(t) * 0.6) + (x - high(x)) * crest * 0.12;
    });
  } else if (kind == "birds") {
    OnePole breeze = OnePole::lowpass(300);
    double phase = 0, hz = 0, env = 0, sweep = 0, left_in_call = 0;
    std::int64_t gap = 0;
    each([&](double) {
      if (gap > 0) {
        --gap;
      } else if (env < 0.001) {
        // Starts a call of two to five chirps. Within a call, the next chirp begins once the gap
        // is used up and the previous one has faded below 0.001.
        if (left_in_call <= 0 && rng.next() < 0.6 / kRate) left_in_call = 2 + rng.below(4);
        if (left_in_call > 0) {
          env = rng.range(0.3, 0.7);
          hz = rng.range(2500, 4500);
          sweep = rng.range(-1, 1) * 0.00012;
          left_in_call -= 1;
          gap = static_cast<std::int64_t>(rng.range(0.05, 0.12) * kRate);
        }
      }
      hz *= 1 + sweep;
      phase += hz / kRate;
      env *= 0.9994;
      return env * sine().at(phase) * 0.5 + breeze(rng.noise()) * 0.9;
    });
  } else if (kind == "hum") {
    const Drift beat(rng, 0.1, 0.25);
    OnePole air = OnePole::lowpass(600);
    each([&](double t) {
      // One drift drives two tones in opposite directions, so as the 165.4 Hz tone swells the
      // 220.7 Hz one sinks.
      const double b = beat.at(t);
      return 0.5 * sine().at(110 * t) + 0.3 * sine().at(165.4 * t) * b + 0.18 * sine().at(220.7 * t) * (1 - b) +
             air(rng.noise()) * 0.25;
    });
  } else {
    return {};
  }
  return out;
}

}  // namespace

Stereo song(const SongSpec& spec) {
  const auto scale_it = scales().find(spec.scale);
  const auto voice_it = voices().find(spec.voice);
  // An empty result is the failure signal; make_sounds reports it and exits with status 1.
  if (scale_it == scales().end() || voice_it == voices().end() || spec.tempo <= 0 || spec.meter <= 0) return {};
  const std::array<int, 7>& scale = scale_it->second;
  const Voice& voice = voice_it->second;
  Rng rng(spec.id);
  Mix mix(static_cast<std::size_t>(spec.seconds) * kRate);

  // The pitch of a scale degree (any integer; 7 is the octave above).
  auto degree = [&](int d) {
    // Subtracting 6 first makes the division round down for negative degrees. Degree -1 gives
    // octave -1 and scale[6], so in major on root 60 it is 60 + 11 - 12 = 59.
    const int octave = (d >= 0 ? d : d - 6) / 7;
    return spec.root + scale[d - octave * 7] + 12 * octave;
  };
  static const int kProgressions[][4] = {{0, 4, 5, 3}, {0, 5, 3, 4}, {0, 3, 4, 0},
                                         {0, 6, 5, 4}, {0, 2, 5, 4}, {5, 3, 0, 4}};
  // The argument must match the number of rows above. Entries count scale degrees from 0, so 4 is
  // the fifth degree.
  const int* progression = kProgressions[rng.below(6)];
  const double beat = 60.0 / spec.tempo;
  // Below 80 beats per minute a chord lasts two bars. Tempo 100 in 4 gives 2.4 s per chord; tempo
  // 60 in 4 gives 8 beats, or 8 s.
  const int beats_per_chord = spec.meter * (spec.tempo < 80 ? 2 : 1);
  const double chord_length = beat * beats_per_chord;
  // A melody of one phrase per four chords, repeated with small changes, in the upper octave.
  std::vector<int> phrase;
  int step = 0;
  for (int i = 0; i < 4 * beats_per_chord; ++i) {
    // A random walk of at most two degrees per beat, held between -2 and 6. It moves on under a
    // rest too, and its range keeps it clear of the rest marker.
    step = std::clamp(step + rng.below(5) - 2, -2, 6);
    phrase.push_back(rng.next() < 0.2 ? -100 : step);  // -100 rests
  }
  const Voice& pad = voices().at("pad");
  const Voice& bass_voice = voices().at("organ");
  // Fast-attack voices take the melody over pad chords; slower ones take the chords while a pluck
  // leads. The requested voice is thus heard in one role or the other.
  const Voice& lead = voice.attack < 0.01 ? voice : voices().at("pluck");
  for (int c = 0; c * chord_length < spec.seconds; ++c) {
    const double at = c * chord_length;
    const int d = progression[c % 4];
    // Odd sections bring in the arpeggio, so without a pulse it is absent for chords 0 to 7,
    // present for 8 to 15, then absent again.
    const int section = c / 8;  // a new colour every eight chords
    // Chords: the triad, held.
    for (int k = 0; k < 3; ++k)
      note(mix, voice.attack >= 0.01 ? voice : pad, at, chord_length * 0.95, midi_hz(degree(d + 2 * k)), 0.16,
           -0.4 + 0.4 * k);
    // Bass: the root on the bar's first beat and its middle.
    note(mix, bass_voice, at, beat * 0.9, midi_hz(degree(d) - 24), 0.22, 0);
    // Chords of fewer than four beats get one bass note. The second lands on the whole beat at or
    // before the middle, beat 2 of 5 for example, four scale degrees above the root.
    if (beats_per_chord >= 4)
      note(mix, bass_voice, at + beat * (beats_per_chord / 2), beat * 0.9, midi_hz(degree(d + 4) - 24), 0.18, 0);
    // Arpeggio: eighths up and down the chord, from the second section on.
    if (section % 2 == 1 || spec.pulse) {
      static const int kArp[] = {0, 2, 4, 7, 4, 2};
      for (int e = 0; e < beats_per_chord * 2; ++e)
        note(mix, voices().at("pluck"), at + e * beat / 2, beat / 2, midi_hz(degree(d + kArp[e % 6]) + 12), 0.07, 0.5);
    }
    // Melody: from the second phrase on, with a variation in every other one.
    if (c >= 4) {
      for (int b = 0; b < beats_per_chord; ++b) {
        // The phrase spans four chords, so this picks the current chord's part of it. Its values
        // are added to the chord's degree, which makes the tune follow the harmony.
        int m = phrase[(c % 4) * beats_per_chord + b];
        if (m == -100) continue;
        if ((c / 4) % 2 == 1 && b == beats_per_chord - 1) m += 2;
        note(mix, lead, at + b * beat, beat * 0.9, midi_hz(degree(d + m) + 12), 0.13, -0.2);
      }
    }
    // Beat: a kick on the bar's beats, a hat between them.
    if (spec.pulse) {
      for (int b = 0; b < beats_per_chord; ++b) {
        // In 4, the kick falls on beats 0 and 2 of the bar; in other meters only on the first.
        if (b % spec.meter == 0 || (spec.meter == 4 && b % 4 == 2)) kick(mix, at + b * beat, 0.5);
        hat(mix, rng, at + b * beat + beat / 2, 0.08);
      }
    }
  }
  return master(std::move(mix), 1.0, 3.0);
}

Stereo ambience(const AmbienceSpec& spec) {
  constexpr double kSeam = 2.0;  // seconds cross-faded from the tail into the head
  // The extra samples are rendered past the end so that the noise continues there with its filters
  // and envelopes still running.
  const std::size_t n = static_cast<std::size_t>(spec.seconds) * kRate, extra = static_cast<std::size_t>(kSeam * kRate);
  Rng rng_left(spec.id, 1), rng_right(spec.id, 2);
  std::vector<float> left = ambience_channel(spec.kind, rng_left, n + extra);
  std::vector<float> right = ambience_channel(spec.kind, rng_right, n + extra);
  if (left.empty() || spec.seconds <= 0) return {};
  // The head becomes a cross-fade from what followed the end, so the end runs on into the head.
  for (std::vector<float>* ch : {&left, &right}) {
    std::vector<float>& x = *ch;
    for (std::size_t i = 0; i < extra; ++i) {
      const double t = static_cast<double>(i) / extra;
      // Square-root weights keep the power of unrelated noise steady through the fade. At i = 0
      // the head equals x[n], the very sample that followed x[n - 1], so the loop point continues
      // the signal.
      x[i] = static_cast<float>(x[i] * std::sqrt(t) + x[n + i] * std::sqrt(1 - t));
    }
    x.resize(n);
  }
  // Partly shared between the channels, so the field is wide but not hollow.
  Mix mix(n);
  for (std::size_t i = 0; i < n; ++i) {
    mix.l[i] = 0.75f * left[i] + 0.25f * right[i];
    mix.r[i] = 0.25f * left[i] + 0.75f * right[i];
  }
  // No fades here, since they would be heard as a dip at each repeat.
  Stereo out = master(std::move(mix), 0, 0);
  // Ambiences sit under the music.
  for (std::size_t i = 0; i < n; ++i) {
    // Applied after master, whose normalising would cancel an earlier cut. The peak ends near 0.89
    // * 0.6 = 0.53.
    out.left[i] *= 0.6f;
    out.right[i] *= 0.6f;
  }
  return out;
}

}  // namespace zorva::tools::synth
