#include "native_asr/probability_feed.h"

#include <cstddef>
#include <stdexcept>

namespace zorva_asr {

void ProbabilityFeed::feed(VoiceDetector& detector, std::span<const int16_t> chunk) {
  pending_.reserve(pending_.size() + chunk.size());
  for (const int16_t s : chunk) pending_.push_back(static_cast<float>(s) / 32768.0f);
  size_t consumed = 0;
  while (pending_.size() - consumed >= kVadWindowSamples) {
    if (!detector.score_window(pending_.data() + consumed)) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
      throw std::runtime_error("Silero VAD inference failed.");
    }
    const std::span<const float> probs = detector.probabilities();
    if (!probs.empty()) probability_ = probs.back();
    consumed += kVadWindowSamples;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
}

}  // namespace zorva_asr
