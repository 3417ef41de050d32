// Spans exports.cpp, asr_runtime.cpp and vad_runtime.cpp.
// Create/feed/destroy loops of both handles, built with AddressSanitizer and
// LeakSanitizer: a leak or a bad access in the library fails this program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_asr/audio_files.h"
#include "native_asr/exports.h"
#include "native_asr/scripted_engine.h"

namespace sanitizer_test {

// Drives the detector and the recognizer through repeated create, feed and destroy rounds, so that
// memory errors on normal and failing paths show up under the sanitizers. The detector test uses a
// real model and recording; the recognizer test puts a scripted engine behind the same C calls.
// Each returned text and error is released through zorva_asr_free_string, since one left over
// would itself be reported as a leak.
const std::string kSilero = std::string(ZORVA_SHARED_DIR) + "/models/ggml-silero-v6.2.0.bin";
const std::string kJfk = std::string(ZORVA_SHARED_DIR) + "/audio/jfk.wav";

// Feeds the audio in pieces of chunk samples, the last one possibly shorter, and collects copies
// of the event texts. chunk must be above zero or the loop never advances. A null answer ends the
// feeding early.
std::vector<std::string> feed_detector(ZorvaVadRuntime* vad, const std::vector<int16_t>& audio, size_t chunk) {
  std::vector<std::string> events;
  for (size_t at = 0; at < audio.size(); at += chunk) {
    const size_t n = std::min(chunk, audio.size() - at);
    char* error = nullptr;
    char* text = zorva_vad_accept_audio(vad, reinterpret_cast<const uint8_t*>(audio.data() + at),
                                        static_cast<int32_t>(n * 2), &error);
    EXPECT_EQ(error, nullptr);
    zorva_asr_free_string(error);
    if (text == nullptr) break;
    events.emplace_back(text);
    zorva_asr_free_string(text);
  }
  return events;
}

TEST(Sanitized, DetectorCreateFeedResetDestroyLoop) {
  const std::vector<int16_t> audio = zorva_asr_test::read_wav_pcm16(kJfk);
  ASSERT_FALSE(audio.empty());
  std::vector<std::string> first;
  for (int round = 0; round < 3; ++round) {
    char* error = nullptr;
    ZorvaVadRuntime* vad = zorva_vad_create(kSilero.c_str(), &error);
    ASSERT_NE(vad, nullptr) << error;
    // Odd chunk sizes leave partial windows pending across calls.
    const auto events = feed_detector(vad, audio, 1601 - 1 + 2 * round);
    if (round == 0) first = events;
    zorva_vad_reset(vad);
    // After the reset, the same handle takes the first 16000 samples again in much smaller pieces.
    feed_detector(vad, std::vector<int16_t>(audio.begin(), audio.begin() + 16000), 160);
    // Failing calls allocate error texts that the caller releases.
    char* refused = zorva_vad_accept_audio(vad, reinterpret_cast<const uint8_t*>(audio.data()), 3, &error);
    // Three bytes are not a whole number of 16-bit samples, so the call is refused.
    EXPECT_EQ(refused, nullptr);
    zorva_asr_free_string(error);
    zorva_vad_destroy(vad);
  }
  EXPECT_FALSE(first.empty());
  char* error = nullptr;
  EXPECT_EQ(zorva_vad_create("/nonexistent/vad.bin", &error), nullptr);
  zorva_asr_free_string(error);
}

TEST(Sanitized, RecognizerLoopThroughTheSeam) {
  zorva_asr_test::Script script;
  size_t call = 0;
  // Blocks of 200 windows alternate between speech and quiet: 0 to 199 score 0.9, 200 to 399 score
  // 0.1. The index runs on across rounds.
  script.probability = [&](size_t window) { return (window / 200) % 2 == 0 ? 0.9f : 0.1f; };
  script.decode = [&](size_t, const zorva_asr_test::DecodeCall&) {
    ++call;
    // Every seventh decode throws, which takes the runtime through its failure path in mid-stream.
    if (call % 7 == 0) throw std::runtime_error("whisper.cpp inference failed.");
    return zorva_asr_test::decode_of_words({"one", "two", call % 2 ? "three" : "four", "five."});
  };
  zorva_asr_test::ScriptedEngine engine(script);
  const std::vector<int16_t> pcm(1600, 300);
  for (int round = 0; round < 3; ++round) {
    ZorvaAsrRuntime* asr = zorva_asr::create_asr_runtime("/m/speech.bin", nullptr, engine);
    ASSERT_NE(asr, nullptr);
    // Rounds 0 and 2 pass no language, round 1 passes "en"; the null error slot is exercised as
    // well.
    zorva_asr_start_stream_with_language(asr, "loop", round % 2 ? "en" : nullptr, nullptr);
    for (int i = 0; i < 400; ++i) {
      char* error = nullptr;
      char* text = zorva_asr_accept_audio(asr, reinterpret_cast<const uint8_t*>(pcm.data()), 3200, &error);
      zorva_asr_free_string(text);
      zorva_asr_free_string(error);
      if (i % 97 == 0) zorva_asr_free_string(zorva_asr_flush(asr, nullptr));
      // Stops at i = 0, 151 and 302 without starting a new stream, so the following calls feed a
      // stopped handle.
      if (i % 151 == 0) zorva_asr_stop_stream(asr);
    }
    zorva_asr_destroy(asr);
  }
  // Guards against a loop that never decodes. More than ten calls also mean that the seventh,
  // failing one was reached.
  EXPECT_GT(script.decodes.size(), 10u);
}

}  // namespace sanitizer_test
