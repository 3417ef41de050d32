/*
 * Queues samples as floats and scores the whole windows among them in one detector call, keeping
 * the rest for the next feed.
 */
#include "native_asr/probability_feed.h"

#include <cstddef>
#include <stdexcept>

namespace zorva_asr {

void ProbabilityFeed::feed(VoiceDetector& detector, std::span<const int16_t> chunk) {
  pending_.reserve(pending_.size() + chunk.size());
  for (const int16_t s : chunk) pending_.push_back(static_cast<float>(s) / 32768.0f);
  const size_t windows = pending_.size() / kVadWindowSamples;
  if (windows == 0) return;
  if (!detector.score_windows(pending_.data(), windows)) throw std::runtime_error("Silero VAD inference failed.");
  const std::span<const float> probs = detector.probabilities();
  if (!probs.empty()) probability_ = probs.back();
  // With 300 floats pending, a chunk of 800 gives 1100: two windows are scored, 1024 floats erased
  // and 76 kept.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(windows * kVadWindowSamples));
}

}  // namespace zorva_asr
