/*
 * Turns a decode result or a set of status fields into one JSON text per call. The three functions
 * share no state: each fills its own JsonWriter in the fixed key order and moves the finished text
 * out. Gate settings are read from the constants of SileroVadGate, so a change there shows up in
 * the events without an edit here. Begin and end calls have to balance within a function, as the
 * writer does not check them.
 */
#include "native_asr/events.h"

#include "native_asr/json_writer.h"
#include "native_asr/vad_gate.h"

namespace zorva_asr {

// Partials and finals share this layout. Fields that do not apply are still written, as empty
// strings or zeros, so the set of keys stays the same.
std::string transcript_event(const DecodeResult& result, const TranscriptEventFields& fields) {
  JsonWriter json;
  // The utterance length goes out under two keys, speech-duration-ms and utterance-ms, with the
  // same value. The chain stops with the word array open so that the loop can fill it.
  json.begin_object()
      .key("event")
      .string(fields.event_type)
      .key("segment-id")
      .string(fields.segment_id)
      .key("text")
      .string(result.text)
      .key("stable-prefix")
      .string(fields.stable_prefix)
      .key("provider")
      .string("local")
      .key("speech-duration-ms")
      .integer(fields.utterance_ms)
      .key("utterance-ms")
      .integer(fields.utterance_ms)
      .key("confidence")
      .number(result.confidence)
      .key("no-speech-probability")
      .number(result.no_speech_probability)
      .key("detected-language")
      .string(result.detected_language)
      .key("word-timings")
      .begin_array();
  // Without words the array stays "[]". Times go out as they stand in the result, relative to the
  // decoded audio; where that window begins is reported apart, as decode-window-offset-ms.
  for (const TimedWord& w : result.words) {
    json.begin_object()
        .key("word")
        .string(w.text)
        .key("start-seconds")
        .number(w.start_seconds)
        .key("end-seconds")
        .number(w.end_seconds)
        .key("confidence")
        .number(w.confidence)
        .end_object();
  }
  // The three closing calls at the end finish vad, diagnostics and the event itself, in that
  // order.
  json.end_array()
      .key("diagnostics")
      .begin_object()
      .key("runtime")
      .string("whispercpp")
      .key("streaming-contract-version")
      .string(kStreamingContractVersion)
      .key("finalization-latency-ms")
      .integer(fields.finalization_latency_ms)
      .key("decode-window-offset-ms")
      .integer(fields.decode_window_offset_ms)
      .key("vad")
      .begin_object()
      .key("provider")
      .string("silero")
      .key("speech-active")
      .boolean(fields.speech_active)
      .key("speech-probability")
      .number(fields.speech_probability)
      .key("pre-roll-ms")
      .integer(SileroVadGate::kPreRollMs)
      .key("post-speech-silence-ms")
      .integer(SileroVadGate::kPostSpeechSilenceMs)
      .key("finalization-reason")
      .string(fields.finalization_reason)
      .end_object()
      .end_object()
      .end_object();
  return json.take();
}

std::string runtime_diagnostic_event(const RuntimeDiagnosticFields& fields) {
  JsonWriter json;
  // Sample counts become seconds at 16000 samples each, so 8000 received samples are written as
  // 0.5. The silence is a double and goes through number, whereas the other millisecond fields are
  // integers.
  json.begin_object()
      .key("event")
      .string("runtime-diagnostic")
      .key("runtime-info")
      .begin_object()
      .key("runtime")
      .string("whispercpp")
      .end_object()
      .key("vad")
      .begin_object()
      .key("provider")
      .string("silero")
      .key("speech-active")
      .boolean(fields.speech_active)
      .key("speech-probability")
      .number(fields.speech_probability)
      .key("speech-threshold")
      .number(SileroVadGate::kSpeechThreshold)
      .key("utterance-ms")
      .integer(fields.utterance_ms)
      .key("partial-window-ms")
      .integer(fields.partial_window_ms)
      .key("silence-ms")
      .number(fields.silence_ms)
      .end_object()
      .key("audio-seconds-received")
      .number(static_cast<double>(fields.received_samples) / 16000.0)
      .key("audio-seconds-dropped-before-inference")
      .number(static_cast<double>(fields.dropped_samples) / 16000.0)
      .key("audio-backlog-ms")
      .integer(fields.backlog_ms)
      .end_object();
  return json.take();
}

// Unlike the runtime diagnostic, this event puts the detector's fields at the top level, without a
// vad object.
std::string wake_diagnostic_event(const WakeDiagnosticFields& fields) {
  JsonWriter json;
  json.begin_object()
      .key("event")
      .string("wake-diagnostic")
      .key("provider")
      .string("silero")
      .key("speech-active")
      .boolean(fields.speech_active)
      .key("speech-started")
      .boolean(fields.speech_started)
      .key("speech-ended")
      .boolean(fields.speech_ended)
      .key("speech-probability")
      .number(fields.speech_probability)
      .key("speech-threshold")
      .number(SileroVadGate::kSpeechThreshold)
      .key("pre-roll-ms")
      .integer(SileroVadGate::kPreRollMs)
      .key("post-speech-silence-ms")
      .integer(SileroVadGate::kPostSpeechSilenceMs)
      .end_object();
  return json.take();
}

}  // namespace zorva_asr
