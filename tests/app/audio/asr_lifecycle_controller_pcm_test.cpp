// Routing the microphone's blocks: the wrapper every consumer shares, the routes and their
// refusals, the detector's gate on :soniox, and a failing detector removed once from the run.
#include <functional>
#include <string>
#include <vector>

#include "asr_lifecycle_controller_wake_fixture.h"
#include "core/log.h"

namespace zorva::app::audio::asr_lifecycle_controller::testing {
namespace asr_lifecycle_controller_pcm_test {

using RoutingTest = WakeRunTest;

// The duration is the byte count divided by 32, rounded down: 3200 bytes give 100 ms, 100 bytes
// give 3 (3.125) and 31 bytes give 0. The end time adds that duration to the start, here 1000 + 3
// = 1003.
TEST_F(RoutingTest, TheWrapperCountsWholeMillisecondsFromTheByteCount) {
  const Value at = Value(Instant{42});
  const Value bytes100 = Value::bytes(std::vector<std::uint8_t>(100, 1));
  const Value w = pcm_wrapper(bytes100, "chunk", 1000, at);
  EXPECT_EQ(w, Value::map({{"duration-ms"_kw, 3},
                           {"audio-end-at-ms"_kw, 1003},
                           {"pcm-chunk"_kw, "chunk"},
                           {"captured-at"_kw, at},
                           {"audio-bytes"_kw, bytes100}}));
  EXPECT_EQ(pcm_wrapper(Value::bytes(std::vector<std::uint8_t>(3200, 1)), Value(), 0, at).get("duration-ms"_kw),
            Value(100));
  EXPECT_EQ(pcm_wrapper(Value::bytes(std::vector<std::uint8_t>(31, 1)), Value(), 0, at).get("duration-ms"_kw),
            Value(0));
}

// One block through each route, with the detector registered: what the block is answered, whether
// the detector and which consumer saw it, and whether it marked an audio boundary.
TEST_F(RoutingTest, EachRouteAnswersAsItsTableSays) {
  // `setup` brings the run into the state under test before the detector is registered. `sent`
  // counts only blocks that went to the stream, so it stays 0 for local runs, whose blocks go to
  // the recognizer.
  struct Case {
    const char* name;
    std::function<void()> setup;
    Value frame;
    Value expected;  // the result, whole; nil: checked by `check`
    int detector_frames;
    std::size_t sent;
    bool boundary;
    std::function<void(const Value& result)> check;
  };
  // Ungated (the detector is not available to the run), so that the one block is sent.
  const auto hosted = [this] {
    // A failed ASSERT inside these lambdas leaves only the lambda; the case then runs on and fails
    // again further down.
    ASSERT_EQ(start(context("soniox"_kw, {{"wake-vad-available?"_kw, false}})).get("success"_kw), Value(true));
  };
  const auto local = [this] {
    // The manager has to be registered before the start, or the local run would have nothing to
    // submit its blocks to.
    register_manager();
    ASSERT_EQ(start(context("local"_kw)).get("success"_kw), Value(true));
  };
  // The local answer is not compared whole; instead the recognizer must have been given exactly
  // one block, with the frame's bytes and the 100 ms that 3200 bytes make.
  const auto local_submitted = [this](const Value& result) {
    EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
    const auto calls = recognizer.calls_of("submit-audio!");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arg.get("audio-bytes"_kw), frame().get("audio-bytes"_kw));
    EXPECT_EQ(calls[0].arg.get("duration-ms"_kw), Value(100));
  };
  const std::vector<Case> cases = {
      {"listening is off",
       [&] {
         hosted();
         // Turned off after the start, so the run is active and listening alone refuses the block,
         // before the detector hears it.
         listening = false;
       },
       frame(),
       action_result::failure("not-listening"_kw, "Audio chunk dropped because listening is off.",
                              Value::map({{"dropped?"_kw, true}})),
       0, 0, false, nullptr},
      {"no provider active yet: the detector still hears it",
       [&] { swap_runtime([&](const Value& rt) { return rt.assoc("run-context"_kw, context("soniox"_kw)); }); },
       frame(), Value::map({{"success"_kw, true}, {"dropped?"_kw, true}, {"reason"_kw, "asr-provider-not-active"_kw}}),
       1, 0, false, nullptr},
      {"local, below the level threshold: submitted, no boundary", local, frame(3200, Value(0.019)), Value(), 1, 0,
       false, local_submitted},
      {"local, at the threshold", local, frame(3200, Value(0.02)), Value(), 1, 0, true, local_submitted},
      {"hosted, bare bytes count as speech", hosted, frame().get("audio-bytes"_kw), Value(), 1, 1, true,
       [this](const Value& result) {
         EXPECT_EQ(result, Value::map({{"success"_kw, true}, {"sent"_kw, 1}}));
         EXPECT_TRUE(audio_sent.at(0).get("pcm-chunk"_kw).is_nil());
         // Bare bytes bring no chunk of their own, but the wrapper keeps the key with nil, so
         // consumers see the same shape either way.
         EXPECT_TRUE(audio_sent.at(0).contains("pcm-chunk"_kw));
       }},
      {"hosted, a 100-byte frame", hosted, frame(100), Value(), 1, 1, true,
       [this](const Value&) {
         EXPECT_EQ(audio_sent.at(0).get("duration-ms"_kw), Value(3));
         // The block starts at the current time and 100 bytes last 3 ms, which gives the end time.
         EXPECT_EQ(audio_sent.at(0).get("audio-end-at-ms"_kw), Value(now() + 3));
         EXPECT_EQ(audio_sent.at(0).get("captured-at"_kw), Value(Instant::from_millis(now())));
         EXPECT_EQ(audio_sent.at(0).get("pcm-chunk"_kw), Value("chunk"));
       }},
      {"hosted, a connection failure after the detector",
       [&] {
         hosted();
         dispatch(current_event("connection-failure-changed"_kw, Value::map({{"connection-failure"_kw, "speech"_kw}})));
         // Confirms that the reducer took the failure; otherwise the case would be testing an
         // ordinary send.
         ASSERT_EQ(snapshot().get("connection-failure"_kw), "speech"_kw);
       },
       frame(), Value::map({{"success"_kw, true}, {"dropped?"_kw, true}, {"reason"_kw, "connection-failure"_kw}}), 1, 0,
       false, nullptr},
      {"hosted, no :send-audio!",
       [&] {
         hosted();
         // Replaced only after the start, so the run is active and the missing entry is met when
         // the block is about to be sent.
         register_stream_adapter(adapter_without("send-audio!"_kw));
       },
       frame(),
       action_result::failure("asr-stream-adapter-missing"_kw, "ASR stream adapter is unavailable.",
                              Value::map({{"dropped?"_kw, true}})),
       1, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_run();
    // The recognizer is replaced by hand for each case, so that its calls are counted from zero.
    recognizer = local_asr_manager::testing::ScriptedAdapter();
    // Speech, so that the gate on :soniox lets the blocks through.
    vad.then(RecordingVad::speech());
    c.setup();
    registered_vad();
    const Value result = submit(c.frame);
    if (!c.expected.is_nil()) {
      EXPECT_EQ(result, c.expected);
    }
    if (c.check) c.check(result);
    // The hosted runs were told that the detector is not available, yet it still hears their
    // blocks: that flag lifts the gate, not the routing to the detector.
    EXPECT_EQ(static_cast<int>(vad.frames.size()), c.detector_frames);
    EXPECT_EQ(audio_sent.size(), c.sent);
    // The runtime's partial-boundary is nil until a block counts as speech and gets through. For
    // local runs a level of 0.02 is enough and 0.019 is not.
    EXPECT_EQ(!runtime().get("partial-boundary"_kw).is_nil(), c.boundary);
  }
}

// The two workers get a local block at once, so that their answers come back together.
TEST_F(RoutingTest, ALocalBlockReachesTheRecognizerWhileTheDetectorStillWeighsIt) {
  register_manager();
  ASSERT_EQ(start(context("local"_kw)).get("success"_kw), Value(true));
  registered_vad();
  // The first verdict is held open until release() and the second is given at once, so only the
  // first block has to wait.
  vad.then_hold();
  vad.then(RecordingVad::speech());
  const async::Future<Value> first = submit_pcm(frame());
  // Runs everything that does not depend on the held verdict. A recognizer call seen after this
  // was therefore made without waiting for the detector.
  loop.run_until_idle();
  ASSERT_EQ(vad.frames.size(), 1u);
  EXPECT_EQ(recognizer.calls_of("submit-audio!").size(), 1u);
  EXPECT_FALSE(first.is_ready()) << "answered only once the detector has answered too";

  vad.release(RecordingVad::speech());
  EXPECT_EQ(settle(first).get("success"_kw), Value(true));
  EXPECT_EQ(snapshot().get("wake-vad-speech-active?"_kw), Value(true)) << "the detector's verdict still counts";
  // The second block is sent only after the first has been answered, and its different size lets
  // the calls be told apart.
  EXPECT_EQ(submit(frame(640)).get("success"_kw), Value(true));
  const auto calls = recognizer.calls_of("submit-audio!");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].arg.get("audio-bytes"_kw), frame(640).get("audio-bytes"_kw)) << "in order";
}

TEST_F(RoutingTest, EveryConsumerGetsTheSameWrapper) {
  ASSERT_EQ(start(context("soniox"_kw)).get("success"_kw), Value(true));
  registered_vad();
  vad.then(RecordingVad::speech());
  vad.then(RecordingVad::speech());
  submit(frame());  // the onset, held back as the hint's chunk
  submit(frame(640));
  ASSERT_EQ(vad.frames.size(), 2u);
  // The detector heard both blocks, but only the second went out as audio, so it is the one
  // compared below.
  ASSERT_EQ(audio_sent.size(), 1u);
  // The detector numbered its own copy.
  EXPECT_EQ(vad.frames[1].dissoc("sequence"_kw), audio_sent[0]);
  EXPECT_FALSE(audio_sent[0].contains("sequence"_kw));
  EXPECT_EQ(audio_sent[0].get("audio-bytes"_kw), frame(640).get("audio-bytes"_kw));
}

// :soniox behind the detector: silence before speech is held back, the onset goes out inside its
// hint, speech follows as audio, and the end of speech sends one activity-only hint.
TEST_F(RoutingTest, TheDetectorGatesSoniox) {
  ASSERT_EQ(start(context("soniox"_kw)).get("success"_kw), Value(true));
  registered_vad();
  // One verdict for each block, counted from 0. Blocks 0 and 1 are held back, block 2 is the onset
  // and leaves inside hint wake-2, blocks 3 and 4 are sent, block 5 ends the speech with hint
  // wake-5, and block 6 is silence that sends nothing.
  for (const Value& v :
       {RecordingVad::silence(0.1), RecordingVad::silence(0.2), RecordingVad::speech(0.8), RecordingVad::speech(0.9),
        RecordingVad::speech(0.7), RecordingVad::silence(0.3), RecordingVad::silence(0.05)})
    vad.then(v);

  std::vector<Value> results;
  std::vector<Value> speech_states;
  for (int i = 0; i < 7; ++i) {
    results.push_back(submit(frame()));
    // Read after each block, so that the state is tied to the very block that changed it.
    speech_states.push_back(snapshot().get("wake-vad-speech-active?"_kw));
  }
  const Value silent =
      Value::map({{"success"_kw, true}, {"dropped?"_kw, true}, {"reason"_kw, "frontend-vad-silence"_kw}});
  EXPECT_EQ(results[0], silent);
  EXPECT_EQ(results[1], silent);
  // The onset is answered with its byte count and as buffering, not with the stream's sent count,
  // because it did not go out as audio.
  EXPECT_EQ(results[2], Value::map({{"success"_kw, true}, {"accepted-bytes"_kw, 3200}, {"buffering?"_kw, true}}));
  EXPECT_EQ(results[3], Value::map({{"success"_kw, true}, {"sent"_kw, 1}}));
  EXPECT_EQ(results[4], Value::map({{"success"_kw, true}, {"sent"_kw, 2}}));
  EXPECT_EQ(results[5], silent);
  EXPECT_EQ(results[6], silent);
  EXPECT_EQ(audio_sent.size(), 2u);
  EXPECT_EQ(speech_states, std::vector<Value>({Value(false), Value(false), Value(true), Value(true), Value(true),
                                               Value(false), Value(false)}));

  // Hints mark changes only: seven blocks bring one for the onset and one for the end, and none
  // for speech or silence that continues.
  ASSERT_EQ(hints_sent.size(), 2u);
  const Value& hint = hints_sent[0];
  EXPECT_EQ(hint.get("event-type"_kw), "wake-hint"_kw);
  EXPECT_EQ(hint.get("wake-hint-id"_kw), Value("wake-2"));
  EXPECT_EQ(hint.get("speech-active?"_kw), Value(true));
  EXPECT_EQ(hint.get("speech-probability"_kw), Value(0.8));
  EXPECT_EQ(hint.get("wake-chunk"_kw), vad.frames[2]);
  // The silence held back before the onset is not lost: it travels in the hint, in order, ahead of
  // the onset's own chunk.
  EXPECT_EQ(hint.get("pre-roll"_kw), Value::vector({vad.frames[0], vad.frames[1]}));
  // The end of speech is named after the block on which it ended.
  EXPECT_EQ(hints_sent[1], Value::map({{"speech-probability"_kw, 0.3},
                                       {"speech-active?"_kw, false},
                                       {"activity-only?"_kw, true},
                                       {"logical-audio-sequence"_kw, 5},
                                       {"wake-hint-id"_kw, "wake-5"}}));
  // Only speech marks a boundary, and the held-back silence did not.
  EXPECT_FALSE(runtime().get("partial-boundary"_kw).is_nil());
}

TEST_F(RoutingTest, CustomIsNeverHeldBackAndItsHintWaitsForAHandoff) {
  CustomProvider on(true);
  ASSERT_EQ(start(context("custom"_kw)).get("success"_kw), Value(true));
  // Without this check a fallback to another provider could go unnoticed, and the test would then
  // be about that provider's gate.
  ASSERT_EQ(snapshot().get("active-provider"_kw), "custom"_kw);
  registered_vad();
  for (const Value& v :
       {RecordingVad::silence(), RecordingVad::speech(), RecordingVad::speech(), RecordingVad::silence()})
    vad.then(v);
  std::vector<Value> results;
  for (int i = 0; i < 4; ++i) results.push_back(submit(frame()));
  // The first and last blocks are silence and are sent all the same, so the count runs from 1 to 4
  // with no gap.
  for (std::size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i], Value::map({{"success"_kw, true}, {"sent"_kw, static_cast<std::int64_t>(i + 1)}}));
  EXPECT_TRUE(hints_sent.empty()) << "no hand-off was offered";

  // Once the backend offers a hand-off, the onset goes out inside the hint instead.
  swap_runtime([](const Value& rt) { return rt.assoc("wake-handoff-available?"_kw, true); });
  // The block before ended in silence, so this verdict is a new onset and not continued speech.
  vad.then(RecordingVad::speech());
  const Value onset = submit(frame(320));
  // Unlike the :soniox onset, this answer has no buffering entry.
  EXPECT_EQ(onset, Value::map({{"success"_kw, true}, {"accepted-bytes"_kw, 320}}));
  EXPECT_EQ(hints_sent.size(), 1u);
  // Still the four blocks from before: the onset went out in the hint and was not sent a second
  // time as audio.
  EXPECT_EQ(audio_sent.size(), 4u);
  EXPECT_EQ(runtime().get("wake-handoff-available?"_kw), Value(false)) << "the hand-off is used up";
}

// Two blocks wait on the detector when it fails: one of them removes it, stops it and restarts the
// run without it; the other finds it gone. Both still reach the stream.
TEST_F(RoutingTest, AFailingDetectorIsRemovedOnceAndTheRunRestartedWithoutIt) {
  ASSERT_EQ(start(context("soniox"_kw)).get("success"_kw), Value(true));
  const Value first_run = snapshot().get("run-id"_kw);
  // Kept because wake_vad() is nil after the removal, while the detector's own phase is still to
  // be read.
  const Value v = registered_vad();
  vad.then_hold();
  vad.then_hold();
  const async::Future<Value> a = submit_pcm(frame());
  const async::Future<Value> b = submit_pcm(frame());
  // Both blocks must be waiting before either verdict is released. If the second came later, it
  // would find no detector and never meet the failure.
  loop.run_until_idle();
  ASSERT_EQ(vad.frames.size(), 2u);
  vad.release(RecordingVad::failure());
  vad.release(RecordingVad::failure());
  const Value ra = settle(a);
  const Value rb = settle(b);

  EXPECT_TRUE(wake_vad().is_nil());
  EXPECT_EQ(vad.resets, 1) << "stopped once";
  EXPECT_EQ(wake_up_vad::snapshot(v).get("phase"_kw), "ready"_kw);
  // The first connect belongs to the start and the second to the restart; a restart by each
  // failing block would make three.
  ASSERT_EQ(stream.connects.size(), 2u) << "restarted once";
  EXPECT_EQ(stream.connects[1].get("wake-vad-available?"_kw), Value(false));
  // The flag is kept in the run context as well as in the connect, so the run goes on without the
  // gate.
  EXPECT_EQ(run_context().get("wake-vad-available?"_kw), Value(false));
  EXPECT_EQ(stream.closes, std::vector<Value>({"wake-vad-failed"_kw}));
  EXPECT_NE(snapshot().get("run-id"_kw), first_run);
  EXPECT_EQ(snapshot().get("phase"_kw), "active"_kw);

  // Neither answer says so, but both blocks were sent.
  EXPECT_EQ(audio_sent.size(), 2u);
  EXPECT_EQ(ra.get("success"_kw), Value(true)) << edn::print(ra);
  EXPECT_EQ(rb.get("success"_kw), Value(true)) << edn::print(rb);

  // Later blocks go straight to the stream, ungated.
  EXPECT_EQ(submit(frame()), Value::map({{"success"_kw, true}, {"sent"_kw, 3}}));
  // The detector has still heard only those two blocks, so it is no longer asked.
  EXPECT_EQ(vad.frames.size(), 2u);
}

TEST_F(RoutingTest, AConsumersErrorFailsItsBlockAndTheNextStillRoutes) {
  ASSERT_EQ(start(context("soniox"_kw)).get("success"_kw), Value(true));
  send_audio_throws = true;
  const async::Future<Value> failed = submit_pcm(frame());
  loop.run_until_idle();
  ASSERT_TRUE(failed.is_ready());
  // The error is carried by the block's future; submit_pcm itself returns normally.
  EXPECT_TRUE(failed.has_error());
  EXPECT_THROW(failed.get(), Error);
  send_audio_throws = false;
  // The count is 2 because the block that failed had already been counted by the stream, and the
  // routing goes on after it without a restart.
  EXPECT_EQ(submit(frame()), Value::map({{"success"_kw, true}, {"sent"_kw, 2}}));
}

TEST_F(RoutingTest, AGatedHintThatFailsIsLoggedAndTheBlockStillBuffers) {
  ASSERT_EQ(start(context("soniox"_kw)).get("success"_kw), Value(true));
  registered_vad();
  vad.then(RecordingVad::speech());
  // The hint is recorded first and raises afterwards, which is why one is still counted below.
  hint_throws = true;
  // The capture has to be in place before the submit, since the failure is logged while the block
  // is handled.
  log::Capture capture;
  const Value r = submit(frame());
  // The same answer as for an onset whose hint went through: the caller does not learn of the
  // failure, which shows only in the log.
  EXPECT_EQ(r, Value::map({{"success"_kw, true}, {"accepted-bytes"_kw, 3200}, {"buffering?"_kw, true}}));
  EXPECT_EQ(hints_sent.size(), 1u);
  bool logged = false;
  for (const std::string& line : capture.lines())
    if (line.find("hint refused by the socket") != std::string::npos) logged = true;
  EXPECT_TRUE(logged) << "the hint's failure reaches the loop's boundary";
}

}  // namespace asr_lifecycle_controller_pcm_test
}  // namespace zorva::app::audio::asr_lifecycle_controller::testing
