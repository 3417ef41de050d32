// The object behind a recognizer handle: one speech model and one Silero
// detector turning a stream of chunks into transcript events. Used by one
// thread at a time; owns everything it holds.
//
// Invariants:
//  (1) Between calls fewer than kVadWindowSamples samples are pending.
//  (2) utterance_audio_ is empty whenever the gate is idle, and is bounded by
//      the 30-second limit plus one chunk.
//  (3) window_offset_samples_ <= utterance_audio_.size() after a partial.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "native_asr/confirmed_prefix_assembler.h"
#include "native_asr/decoding.h"
#include "native_asr/engine.h"
#include "native_asr/probability_feed.h"
#include "native_asr/vad_gate.h"

struct ZorvaAsrRuntime {
 public:
  static constexpr const char* kDetectorFileName = "ggml-silero-v6.2.0.bin";
  static constexpr uint64_t kPartialEverySamples = 24000;  // 1.5 s of utterance audio
  static constexpr int64_t kMaxUtteranceMs = 29999;
  static constexpr int64_t kLongUtteranceMs = 15000;

  // Logs the compute devices and the model path to stderr, then loads the
  // speech model and the detector beside it. Throws std::invalid_argument for a
  // null or empty path, std::runtime_error when a model cannot be loaded.
  ZorvaAsrRuntime(const char* model_path, zorva_asr::Engine& engine);
  ZorvaAsrRuntime(const ZorvaAsrRuntime&) = delete;
  ZorvaAsrRuntime& operator=(const ZorvaAsrRuntime&) = delete;

  void start_stream(const char* segment_prefix, const char* language);
  // An event, or the empty text. Throws the detector's and decoder's failures.
  std::string accept(std::span<const int16_t> samples);
  std::string flush();
  void stop() { reset_utterance(true); }

 private:
  std::string partial_decode();
  std::string final_decode(bool speech_ended);
  std::string sentence_boundary_final();
  std::string final_event(zorva_asr::DecodeResult result, int64_t utterance_ms, const char* reason, int32_t latency_ms);
  void reset_utterance(bool full);
  std::string maybe_runtime_diagnostic();
  void begin_segment();
  int64_t utterance_ms() const;

  zorva_asr::Engine& engine_;
  std::unique_ptr<zorva_asr::SpeechModel> model_;
  std::unique_ptr<zorva_asr::VoiceDetector> detector_;
  zorva_asr::SileroVadGate gate_;
  zorva_asr::ConfirmedPrefixAssembler assembler_;
  std::vector<int16_t> utterance_audio_;  // pre-roll included
  zorva_asr::ProbabilityFeed feed_;       // pending samples and the last window's probability
  std::string segment_prefix_;
  std::string segment_id_;
  std::string language_;
  uint64_t window_offset_samples_ = 0;
  uint64_t utterance_count_ = 0;
  uint64_t received_samples_ = 0;
  uint64_t dropped_samples_total_ = 0;
  uint64_t samples_since_partial_ = 0;
  int32_t ms_since_report_ = 0;
  std::string last_partial_text_;
  std::string long_utterance_text_;
  bool last_partial_ended_sentence_ = false;
  bool long_utterance_ = false;
};
