// Spans exports.cpp, asr_runtime.cpp, whisper_engine.cpp and vad_runtime.cpp.
// The library's real decode path through its exported functions, on a narrow speech model in
// whisper.cpp's format with random weights (written at build time by scripts/whisper-test-model;
// its text is meaningless) and the real Silero detector beside it:
// load, streaming feed, partials, finals and disposal, every event one well-formed JSON object,
// and memory flat over a long feed. Built with AddressSanitizer and LeakSanitizer.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "native_asr/audio_files.h"
#include "native_asr/zorva_native_asr.h"
#include "support/one_decode_thread.h"

// The sanitizer runtime's count of bytes allocated and not yet freed (its header does not ship with
// g++ here).
extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace decode_path_test {

using nlohmann::json;

const std::string kJfk = std::string(ZORVA_SHARED_DIR) + "/audio/jfk.wav";
constexpr size_t kChunk = 1600;  // 100 ms, as the microphone hands it over

// How many events of each kind came; only counts are kept, so that a long feed holds nothing.
struct Events {
  std::map<std::string, int> counts;
  int count(const std::string& type) const {
    auto it = counts.find(type);
    return it == counts.end() ? 0 : it->second;
  }
};

// Takes one returned text: NULL fails the test, empty is nothing to report, anything else must be
// one JSON object naming its event.
void take(char* text, char* error, Events& events) {
  ASSERT_NE(text, nullptr) << (error ? error : "no error text");
  EXPECT_EQ(error, nullptr);
  const std::string s(text);
  zorva_asr_free_string(text);
  if (s.empty()) return;
  json e;
  ASSERT_NO_THROW(e = json::parse(s)) << s;
  ASSERT_TRUE(e.is_object() && e.contains("event") && e["event"].is_string()) << s;
  if (e["event"] == "transcript-partial" || e["event"] == "transcript-final") {
    EXPECT_TRUE(e["text"].is_string()) << s;
    EXPECT_TRUE(e["word-timings"].is_array()) << s;
    EXPECT_TRUE(e["segment-id"].is_string()) << s;
  }
  ++events.counts[e["event"].get<std::string>()];
}

void feed(ZorvaAsrRuntime* asr, const std::vector<int16_t>& audio, Events& events) {
  for (size_t at = 0; at < audio.size(); at += kChunk) {
    const size_t n = std::min(kChunk, audio.size() - at);
    char* error = nullptr;
    take(zorva_asr_accept_audio(asr, reinterpret_cast<const uint8_t*>(audio.data() + at), static_cast<int32_t>(n * 2),
                                &error),
         error, events);
  }
}

// Speech, then enough silence for the detector to end the utterance.
std::vector<int16_t> utterance(const std::vector<int16_t>& speech, double speech_seconds) {
  std::vector<int16_t> out(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(speech_seconds * 16000));
  out.insert(out.end(), 16000 * 3 / 2, 0);
  return out;
}

class DecodePath : public testing::Test {
 protected:
  void SetUp() override {
    speech_ = zorva_asr_test::read_wav_pcm16(kJfk);
    ASSERT_GT(speech_.size(), 5u * 16000);
    char* error = nullptr;
    asr_ = zorva_asr_create(ZORVA_RANDOM_WHISPER_MODEL, &error);
    ASSERT_NE(asr_, nullptr) << (error ? error : "");
  }
  void TearDown() override { zorva_asr_destroy(asr_); }

  std::vector<int16_t> speech_;
  ZorvaAsrRuntime* asr_ = nullptr;
};

// Each decode runs the encoder over a whole window, so the feeds are short and decode as few
// times as they can.
TEST_F(DecodePath, PartialsFinalsFlushAndARestartAsWellFormedEvents) {
  char* error = nullptr;
  ASSERT_EQ(zorva_asr_start_stream_with_language(asr_, "seg", "en", &error), 1) << (error ? error : "");
  Events events;
  // Past a second and a half of speech comes a partial; the silence after it gives the final.
  feed(asr_, utterance(speech_, 1.8), events);
  EXPECT_GE(events.count("transcript-partial"), 1);
  const int finals = events.count("transcript-final");
  EXPECT_GE(finals, 1);
  // A flush in the middle of the next utterance finalizes it.
  feed(asr_, std::vector<int16_t>(speech_.begin(), speech_.begin() + 19200), events);
  take(zorva_asr_flush(asr_, &error), error, events);
  EXPECT_EQ(events.count("transcript-final"), finals + 1);
  zorva_asr_stop_stream(asr_);
  // The same handle streams again, without a language, after a stop; a flush without speech
  // has nothing to decode.
  ASSERT_EQ(zorva_asr_start_stream(asr_, "again", &error), 1);
  feed(asr_, std::vector<int16_t>(16000, 0), events);
  take(zorva_asr_flush(asr_, &error), error, events);
  EXPECT_EQ(events.count("transcript-final"), finals + 1);
  zorva_asr_stop_stream(asr_);
}

TEST_F(DecodePath, MemoryStaysFlatOverALongFeed) {
  char* error = nullptr;
  ASSERT_EQ(zorva_asr_start_stream_with_language(asr_, "seg", "en", &error), 1);
  // Shorter than a partial's worth (one decode, the final, per utterance), then thirty seconds
  // of silence that only the detector sees.
  std::vector<int16_t> one = utterance(speech_, 1.2);
  one.insert(one.end(), 30 * 16000, 0);
  Events events;
  feed(asr_, one, events);  // the first utterance fills whatever the decoder keeps
  const size_t settled = __sanitizer_get_current_allocated_bytes();
  for (int round = 0; round < 2; ++round) feed(asr_, one, events);
  const size_t after = __sanitizer_get_current_allocated_bytes();
  zorva_asr_stop_stream(asr_);
  EXPECT_GE(events.count("transcript-final"), 3);
  // Sixty-five more seconds of audio may not keep what their decodes and detector windows
  // allocated.
  EXPECT_LT(after, settled + 64 * 1024) << "grew from " << settled << " to " << after << " bytes";
}

}  // namespace decode_path_test
