// The library from the outside, opened with dlopen: argument and load-failure
// texts, and the real Silero model on real and synthetic speech.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "native_asr/audio_files.h"
#include "native_asr/native_library.h"

namespace zorva_native_asr_test {

using nlohmann::json;
using zorva_asr_test::NativeLibrary;

const std::string kSilero = std::string(ZORVA_SHARED_DIR) + "/models/ggml-silero-v6.2.0.bin";
const std::string kJfk = std::string(ZORVA_SHARED_DIR) + "/audio/jfk.wav";
constexpr size_t kChunk = 1600;         // 100 ms
// Longer than the 1.25 s of quiet that ends an utterance, so the end falls inside the recording.
constexpr size_t kPadding = 2 * 16000;  // 2 s of digital silence

// Gives each test the opened library, and fails the test before its body when the library did not
// open, so no test calls through a missing function.
class Library : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.ok()) << lib.error; }
  const NativeLibrary& lib = NativeLibrary::get();
};

// None of these calls needs a model file: the arguments are refused before anything is loaded. A
// null path and an empty one give the same text.
TEST_F(Library, ArgumentFailuresAndTheirTexts) {
  char* error = nullptr;
  const uint8_t pcm[4] = {0, 0, 0, 0};

  EXPECT_EQ(lib.asr_create(nullptr, &error), nullptr);
  EXPECT_EQ(lib.take_error(error), "A whisper.cpp model path is required.");
  EXPECT_EQ(lib.asr_create("", &error), nullptr);
  EXPECT_EQ(lib.take_error(error), "A whisper.cpp model path is required.");
  EXPECT_EQ(lib.vad_create(nullptr, &error), nullptr);
  EXPECT_EQ(lib.take_error(error), "A Silero VAD model path is required.");
  EXPECT_EQ(lib.vad_create("", &error), nullptr);
  EXPECT_EQ(lib.take_error(error), "A Silero VAD model path is required.");

  EXPECT_EQ(lib.asr_start_stream_with_language(nullptr, "p", "en", &error), 0);
  EXPECT_EQ(lib.take_error(error), "ASR runtime is null.");
  EXPECT_EQ(lib.asr_start_stream(nullptr, "p", &error), 0);
  EXPECT_EQ(lib.take_error(error), "ASR runtime is null.");
  EXPECT_EQ(lib.asr_flush(nullptr, &error), nullptr);
  EXPECT_EQ(lib.take_error(error), "ASR runtime is null.");
  // The audio exports check the handle together with the buffer.
  EXPECT_EQ(lib.asr_accept_audio(nullptr, pcm, 4, &error), nullptr);
  EXPECT_EQ(lib.take_error(error), "Expected non-empty PCM16 audio.");
  EXPECT_EQ(lib.vad_accept_audio(nullptr, pcm, 4, &error), nullptr);
  EXPECT_EQ(lib.take_error(error), "Expected non-empty PCM16 audio.");

  // A null slot: only the null or zero result tells.
  EXPECT_EQ(lib.asr_flush(nullptr, nullptr), nullptr);
  // Several arguments are missing at once here, and the call must still return instead of writing
  // through the null slot.
  EXPECT_EQ(lib.asr_start_stream(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(lib.vad_create(nullptr, nullptr), nullptr);

  // No slot, no effect on null.
  lib.asr_destroy(nullptr);
  lib.vad_destroy(nullptr);
  lib.vad_reset(nullptr);
  lib.asr_stop_stream(nullptr);
  lib.free_string(nullptr);
}

TEST_F(Library, LoadFailuresNameThePath) {
  char* error = nullptr;
  // The space in the name shows that the path reaches the message unaltered.
  const std::string missing = "/nonexistent/zorva/vad model.bin";
  EXPECT_EQ(lib.vad_create(missing.c_str(), &error), nullptr);
  EXPECT_EQ(lib.take_error(error), "Failed to load the Silero VAD model: " + missing);
  // GoogleTest redirects the file descriptor itself, so output written from inside the opened
  // library is caught too. Capturing has to end before the assertions on the text.
  testing::internal::CaptureStderr();
  EXPECT_EQ(lib.asr_create("/nonexistent/zorva/speech.bin", &error), nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lib.take_error(error), "Failed to load the whisper.cpp model.");
  // Only the library's own start-up lines reach stderr, not the dependency's.
  std::istringstream lines(log);
  // Searching backwards from position 0 can match only at the start of the line, which makes this
  // a prefix test.
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("zorva_asr_", 0), 0u) << line;
  // The speech model's error text carries no path, unlike the detector's, so the start-up log is
  // where the path can be found.
  EXPECT_NE(log.find("zorva_asr_model_path=/nonexistent/zorva/speech.bin\n"), std::string::npos) << log;
}

struct WakeEvent {
  double end_seconds;  // end of the chunk that produced it
  json event;
};

// Plays the recording in 100 ms chunks, the last one possibly shorter, and keeps one event per
// chunk with the time at which that chunk ends. The first chunk gives 0.1 s.
std::vector<WakeEvent> feed_detector(const NativeLibrary& lib, void* vad, const std::vector<int16_t>& audio) {
  std::vector<WakeEvent> events;
  for (size_t at = 0; at < audio.size(); at += kChunk) {
    const size_t n = std::min(kChunk, audio.size() - at);
    char* error = nullptr;
    char* text = lib.vad_accept_audio(vad, reinterpret_cast<const uint8_t*>(audio.data() + at),
                                      static_cast<int32_t>(n * 2), &error);
    EXPECT_EQ(error, nullptr) << error;
    // A failed chunk ends the feed, so callers notice a failure by comparing the number of events
    // with the number of chunks.
    if (text == nullptr) break;
    events.push_back({static_cast<double>(at + n) / 16000.0, json::parse(text)});
    lib.free_string(text);
  }
  return events;
}

// Gives the chunk end times at which the named flag is true. The resolution is therefore one
// chunk, 0.1 s, and an event without the key makes at() throw.
std::vector<double> times_of(const std::vector<WakeEvent>& events, const char* key) {
  std::vector<double> out;
  for (const WakeEvent& e : events) {
    if (e.event.at(key) == true) out.push_back(e.end_seconds);
  }
  return out;
}

// First and last 10 ms frame louder than a quarter of the loudest one: where
// the talker starts and stops, in seconds (room noise and a crowd swelling at
// the end of the recording stay below that).
std::pair<double, double> speech_bounds(const std::vector<int16_t>& audio) {
  std::vector<double> rms;
  // A tail shorter than a full frame is left out.
  for (size_t at = 0; at + 160 <= audio.size(); at += 160) {
    double sum = 0;
    // Multiplied as double, since the squares of 160 loud samples add up to more than an int can
    // hold.
    for (size_t i = at; i < at + 160; ++i) sum += static_cast<double>(audio[i]) * audio[i];
    rms.push_back(std::sqrt(sum / 160));
  }
  double peak = 0;
  for (double r : rms) peak = std::max(peak, r);
  // Relative to the loudest frame, so the bounds do not depend on the recording level.
  const double threshold = peak * 0.25;
  size_t first = 0, last = 0;
  bool found = false;
  for (size_t i = 0; i < rms.size(); ++i) {
    if (rms[i] >= threshold) {
      // The first loud frame is kept while the last moves on with every later one, so pauses
      // within the speech fall inside the bounds.
      if (!found) first = i;
      last = i;
      found = true;
    }
  }
  // One is added because the end of the last frame is meant, not its start: loud frames 50 to 99
  // give 0.50 s to 1.00 s.
  return {first * 0.01, (last + 1) * 0.01};
}

// Runs a recording with silence on both sides through a new detector and expects a single start
// and a single end, each within a tolerance of where the loudness puts them. The assertions return
// from this helper, which is why it is void.
void expect_one_utterance(const NativeLibrary& lib, const std::vector<int16_t>& speech, const char* what) {
  ASSERT_FALSE(speech.empty()) << what << ": no audio";
  char* error = nullptr;
  void* vad = lib.vad_create(kSilero.c_str(), &error);
  // The message is evaluated only when the assertion fails, so the error is not touched on
  // success.
  ASSERT_NE(vad, nullptr) << lib.take_error(error);
  const std::vector<int16_t> audio = zorva_asr_test::padded_with_silence(speech, kPadding);
  const auto events = feed_detector(lib, vad, audio);
  lib.vad_destroy(vad);
  // Rounds up, as a partial last chunk gives an event too. A feed that broke off early fails here,
  // before its times are used.
  ASSERT_EQ(events.size(), (audio.size() + kChunk - 1) / kChunk);

  const auto [start, end] = speech_bounds(speech);
  // The bounds were measured without the padding, so its 2 s are added; this number has to follow
  // kPadding.
  const double speech_start = 2.0 + start;
  const double speech_end = 2.0 + end;
  const auto started = times_of(events, "speech-started");
  const auto ended = times_of(events, "speech-ended");
  ASSERT_EQ(started.size(), 1u) << what;
  ASSERT_EQ(ended.size(), 1u) << what;
  // The start may come up to 0.1 s before the loud part, as quieter sounds can lead into it, and
  // up to 0.5 s after it.
  EXPECT_GE(started[0], speech_start - 0.1) << what;
  EXPECT_LE(started[0], speech_start + 0.5) << what;
  // The gate closes after 1.25 s of quiet. For speech ending at 10 s the end is accepted from
  // 10.95 s to 11.85 s.
  EXPECT_GE(ended[0], speech_end + 1.25 - 0.3) << what;
  EXPECT_LE(ended[0], speech_end + 1.25 + 0.6) << what;
  std::cout << "[ " << what << " ] speech " << speech_start << "-" << speech_end << " s, started at " << started[0]
            << " s, ended at " << ended[0] << " s\n";
  for (const WakeEvent& e : events) {
    // The chunk that reports the start is already active and the one that reports the end no
    // longer is. Checking every event also rules out a gap in between.
    EXPECT_EQ(e.event.at("speech-active"), e.end_seconds >= started[0] && e.end_seconds < ended[0])
        << what << " at " << e.end_seconds;
  }
}

TEST_F(Library, SileroFindsOneUtteranceInRecordedSpeech) {
  expect_one_utterance(lib, zorva_asr_test::read_wav_pcm16(kJfk), "jfk.wav");
}

TEST_F(Library, SileroFindsOneUtteranceInSynthesisedSpeech) {
  expect_one_utterance(lib, zorva_asr_test::read_wav_pcm16(ZORVA_ESPEAK_WAV), "espeak-ng sentence");
}

TEST_F(Library, SileroNeverStartsOnDigitalSilence) {
  char* error = nullptr;
  void* vad = lib.vad_create(kSilero.c_str(), &error);
  ASSERT_NE(vad, nullptr) << lib.take_error(error);
  const auto events = feed_detector(lib, vad, std::vector<int16_t>(10 * 16000, 0));
  lib.vad_destroy(vad);
  // 10 s in 100 ms chunks. Without this count, a feed that failed at once would pass the two
  // checks for emptiness below.
  ASSERT_EQ(events.size(), 100u);
  EXPECT_TRUE(times_of(events, "speech-started").empty());
  EXPECT_TRUE(times_of(events, "speech-active").empty());
}

TEST_F(Library, OddOrEmptyAudioIsRefusedOnALiveDetector) {
  char* error = nullptr;
  void* vad = lib.vad_create(kSilero.c_str(), &error);
  ASSERT_NE(vad, nullptr) << lib.take_error(error);
  const uint8_t pcm[3] = {1, 2, 3};
  // Two odd counts, zero and a negative one. The handle is valid here, so the refusal comes from
  // the buffer alone, unlike in the test with null handles.
  for (int32_t count : {3, 1, 0, -4}) {
    EXPECT_EQ(lib.vad_accept_audio(vad, pcm, count, &error), nullptr);
    EXPECT_EQ(lib.take_error(error), "Expected non-empty PCM16 audio.") << count;
  }
  // The count is a valid one, so the null pointer is the only reason to refuse.
  EXPECT_EQ(lib.vad_accept_audio(vad, nullptr, 2, &error), nullptr);
  EXPECT_EQ(lib.take_error(error), "Expected non-empty PCM16 audio.");
  lib.vad_destroy(vad);
}

// nlohmann::json keeps object keys sorted, so equal events give equal texts and whole runs can be
// compared as lists of strings.
std::vector<std::string> event_texts(const std::vector<WakeEvent>& events) {
  std::vector<std::string> out;
  for (const WakeEvent& e : events) out.push_back(e.event.dump());
  return out;
}

// A new detector context must not start from whatever its memory held, and a
// reset must bring a handle back to exactly that start.
TEST_F(Library, DetectorRunsAreRepeatableAcrossHandlesAndResets) {
  const std::vector<int16_t> audio =
      zorva_asr_test::padded_with_silence(zorva_asr_test::read_wav_pcm16(kJfk), kPadding);
  std::vector<std::string> first;
  // Each round creates and destroys its own handle; the first round sets the reference for the
  // others.
  for (int round = 0; round < 3; ++round) {
    char* error = nullptr;
    void* vad = lib.vad_create(kSilero.c_str(), &error);
    ASSERT_NE(vad, nullptr) << lib.take_error(error);
    const auto texts = event_texts(feed_detector(lib, vad, audio));
    lib.vad_destroy(vad);
    if (round == 0) {
      first = texts;
    } else {
      ASSERT_EQ(texts, first) << "round " << round;
    }
  }
  char* error = nullptr;
  void* vad = lib.vad_create(kSilero.c_str(), &error);
  ASSERT_NE(vad, nullptr) << lib.take_error(error);
  const auto once = event_texts(feed_detector(lib, vad, audio));
  // By now the handle has heard the whole recording, so state that the reset leaves behind would
  // show up as a different second run.
  lib.vad_reset(vad);
  const auto twice = event_texts(feed_detector(lib, vad, audio));
  lib.vad_destroy(vad);
  EXPECT_EQ(once, first);
  EXPECT_EQ(twice, once);
}

// Reads the count from Linux's procfs. Where the file or the entry is missing the result is -1,
// which the caller rejects before comparing.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // Eight characters are skipped for "Threads:", and stoi passes over the blanks before the
    // number.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// The library starts no threads of its own, and none of the dependency's
// outlives a call.
TEST_F(Library, NoThreadOutlivesACall) {
  // Taken before the handle exists, so a thread started at creation and left running would show as
  // well as one left over from a chunk.
  const int before = thread_count();
  ASSERT_GT(before, 0);
  char* error = nullptr;
  void* vad = lib.vad_create(kSilero.c_str(), &error);
  ASSERT_NE(vad, nullptr) << lib.take_error(error);
  const auto events = feed_detector(lib, vad, zorva_asr_test::read_wav_pcm16(kJfk));
  EXPECT_FALSE(events.empty());
  EXPECT_EQ(thread_count(), before);
  lib.vad_destroy(vad);
  EXPECT_EQ(thread_count(), before);
}

// End to end with a real speech model, staged in one folder with the Silero
// model as the recognizer requires. Needs ZORVA_TEST_WHISPER_MODEL.
class WithSpeechModel : public Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    const char* model = std::getenv("ZORVA_TEST_WHISPER_MODEL");
    if (model == nullptr || *model == '\0') {
      // Returns from SetUp with staging_ still empty, which tells TearDown that there is nothing
      // to remove.
      GTEST_SKIP() << "ZORVA_TEST_WHISPER_MODEL names no whisper.cpp speech model; none ships on this machine";
    }
    namespace fs = std::filesystem;
    // The process number keeps test processes that run at the same time out of each other's
    // folder.
    staging_ = fs::temp_directory_path() / ("zorva_asr_model_" + std::to_string(::getpid()));
    fs::create_directories(staging_);
    speech_model_ = (staging_ / "speech.bin").string();
    // A relative link target is resolved from the link's own folder, so a relative path from the
    // environment has to be made absolute first.
    fs::create_symlink(fs::absolute(model), speech_model_);
  }
  void TearDown() override {
    // TearDown runs after a skip too. The links are removed without being followed, so the models
    // they point to stay.
    if (!staging_.empty()) std::filesystem::remove_all(staging_);
  }
  // Kept out of SetUp so that a test can run without the detector. The link must bear the file
  // name that the recognizer looks for.
  void stage_detector() { std::filesystem::create_symlink(kSilero, staging_ / "ggml-silero-v6.2.0.bin"); }

  std::filesystem::path staging_;
  std::string speech_model_;
};

TEST_F(WithSpeechModel, MissingDetectorBesideTheModelIsNamed) {
  char* error = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(lib.asr_create(speech_model_.c_str(), &error), nullptr);
  testing::internal::GetCapturedStderr();
  // The expected folder is that of the link and not of the file behind it: the detector is looked
  // up beside the path as it was passed in.
  EXPECT_EQ(lib.take_error(error),
            "Failed to load the packaged Silero VAD model: " + (staging_ / "ggml-silero-v6.2.0.bin").string());
}

TEST_F(WithSpeechModel, RecordedSpeechGivesPartialsAndOneFinal) {
  stage_detector();
  char* error = nullptr;
  testing::internal::CaptureStderr();
  void* asr = lib.asr_create(speech_model_.c_str(), &error);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(asr, nullptr) << lib.take_error(error);
  // The stream name given here comes back as the first part of the segment id.
  ASSERT_EQ(lib.asr_start_stream_with_language(asr, "jfk", "en", &error), 1);
  const std::vector<int16_t> audio =
      zorva_asr_test::padded_with_silence(zorva_asr_test::read_wav_pcm16(kJfk), kPadding);
  std::vector<json> finals;
  int partials = 0;
  for (size_t at = 0; at < audio.size(); at += kChunk) {
    const size_t n = std::min(kChunk, audio.size() - at);
    char* text = lib.asr_accept_audio(asr, reinterpret_cast<const uint8_t*>(audio.data() + at),
                                      static_cast<int32_t>(n * 2), &error);
    ASSERT_NE(text, nullptr) << lib.take_error(error);
    // An empty text means that the chunk produced no event, while null means failure. Both kinds
    // of text are released below.
    if (*text != '\0') {
      const json e = json::parse(text);
      if (e.at("event") == "transcript-final") finals.push_back(e);
      if (e.at("event") == "transcript-partial") ++partials;
    }
    lib.free_string(text);
  }
  lib.asr_destroy(asr);
  EXPECT_GT(partials, 0);
  // No flush is called, so the final has to come from the silence after the speech.
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].at("segment-id"), "jfk-utterance-1");
  // One word is looked for, so differences in the rest of the transcript do not matter.
  EXPECT_NE(finals[0].at("text").get<std::string>().find("country"), std::string::npos) << finals[0].dump();
}

}  // namespace zorva_native_asr_test
