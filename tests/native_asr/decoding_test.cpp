// From the decoder's segments and tokens to a decode result, the usability
// limits, the decode parameters and the transcript events.
#include "native_asr/decoding.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <limits>

#include "native_asr/events.h"
#include "native_asr/scripted_engine.h"
#include "native_asr/whisper_engine.h"

namespace decoding_test {

using namespace zorva_asr;
using zorva_asr_test::decode_of;

// Hand-built decoder output goes into assemble_decode, and the words, text and confidences that
// come back are compared with values worked out by hand. The other tests check each later stage on
// its own: usable_result, decode_timed over a scripted engine, full_params_for, and the event
// builders, whose output is mostly compared as whole strings. No real model is loaded. The
// thread-count tests change the thread's core mask and an environment variable, so they have to
// put both back for the tests that follow.
TEST(Decoding, TokensWithoutLeadingBlankJoinTheCurrentWord) {
  const RawDecode raw =
      decode_of({{" Hel", 0.8f, 10, 30}, {"lo", 0.6f, 30, 45}, {",", 0.4f, 45, 50}, {" world", 1.0f, 60, 90}});
  // Token times are centiseconds, so 10 becomes 0.10 s. A word runs from its first token's start
  // to its last token's end, and its confidence is the mean of its tokens: (0.8 + 0.6 + 0.4) / 3 =
  // 0.6.
  const DecodeResult r = assemble_decode(raw);
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[0].text, "Hello,");
  EXPECT_DOUBLE_EQ(r.words[0].start_seconds, 0.10);
  EXPECT_DOUBLE_EQ(r.words[0].end_seconds, 0.50);
  EXPECT_NEAR(r.words[0].confidence, 0.6, 1e-6);
  EXPECT_TRUE(r.words[0].timed);
  EXPECT_EQ(r.words[1].text, "world");
  // The overall confidence averages tokens, not words: 2.8 / 4 = 0.7, where the mean of the two
  // words would be 0.8.
  EXPECT_NEAR(r.confidence, (0.8 + 0.6 + 0.4 + 1.0) / 4, 1e-6);
  EXPECT_EQ(r.text, "Hello, world");
  EXPECT_EQ(r.detected_language, "en");
}

TEST(Decoding, SpecialTokensAreSkippedAndWordsRunAcrossSegments) {
  RawDecode raw;
  raw.segments.push_back(RawSegment{" Good [_BEG_]", 0.2f, {{"[_BEG_]", 0.99f, 0, 0}, {" Go", 0.5f, 0, 20}}});
  // "od" has no leading blank, so it continues " Go" from the segment before. The two marker
  // tokens and the empty one must neither split a word nor count towards confidence, although
  // their probabilities are high.
  raw.segments.push_back(
      RawSegment{"od<|en|> [Music]",
                 0.4f,
                 {{"od", 0.5f, 20, 40}, {"<|en|>", 0.9f, 40, 40}, {"", 0.9f, 40, 40}, {" [Music]", 0.3f, 50, 90}}});
  const DecodeResult r = assemble_decode(raw);
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.words[0].text, "Good");
  EXPECT_DOUBLE_EQ(r.words[0].end_seconds, 0.40);
  EXPECT_EQ(r.words[1].text, "[Music]");
  // Three tokens remain, giving 1.3 / 3; counting the skipped ones would raise the mean.
  EXPECT_NEAR(r.confidence, (0.5 + 0.5 + 0.3) / 3, 1e-6);
  // Markers inside the text go; a sound description stays.
  EXPECT_EQ(r.text, "Good od<|en|> [Music]");
  // Segments at 0.2 and 0.4 give 0.4, so the value is neither the first segment's nor the average.
  EXPECT_NEAR(r.no_speech_probability, 0.4, 1e-6);
}

// The segments carry no tokens, which shows that the text is built from the segment strings alone.
// Removing a marker leaves the blanks on both sides of it, hence the double blank in "Hi  there";
// only the outer ends are trimmed.
TEST(Decoding, BracketedMarkersAreRemovedFromTheText) {
  const struct {
    const char* text;
    const char* cleaned;
  } cases[] = {
      {"[_EOT_]", ""},
      {" [_BEG_] Hi [_TT_12] there [_EOT_]", "Hi  there"},
      {"a[_SOT_]b[_EOT_]", "ab"},
      {"[[_SOT_]x]", "[[_SOT_]x]"},  // the stretch runs from the first "[" to the next "]"
      {"[Laughs] ok", "[Laughs] ok"},
      {"open [ only", "open [ only"},
  };
  for (const auto& c : cases) {
    RawDecode raw;
    raw.segments.push_back(RawSegment{c.text, 0.0f, {}});
    EXPECT_EQ(assemble_decode(raw).text, c.cleaned) << c.text;
  }
}

// A decode without segments counts as certain silence, 1.0, so the result is refused even before
// its empty text matters.
TEST(Decoding, NoSegmentsMeansNoSpeech) {
  const DecodeResult r = assemble_decode(RawDecode{});
  EXPECT_EQ(r.no_speech_probability, 1.0);
  EXPECT_EQ(r.confidence, 0.0);
  EXPECT_FALSE(usable_result(r));
}

TEST(Decoding, EmptyAudioIsNotDecoded) {
  zorva_asr_test::Script script;
  zorva_asr_test::ScriptedEngine engine(script);
  const auto model = engine.load_speech_model("m");
  const DecodeResult r = decode_timed(*model, {}, "p", "en", DecodeMode::flush);
  EXPECT_TRUE(script.decodes.empty());
  // This differs from the 1.0 of a decode without segments: with no samples the model is not
  // called and no empty decode is assembled.
  EXPECT_EQ(r.no_speech_probability, 0.0);
}

TEST(Decoding, OnlyPartialsDecodeGreedily) {
  zorva_asr_test::Script script;
  zorva_asr_test::ScriptedEngine engine(script);
  const auto model = engine.load_speech_model("m");
  const std::vector<int16_t> audio(320, 16384);
  for (DecodeMode mode :
       {DecodeMode::partial, DecodeMode::silence_final, DecodeMode::sentence_final, DecodeMode::flush}) {
    decode_timed(*model, audio, "prompt words", "de", mode);
  }
  // The script records calls in the order of the loop above, so index 0 is the partial and 1 to 3
  // are the finals.
  ASSERT_EQ(script.decodes.size(), 4u);
  EXPECT_TRUE(script.decodes[0].greedy);
  for (size_t i = 1; i < 4; ++i) EXPECT_FALSE(script.decodes[i].greedy);
  EXPECT_EQ(script.decodes[0].samples, 320u);
  EXPECT_EQ(script.decodes[0].prompt, "prompt words");
  EXPECT_EQ(script.decodes[0].language, "de");
}

// Each limit is tried on both sides. Confidence is accepted from 0.15 inclusive, while the
// no-speech probability must stay below 0.6. The closing-phrase cases show that letter case,
// punctuation and repeated blanks are ignored and that the phrase is also found inside longer
// text; its first half alone is accepted.
TEST(Usable, Limits) {
  const auto result = [](const char* text, double confidence, double no_speech) {
    DecodeResult r;
    r.text = text;
    r.confidence = confidence;
    r.no_speech_probability = no_speech;
    return r;
  };
  const struct {
    DecodeResult r;
    bool usable;
  } cases[] = {
      {result("hello", 0.15, 0.0), true},
      {result("hello", 0.1499, 0.0), false},
      {result("hello", 0.9, 0.5999), true},
      {result("hello", 0.9, 0.6), false},
      {result("   ", 0.9, 0.0), false},
      {result("Thank you so much for watching, and I'll see you in the next video!", 0.99, 0.0), false},
      {result("so THANK you  so much for watching and ill see you in the next video.", 0.99, 0.0), false},
      {result("Thank you so much for watching.", 0.99, 0.0), true},
  };
  for (const auto& c : cases) EXPECT_EQ(usable_result(c.r), c.usable) << c.r.text << " " << c.r.confidence;
}

TEST(WhisperParams, MappingOfARequest) {
  // The fields are prompt, language and greedy, in that order. Empty strings must reach the
  // decoder as null pointers, not as pointers to empty text.
  DecodeRequest partial{"", "", true};
  const whisper_full_params p = full_params_for(partial);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.n_threads, decode_thread_count());
  EXPECT_TRUE(p.token_timestamps);
  EXPECT_TRUE(p.suppress_blank);
  EXPECT_FALSE(p.translate || p.no_context || p.no_timestamps || p.single_segment || p.print_special ||
               p.print_progress || p.print_realtime || p.print_timestamps);
  EXPECT_EQ(p.initial_prompt, nullptr);
  // No language: the decoder picks one and still decodes; asking for
  // detection alone would return no text at all.
  EXPECT_EQ(p.language, nullptr);
  EXPECT_FALSE(p.detect_language);

  // The parameters hold plain char pointers for prompt and language, so the request is a named
  // object that outlives the checks reading them.
  DecodeRequest final_request{"earlier words", "fr", false};
  const whisper_full_params f = full_params_for(final_request);
  EXPECT_EQ(f.strategy, WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(f.beam_search.beam_size, 5);
  EXPECT_STREQ(f.initial_prompt, "earlier words");
  EXPECT_STREQ(f.language, "fr");
  EXPECT_FALSE(f.detect_language);
}

// Pins this thread to fewer cores for a while and puts its mask back after.
class PinnedThread {
 public:
  // Process id 0 means the calling thread. The mask is saved before any pinning, so the destructor
  // has the original to put back.
  PinnedThread() { EXPECT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0); }
  // Running in the destructor restores the mask even when a failed ASSERT leaves the test early.
  ~PinnedThread() { sched_setaffinity(0, sizeof saved_, &saved_); }
  // Counts the saved mask, not the current one, so the answer stays the same after pinTo.
  int available() const { return CPU_COUNT(&saved_); }
  // Keeps the first `count` of the saved cores.
  bool pinTo(int count) {
    // Starts from the saved mask on each call, so a later call can widen the set again. With saved
    // cores 2, 5 and 7, a count of 2 keeps 2 and 5. A count above available() keeps all the saved
    // cores and still succeeds, so callers compare first.
    cpu_set_t kept;
    CPU_ZERO(&kept);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (!CPU_ISSET(cpu, &saved_)) continue;
      CPU_SET(cpu, &kept);
      ++taken;
    }
    return sched_setaffinity(0, sizeof kept, &kept) == 0;
  }

 private:
  cpu_set_t saved_;
};

TEST(WhisperParams, DecodeThreadsFollowTheCoresThisThreadMayUseUpToFour) {
  PinnedThread pinned;
  const DecodeRequest request{"", "", false};
  // The parameters are built anew after each pinning, because the thread count has to follow the
  // mask at that moment. Six cores still give four threads, which shows the upper bound.
  for (const auto& [cores, threads] : {std::pair{1, 1}, {2, 2}, {3, 3}, {4, 4}, {6, 4}}) {
    // Machines with fewer cores skip the larger cases instead of failing.
    if (cores > pinned.available()) continue;
    SCOPED_TRACE(cores);
    ASSERT_TRUE(pinned.pinTo(cores));
    EXPECT_EQ(full_params_for(request).n_threads, threads);
  }
}

TEST(WhisperParams, TheEnvironmentCanOnlyLowerTheDecodeThreads) {
  PinnedThread pinned;
  // Three cores leave room for limits below (1 and 2) and above (8) while staying under the bound
  // of four, so that bound cannot hide the effect of the variable.
  if (pinned.available() < 3) GTEST_SKIP() << "needs three cores";
  ASSERT_TRUE(pinned.pinTo(3));
  const DecodeRequest request{"", "", false};
  // A limit applies only when it is a whole positive number: "2x" is not read as 2, and zero,
  // negative or empty values leave the three threads that the cores allow.
  for (const auto& [limit, threads] :
       {std::pair{"1", 1}, {"2", 2}, {"8", 3}, {"0", 3}, {"-2", 3}, {"2x", 3}, {"", 3}}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(setenv("ZORVA_DECODE_THREADS", limit, 1), 0);
    EXPECT_EQ(full_params_for(request).n_threads, threads);
  }
  // The variable belongs to the whole process and would reach later tests. The last check covers
  // the unset case.
  unsetenv("ZORVA_DECODE_THREADS");
  EXPECT_EQ(full_params_for(request).n_threads, 3);
}

TEST(Events, TranscriptEventLayout) {
  DecodeResult r;
  r.text = "Hi \"you\"\x01";
  // Two thirds has no finite decimal form, so it shows the rounding to six significant digits:
  // 0.666667.
  r.confidence = 2.0 / 3.0;
  r.no_speech_probability = 0.05;
  r.detected_language = "en";
  r.words.push_back(TimedWord{"Hi", 0.1, 0.35, 0.5, true});
  TranscriptEventFields f;
  f.event_type = "transcript-partial";
  f.segment_id = "s-utterance-2";
  f.stable_prefix = "Hi";
  f.speech_active = true;
  f.speech_probability = 0.75f;
  f.utterance_ms = 1500;
  f.decode_window_offset_ms = 250;
  // Comparing the whole string fixes the key order and the constant fields too. The single
  // utterance_ms of 1500 fills both duration keys, and the word's timed flag is not written.
  EXPECT_EQ(transcript_event(r, f),
            R"({"event":"transcript-partial","segment-id":"s-utterance-2","text":"Hi \"you\"\u0001",)"
            R"("stable-prefix":"Hi","provider":"local","speech-duration-ms":1500,"utterance-ms":1500,)"
            R"("confidence":0.666667,"no-speech-probability":0.05,"detected-language":"en",)"
            R"("word-timings":[{"word":"Hi","start-seconds":0.1,"end-seconds":0.35,"confidence":0.5}],)"
            R"("diagnostics":{"runtime":"whispercpp","streaming-contract-version":"hosted-v1-echo-dedup",)"
            R"("finalization-latency-ms":0,"decode-window-offset-ms":250,"vad":{"provider":"silero",)"
            R"("speech-active":true,"speech-probability":0.75,"pre-roll-ms":500,"post-speech-silence-ms":1250,)"
            R"("finalization-reason":""}}})");
}

TEST(Events, NoWordsGiveAnEmptyArrayAndNonFiniteNumbersZero) {
  DecodeResult r;
  // JSON has no notation for NaN, so writing it as is would make the whole event unparsable; 0 is
  // written instead.
  r.confidence = std::numeric_limits<double>::quiet_NaN();
  TranscriptEventFields f;
  f.event_type = "transcript-final";
  f.finalization_reason = "flush";
  const std::string e = transcript_event(r, f);
  EXPECT_NE(e.find(R"("word-timings":[],"diagnostics":{)"), std::string::npos) << e;
  EXPECT_NE(e.find(R"("confidence":0,)"), std::string::npos) << e;
}

TEST(Events, RuntimeDiagnosticAndWakeDiagnosticLayouts) {
  RuntimeDiagnosticFields d;
  d.speech_active = true;
  d.speech_probability = 0.25f;
  d.utterance_ms = 640;
  d.partial_window_ms = 320;
  d.silence_ms = 12.5;
  // Sample counts are reported as seconds at 16 kHz: 24000 / 16000 = 1.5 received and 8000 / 16000
  // = 0.5 dropped.
  d.received_samples = 24000;
  d.dropped_samples = 8000;
  d.backlog_ms = 31;
  EXPECT_EQ(runtime_diagnostic_event(d),
            R"({"event":"runtime-diagnostic","runtime-info":{"runtime":"whispercpp"},"vad":{"provider":"silero",)"
            R"("speech-active":true,"speech-probability":0.25,"speech-threshold":0.5,"utterance-ms":640,)"
            R"("partial-window-ms":320,"silence-ms":12.5},"audio-seconds-received":1.5,)"
            R"("audio-seconds-dropped-before-inference":0.5,"audio-backlog-ms":31})");
  WakeDiagnosticFields w;
  w.speech_active = true;
  w.speech_started = true;
  // Six significant digits are counted from the first non-zero one, giving 0.0123457.
  w.speech_probability = 0.0123456789f;
  EXPECT_EQ(wake_diagnostic_event(w),
            R"({"event":"wake-diagnostic","provider":"silero","speech-active":true,"speech-started":true,)"
            R"("speech-ended":false,"speech-probability":0.0123457,"speech-threshold":0.5,"pre-roll-ms":500,)"
            R"("post-speech-silence-ms":1250})");
}

}  // namespace decoding_test
