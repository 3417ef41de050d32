#include "native_asr/whisper_engine.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "ggml-backend.h"

namespace zorva_asr {
namespace {

struct WhisperContextDeleter {
  void operator()(whisper_context* context) const { whisper_free(context); }
};
struct WhisperStateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
struct VadContextDeleter {
  void operator()(whisper_vad_context* context) const { whisper_vad_free(context); }
};

// A decode state's buffers are reserved for the model's longest context (the decode graph and its
// logits for every text position: ~190 MB of address space even for a narrow model) and touched
// only as far as a decode goes. Freed, the pieces under glibc's moving mmap threshold stay in the
// decoding thread's malloc arena, and a listening process would keep tens of megabytes resident
// between decodes, more with every decode that reached further. Returned after each decode, a
// process between decodes holds only what the model itself needs.
struct ReturnFreedMemory {
  ReturnFreedMemory() = default;
  ReturnFreedMemory(const ReturnFreedMemory&) = delete;
  ReturnFreedMemory& operator=(const ReturnFreedMemory&) = delete;
  ~ReturnFreedMemory() { malloc_trim(0); }
};

// whisper and ggml report progress on every call (the detector alone writes
// several lines per window); the library's only output is its own start-up log.
void drop_log(ggml_log_level, const char*, void*) {}

class WhisperSpeechModel final : public SpeechModel {
 public:
  explicit WhisperSpeechModel(whisper_context* context) : context_(context) {}

  RawDecode decode(std::span<const float> samples, const DecodeRequest& request) override {
    const whisper_full_params params = full_params_for(request);
    // Declared before the state, so it runs once the state is freed.
    const ReturnFreedMemory return_freed;
    std::unique_ptr<whisper_state, WhisperStateDeleter> state(whisper_init_state(context_.get()));
    if (!state) throw std::runtime_error("Failed to allocate whisper.cpp decode state.");
    if (whisper_full_with_state(context_.get(), state.get(), params, samples.data(),
                                static_cast<int>(samples.size())) != 0) {
      throw std::runtime_error("whisper.cpp inference failed.");
    }
    RawDecode out;
    const int n_segments = whisper_full_n_segments_from_state(state.get());
    for (int s = 0; s < n_segments; ++s) {
      RawSegment segment;
      if (const char* text = whisper_full_get_segment_text_from_state(state.get(), s)) segment.text = text;
      segment.no_speech_probability = whisper_full_get_segment_no_speech_prob_from_state(state.get(), s);
      const int n_tokens = whisper_full_n_tokens_from_state(state.get(), s);
      for (int t = 0; t < n_tokens; ++t) {
        RawToken token;
        if (const char* text = whisper_full_get_token_text_from_state(context_.get(), state.get(), s, t)) {
          token.text = text;
        }
        const whisper_token_data data = whisper_full_get_token_data_from_state(state.get(), s, t);
        token.probability = data.p;
        token.t0_centiseconds = data.t0;
        token.t1_centiseconds = data.t1;
        segment.tokens.push_back(std::move(token));
      }
      out.segments.push_back(std::move(segment));
    }
    const int lang_id = whisper_full_lang_id_from_state(state.get());
    if (lang_id >= 0) {
      if (const char* code = whisper_lang_str(lang_id)) out.language = code;
    }
    return out;
  }

 private:
  std::unique_ptr<whisper_context, WhisperContextDeleter> context_;
};

class WhisperVoiceDetector final : public VoiceDetector {
 public:
  explicit WhisperVoiceDetector(whisper_vad_context* context) : context_(context) {}

  bool score_windows(const float* windows, size_t count) override {
    return whisper_vad_detect_speech_no_reset(context_.get(), windows, static_cast<int>(count * kVadWindowSamples));
  }
  std::span<const float> probabilities() override {
    const int n = whisper_vad_n_probs(context_.get());
    const float* probs = whisper_vad_probs(context_.get());
    if (n < 1 || probs == nullptr) return {};
    return {probs, static_cast<size_t>(n)};
  }
  void reset_state() override { whisper_vad_reset_state(context_.get()); }

 private:
  std::unique_ptr<whisper_vad_context, VadContextDeleter> context_;
};

class WhisperEngine final : public Engine {
 public:
  WhisperEngine() { whisper_log_set(drop_log, nullptr); }

  std::vector<ComputeDevice> devices() override {
    std::vector<ComputeDevice> out;
    const size_t n = ggml_backend_dev_count();
    for (size_t i = 0; i < n; ++i) {
      ggml_backend_dev_t device = ggml_backend_dev_get(i);
      ComputeDevice d;
      if (const char* name = ggml_backend_dev_name(device)) d.name = name;
      if (const char* description = ggml_backend_dev_description(device)) d.description = description;
      d.type = static_cast<int>(ggml_backend_dev_type(device));
      out.push_back(std::move(d));
    }
    return out;
  }

  std::unique_ptr<SpeechModel> load_speech_model(const std::string& path) override {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;
    params.flash_attn = true;
    params.gpu_device = 0;
    // Without the context's own decode state: every decode makes its own (decode() above), so a
    // state made at load would only hold its buffers for nothing.
    whisper_context* context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
    if (context == nullptr) return nullptr;
    return std::make_unique<WhisperSpeechModel>(context);
  }

  std::unique_ptr<VoiceDetector> load_detector(const std::string& path) override {
    whisper_vad_context_params params = whisper_vad_default_context_params();
    params.n_threads = 1;
    params.use_gpu = false;
    whisper_vad_context* context = whisper_vad_init_from_file_with_params(path.c_str(), params);
    if (context == nullptr) return nullptr;
    return std::make_unique<WhisperVoiceDetector>(context);
  }

  int64_t steady_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

int decode_thread_count() {
  int usable = 0;
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) usable = CPU_COUNT(&cores);
  if (usable <= 0) usable = static_cast<int>(std::thread::hardware_concurrency());
  // The decode threads wait for each other by spinning: more of them than cores to run on
  // makes a decode many times slower, not faster.
  int most = kMaxDecodeThreads;
  // A small model's decode gains nothing from more threads; on a busy machine they only spin
  // waiting for cores they do not get. ZORVA_DECODE_THREADS lowers the cap.
  if (const char* limit = std::getenv("ZORVA_DECODE_THREADS")) {
    int n = 0;
    const char* end = limit + std::strlen(limit);
    const auto [at, error] = std::from_chars(limit, end, n);
    if (error == std::errc() && at == end && n >= 1) most = std::min(most, n);
  }
  return std::clamp(usable, 1, most);
}

whisper_full_params full_params_for(const DecodeRequest& request) {
  whisper_full_params params =
      whisper_full_default_params(request.greedy ? WHISPER_SAMPLING_GREEDY : WHISPER_SAMPLING_BEAM_SEARCH);
  params.n_threads = decode_thread_count();
  if (!request.greedy) params.beam_search.beam_size = 5;
  params.translate = false;
  params.no_context = false;
  params.no_timestamps = false;
  params.single_segment = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.token_timestamps = true;
  params.initial_prompt = request.prompt.empty() ? nullptr : request.prompt.c_str();
  params.language = request.language.empty() ? nullptr : request.language.c_str();
  // Asking for detection alone would return no text: without a language the
  // decoder detects one by itself and then decodes.
  params.detect_language = false;
  params.suppress_blank = true;
  return params;
}

Engine& whisper_engine() {
  static WhisperEngine engine;
  return engine;
}

}  // namespace zorva_asr
