// Scores accepted audio, all its whole windows at once, before the gate sees it. Shared by
// both runtimes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "native_asr/engine.h"

namespace zorva_asr {

class ProbabilityFeed {
 public:
  // Appends `chunk` as floats and scores every complete window, in order, in
  // one detector call; afterwards fewer than kVadWindowSamples floats remain
  // pending and probability() is that of the last complete window (which may
  // come from an earlier call). Throws std::runtime_error "Silero VAD
  // inference failed." when the call fails; its windows stay pending.
  void feed(VoiceDetector& detector, std::span<const int16_t> chunk);
  // Forgets pending floats and the last probability (not the detector state).
  void clear() {
    pending_.clear();
    probability_ = 0;
  }

  float probability() const { return probability_; }
  size_t pending_samples() const { return pending_.size(); }

 private:
  std::vector<float> pending_;
  float probability_ = 0;
};

}  // namespace zorva_asr
