// The streaming recognizer driven through the seam: scripted detector
// probabilities and scripted decodes, observed through the exports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "native_asr/exports.h"
#include "native_asr/scripted_engine.h"

namespace asr_runtime_test {

using nlohmann::json;
using zorva_asr_test::decode_of_words;
using zorva_asr_test::DecodeCall;
using zorva_asr_test::RawDecode;
using zorva_asr_test::Script;
using zorva_asr_test::ScriptedEngine;

// Both values lie well clear of the 0.5 speech threshold the runtime reports, so one chunk is
// plainly speech or plainly quiet.
constexpr float kSpeech = 0.9f;
constexpr float kQuiet = 0.05f;

// The fixture holds one running stream with id "abc" and language "en". Tests replace parts of
// script_ after SetUp and read its recorded calls, so a change takes effect from the next detector
// window or decode.
class Recognizer : public testing::Test {
 protected:
  void SetUp() override {
    // Reads probability_ when a window is scored, not now, so the value a feed sets holds for the
    // windows scored inside that call.
    script_.probability = [this](size_t) { return probability_; };
    script_.decode = [](size_t, const DecodeCall&) { return decode_of_words({"hello", "there"}); };
    // This scripted decode time comes back in the finalization latency of a silence final: 420 +
    // 1250 = 1670 ms.
    script_.decode_ms = 420;
    // Capture ends right after creation, so log_ holds the construction lines and nothing a later
    // feed may print.
    testing::internal::CaptureStderr();
    char* error = nullptr;
    asr_ = zorva_asr::create_asr_runtime("/models/speech.bin", &error, engine_);
    log_ = testing::internal::GetCapturedStderr();
    ASSERT_NE(asr_, nullptr) << error;
    ASSERT_EQ(zorva_asr_start_stream_with_language(asr_, "abc", "en", &error), 1);
  }
  // gtest calls TearDown before it destroys the fixture's members, so the runtime is gone before
  // engine_ and script_ are.
  void TearDown() override { zorva_asr_destroy(asr_); }

  // Feeds one chunk of `samples` samples judged at probability `p`; returns the
  // event text ("" for none). Fails the test on an error.
  std::string feed(float p, size_t samples = 1600) {
    // Must be set before the accept call, because the windows are scored inside it.
    probability_ = p;
    // The sample value is arbitrary: probabilities and decodes are scripted, so the length alone
    // drives the tests.
    const std::vector<int16_t> pcm(samples, 100);
    char* error = nullptr;
    char* text = zorva_asr_accept_audio(asr_, reinterpret_cast<const uint8_t*>(pcm.data()),
                                        static_cast<int32_t>(samples * 2), &error);
    EXPECT_EQ(error, nullptr) << error;
    // An empty text means nothing to report and a null one means failure; the marker keeps the two
    // apart in comparisons.
    std::string out = text != nullptr ? text : "<null>";
    zorva_asr_free_string(text);
    return out;
  }
  // Feeds `count` chunks and returns the events keyed by chunk number (1-based).
  std::vector<std::pair<int, json>> feed_many(int count, float p, size_t samples = 1600) {
    std::vector<std::pair<int, json>> events;
    // The numbering starts at 1 again in each call, so a key is a position within this batch, not
    // within the stream.
    for (int i = 1; i <= count; ++i) {
      const std::string e = feed(p, samples);
      if (!e.empty()) events.emplace_back(i, json::parse(e));
    }
    return events;
  }
  // With the default null slot an error text is not delivered, and "<null>" is the one sign of
  // failure.
  std::string flush(char** error = nullptr) {
    char* text = zorva_asr_flush(asr_, error);
    std::string out = text != nullptr ? text : "<null>";
    zorva_asr_free_string(text);
    return out;
  }
  // The error text of one accept call that must fail.
  std::string failing_feed(float p, size_t samples = 1600) {
    // Sends the same audio as feed, but expects a null text and takes over the error string, which
    // it frees after copying.
    probability_ = p;
    const std::vector<int16_t> pcm(samples, 100);
    char* error = nullptr;
    char* text = zorva_asr_accept_audio(asr_, reinterpret_cast<const uint8_t*>(pcm.data()),
                                        static_cast<int32_t>(samples * 2), &error);
    EXPECT_EQ(text, nullptr);
    std::string out = error != nullptr ? error : "<none>";
    zorva_asr_free_string(error);
    return out;
  }

  // The order matters: members are initialised as declared, and engine_ is built from script_.
  Script script_;
  ScriptedEngine engine_{script_};
  ZorvaAsrRuntime* asr_ = nullptr;
  float probability_ = 0;
  std::string log_;
};

// Joins chunk number and event name, as in "12:transcript-partial", so one vector comparison
// checks both timing and kind.
std::vector<std::string> types(const std::vector<std::pair<int, json>>& events) {
  std::vector<std::string> out;
  for (const auto& [chunk, e] : events) out.push_back(std::to_string(chunk) + ":" + e.at("event").get<std::string>());
  return out;
}

TEST_F(Recognizer, LogsDevicesAndPathsAtConstructionAndClearsTheDetectorState) {
  // The GPU is logged as requested although the scripted device list holds just a CPU: the line
  // reports the request, not what was found.
  EXPECT_EQ(log_,
            "zorva_asr_backend_device_count=1\n"
            "zorva_asr_backend_device index=0 name=CPU type=0 description=scripted\n"
            "zorva_asr_gpu_backend_available=false zorva_asr_integrated_gpu_available=false\n"
            "zorva_asr_model_path=/models/speech.bin\n"
            "zorva_asr_whisper_gpu_requested=true\n"
            "zorva_asr_whisper_gpu_device=0\n");
  // The detector is looked up in the directory of the speech model, here "/models/", under a fixed
  // file name.
  ASSERT_EQ(script_.loaded_detectors, std::vector<std::string>{"/models/ggml-silero-v6.2.0.bin"});
  // Once after creating the context; once more by the start's full reset.
  EXPECT_EQ(script_.resets, 2u);
}

TEST_F(Recognizer, PartialsEveryOneAndAHalfSecondsOfUtteranceCountingThePreRoll) {
  // Three quiet chunks are 4800 samples, or 300 ms, which the following onset takes in as
  // pre-roll.
  const auto quiet = feed_many(3, kQuiet);
  EXPECT_TRUE(quiet.empty());
  const auto events = feed_many(42, kSpeech);
  // Chunk 7 brings the accepted audio past one second (diagnostic); the onset
  // carried 300 ms of pre-roll, so 24000 utterance samples are reached at
  // speech chunk 12, then every 15 chunks.
  EXPECT_EQ(types(events),
            (std::vector<std::string>{"7:runtime-diagnostic", "12:transcript-partial", "22:runtime-diagnostic",
                                      "27:transcript-partial", "37:runtime-diagnostic", "42:transcript-partial"}));
  // Diagnostics and partials alternate here, so the partials sit at indices 1, 3 and 5.
  const json& first = events[1].second;
  EXPECT_EQ(first.at("segment-id"), "abc-utterance-1");
  EXPECT_EQ(first.at("utterance-ms"), 1500);
  // The speech duration includes the 300 ms of quiet pre-roll: 300 + 12 * 100 = 1500.
  EXPECT_EQ(first.at("speech-duration-ms"), 1500);
  EXPECT_EQ(first.at("text"), "hello there");
  // A first decode has no earlier one to agree with, so no word is stable yet.
  EXPECT_EQ(first.at("stable-prefix"), "");
  EXPECT_EQ(first.at("provider"), "local");
  EXPECT_EQ(first.at("diagnostics").at("vad").at("speech-active"), true);
  EXPECT_EQ(first.at("diagnostics").at("vad").at("finalization-reason"), "");
  ASSERT_EQ(script_.decodes.size(), 3u);
  EXPECT_EQ(script_.decodes[0].samples, 24000u);
  EXPECT_TRUE(script_.decodes[0].greedy);
  EXPECT_EQ(script_.decodes[0].language, "en");
  EXPECT_EQ(events[3].second.at("utterance-ms"), 3000);
  EXPECT_EQ(events[5].second.at("utterance-ms"), 4500);
}

TEST_F(Recognizer, ConfirmedWordsBecomeThePromptAndMoveTheWindow) {
  // The first two decodes agree on "one two". The last agreed word is held back, so "one" alone is
  // confirmed. The third decode then agrees with the remaining "two four" and confirms "two".
  script_.decode = [](size_t call, const DecodeCall&) {
    if (call == 0) return decode_of_words({"one", "two", "three"});
    if (call == 1) return decode_of_words({"one", "two", "four"});
    return decode_of_words({"two", "four", "five"});
  };
  // There is no quiet lead-in, so the utterance starts at chunk 1 and the partials fall at chunks
  // 15, 30 and 45.
  auto events = feed_many(45, kSpeech);
  std::vector<json> partials;
  for (auto& [chunk, e] : events) {
    if (e.at("event") == "transcript-partial") partials.push_back(e);
  }
  ASSERT_EQ(partials.size(), 3u);
  EXPECT_EQ(partials[1].at("stable-prefix"), "one");
  EXPECT_EQ(partials[1].at("text"), "one two four");
  // The offset is that of the window just decoded. This decode confirms "one" and moves the
  // window, which shows in the next partial as 400.
  EXPECT_EQ(partials[1].at("diagnostics").at("decode-window-offset-ms"), 0);
  // "one" ended at 0.4 s: the third decode starts there and is prompted with it.
  EXPECT_EQ(script_.decodes[2].prompt, "one");
  // 45 chunks of 1600 samples make 72000; the confirmed 0.4 s take off 0.4 * 16000 = 6400.
  EXPECT_EQ(script_.decodes[2].samples, 72000u - 6400u);
  EXPECT_EQ(partials[2].at("diagnostics").at("decode-window-offset-ms"), 400);
  EXPECT_EQ(partials[2].at("stable-prefix"), "one two");
  const json& words = partials[2].at("word-timings");
  // The confirmed "one" is joined with the third decode's "two four five", which gives four words.
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[0].at("word"), "one");
  // "four" starts 0.4 s into the third window, and the window offset of 0.4 s brings it to 0.8 s.
  EXPECT_DOUBLE_EQ(words[2].at("start-seconds").get<double>(), 0.8);  // utterance-relative
}

TEST_F(Recognizer, SilenceOf1250MsGivesOneFinalAndClearsTheDetector) {
  feed_many(15, kSpeech);  // the partial at chunk 15 restarts the partial count
  // SetUp has already caused resets, so the test compares with the count from before the silence.
  const size_t resets_before = script_.resets;
  std::vector<std::pair<int, json>> events;
  // Thirteen quiet chunks stay short of the next partial, due 15 chunks after the last one. A
  // diagnostic may still come between, and it is filtered out.
  for (auto& ev : feed_many(13, kQuiet)) {
    if (ev.second.at("event") != "runtime-diagnostic") events.push_back(ev);
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 13);  // 1300 ms of silence, the first count at or past 1250
  const json& e = events[0].second;
  EXPECT_EQ(e.at("event"), "transcript-final");
  EXPECT_EQ(e.at("segment-id"), "abc-utterance-1");
  EXPECT_EQ(e.at("stable-prefix"), "");
  // The silence that ended the utterance counts as part of it: 1500 ms of speech and 1300 ms of
  // quiet.
  EXPECT_EQ(e.at("utterance-ms"), 2800);
  const json& d = e.at("diagnostics");
  EXPECT_EQ(d.at("vad").at("finalization-reason"), "post-speech-silence");
  EXPECT_EQ(d.at("vad").at("speech-active"), false);
  // The wait is counted as the 1250 ms limit, not as the 1300 ms that had passed when the chunk
  // arrived.
  EXPECT_EQ(d.at("finalization-latency-ms"), 420 + 1250);
  EXPECT_EQ(d.at("decode-window-offset-ms"), 0);
  const DecodeCall& final_call = script_.decodes.back();
  EXPECT_FALSE(final_call.greedy);
  EXPECT_EQ(final_call.prompt, "");
  // Unlike a partial, the final decodes from the utterance start: all 28 chunks, with offset 0 and
  // no prompt.
  EXPECT_EQ(final_call.samples, 28u * 1600u);
  EXPECT_EQ(script_.resets, resets_before + 1);
  // The next speech is a new onset with the next number.
  const auto next = feed_many(15, kSpeech);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.back().second.at("segment-id"), "abc-utterance-2");
}

TEST_F(Recognizer, HardMaxFinalAndTheSpeechGoesOnInTheNextSegment) {
  // 300 chunks reach the limit; the 15 after them are exactly one partial's worth for the next
  // segment.
  const auto events = feed_many(315, kSpeech);
  std::vector<std::pair<int, json>> finals;
  for (const auto& ev : events) {
    if (ev.second.at("event") == "transcript-final") finals.push_back(ev);
  }
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].first, 300);  // 30000 ms is past the 29999 ms limit
  const json& e = finals[0].second;
  EXPECT_EQ(e.at("segment-id"), "abc-utterance-1");
  EXPECT_EQ(e.at("utterance-ms"), 30000);
  EXPECT_EQ(e.at("diagnostics").at("vad").at("finalization-reason"), "hard-max-segment-duration");
  // Neither a silence wait nor the scripted 420 ms decode is counted for this kind of final.
  EXPECT_EQ(e.at("diagnostics").at("finalization-latency-ms"), 0);
  const json& after = events.back().second;
  EXPECT_EQ(events.back().first, 315);
  EXPECT_EQ(after.at("event"), "transcript-partial");
  EXPECT_EQ(after.at("segment-id"), "abc-utterance-2");
  // The new segment starts empty right after the final: 15 chunks give 1500 ms, with no pre-roll
  // and nothing carried over.
  EXPECT_EQ(after.at("utterance-ms"), 1500);
}

TEST_F(Recognizer, TwoSentenceEndsAfterFifteenSecondsFinaliseEarly) {
  // Partials are greedy and finals are not, so the final gets its own text. Calls count from 0:
  // call 9 is the tenth partial, at chunk 150, and the first to end in a full stop.
  script_.decode = [](size_t call, const DecodeCall& c) {
    if (!c.greedy) return decode_of_words({"whole", "utterance."});
    return call >= 9 ? decode_of_words({"we", "went", "home."}) : decode_of_words({"we", "went", "home"});
  };
  const auto events = feed_many(200, kSpeech);
  std::vector<std::string> transcript;
  for (const auto& [chunk, e] : events) {
    if (e.at("event") != "runtime-diagnostic")
      transcript.push_back(std::to_string(chunk) + ":" + e.at("event").get<std::string>());
  }
  // Partials at 1.5 s steps; the one at 15 s ends a sentence for the first time,
  // the one at 16.5 s again: a sentence-boundary final at chunk 165.
  ASSERT_GE(transcript.size(), 11u);
  EXPECT_EQ(transcript[9], "150:transcript-partial");
  // The second sentence end yields the final in place of the partial that was due at this chunk.
  EXPECT_EQ(transcript[10], "165:transcript-final");
  // Diagnostics lie between the transcript events, so the final is found by chunk number, not by
  // index. The lambda returns a reference into events, and its last line merely gives the search a
  // result when nothing matches.
  const json& final_event = [&]() -> const json& {
    for (const auto& [chunk, e] : events) {
      if (chunk == 165) return e;
    }
    return events.front().second;
  }();
  EXPECT_EQ(final_event.at("diagnostics").at("vad").at("finalization-reason"), "sentence-boundary");
  // The text comes from the separate final decode, not from the partial that ended in "home."
  EXPECT_EQ(final_event.at("text"), "whole utterance.");
  EXPECT_EQ(final_event.at("segment-id"), "abc-utterance-1");
  EXPECT_EQ(final_event.at("utterance-ms"), 16500);
  // The speaker goes on in the next segment without a new onset.
  EXPECT_EQ(transcript.back(), "195:transcript-partial");
  EXPECT_EQ(events.back().second.at("segment-id"), "abc-utterance-2");
}

TEST_F(Recognizer, ASentenceEndUnchangedSinceTheFifteenSecondMarkDoesNotFinalise) {
  // Here the sentence end is present from the first partial on, so nothing changes at chunk 150 or
  // at the partials after it.
  script_.decode = [](size_t, const DecodeCall&) { return decode_of_words({"we", "went", "home."}); };
  // 200 chunks are 20 s, below the hard limit near 30 s, so that limit cannot cause a final here
  // either.
  const auto events = feed_many(200, kSpeech);
  for (const auto& [chunk, e] : events) EXPECT_NE(e.at("event"), "transcript-final") << chunk;
}

TEST_F(Recognizer, FlushDuringSpeechAndDuringSilence) {
  char* error = nullptr;
  // A flush with no utterance open is no error: it gives the empty text and leaves the error slot
  // null.
  EXPECT_EQ(flush(&error), "");
  EXPECT_EQ(error, nullptr);
  // 500 ms is too short for a partial, so the flush makes the first decode.
  feed_many(5, kSpeech);
  const json e = json::parse(flush(&error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(e.at("event"), "transcript-final");
  EXPECT_EQ(e.at("diagnostics").at("vad").at("finalization-reason"), "flush");
  EXPECT_EQ(e.at("utterance-ms"), 500);
  EXPECT_EQ(e.at("segment-id"), "abc-utterance-1");
  EXPECT_FALSE(script_.decodes.back().greedy);
  EXPECT_EQ(flush(), "");
  // The chunks right after a flush are judged at probability 0 until a window
  // is complete: three 10 ms chunks go to the pre-roll, the fourth is an onset.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(feed(kSpeech, 160), "");
  feed(kSpeech, 160);
  const json again = json::parse(flush());
  EXPECT_EQ(again.at("segment-id"), "abc-utterance-2");
  // The 30 ms held as pre-roll join the 10 ms of the onset chunk.
  EXPECT_EQ(again.at("utterance-ms"), 40);
}

TEST_F(Recognizer, StopDuringSpeechDiscardsTheUtteranceSilently) {
  // One second of speech stays below the first partial, so the utterance is still open and
  // undecoded when the stream stops.
  feed_many(10, kSpeech);
  const size_t decodes = script_.decodes.size();
  zorva_asr_stop_stream(asr_);
  EXPECT_EQ(flush(), "");
  EXPECT_EQ(script_.decodes.size(), decodes);
  // Audio is still accepted after the stop, and the discarded utterance has used up number 1.
  feed(kSpeech);
  EXPECT_EQ(json::parse(flush()).at("segment-id"), "abc-utterance-2");
}

TEST_F(Recognizer, SegmentIdsRestartWithEachStream) {
  // One 1600-sample chunk completes detector windows, so it is enough for an onset that the flush
  // can finalise.
  feed(kSpeech);
  EXPECT_EQ(json::parse(flush()).at("segment-id"), "abc-utterance-1");
  feed(kSpeech);
  EXPECT_EQ(json::parse(flush()).at("segment-id"), "abc-utterance-2");
  ASSERT_EQ(zorva_asr_start_stream(asr_, "xyz", nullptr), 1);
  feed(kSpeech);
  EXPECT_EQ(json::parse(flush()).at("segment-id"), "xyz-utterance-1");
  EXPECT_EQ(script_.decodes.back().language, "") << "a start without a language clears it";
  // A null stream id acts as an empty one, which leaves the segment id starting at the dash.
  ASSERT_EQ(zorva_asr_start_stream_with_language(asr_, nullptr, nullptr, nullptr), 1);
  feed(kSpeech);
  EXPECT_EQ(json::parse(flush()).at("segment-id"), "-utterance-1");
}

TEST_F(Recognizer, UnusablePartialIsNotSentAndUnusableFinalIsSentEmpty) {
  // The second argument is the no-speech probability; at 0.95 the result is rejected although it
  // contains a word.
  script_.decode = [](size_t, const DecodeCall&) { return decode_of_words({"noise"}, 0.95f); };
  // One 1.5 s chunk: a partial decode; the rejected result gives the empty
  // text, not the diagnostic that 1.5 s of audio would otherwise earn.
  EXPECT_EQ(feed(kSpeech, 24000), "");
  // Shows that the decode did run and its result was held back, rather than the partial being
  // skipped.
  EXPECT_EQ(script_.decodes.size(), 1u);
  const json e = json::parse(flush());
  EXPECT_EQ(e.at("event"), "transcript-final");
  EXPECT_EQ(e.at("text"), "");
  EXPECT_TRUE(e.at("word-timings").empty());
  // 0.95f widened to double is not exactly 0.95, hence the tolerance.
  EXPECT_NEAR(e.at("no-speech-probability").get<double>(), 0.95, 1e-6);
}

TEST_F(Recognizer, RuntimeDiagnosticReportsCounters) {
  const auto events = feed_many(10, kQuiet);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 10);
  const json& e = events[0].second;
  EXPECT_EQ(e.at("runtime-info").at("runtime"), "whispercpp");
  EXPECT_DOUBLE_EQ(e.at("audio-seconds-received").get<double>(), 1.0);
  // With no speech, the whole second counts as dropped, including what is still kept as pre-roll.
  EXPECT_DOUBLE_EQ(e.at("audio-seconds-dropped-before-inference").get<double>(), 1.0);
  // 31 windows of 512 samples take 15872, and the 128 left over last 8 ms at 16 samples per
  // millisecond.
  EXPECT_EQ(e.at("audio-backlog-ms"), 8);  // 16000 samples leave 128 unscored
  EXPECT_EQ(e.at("vad").at("speech-active"), false);
  EXPECT_NEAR(e.at("vad").at("speech-probability").get<double>(), kQuiet, 1e-6);
  EXPECT_EQ(e.at("vad").at("speech-threshold"), 0.5);
}

TEST_F(Recognizer, BadAudioIsRefusedAndLeavesTheStreamUnchanged) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // Odd counts cannot hold whole 16-bit samples. Zero is empty, and -2 is even, so it needs the
  // sign check rather than the parity check.
  for (int32_t count : {1, 3, 0, -2}) {
    char* error = nullptr;
    EXPECT_EQ(zorva_asr_accept_audio(asr_, bytes, count, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Expected non-empty PCM16 audio.");
    zorva_asr_free_string(error);
  }
  // A valid count with null data is refused too, here with no slot for the error text.
  EXPECT_EQ(zorva_asr_accept_audio(asr_, nullptr, 2, nullptr), nullptr);
  const auto events = feed_many(10, kQuiet);
  ASSERT_EQ(events.size(), 1u);
  // Exactly ten chunks are counted, so the refused calls added nothing to the received audio.
  EXPECT_DOUBLE_EQ(events[0].second.at("audio-seconds-received").get<double>(), 1.0);
}

TEST_F(Recognizer, AFailedFinalKeepsTheUtteranceForTheNextFinal) {
  feed_many(5, kSpeech);
  // The return type is spelled out because a lambda that just throws would be deduced to return
  // void.
  script_.decode = [](size_t, const DecodeCall&) -> RawDecode {
    throw std::runtime_error("whisper.cpp inference failed.");
  };
  char* error = nullptr;
  EXPECT_EQ(flush(&error), "<null>");
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "whisper.cpp inference failed.");
  zorva_asr_free_string(error);
  script_.decode = [](size_t, const DecodeCall&) { return decode_of_words({"kept"}); };
  const json e = json::parse(flush());
  // The failed flush used up neither the number nor the 500 ms of audio.
  EXPECT_EQ(e.at("segment-id"), "abc-utterance-1");
  EXPECT_EQ(e.at("utterance-ms"), 500);
  EXPECT_EQ(e.at("text"), "kept");
}

TEST_F(Recognizer, AFailedPartialLeavesTheWindowAndWaitsAnotherSecondAndAHalf) {
  script_.decode = [](size_t call, const DecodeCall&) -> RawDecode {
    if (call == 0) throw std::runtime_error("Failed to allocate whisper.cpp decode state.");
    return decode_of_words({"fine"});
  };
  feed_many(14, kSpeech);
  // Chunk 15 completes 24000 samples and triggers the first decode, whose exception comes back as
  // the error of this accept call.
  EXPECT_EQ(failing_feed(kSpeech), "Failed to allocate whisper.cpp decode state.");
  const auto events = feed_many(15, kSpeech);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, 15);
  EXPECT_EQ(events.back().second.at("event"), "transcript-partial");
  // 30 chunks of 1600 samples: the window still begins at the utterance start, so the audio of the
  // failed partial is decoded again.
  EXPECT_EQ(script_.decodes.back().samples, 48000u);
}

TEST_F(Recognizer, AFailedDetectorWindowIsReported) {
  // Aims at the next window to be scored; one 1600-sample chunk holds three full windows, so this
  // feed reaches it.
  script_.fail_window = script_.windows + 1;
  EXPECT_EQ(failing_feed(kSpeech), "Silero VAD inference failed.");
}

// A plain test, since the fixture's SetUp requires creation to succeed. Each case runs with its
// own script and engine.
TEST(RecognizerCreation, FailuresThroughTheSeam) {
  const struct {
    const char* path;
    bool fail_speech;
    bool fail_detector;
    const char* message;
  } cases[] = {
      {nullptr, false, false, "A whisper.cpp model path is required."},
      {"", false, false, "A whisper.cpp model path is required."},
      {"/m/speech.bin", true, false, "Failed to load the whisper.cpp model."},
      {"/m/speech.bin", false, true, "Failed to load the packaged Silero VAD model: /m/ggml-silero-v6.2.0.bin"},
      {"speech.bin", false, true, "Failed to load the packaged Silero VAD model: ggml-silero-v6.2.0.bin"},
  };
  for (const auto& c : cases) {
    Script script;
    script.fail_speech_model = c.fail_speech;
    script.fail_detector = c.fail_detector;
    ScriptedEngine engine(script);
    char* error = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(zorva_asr::create_asr_runtime(c.path, &error, engine), nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, c.message);
    zorva_asr_free_string(error);
    if (c.path == nullptr || *c.path == '\0') {
      EXPECT_EQ(log, "") << "nothing happens before the path check";
    }
    // A null slot: the failure shows only in the null result.
    testing::internal::CaptureStderr();
    EXPECT_EQ(zorva_asr::create_asr_runtime(c.path, nullptr, engine), nullptr);
    testing::internal::GetCapturedStderr();
  }
}

}  // namespace asr_runtime_test
