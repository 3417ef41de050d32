// The speech gate over scripted probabilities, the window-by-window
// probability feed, and the detector handle through the seam.
#include "native_asr/vad_gate.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "native_asr/exports.h"
#include "native_asr/probability_feed.h"
#include "native_asr/scripted_engine.h"

namespace vad_gate_test {

using zorva_asr::GateDecision;
using zorva_asr::SileroVadGate;
using zorva_asr_test::Script;
using zorva_asr_test::ScriptedEngine;

// A chunk of `samples` samples, all equal to `value`.
std::vector<int16_t> chunk(size_t samples, int16_t value = 7) { return std::vector<int16_t>(samples, value); }

// Chunks are filled with 1, 2 and 3 so that their order shows in the result. The two quiet ones
// wait in the pre-roll and come out ahead of the third, 480 samples in all, which leaves the
// pre-roll empty.
TEST(Gate, OnsetCarriesThePreRollOldestFirst) {
  SileroVadGate gate;
  gate.accept(chunk(160, 1), 0.1f);
  gate.accept(chunk(160, 2), 0.2f);
  const GateDecision onset = gate.accept(chunk(160, 3), 0.9f);
  EXPECT_TRUE(onset.speech);
  EXPECT_FALSE(onset.speech_ended);
  EXPECT_EQ(onset.dropped_samples, 0u);
  std::vector<int16_t> expected = chunk(160, 1);
  for (int16_t v : {2, 3}) {
    const auto c = chunk(160, static_cast<int16_t>(v));
    expected.insert(expected.end(), c.begin(), c.end());
  }
  EXPECT_EQ(onset.audio, expected);
  EXPECT_EQ(gate.pre_roll_samples(), 0u);
}

TEST(Gate, ThresholdAndProbabilityClamping) {
  // The threshold itself counts as speech. Values outside 0 to 1 are pulled to the nearer end, and
  // NaN is taken as 1.0, so an unusable score opens the gate instead of losing audio.
  const struct {
    float p;
    bool speech;
    float used;
  } cases[] = {
      {0.5f, true, 0.5f},
      {0.4999f, false, 0.4999f},
      {1.7f, true, 1.0f},
      {-0.2f, false, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), true, 1.0f},
  };
  for (const auto& c : cases) {
    // A fresh gate for every case, since speech found in one would keep the gate open in the next.
    SileroVadGate gate;
    const GateDecision d = gate.accept(chunk(160), c.p);
    EXPECT_EQ(d.speech, c.speech) << c.p;
    EXPECT_EQ(d.speech_probability, c.used) << c.p;
    // A quiet chunk counts as dropped although it is held in the pre-roll.
    EXPECT_EQ(d.dropped_samples, c.speech ? 0u : 160u);
  }
}

TEST(Gate, SilenceOf1250MsEndsSpeechAndTheEndingChunkIsPassedOn) {
  SileroVadGate gate;
  gate.accept(chunk(160), 0.9f);
  // At 16 kHz 160 samples last 10 ms, so this loop stops one chunk short of the limit. Meanwhile
  // the gate still reports speech and passes the audio through.
  for (int i = 0; i < 124; ++i) {  // 1240 ms below the threshold
    const GateDecision d = gate.accept(chunk(160), 0.1f);
    ASSERT_TRUE(d.speech) << i;
    ASSERT_FALSE(d.speech_ended);
    ASSERT_EQ(d.audio.size(), 160u);
  }
  EXPECT_DOUBLE_EQ(gate.silence_ms(), 1240.0);
  // The 125th quiet chunk brings the count to 1250 ms. The limit is inclusive, and the chunk that
  // reaches it still carries its audio.
  const GateDecision end = gate.accept(chunk(160), 0.1f);
  EXPECT_FALSE(end.speech);
  EXPECT_TRUE(end.speech_ended);
  EXPECT_EQ(end.audio.size(), 160u);
  EXPECT_FALSE(gate.speech_active());
  EXPECT_EQ(gate.silence_ms(), 0.0);
  const GateDecision after = gate.accept(chunk(160), 0.1f);
  EXPECT_FALSE(after.speech);
  EXPECT_TRUE(after.audio.empty());
  // 160 and not 320: the ending chunk was already handed out, so it must not enter the pre-roll
  // and be heard a second time at the next onset.
  EXPECT_EQ(gate.pre_roll_samples(), 160u);
}

TEST(Gate, SpeechInTheSilenceRestartsTheCount) {
  SileroVadGate gate;
  gate.accept(chunk(160), 0.9f);
  for (int i = 0; i < 100; ++i) gate.accept(chunk(160), 0.1f);
  gate.accept(chunk(160), 0.7f);
  EXPECT_EQ(gate.silence_ms(), 0.0);
  // 2240 ms of quiet in total, but 1240 ms since the last speech, so the gate has to stay open.
  for (int i = 0; i < 124; ++i) ASSERT_TRUE(gate.accept(chunk(160), 0.1f).speech);
}

// The pre-roll gives up whole chunks, oldest first, until the rest fits. 8001 samples do not fit
// even alone, so the earlier 1600 go and then the new chunk itself.
TEST(Gate, ALongQuietChunkLeavesThePreRollEmpty) {
  SileroVadGate gate;
  gate.accept(chunk(1600), 0.0f);
  gate.accept(chunk(8001), 0.0f);  // 500.06 ms
  EXPECT_EQ(gate.pre_roll_samples(), 0u);
  EXPECT_EQ(gate.pre_roll_duration_ms(), 0.0);
  gate.accept(chunk(8000), 0.0f);  // exactly 500 ms stays
  EXPECT_EQ(gate.pre_roll_samples(), 8000u);
}

// Model check: the onset's audio is the longest run of the latest quiet chunks
// that fits in 500 ms, followed by the onset chunk.
TEST(Gate, PreRollIsTheLongestRecentRunWithinHalfASecond) {
  // Sizes up to 5000 samples against a limit of 8000 make many rounds overflow the pre-roll, and a
  // run of 0 covers an onset with nothing before it.
  std::mt19937 rng(static_cast<unsigned>(testing::UnitTest::GetInstance()->random_seed()));
  std::uniform_int_distribution<size_t> size(1, 5000);
  std::uniform_int_distribution<int> quiet_run(0, 12);
  for (int round = 0; round < 300; ++round) {
    SileroVadGate gate;
    std::vector<std::vector<int16_t>> quiet;
    const int n = quiet_run(rng);
    int16_t tag = 0;
    for (int i = 0; i < n; ++i) {
      // Each quiet chunk gets its own fill value, so a missing or misplaced chunk shows in the
      // comparison.
      quiet.push_back(chunk(size(rng), ++tag));
      gate.accept(quiet.back(), 0.2f);
      ASSERT_LE(gate.pre_roll_duration_ms(), 500.0);
    }
    std::vector<int16_t> expected;
    size_t total = 0;
    // Walks from the newest chunk back and stops at the first that does not fit. A smaller chunk
    // further back must not be taken, as the audio would then have a gap: with sizes 1000, 5000,
    // 4000 the result is the last 4000 samples.
    for (size_t k = quiet.size(); k-- > 0;) {
      if (total + quiet[k].size() > 8000) break;
      total += quiet[k].size();
      expected.insert(expected.begin(), quiet[k].begin(), quiet[k].end());
    }
    // The onset chunk does not count against the 8000, so the audio handed out may be longer than
    // half a second.
    const auto onset_chunk = chunk(size(rng), -1);
    expected.insert(expected.end(), onset_chunk.begin(), onset_chunk.end());
    ASSERT_EQ(gate.accept(onset_chunk, 0.8f).audio, expected) << "round " << round;
  }
}

TEST(ProbabilityFeed, ScoresWholeWindowsAndKeepsTheRest) {
  Script script;
  // The score tells which window it belongs to: the first gives 0.1, the fourth 0.4. The engine
  // works on this same Script, so the test can read its counters and change its settings while the
  // detector is in use.
  script.probability = [](size_t w) { return 0.1f * static_cast<float>(w + 1); };
  ScriptedEngine engine(script);
  auto detector = engine.load_detector("vad");
  zorva_asr::ProbabilityFeed feed;
  // One sample short of a 512-sample window: the detector is not called and the probability keeps
  // its starting value.
  feed.feed(*detector, chunk(511));
  EXPECT_EQ(script.windows, 0u);
  EXPECT_EQ(feed.probability(), 0.0f);
  feed.feed(*detector, chunk(1));
  EXPECT_EQ(script.windows, 1u);
  EXPECT_FLOAT_EQ(feed.probability(), 0.1f);
  feed.feed(*detector, chunk(1600));  // three more windows in one call, 64 left over
  EXPECT_EQ(script.windows, 4u);
  // Two calls, not four: a feed without a full window makes none, and the three windows of the
  // last feed go in together.
  EXPECT_EQ(script.detector_calls, 2u);
  // With several windows in one call the score of the last one stands.
  EXPECT_FLOAT_EQ(feed.probability(), 0.4f);
  EXPECT_EQ(feed.pending_samples(), 64u);
}

TEST(ProbabilityFeed, AFailedCallKeepsItsWindowsPendingForTheNext) {
  Script script;
  // Windows count from 0, so the third of the four below fails.
  script.fail_window = 2;
  ScriptedEngine engine(script);
  auto detector = engine.load_detector("vad");
  zorva_asr::ProbabilityFeed feed;
  try {
    feed.feed(*detector, chunk(4 * 512));
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Silero VAD inference failed.");
  }
  // The two windows scored before the failure stay pending as well; a call takes all of its
  // windows or none.
  EXPECT_EQ(feed.pending_samples(), 4u * 512u);
  script.probability = [](size_t w) { return 0.1f * static_cast<float>(w); };
  // 2048 pending samples plus 1 make four windows with 1 left over. The failed attempt used up
  // number 2, so the last window is number 6 and scores 0.6.
  feed.feed(*detector, chunk(1));  // the four windows again, as windows 3 to 6
  EXPECT_EQ(feed.pending_samples(), 1u);
  EXPECT_FLOAT_EQ(feed.probability(), 0.6f);
}

struct WakeEvent {
  bool active, started, ended;
  double probability;
};

// Sends one chunk through the exported function and reads the event back. The size is in bytes,
// twice the sample count.
WakeEvent accept(ZorvaVadRuntime* vad, const std::vector<int16_t>& samples) {
  char* error = nullptr;
  char* text = zorva_vad_accept_audio(vad, reinterpret_cast<const uint8_t*>(samples.data()),
                                      static_cast<int32_t>(samples.size() * 2), &error);
  EXPECT_EQ(error, nullptr) << error;
  EXPECT_NE(text, nullptr);
  const auto j = nlohmann::json::parse(text);
  // The text belongs to the caller and goes back to the library's own release function once it is
  // parsed.
  zorva_asr_free_string(text);
  EXPECT_EQ(j.at("event"), "wake-diagnostic");
  // Filled by position, so the order must match the fields of WakeEvent.
  return {j.at("speech-active"), j.at("speech-started"), j.at("speech-ended"), j.at("speech-probability")};
}

TEST(VadRuntime, FirstWindowCompletesInTheFourthTenMillisecondChunk) {
  Script script;
  script.probability = [](size_t) { return 0.6f; };
  ScriptedEngine engine(script);
  char* error = nullptr;
  ZorvaVadRuntime* vad = zorva_asr::create_vad_runtime("/models/vad.bin", &error, engine);
  ASSERT_NE(vad, nullptr);
  EXPECT_EQ(script.resets, 1u) << "a new detector context's state must be cleared";
  // Three chunks make 480 samples, short of a window, so the score stays 0. The fourth reaches 640
  // and completes the first window.
  for (int i = 0; i < 3; ++i) {
    const WakeEvent e = accept(vad, chunk(160));
    EXPECT_FALSE(e.active);
    EXPECT_FALSE(e.started);
    EXPECT_EQ(e.probability, 0.0);
  }
  const WakeEvent onset = accept(vad, chunk(160));
  EXPECT_TRUE(onset.active && onset.started);
  // The score passes through float and decimal text, so it is compared with a tolerance.
  EXPECT_NEAR(onset.probability, 0.6, 1e-6);
  const WakeEvent during = accept(vad, chunk(160));
  EXPECT_TRUE(during.active);
  EXPECT_FALSE(during.started);

  zorva_vad_reset(vad);
  EXPECT_EQ(script.resets, 2u);
  // The reset drops the last score of 0.6 along with the 288 samples left from the first five
  // chunks. The probability would otherwise still be 0.6 here and open the gate again.
  const WakeEvent after_reset = accept(vad, chunk(160));
  EXPECT_FALSE(after_reset.active);
  EXPECT_EQ(after_reset.probability, 0.0);
  zorva_vad_destroy(vad);
}

TEST(VadRuntime, SpeechEndIsReportedOnce) {
  Script script;
  // Ten loud windows are 5120 samples, or 320 ms. The eighth chunk is the first to end on a quiet
  // score, and 25 quiet chunks of 50 ms make up 1250 ms, so speech ends in the 32nd. The other 28
  // chunks show that the end is not repeated.
  script.probability = [](size_t w) { return w < 10 ? 0.9f : 0.05f; };
  ScriptedEngine engine(script);
  ZorvaVadRuntime* vad = zorva_asr::create_vad_runtime("vad.bin", nullptr, engine);
  ASSERT_NE(vad, nullptr);
  int started = 0, ended = 0;
  for (int i = 0; i < 60; ++i) {  // 3 s in 50 ms chunks
    const WakeEvent e = accept(vad, chunk(800));
    started += e.started;
    ended += e.ended;
    EXPECT_FALSE(e.started && e.ended);
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(ended, 1);
  zorva_vad_destroy(vad);
}

TEST(VadRuntime, CreationFailures) {
  Script script;
  script.fail_detector = true;
  ScriptedEngine engine(script);
  char* error = nullptr;
  EXPECT_EQ(zorva_asr::create_vad_runtime("/no/such/vad.bin", &error, engine), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "Failed to load the Silero VAD model: /no/such/vad.bin");
  zorva_asr_free_string(error);
  // The slot is cleared after the release so that the next check cannot pass on the old pointer.
  error = nullptr;
  EXPECT_EQ(zorva_asr::create_vad_runtime("", &error, engine), nullptr);
  EXPECT_STREQ(error, "A Silero VAD model path is required.");
  zorva_asr_free_string(error);
  // One load attempt for two creations: the empty path is refused before the engine is asked.
  EXPECT_TRUE(script.loaded_detectors.size() == 1u);
}

TEST(VadRuntime, AFailedWindowIsReportedAndTheNextCallGoesOn) {
  Script script;
  script.fail_window = 0;
  script.probability = [](size_t) { return 0.9f; };
  ScriptedEngine engine(script);
  ZorvaVadRuntime* vad = zorva_asr::create_vad_runtime("vad.bin", nullptr, engine);
  ASSERT_NE(vad, nullptr);
  const auto samples = chunk(512);
  char* error = nullptr;
  // 1024 bytes are 512 samples, exactly the one window that fails.
  EXPECT_EQ(zorva_vad_accept_audio(vad, reinterpret_cast<const uint8_t*>(samples.data()), 1024, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "Silero VAD inference failed.");
  zorva_asr_free_string(error);
  // The failed window is still pending, so this call scores two. The onset is reported here
  // because the failed call left the gate closed.
  EXPECT_TRUE(accept(vad, chunk(512)).started);
  zorva_vad_destroy(vad);
}

}  // namespace vad_gate_test
