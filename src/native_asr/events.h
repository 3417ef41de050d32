// The JSON events the library hands out. Layouts are fixed: keys in this
// order, no blanks, every text escaped, numbers locale-free.
#pragma once

#include <cstdint>
#include <string>

#include "native_asr/decoding.h"

namespace zorva_asr {

inline constexpr const char* kStreamingContractVersion = "hosted-v1-echo-dedup";

struct TranscriptEventFields {
  const char* event_type = "transcript-partial";  // or "transcript-final"
  std::string segment_id;
  std::string stable_prefix;  // empty for finals
  bool speech_active = false;
  float speech_probability = 0;
  int32_t utterance_ms = 0;
  int32_t decode_window_offset_ms = 0;
  std::string finalization_reason;  // empty for partials
  int32_t finalization_latency_ms = 0;
};

std::string transcript_event(const DecodeResult& result, const TranscriptEventFields& fields);

struct RuntimeDiagnosticFields {
  bool speech_active = false;
  float speech_probability = 0;
  int64_t utterance_ms = 0;
  int64_t partial_window_ms = 0;
  double silence_ms = 0;
  uint64_t received_samples = 0;
  uint64_t dropped_samples = 0;
  int64_t backlog_ms = 0;
};

std::string runtime_diagnostic_event(const RuntimeDiagnosticFields& fields);

struct WakeDiagnosticFields {
  bool speech_active = false;
  bool speech_started = false;
  bool speech_ended = false;
  float speech_probability = 0;
};

std::string wake_diagnostic_event(const WakeDiagnosticFields& fields);

}  // namespace zorva_asr
