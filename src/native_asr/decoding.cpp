/*
 * Runs 16-bit samples through the speech model and rebuilds the reply as plain text, timed words
 * and confidence figures. decode_timed scales the samples, fills the request and hands the raw
 * decode to assemble_decode. There the text comes from the segments, while words, times and
 * probabilities come from their tokens, so the two are filtered for markers separately.
 * usable_result is a separate test that the caller has to run on the finished result. No state is
 * kept between calls.
 */
#include "native_asr/decoding.h"

#include <algorithm>

#include "native_asr/text.h"

namespace zorva_asr {

DecodeResult decode_timed(SpeechModel& model, std::span<const int16_t> audio, const std::string& prompt,
                          const std::string& language, DecodeMode mode) {
  if (audio.empty()) return DecodeResult{};
  std::vector<float> samples;
  samples.reserve(audio.size());
  // Dividing by 32768 keeps the samples in the [-1, 1) the model expects: -32768 becomes exactly
  // -1, and 32767 stays just below 1.
  for (const int16_t s : audio) samples.push_back(static_cast<float>(s) / 32768.0f);
  DecodeRequest request;
  request.prompt = prompt;
  request.language = language;
  request.greedy = mode == DecodeMode::partial;
  return assemble_decode(model.decode(samples, request));
}

namespace {

struct WordInProgress {
  std::string text;
  double start_seconds = 0;
  double end_seconds = 0;
  double probability_sum = 0;
  int token_count = 0;

  TimedWord close() const {
    TimedWord w;
    w.text = trim(text);
    w.start_seconds = start_seconds;
    w.end_seconds = end_seconds;
    w.confidence = token_count > 0 ? probability_sum / token_count : 0;
    w.timed = true;
    return w;
  }
};

// Deletes bracketed stretches that are decoder markers; keeps the others.
std::string remove_special_markers(std::string text) {
  size_t from = 0;
  while (true) {
    const size_t open = text.find('[', from);
    if (open == std::string::npos) break;
    const size_t close = text.find(']', open + 1);
    if (close == std::string::npos) break;
    if (special_token_text(std::string_view(text).substr(open, close - open + 1))) {
      text.erase(open, close - open + 1);
      // The text after the erased marker has moved up to open, so the search resumes there and
      // finds a marker that followed directly, as in "[_BEG_][_TT_50] hi". A kept "[music]" is
      // stepped over instead, or the loop would find it again forever.
      from = open;
    } else {
      from = close + 1;
    }
  }
  return trim(text);
}

}  // namespace

DecodeResult assemble_decode(const RawDecode& raw) {
  DecodeResult result;
  std::string text;
  // A decode without segments counts as certain silence, which usable_result would reject;
  // otherwise the highest value of the segments wins.
  double no_speech = raw.segments.empty() ? 1.0 : 0.0;
  bool first_segment = true;
  for (const RawSegment& segment : raw.segments) {
    text += segment.text;
    const double p = segment.no_speech_probability;
    no_speech = first_segment ? p : std::max(no_speech, p);
    first_segment = false;
  }

  WordInProgress word;
  double total_probability = 0;
  int total_tokens = 0;
  for (const RawSegment& segment : raw.segments) {
    for (const RawToken& token : segment.tokens) {
      if (token.text.empty() || special_token_text(token.text)) continue;
      // A token that begins with a blank starts a new word: " hel", "lo", " you" gives "hello" and
      // "you". The word in progress outlives the segment loop, so a word may run across two
      // segments.
      if (!word.text.empty() && is_space(token.text.front())) {
        result.words.push_back(word.close());
        word = WordInProgress{};
      }
      if (word.text.empty()) word.start_seconds = static_cast<double>(token.t0_centiseconds) / 100.0;
      word.text += token.text;
      word.end_seconds = static_cast<double>(token.t1_centiseconds) / 100.0;
      word.probability_sum += token.probability;
      ++word.token_count;
      total_probability += token.probability;
      ++total_tokens;
    }
  }
  if (!trim(word.text).empty()) result.words.push_back(word.close());

  result.text = remove_special_markers(std::move(text));
  // The mean is taken over tokens, not words: tokens 0.9 and 0.5 in one word and 0.4 in the next
  // give 0.6, although the word means are 0.7 and 0.4.
  result.confidence = total_tokens > 0 ? total_probability / total_tokens : 0;
  result.no_speech_probability = no_speech;
  result.detected_language = raw.language;
  return result;
}

namespace {

// ASCII letters and digits in lower case, apostrophes dropped, every other
// byte a single blank (never leading, never doubled), trimmed.
std::string normalized_phrase(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\'') continue;
    if (is_ascii_alnum(c)) {
      out += ascii_lower(c);
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return trim(out);
}

}  // namespace

bool usable_result(const DecodeResult& result) {
  if (trim(result.text).empty()) return false;
  // Exactly 0.15 still passes here, while exactly 0.6 fails the no-speech test below.
  if (result.confidence < 0.15) return false;
  if (result.no_speech_probability >= 0.6) return false;
  // A phrase the decoder is known to invent over silence.
  return normalized_phrase(result.text).find("thank you so much for watching and ill see you in the next video") ==
         std::string::npos;
}

}  // namespace zorva_asr
