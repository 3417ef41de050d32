// The fourteen exported functions. Each checks its arguments, runs the
// runtime's operation and turns any failure into an error text (boundary.h).
#include "native_asr/exports.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "native_asr/asr_runtime.h"
#include "native_asr/boundary.h"
#include "native_asr/vad_runtime.h"

namespace zorva_asr {
namespace {

// The bytes as samples. Throws for a missing handle or buffer, a count below
// one and an odd count.
std::vector<int16_t> pcm_samples(const void* handle, const uint8_t* pcm, int32_t byte_count) {
  // The handle is tested here, before the callers dereference it, so a null runtime gives the same
  // message as bad audio. It is an untyped pointer so that both kinds of runtime can share the
  // check.
  if (handle == nullptr || pcm == nullptr || byte_count < 1 || byte_count % 2 != 0) {
    throw std::invalid_argument("Expected non-empty PCM16 audio.");
  }
  std::vector<int16_t> samples(static_cast<size_t>(byte_count) / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Samples are put together from single bytes, low byte first, so the result depends neither on
    // the host's byte order nor on the alignment of pcm. Bytes 0x34 0x12 give 4660, and 0xFF 0xFF
    // give -1.
    const auto lo = static_cast<uint16_t>(pcm[2 * i]);
    const auto hi = static_cast<uint16_t>(pcm[2 * i + 1]);
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  return samples;
}

}  // namespace

ZorvaAsrRuntime* create_asr_runtime(const char* model_path, char** error_out, Engine& engine) {
  // The constructor runs inside guarded so that an exception from it does not cross the C
  // boundary. The handle belongs to the caller, who gives it back through zorva_asr_destroy.
  return guarded<ZorvaAsrRuntime*>(error_out, nullptr, [&] { return new ZorvaAsrRuntime(model_path, engine); });
}

ZorvaVadRuntime* create_vad_runtime(const char* model_path, char** error_out, Engine& engine) {
  return guarded<ZorvaVadRuntime*>(error_out, nullptr, [&] { return new ZorvaVadRuntime(model_path, engine); });
}

}  // namespace zorva_asr

using zorva_asr::guarded;

extern "C" {

ZorvaAsrRuntime* zorva_asr_create(const char* model_path, char** error_out) {
  return zorva_asr::create_asr_runtime(model_path, error_out, zorva_asr::library_engine());
}

// A null handle is allowed, since deleting null does nothing.
void zorva_asr_destroy(ZorvaAsrRuntime* runtime) { delete runtime; }

int32_t zorva_asr_start_stream_with_language(ZorvaAsrRuntime* runtime, const char* segment_prefix, const char* language,
                                             char** error_out) {
  return guarded<int32_t>(error_out, 0, [&] {
    if (runtime == nullptr) throw std::invalid_argument("ASR runtime is null.");
    runtime->start_stream(segment_prefix, language);
    // Success is reported as 1, apart from the 0 handed to guarded above.
    return 1;
  });
}

int32_t zorva_asr_start_stream(ZorvaAsrRuntime* runtime, const char* segment_prefix, char** error_out) {
  // A null language stands for none chosen and reaches start_stream unchanged.
  return zorva_asr_start_stream_with_language(runtime, segment_prefix, nullptr, error_out);
}

char* zorva_asr_accept_audio(ZorvaAsrRuntime* runtime, const uint8_t* pcm, int32_t byte_count, char** error_out) {
  return guarded<char*>(error_out, nullptr, [&] {
    // This has to come first: it throws for a null runtime before the next line uses it.
    const std::vector<int16_t> samples = zorva_asr::pcm_samples(runtime, pcm, byte_count);
    return zorva_asr::copy_string(runtime->accept(samples));
  });
}

char* zorva_asr_flush(ZorvaAsrRuntime* runtime, char** error_out) {
  return guarded<char*>(error_out, nullptr, [&] {
    // No audio comes in here, so pcm_samples cannot do the null check and it is made directly.
    if (runtime == nullptr) throw std::invalid_argument("ASR runtime is null.");
    return zorva_asr::copy_string(runtime->flush());
  });
}

void zorva_asr_stop_stream(ZorvaAsrRuntime* runtime) {
  if (runtime == nullptr) return;
  // There is no error parameter to fill, hence the null first argument. The int result merely
  // satisfies guarded's template and is ignored.
  guarded<int>(nullptr, 0, [&] {
    runtime->stop();
    return 0;
  });
}

ZorvaVadRuntime* zorva_vad_create(const char* model_path, char** error_out) {
  return zorva_asr::create_vad_runtime(model_path, error_out, zorva_asr::library_engine());
}

char* zorva_vad_accept_audio(ZorvaVadRuntime* runtime, const uint8_t* pcm, int32_t byte_count, char** error_out) {
  return guarded<char*>(error_out, nullptr, [&] {
    // The conversion also covers the null check for the detector runtime, so accept is reached
    // with a valid sample count of at least one.
    const std::vector<int16_t> samples = zorva_asr::pcm_samples(runtime, pcm, byte_count);
    return zorva_asr::copy_string(runtime->accept(samples));
  });
}

void zorva_vad_reset(ZorvaVadRuntime* runtime) {
  if (runtime == nullptr) return;
  guarded<int>(nullptr, 0, [&] {
    runtime->reset();
    return 0;
  });
}

// Counterpart of zorva_vad_create; the handle must not be used afterwards.
void zorva_vad_destroy(ZorvaVadRuntime* runtime) { delete runtime; }

}  // extern "C"
