/*
 * Runs each chunk through the detector first and then gives the gate the same samples with the
 * resulting probability, so one event reflects both. Detector, feed and gate all carry state
 * between chunks, and reset() clears them together.
 */
#include "native_asr/vad_runtime.h"

#include <stdexcept>

#include "native_asr/events.h"

ZorvaVadRuntime::ZorvaVadRuntime(const char* model_path, zorva_asr::Engine& engine) {
  if (model_path == nullptr || *model_path == '\0') {
    throw std::invalid_argument("A Silero VAD model path is required.");
  }
  detector_ = engine.load_detector(model_path);
  if (!detector_) throw std::runtime_error(std::string("Failed to load the Silero VAD model: ") + model_path);
  // A fresh detector context starts with an uninitialised recurrent state.
  detector_->reset_state();
}

std::string ZorvaVadRuntime::accept(std::span<const int16_t> samples) {
  // Must be read before gate_.accept(), which may change it: speech_started means this chunk is
  // speech and the gate was idle before.
  const bool was_speaking = gate_.speech_active();
  feed_.feed(*detector_, samples);
  const zorva_asr::GateDecision decision = gate_.accept(samples, feed_.probability());
  zorva_asr::WakeDiagnosticFields fields;
  fields.speech_active = decision.speech;
  fields.speech_started = decision.speech && !was_speaking;
  fields.speech_ended = decision.speech_ended;
  fields.speech_probability = feed_.probability();
  return zorva_asr::wake_diagnostic_event(fields);
}

void ZorvaVadRuntime::reset() {
  gate_.end_speech();
  gate_.clear_pre_roll();
  detector_->reset_state();
  feed_.clear();
}
