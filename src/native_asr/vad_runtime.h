// The object behind a detector handle: the Silero model, its probability
// feed and a speech gate, answering every chunk with one wake-diagnostic
// event. Used by one thread at a time; owns everything it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "native_asr/engine.h"
#include "native_asr/probability_feed.h"
#include "native_asr/vad_gate.h"

struct ZorvaVadRuntime {
 public:
  // Throws std::invalid_argument for a null or empty path and
  // std::runtime_error when the model cannot be loaded.
  ZorvaVadRuntime(const char* model_path, zorva_asr::Engine& engine);
  ZorvaVadRuntime(const ZorvaVadRuntime&) = delete;
  ZorvaVadRuntime& operator=(const ZorvaVadRuntime&) = delete;

  // One "wake-diagnostic" event. Throws "Silero VAD inference failed.".
  std::string accept(std::span<const int16_t> samples);
  void reset();

 private:
  std::unique_ptr<zorva_asr::VoiceDetector> detector_;
  zorva_asr::SileroVadGate gate_;
  zorva_asr::ProbabilityFeed feed_;
};
