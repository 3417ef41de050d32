// One decode of a stretch of utterance audio into text and timed words, and
// the test of whether a result may be shown at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "native_asr/confirmed_prefix_assembler.h"
#include "native_asr/engine.h"

namespace zorva_asr {

struct DecodeResult {
  std::string text;              // special markers removed, trimmed
  std::vector<TimedWord> words;  // seconds from the start of the decoded audio
  double confidence = 0;         // mean probability of the kept tokens
  double no_speech_probability = 0;
  std::string detected_language;
};

// Only partial decodes differ: greedy sampling over the unconfirmed window.
// The finals decode the whole utterance with beam search.
enum class DecodeMode { partial, silence_final, sentence_final, flush };

// Decodes `audio` (16 kHz). Empty audio gives an empty result without calling
// the model. Throws the model's decode failures.
DecodeResult decode_timed(SpeechModel& model, std::span<const int16_t> audio, const std::string& prompt,
                          const std::string& language, DecodeMode mode);

// Turns the decoder's segments and tokens into a result.
DecodeResult assemble_decode(const RawDecode& raw);

bool usable_result(const DecodeResult& result);

}  // namespace zorva_asr
