// The development catalog's sound generator: songs from a few musical choices and ambiences from
// shaped noise, deterministic for the same spec (the id seeds every random choice).
#pragma once

#include <string>
#include <vector>

namespace zorva::tools::synth {

inline constexpr int kRate = 44100;

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
};

struct SongSpec {
  std::string id;
  int root = 60;       // MIDI note of the key
  std::string scale;   // major, minor, dorian, phrygian, lydian, mixolydian
  int tempo = 100;     // beats per minute
  int meter = 4;       // beats per bar
  std::string voice;   // pad, pluck, bell, organ, brass
  bool pulse = false;  // a beat under the chords
  int seconds = 60;
};

struct AmbienceSpec {
  std::string id;
  std::string kind;  // rain, wind, murmur, fire, drips, waves, birds, hum
  int seconds = 30;
};

// `seconds` long, fading in and out, peaking at about -1 dBFS; empty for an unknown scale or voice.
Stereo song(const SongSpec& spec);
// `seconds` long and seamless when looped (its end runs on into its start); empty for an unknown kind.
Stereo ambience(const AmbienceSpec& spec);

}  // namespace zorva::tools::synth
