// Random calls in random order on the speech library's exported functions, with random handles
// (live, destroyed-and-forgotten, or null), texts, counts and audio. The recognizer runs on a
// scripted engine whose decodes (segments, token texts of any bytes, probabilities including NaN,
// timestamps in any order) and detector probabilities come from the input; the wake detector is
// the real Silero model, loaded once per process and reset before every input.
// Model paths name no file but Silero's (never an arbitrary one), since the model loaders are
// whisper.cpp's own.
// Besides not crashing it must hold: a call fails exactly when it returns NULL or 0, a failure
// always stores a non-empty error text in the slot and a success never touches it, and every text
// returned is empty (where the call allows it) or one JSON object with an "event".
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "native_asr/engine.h"
#include "native_asr/exports.h"
#include "native_asr/zorva_native_asr.h"

using zorva::fuzz::fail;

namespace {

const std::string kModels = std::string(ZORVA_SHARED_DIR) + "/models";
const std::string kSilero = kModels + "/ggml-silero-v6.2.0.bin";

float any_float(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return std::nanf("");
    case 1:
      return INFINITY;
    case 2:
      return -1.0f;
    case 3:
      return 2.0f;
    default:
      return in.ConsumeProbability<float>();
  }
}

class FuzzModel final : public zorva_asr::SpeechModel {
 public:
  explicit FuzzModel(FuzzedDataProvider& in) : in_(in) {}
  zorva_asr::RawDecode decode(std::span<const float>, const zorva_asr::DecodeRequest&) override {
    if (in_.ConsumeIntegralInRange<int>(0, 15) == 0) throw std::runtime_error("whisper.cpp inference failed.");
    zorva_asr::RawDecode d;
    const int segments = in_.ConsumeIntegralInRange<int>(0, 3);
    for (int s = 0; s < segments; ++s) {
      zorva_asr::RawSegment segment;
      segment.no_speech_probability = any_float(in_);
      const int tokens = in_.ConsumeIntegralInRange<int>(0, 8);
      for (int t = 0; t < tokens; ++t) {
        zorva_asr::RawToken token;
        token.text = in_.ConsumeRandomLengthString(12);
        token.probability = any_float(in_);
        token.t0_centiseconds = in_.ConsumeIntegralInRange<int64_t>(-100, 3000);
        token.t1_centiseconds = in_.ConsumeIntegralInRange<int64_t>(-100, 3000);
        segment.text += token.text;
        segment.tokens.push_back(std::move(token));
      }
      d.segments.push_back(std::move(segment));
    }
    d.language = in_.ConsumeRandomLengthString(4);
    return d;
  }

 private:
  FuzzedDataProvider& in_;
};

class FuzzDetector final : public zorva_asr::VoiceDetector {
 public:
  explicit FuzzDetector(FuzzedDataProvider& in) : in_(in) {}
  bool score_windows(const float*, size_t count) override {
    last_.clear();
    if (in_.ConsumeIntegralInRange<int>(0, 63) == 0) return false;
    for (size_t i = 0; i < count; ++i)
      last_.push_back(in_.ConsumeBool() ? in_.ConsumeProbability<float>() : any_float(in_));
    return true;
  }
  std::span<const float> probabilities() override { return last_; }
  void reset_state() override {}

 private:
  FuzzedDataProvider& in_;
  std::vector<float> last_;
};

class FuzzEngine final : public zorva_asr::Engine {
 public:
  explicit FuzzEngine(FuzzedDataProvider& in) : in_(in) {}
  std::vector<zorva_asr::ComputeDevice> devices() override { return {{"CPU", 0, "fuzz"}}; }
  std::unique_ptr<zorva_asr::SpeechModel> load_speech_model(const std::string&) override {
    if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) return nullptr;
    return std::make_unique<FuzzModel>(in_);
  }
  std::unique_ptr<zorva_asr::VoiceDetector> load_detector(const std::string&) override {
    if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) return nullptr;
    return std::make_unique<FuzzDetector>(in_);
  }
  int64_t steady_ms() override { return clock_ += in_.ConsumeIntegralInRange<int64_t>(0, 2000); }

 private:
  FuzzedDataProvider& in_;
  int64_t clock_ = 1000;
};

// Runs `f` with standard error sent to /dev/null: creating a recognizer logs six lines about the
// compute devices, which would drown the fuzzer's own output.
template <class F>
auto quietly(F&& f) {
  static const int null_fd = open("/dev/null", O_WRONLY);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(null_fd, 2);
  auto result = f();
  dup2(saved, 2);
  close(saved);
  return result;
}

ZorvaVadRuntime* silero() {
  static ZorvaVadRuntime* vad = [] {
    char* error = nullptr;
    ZorvaVadRuntime* v = zorva_vad_create(kSilero.c_str(), &error);
    if (!v) fail("the Silero model does not load: " + std::string(error ? error : "?"));
    return v;
  }();
  return vad;
}

// A text argument: NULL, empty, or any bytes (NUL-terminated by the string).
struct TextArg {
  bool null = false;
  std::string text;
  const char* get() const { return null ? nullptr : text.c_str(); }
};

TextArg any_text(FuzzedDataProvider& in) {
  TextArg t;
  t.null = in.ConsumeIntegralInRange<int>(0, 5) == 0;
  if (!t.null) t.text = in.ConsumeRandomLengthString(16);
  return t;
}

// A model path that names no model: NULL, empty, a folder, or a missing file of any name. Paths
// are never arbitrary, so no system file is ever opened as a model.
TextArg any_path(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return TextArg{true, ""};
    case 1:
      return TextArg{false, ""};
    case 2:
      return TextArg{false, kModels};
    default: {
      std::string name = in.ConsumeRandomLengthString(16);
      for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
      return TextArg{false, kModels + "/missing-" + name};
    }
  }
}

// Checks the error slot against the outcome and releases it.
void check_slot(const char* call, bool failed, char*& slot, bool slot_given) {
  if (!slot_given) return;
  if (failed && (slot == nullptr || *slot == '\0')) fail(std::string(call) + " failed without an error text");
  if (!failed && slot != nullptr) fail(std::string(call) + " succeeded and set the error slot: " + slot);
  zorva_asr_free_string(slot);
  slot = nullptr;
}

void check_event(const char* call, const char* text, bool empty_allowed) {
  const std::string s(text);
  if (s.empty()) {
    if (!empty_allowed) fail(std::string(call) + " returned an empty text");
    return;
  }
  nlohmann::json event;
  try {
    event = nlohmann::json::parse(s);
  } catch (const std::exception& e) {
    fail(std::string(call) + " returned text that is not JSON (" + e.what() + "): " + s);
  }
  if (!event.is_object() || !event.contains("event") || !event["event"].is_string())
    fail(std::string(call) + " returned JSON that is not an event: " + s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  FuzzEngine engine(in);
  ZorvaVadRuntime* vad = silero();
  zorva_vad_reset(vad);
  std::vector<ZorvaAsrRuntime*> recognizers;

  for (int op = 0; op < 64 && in.remaining_bytes() > 0; ++op) {
    const bool slot_given = in.ConsumeIntegralInRange<int>(0, 7) != 0;
    char* slot = nullptr;
    char** error_out = slot_given ? &slot : nullptr;
    // A live recognizer, or NULL.
    ZorvaAsrRuntime* asr = nullptr;
    std::size_t asr_index = 0;
    if (!recognizers.empty() && in.ConsumeIntegralInRange<int>(0, 5) != 0) {
      asr_index = in.ConsumeIntegralInRange<std::size_t>(0, recognizers.size() - 1);
      asr = recognizers[asr_index];
    }
    ZorvaVadRuntime* detector = in.ConsumeIntegralInRange<int>(0, 5) != 0 ? vad : nullptr;

    switch (in.ConsumeIntegralInRange<int>(0, 11)) {
      case 0: {  // a recognizer on the scripted engine
        if (recognizers.size() >= 3) break;
        const TextArg path = in.ConsumeBool() ? TextArg{false, kModels + "/speech.bin"} : any_path(in);
        ZorvaAsrRuntime* r = quietly([&] { return zorva_asr::create_asr_runtime(path.get(), error_out, engine); });
        check_slot("create", r == nullptr, slot, slot_given);
        if (r) recognizers.push_back(r);
        break;
      }
      case 1: {  // the real engine without a speech model
        const TextArg path = any_path(in);
        ZorvaAsrRuntime* r = quietly([&] { return zorva_asr_create(path.get(), error_out); });
        check_slot("zorva_asr_create", r == nullptr, slot, slot_given);
        zorva_asr_destroy(r);
        break;
      }
      case 2:
        if (asr) {
          zorva_asr_destroy(asr);
          recognizers.erase(recognizers.begin() + static_cast<std::ptrdiff_t>(asr_index));
        } else {
          zorva_asr_destroy(nullptr);
        }
        break;
      case 3: {
        const TextArg prefix = any_text(in);
        const TextArg language = any_text(in);
        const int32_t ok = in.ConsumeBool()
                               ? zorva_asr_start_stream_with_language(asr, prefix.get(), language.get(), error_out)
                               : zorva_asr_start_stream(asr, prefix.get(), error_out);
        if (ok != 0 && ok != 1) fail("start returned " + std::to_string(ok));
        check_slot("start", ok == 0, slot, slot_given);
        break;
      }
      case 4:
      case 5:
      case 6: {
        const std::vector<uint8_t> pcm = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 8192));
        int32_t count = static_cast<int32_t>(pcm.size());
        if (in.ConsumeIntegralInRange<int>(0, 15) == 0) count = in.ConsumeIntegral<int32_t>() % (count + 1);
        const uint8_t* bytes = pcm.empty() || in.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : pcm.data();
        if (bytes == nullptr) count = in.ConsumeIntegralInRange<int32_t>(-4, 4);
        char* event = zorva_asr_accept_audio(asr, bytes, count, error_out);
        check_slot("zorva_asr_accept_audio", event == nullptr, slot, slot_given);
        if (event) check_event("zorva_asr_accept_audio", event, true);
        zorva_asr_free_string(event);
        break;
      }
      case 7: {
        char* event = zorva_asr_flush(asr, error_out);
        check_slot("zorva_asr_flush", event == nullptr, slot, slot_given);
        if (event) check_event("zorva_asr_flush", event, true);
        zorva_asr_free_string(event);
        break;
      }
      case 8:
        zorva_asr_stop_stream(asr);
        break;
      case 9: {
        const std::vector<uint8_t> pcm = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 4096));
        int32_t count = static_cast<int32_t>(pcm.size());
        if (in.ConsumeIntegralInRange<int>(0, 15) == 0) count -= 1;
        char* event = zorva_vad_accept_audio(detector, pcm.empty() ? nullptr : pcm.data(), count, error_out);
        check_slot("zorva_vad_accept_audio", event == nullptr, slot, slot_given);
        if (event) check_event("zorva_vad_accept_audio", event, false);
        zorva_asr_free_string(event);
        break;
      }
      case 10:
        zorva_vad_reset(detector);
        break;
      case 11: {  // a detector from anything but the Silero file: always refused
        const TextArg path = any_path(in);
        ZorvaVadRuntime* v = zorva_vad_create(path.get(), error_out);
        check_slot("zorva_vad_create", v == nullptr, slot, slot_given);
        zorva_vad_destroy(v);
        break;
      }
    }
  }
  for (ZorvaAsrRuntime* r : recognizers) zorva_asr_destroy(r);
  zorva_vad_destroy(nullptr);
  return 0;
}
