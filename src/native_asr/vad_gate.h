// The speech gate over detector probabilities: onsets, ends after a stretch of
// silence, and a pre-roll of the audio from just before an onset so that the
// first syllable reaches the decoder. Owned by one runtime; not thread-safe.
//
// Invariants:
//  (1) pre_roll_duration_ms() <= pre_roll_ms after every call.
//  (2) The pre-roll is empty while speech is active.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace zorva_asr {

struct GateDecision {
  bool speech = false;         // the chunk belongs to speech
  bool speech_ended = false;   // this chunk completed the silence that ends speech
  std::vector<int16_t> audio;  // samples to pass on; empty outside speech
  uint64_t dropped_samples = 0;
  float speech_probability = 0;  // the probability as the gate used it
};

class SileroVadGate {
 public:
  static constexpr int32_t kSampleRateHz = 16000;
  static constexpr int32_t kPreRollMs = 500;
  static constexpr int32_t kPostSpeechSilenceMs = 1250;
  static constexpr float kSpeechThreshold = 0.5f;

  SileroVadGate() = default;  // Intentionally copyable.

  // Judges one chunk by `probability` (clamped to [0, 1]; NaN counts as 1).
  GateDecision accept(std::span<const int16_t> chunk, float probability);
  void remember_pre_roll(std::span<const int16_t> chunk, double chunk_duration_ms);
  void clear_pre_roll();
  // Back to idle with no silence counted; the pre-roll is kept.
  void end_speech() {
    speech_active_ = false;
    silence_ms_ = 0;
  }

  bool speech_active() const { return speech_active_; }
  double silence_ms() const { return silence_ms_; }
  uint64_t pre_roll_samples() const { return pre_roll_samples_; }
  double pre_roll_duration_ms() const { return pre_roll_duration_ms_; }

 private:
  double duration_ms(size_t samples) const;

  int32_t sample_rate_hz_ = kSampleRateHz;
  int32_t pre_roll_ms_ = kPreRollMs;
  int32_t post_speech_silence_ms_ = kPostSpeechSilenceMs;
  float speech_threshold_ = kSpeechThreshold;
  std::deque<std::vector<int16_t>> pre_roll_;  // oldest first
  uint64_t pre_roll_samples_ = 0;
  double pre_roll_duration_ms_ = 0;
  bool speech_active_ = false;
  double silence_ms_ = 0;
};

}  // namespace zorva_asr
