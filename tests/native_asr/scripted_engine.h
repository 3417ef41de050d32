// An engine whose decodes and detector probabilities are scripted, for
// driving the library's logic without models.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_asr/engine.h"

namespace zorva_asr_test {

using zorva_asr::RawDecode;
using zorva_asr::RawSegment;
using zorva_asr::RawToken;

// One recorded decode request.
struct DecodeCall {
  size_t samples = 0;
  std::string prompt;
  std::string language;
  bool greedy = true;
};

struct Script {
  // Probability of the n-th scored window (0-based, counted across resets).
  std::function<float(size_t window)> probability = [](size_t) { return 0.0f; };
  // Answer of the n-th decode; throwing from here is a failing decode.
  std::function<RawDecode(size_t call, const DecodeCall&)> decode = [](size_t, const DecodeCall&) {
    return RawDecode{};
  };
  size_t fail_window = SIZE_MAX;  // the window whose scoring fails
  bool fail_speech_model = false;
  bool fail_detector = false;
  int64_t decode_ms = 0;  // fake time one decode takes

  // Observations.
  std::vector<DecodeCall> decodes;
  std::vector<std::string> loaded_detectors;
  size_t windows = 0;
  size_t detector_calls = 0;
  size_t resets = 0;
  int64_t clock_ms = 1000;
};

class ScriptedModel final : public zorva_asr::SpeechModel {
 public:
  explicit ScriptedModel(Script& script) : script_(script) {}
  RawDecode decode(std::span<const float> samples, const zorva_asr::DecodeRequest& request) override {
    DecodeCall call{samples.size(), request.prompt, request.language, request.greedy};
    const size_t index = script_.decodes.size();
    script_.decodes.push_back(call);
    script_.clock_ms += script_.decode_ms;
    return script_.decode(index, call);
  }

 private:
  Script& script_;
};

class ScriptedDetector final : public zorva_asr::VoiceDetector {
 public:
  explicit ScriptedDetector(Script& script) : script_(script) {}
  bool score_windows(const float*, size_t count) override {
    ++script_.detector_calls;
    last_.clear();
    for (size_t i = 0; i < count; ++i) {
      const size_t index = script_.windows++;
      if (index == script_.fail_window) return false;
      last_.push_back(script_.probability(index));
    }
    return true;
  }
  std::span<const float> probabilities() override { return last_; }
  void reset_state() override { ++script_.resets; }

 private:
  Script& script_;
  std::vector<float> last_;
};

class ScriptedEngine final : public zorva_asr::Engine {
 public:
  explicit ScriptedEngine(Script& script) : script_(script) {}
  std::vector<zorva_asr::ComputeDevice> devices() override { return {{"CPU", 0, "scripted"}}; }
  std::unique_ptr<zorva_asr::SpeechModel> load_speech_model(const std::string&) override {
    if (script_.fail_speech_model) return nullptr;
    return std::make_unique<ScriptedModel>(script_);
  }
  std::unique_ptr<zorva_asr::VoiceDetector> load_detector(const std::string& path) override {
    script_.loaded_detectors.push_back(path);
    if (script_.fail_detector) return nullptr;
    return std::make_unique<ScriptedDetector>(script_);
  }
  int64_t steady_ms() override { return script_.clock_ms; }

 private:
  Script& script_;
};

// A decode with one segment made of tokens; a leading blank starts a word.
inline RawDecode decode_of(const std::vector<RawToken>& tokens, float no_speech = 0.01f,
                           const std::string& language = "en") {
  RawSegment segment;
  for (const RawToken& t : tokens) segment.text += t.text;
  segment.no_speech_probability = no_speech;
  segment.tokens = tokens;
  RawDecode d;
  d.segments.push_back(segment);
  d.language = language;
  return d;
}

// Words, each one token " word" of 0.4 s with probability 0.9, back to back.
inline RawDecode decode_of_words(const std::vector<std::string>& words, float no_speech = 0.01f) {
  std::vector<RawToken> tokens;
  int64_t t = 0;
  for (const std::string& w : words) {
    tokens.push_back(RawToken{" " + w, 0.9f, t, t + 40});
    t += 40;
  }
  return decode_of(tokens, no_speech);
}

}  // namespace zorva_asr_test
