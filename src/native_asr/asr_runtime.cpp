/*
 * Turns a stream of 16 kHz, 16-bit samples into transcript and diagnostic event texts. accept()
 * runs a chunk through the detector, lets the gate decide from the resulting probability what
 * audio to keep, and appends that to utterance_audio_, the buffer the decodes read. A growing
 * utterance gets partial decodes of a sliding window; silence, the length limit, a sentence
 * boundary or flush() then decodes the whole buffer for the final. A final event is built before
 * reset_utterance() runs, since the reset wipes the audio and segment id it reports. A call
 * returns at most one event.
 */
#include "native_asr/asr_runtime.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "native_asr/boundary.h"
#include "native_asr/events.h"
#include "native_asr/text.h"

using zorva_asr::DecodeMode;
using zorva_asr::DecodeResult;

namespace {

// Multiplies before dividing, so only the end result is truncated: 24000 samples give 1500 ms, 100
// samples give 6 ms.
int64_t samples_to_ms(uint64_t samples) { return static_cast<int64_t>(samples * 1000 / 16000); }

// Replaces only the file name; a bare model name has no parent, so the detector is then looked up
// relative to the working directory.
std::string detector_path_beside(const std::string& model_path) {
  return (std::filesystem::path(model_path).parent_path() / ZorvaAsrRuntime::kDetectorFileName).string();
}

}  // namespace

ZorvaAsrRuntime::ZorvaAsrRuntime(const char* model_path, zorva_asr::Engine& engine) : engine_(engine) {
  if (model_path == nullptr || *model_path == '\0') {
    throw std::invalid_argument("A whisper.cpp model path is required.");
  }
  const std::vector<zorva_asr::ComputeDevice> devices = engine.devices();
  zorva_asr::log_line("zorva_asr_backend_device_count=%zu", devices.size());
  bool gpu = false;
  bool integrated_gpu = false;
  for (size_t i = 0; i < devices.size(); ++i) {
    const zorva_asr::ComputeDevice& d = devices[i];
    zorva_asr::log_line("zorva_asr_backend_device index=%zu name=%s type=%d description=%s", i, d.name.c_str(), d.type,
                        d.description.c_str());
    gpu = gpu || d.type == 1;
    integrated_gpu = integrated_gpu || d.type == 2;
  }
  zorva_asr::log_line("zorva_asr_gpu_backend_available=%s zorva_asr_integrated_gpu_available=%s",
                      gpu ? "true" : "false", integrated_gpu ? "true" : "false");
  zorva_asr::log_line("zorva_asr_model_path=%s", model_path);
  zorva_asr::log_line("zorva_asr_whisper_gpu_requested=%s", "true");
  zorva_asr::log_line("zorva_asr_whisper_gpu_device=0");

  model_ = engine.load_speech_model(model_path);
  if (!model_) throw std::runtime_error("Failed to load the whisper.cpp model.");
  const std::string detector_path = detector_path_beside(model_path);
  detector_ = engine.load_detector(detector_path);
  if (!detector_) throw std::runtime_error("Failed to load the packaged Silero VAD model: " + detector_path);
  // A fresh detector context starts with an uninitialised recurrent state.
  detector_->reset_state();
}

int64_t ZorvaAsrRuntime::utterance_ms() const { return samples_to_ms(utterance_audio_.size()); }

// Counts first, so with prefix "s" the first segment of a stream is "s-utterance-1".
void ZorvaAsrRuntime::begin_segment() {
  ++utterance_count_;
  segment_id_ = segment_prefix_ + "-utterance-" + zorva_asr::format_integer(static_cast<int64_t>(utterance_count_));
}

// The counter restarts, so a second stream with the same prefix repeats the same ids. The id stays
// empty until the gate reports speech.
void ZorvaAsrRuntime::start_stream(const char* segment_prefix, const char* language) {
  segment_prefix_ = segment_prefix != nullptr ? segment_prefix : "";
  segment_id_.clear();
  language_ = language != nullptr ? language : "";
  window_offset_samples_ = 0;
  utterance_count_ = 0;
  received_samples_ = 0;
  dropped_samples_total_ = 0;
  reset_utterance(true);
}

std::string ZorvaAsrRuntime::accept(std::span<const int16_t> samples) {
  received_samples_ += samples.size();
  // Two bytes a sample and 32 bytes a millisecond: 512 samples add 32 ms. The remainder is dropped
  // per chunk.
  ms_since_report_ += static_cast<int32_t>(samples.size() * 2 / 32);
  // Read before gate_.accept(), which may change it; the segment start below depends on the
  // difference.
  const bool was_speaking = gate_.speech_active();

  feed_.feed(*detector_, samples);
  zorva_asr::GateDecision decision = gate_.accept(samples, feed_.probability());
  dropped_samples_total_ += decision.dropped_samples;
  if (decision.audio.empty()) return maybe_runtime_diagnostic();

  // Only the step from idle to speech opens a segment here. After a length or sentence cut the
  // gate is left speaking, so the id already made by reset_utterance(false) is not counted again.
  if (decision.speech && !was_speaking) {
    begin_segment();
    assembler_.clear();
  }
  utterance_audio_.insert(utterance_audio_.end(), decision.audio.begin(), decision.audio.end());
  samples_since_partial_ += decision.audio.size();

  // Reached at 480000 samples, which is 30000 ms. If speech ends in the same chunk, the end of
  // speech decides the reason and the kind of reset.
  const bool length_limit = (decision.speech || decision.speech_ended) && utterance_ms() > kMaxUtteranceMs;
  if (decision.speech_ended || length_limit) return final_decode(decision.speech_ended);
  if (samples_since_partial_ >= kPartialEverySamples) return partial_decode();
  return maybe_runtime_diagnostic();
}

std::string ZorvaAsrRuntime::partial_decode() {
  samples_since_partial_ = 0;
  ms_since_report_ = 0;
  const uint64_t offset = std::min<uint64_t>(window_offset_samples_, utterance_audio_.size());
  const std::span<const int16_t> window(utterance_audio_.data() + offset, utterance_audio_.size() - offset);
  DecodeResult decoded = zorva_asr::decode_timed(*model_, window, assembler_.prompt(), language_, DecodeMode::partial);
  // An unusable decode leaves the assembler and the window alone, so the next partial covers the
  // same start with more audio.
  if (!zorva_asr::usable_result(decoded)) return maybe_runtime_diagnostic();

  const zorva_asr::ConfirmedPrefixAssembler::Update u = assembler_.update(decoded.words);
  // Remembers the text from before the 15 s mark was crossed; a sentence end counts below only
  // once the text has changed from it.
  if (!long_utterance_ && utterance_ms() >= kLongUtteranceMs) {
    long_utterance_ = true;
    long_utterance_text_ = last_partial_text_;
  }
  const bool ends = long_utterance_ && u.text != long_utterance_text_ && zorva_asr::ends_sentence(u.text);
  // Two successive partials past the mark must both end a sentence. With partials every 1.5 s, one
  // at 15 s can be the first and the one at 16.5 s closes the segment.
  if (last_partial_ended_sentence_ && ends) {
    last_partial_ended_sentence_ = ends;
    last_partial_text_ = u.text;
    return sentence_boundary_final();
  }
  last_partial_ended_sentence_ = ends;
  last_partial_text_ = u.text;
  if (u.advance_seconds >= 0) {
    // Rounds down to an even count, so 16125 samples become 16124; the clamp below keeps the next
    // window's start inside the audio.
    const auto advance_samples = static_cast<uint64_t>(u.advance_seconds * 16000.0) & ~uint64_t{1};
    window_offset_samples_ = std::min<uint64_t>(window_offset_samples_ + advance_samples, utterance_audio_.size());
  }

  // The event carries the whole utterance's text, confirmed words included, while the offset it
  // reports is that of the window just decoded, not the moved one.
  decoded.text = u.text;
  decoded.words = u.words;
  zorva_asr::TranscriptEventFields fields;
  fields.event_type = "transcript-partial";
  fields.segment_id = segment_id_;
  fields.stable_prefix = u.stable_text;
  fields.speech_active = true;
  fields.speech_probability = feed_.probability();
  fields.utterance_ms = static_cast<int32_t>(utterance_ms());
  fields.decode_window_offset_ms = static_cast<int32_t>(samples_to_ms(offset));
  return zorva_asr::transcript_event(decoded, fields);
}

std::string ZorvaAsrRuntime::final_event(DecodeResult result, int64_t utterance_ms, const char* reason,
                                         int32_t latency_ms) {
  // A final is still sent when the decode is unusable, with empty text, so the segment is closed
  // either way.
  if (!zorva_asr::usable_result(result)) {
    result.text.clear();
    result.words.clear();
  }
  zorva_asr::TranscriptEventFields fields;
  fields.event_type = "transcript-final";
  fields.segment_id = segment_id_;
  fields.speech_active = false;
  fields.speech_probability = feed_.probability();
  fields.utterance_ms = static_cast<int32_t>(utterance_ms);
  fields.finalization_reason = reason;
  fields.finalization_latency_ms = latency_ms;
  return zorva_asr::transcript_event(result, fields);
}

std::string ZorvaAsrRuntime::final_decode(bool speech_ended) {
  const int64_t started = engine_.steady_ms();
  DecodeResult result = zorva_asr::decode_timed(*model_, utterance_audio_, "", language_, DecodeMode::silence_final);
  const int64_t decode_ms = engine_.steady_ms() - started;
  const char* reason = speech_ended ? "post-speech-silence" : "hard-max-segment-duration";
  // After silence the wait that proved the end counts as latency too; a length cut had no such
  // wait and reports 0.
  const auto latency =
      static_cast<int32_t>(speech_ended ? decode_ms + zorva_asr::SileroVadGate::kPostSpeechSilenceMs : 0);
  std::string event = final_event(std::move(result), utterance_ms(), reason, latency);
  // Silence resets everything; a length cut keeps the gate and detector running and opens the next
  // segment.
  reset_utterance(speech_ended);
  return event;
}

std::string ZorvaAsrRuntime::sentence_boundary_final() {
  DecodeResult result = zorva_asr::decode_timed(*model_, utterance_audio_, "", language_, DecodeMode::sentence_final);
  std::string event = final_event(std::move(result), utterance_ms(), "sentence-boundary", 0);
  reset_utterance(false);
  return event;
}

std::string ZorvaAsrRuntime::flush() {
  // Without utterance audio there is no segment to close, so nothing is decoded or reset.
  if (utterance_audio_.empty()) return "";
  DecodeResult result = zorva_asr::decode_timed(*model_, utterance_audio_, "", language_, DecodeMode::flush);
  std::string event = final_event(std::move(result), utterance_ms(), "flush", 0);
  reset_utterance(true);
  return event;
}

// Clears the per-utterance state; the stream's sample totals stay. window_offset_samples_ and the
// assembler must be cleared together, because both measure the window from the start of the same
// utterance.
void ZorvaAsrRuntime::reset_utterance(bool full) {
  utterance_audio_.clear();
  last_partial_text_.clear();
  long_utterance_text_.clear();
  samples_since_partial_ = 0;
  ms_since_report_ = 0;
  window_offset_samples_ = 0;
  long_utterance_ = false;
  last_partial_ended_sentence_ = false;
  assembler_.clear();
  if (full) {
    gate_.end_speech();
    gate_.clear_pre_roll();
    detector_->reset_state();
    feed_.clear();
    segment_id_.clear();
  } else {
    // The speaker goes on: what follows belongs to the next segment at once.
    begin_segment();
  }
}

std::string ZorvaAsrRuntime::maybe_runtime_diagnostic() {
  // Due from 1000 ms on. The count restarts at zero rather than keeping the excess, and partials
  // restart it too, so diagnostics fill the gaps between them.
  if (ms_since_report_ <= 999) return "";
  ms_since_report_ = 0;
  zorva_asr::RuntimeDiagnosticFields fields;
  fields.speech_active = gate_.speech_active();
  fields.speech_probability = feed_.probability();
  fields.utterance_ms = utterance_ms();
  fields.partial_window_ms = samples_to_ms(samples_since_partial_);
  fields.silence_ms = gate_.silence_ms();
  fields.received_samples = received_samples_;
  fields.dropped_samples = dropped_samples_total_;
  fields.backlog_ms = samples_to_ms(feed_.pending_samples());
  return zorva_asr::runtime_diagnostic_event(fields);
}
