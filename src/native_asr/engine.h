// The seam between the speech library's logic and whisper.cpp. The runtimes
// reach the dependency only through these interfaces: the whisper engine
// implements them over the real models, tests over scripted decodes and
// scripted detector probabilities.
//
// Objects made by an engine are owned by the runtime that asked for them and
// used from that runtime's calling thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zorva_asr {

inline constexpr int kSampleRateHz = 16000;
inline constexpr size_t kVadWindowSamples = 512;

// What one decode asks of the decoder.
struct DecodeRequest {
  std::string prompt;    // empty: no initial prompt
  std::string language;  // empty: none given, the decoder picks one
  bool greedy = true;    // greedy sampling; false: beam search of width 5
};

// One token as the decoder reports it.
struct RawToken {
  std::string text;  // empty when the decoder has none
  float probability = 0;
  int64_t t0_centiseconds = 0;
  int64_t t1_centiseconds = 0;
};

struct RawSegment {
  std::string text;  // empty when the decoder has none
  float no_speech_probability = 0;
  std::vector<RawToken> tokens;
};

struct RawDecode {
  std::vector<RawSegment> segments;
  std::string language;  // code of the language used or detected; empty for none
};

// A loaded speech model. One decode at a time.
class SpeechModel {
 public:
  virtual ~SpeechModel() = default;
  // Runs one decode with a fresh decode state over `samples` (floats in
  // [-1, 1) at 16 kHz). Throws std::runtime_error "Failed to allocate
  // whisper.cpp decode state." or "whisper.cpp inference failed.".
  virtual RawDecode decode(std::span<const float> samples, const DecodeRequest& request) = 0;
};

// A loaded Silero detector with its recurrent state.
class VoiceDetector {
 public:
  virtual ~VoiceDetector() = default;
  // Scores `count` consecutive windows of kVadWindowSamples floats in one
  // call (each call builds the model's graph once), carrying the recurrent
  // state over from window to window. False on failure.
  virtual bool score_windows(const float* windows, size_t count) = 0;
  // Probabilities of the last scoring call, one per window, oldest first.
  virtual std::span<const float> probabilities() = 0;
  virtual void reset_state() = 0;
};

struct ComputeDevice {
  std::string name;
  int type = 0;  // 0 CPU, 1 GPU, 2 integrated GPU, 3 accelerator
  std::string description;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::vector<ComputeDevice> devices() = 0;
  // nullptr when the model cannot be loaded.
  virtual std::unique_ptr<SpeechModel> load_speech_model(const std::string& path) = 0;
  // One thread, no GPU. nullptr when the model cannot be loaded.
  virtual std::unique_ptr<VoiceDetector> load_detector(const std::string& path) = 0;
  // Monotonic milliseconds, for the finalization latency.
  virtual int64_t steady_ms() = 0;
};

// The engine over whisper.cpp and ggml. Stateless; installs the filter of
// whisper's and ggml's log output the first time it is asked for.
Engine& whisper_engine();

// The engine the library's exports use: whisper_engine() in the shipped library (library_engine.cpp);
// a test build of the library links a source of its own in that file's place.
Engine& library_engine();

}  // namespace zorva_asr
