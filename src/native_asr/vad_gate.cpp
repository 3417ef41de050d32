/*
 * Decides chunk by chunk which audio goes on to the caller. While idle, quiet chunks collect in a
 * bounded pre-roll; the first chunk at or above the threshold releases them ahead of itself. From
 * then on chunks pass through until enough silence has added up.
 */
#include "native_asr/vad_gate.h"

#include <algorithm>
#include <cmath>

namespace zorva_asr {

double SileroVadGate::duration_ms(size_t samples) const {
  return static_cast<double>(samples) * 1000.0 / sample_rate_hz_;
}

GateDecision SileroVadGate::accept(std::span<const int16_t> chunk, float probability) {
  // NaN is caught first because it would pass through clamp and then compare as below the
  // threshold.
  const float p = std::isnan(probability) ? 1.0f : std::clamp(probability, 0.0f, 1.0f);
  const double d = duration_ms(chunk.size());
  GateDecision decision;
  decision.speech_probability = p;
  const bool above = p >= speech_threshold_;
  if (!speech_active_) {
    if (!above) {
      remember_pre_roll(chunk, d);
      decision.dropped_samples = chunk.size();
      return decision;
    }
    speech_active_ = true;
    silence_ms_ = 0;
    decision.audio.reserve(pre_roll_samples_ + chunk.size());
    for (const auto& earlier : pre_roll_) decision.audio.insert(decision.audio.end(), earlier.begin(), earlier.end());
    decision.audio.insert(decision.audio.end(), chunk.begin(), chunk.end());
    clear_pre_roll();
    decision.speech = true;
    return decision;
  }
  // Quiet chunks during speech are passed on too, including the one that ends it.
  decision.audio.assign(chunk.begin(), chunk.end());
  if (above) {
    silence_ms_ = 0;
    decision.speech = true;
    return decision;
  }
  silence_ms_ += d;
  // With 100 ms chunks, twelve quiet ones make 1200 ms and speech goes on; the thirteenth reaches
  // 1300 and ends it.
  if (silence_ms_ >= post_speech_silence_ms_) {
    speech_active_ = false;
    silence_ms_ = 0;
    decision.speech_ended = true;
  } else {
    decision.speech = true;
  }
  return decision;
}

void SileroVadGate::remember_pre_roll(std::span<const int16_t> chunk, double chunk_duration_ms) {
  pre_roll_.emplace_back(chunk.begin(), chunk.end());
  pre_roll_samples_ += chunk.size();
  pre_roll_duration_ms_ += chunk_duration_ms;
  // Whole chunks are dropped: a third 200 ms chunk makes 600, so the oldest goes and 400 remain. A
  // single chunk above 500 ms removes itself.
  while (!pre_roll_.empty() && pre_roll_duration_ms_ > pre_roll_ms_) {
    const size_t oldest = pre_roll_.front().size();
    pre_roll_.pop_front();
    pre_roll_samples_ -= oldest;
    pre_roll_duration_ms_ -= duration_ms(oldest);
  }
  // Repeated float subtraction must not leave a residue behind an empty queue.
  if (pre_roll_.empty()) pre_roll_duration_ms_ = 0;
}

void SileroVadGate::clear_pre_roll() {
  pre_roll_.clear();
  pre_roll_samples_ = 0;
  pre_roll_duration_ms_ = 0;
}

}  // namespace zorva_asr
