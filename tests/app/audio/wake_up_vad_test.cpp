// The wake-up detector over a scripted adapter, in fake time: frame numbering per start, the
// pre-roll bound, wake hints and their events, the answer flags, failures and the lifecycle.
#include "app/audio/wake_up_vad.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/state/cell.h"
#include "core/async.h"
#include "core/async_value.h"
#include "core/error.h"
#include "core/fn.h"
#include "support/value_printing.h"

namespace zorva::app::audio::wake_up_vad {
namespace wake_up_vad_test {

Value fn1(std::string name, std::function<Value(const Value&)> body) {
  // The body receives args[0] unchecked, so a function made here has to be called with at least
  // one argument.
  return make_fn(std::move(name), [body = std::move(body)](std::span<const Value> args) { return body(args[0]); });
}

Value silence() { return Value::map({{"speech-active"_kw, false}, {"speech-probability"_kw, 0.02}}); }
Value speech(double p = 0.9) { return Value::map({{"speech-active"_kw, true}, {"speech-probability"_kw, p}}); }
// The four bytes are the same for every duration: the tests here steer the detector's timing
// through duration-ms alone, not through the amount of PCM.
Value frame(std::int64_t duration_ms) {
  return Value::map({{"duration-ms"_kw, duration_ms}, {"audio-bytes"_kw, Value::bytes(std::vector<std::uint8_t>(4))}});
}
Value code_of(const Value& r) { return get_in(r, {"error"_kw, "code"_kw}); }

class WakeVadTest : public ::testing::Test {
 protected:
  // Each :accept-audio! takes the next scripted answer (silence when none is left); an answer
  // that is an Error text is raised; a held answer waits for release().
  struct Step {
    // A non-empty raise wins over hold, and hold wins over answer. For a held step the answer is
    // ignored, because the test supplies one when it completes the future.
    Value answer;
    std::string raise = {};
    bool hold = false;
  };

  Value adapter() {
    return Value::map({{"accept-audio!"_kw, fn1("accept-audio!",
                                                [this](const Value& f) -> Value {
                                                  // Recorded before the step is applied, so a frame
                                                  // whose answer raises is still seen as having
                                                  // reached the adapter.
                                                  accepted.push_back(f);
                                                  Step s = steps.empty() ? Step{silence()} : steps.front();
                                                  if (!steps.empty()) steps.pop_front();
                                                  // Raised directly from the call rather than through
                                                  // a failed future, so the detector has to guard the
                                                  // call itself and not only its result.
                                                  if (!s.raise.empty()) throw Error(s.raise);
                                                  if (s.hold) {
                                                    // The completer is kept in the fixture, which lets a
                                                    // test choose when, and in which order, the pending
                                                    // answers arrive.
                                                    held.emplace_back();
                                                    return async::future_value(held.back().future());
                                                  }
                                                  return async::future_value(async::Future<Value>::ready(s.answer));
                                                })},
                       {"reset!"_kw, fn1("reset!",
                                         [this](const Value&) -> Value {
                                           // Reset answers with a plain map, while the other two
                                           // operations hand back futures, so the detector is
                                           // tested with both kinds. It is counted before it can
                                           // raise.
                                           ++resets;
                                           if (reset_fails) throw Error("reset broke");
                                           return Value::map({{"success"_kw, true}});
                                         })},
                       {"dispose!"_kw, fn1("dispose!", [this](const Value&) -> Value {
                          // Disposal fails every time, so each successful dispose answer in these
                          // tests also shows that the adapter's error was swallowed.
                          ++disposals;
                          return async::future_value(
                              async::Future<Value>::failed(std::make_exception_ptr(Error("dispose broke"))));
                        })}});
  }

  // The clock stands still at 12345.9, and events are expected to carry 12345: the fraction is cut
  // off, not rounded. The event callback and the adapter write to the fixture's lists, which are
  // shared by all detectors made in one test.
  Value make(Value config = Value::map()) {
    return create(Value::map({{"adapter"_kw, adapter()},
                              {"config"_kw, config},
                              {"clock-ms"_kw, make_fn("clock", [](std::span<const Value>) { return Value(12345.9); })},
                              {"callbacks"_kw, Value::map({{"on-event"_kw, fn1("on-event", [this](const Value& e) {
                                                              events.push_back(e);
                                                              return Value();
                                                            })}})}}));
  }

  template <class T>
  T settle(const async::Future<T>& f) {
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }
  Value submit(const Value& vad, std::int64_t duration_ms, Value answer) {
    // The answer goes to the back of the queue, so it belongs to this frame only when no earlier
    // step is left over. Tests with held or raising steps therefore fill the queue themselves.
    steps.push_back({std::move(answer)});
    return settle(submit_audio(vad, frame(duration_ms)));
  }
  std::vector<std::int64_t> sequences(const Value& frames) {
    std::vector<std::int64_t> out;
    for (const Value& f : frames.items()) out.push_back(f.get("sequence"_kw).as_int());
    return out;
  }
  // Reads the detector's live cell instead of a snapshot, since the snapshot gives only the
  // duration and not the frames. The pointer is used unchecked, so the value has to be a detector
  // from create.
  Value pre_roll(const Value& vad) { return vad.get("pre-roll"_kw).object_if<state::Cell>()->value(); }

  async::ManualLoop loop;
  std::deque<Step> steps;
  std::vector<Value> accepted;
  // One completer for each held step, in the order the frames reached the adapter.
  std::vector<async::Completer<Value>> held;
  std::vector<Value> events;
  int resets = 0;
  int disposals = 0;
  bool reset_fails = false;
};

TEST_F(WakeVadTest, CreateRefusesUnusableAdaptersWithTheirMessages) {
  // When nothing is raised the result is an empty message, which cannot match an expected one, so
  // a create that wrongly succeeds fails the comparison.
  const auto message_of = [](const Value& options) -> std::pair<std::string, Value> {
    try {
      create(options);
    } catch (const Error& e) {
      return {e.message(), e.data()};
    }
    return {"", Value()};
  };
  EXPECT_EQ(message_of(Value::map({{"adapter"_kw, "nope"}})),
            std::make_pair(std::string("Wake VAD requires an adapter map."), Value::map({{"adapter"_kw, "nope"}})));
  // A missing adapter is refused with the same message as one that is not a map.
  EXPECT_EQ(message_of(Value::map()).first, "Wake VAD requires an adapter map.");
  // Having the key is not enough: true is not something that can be called, so it counts as
  // missing.
  EXPECT_EQ(message_of(Value::map({{"adapter"_kw, Value::map({{"accept-audio!"_kw, true}})}})),
            std::make_pair(std::string("Wake VAD adapter is missing :accept-audio!."), Value::map()));
}

TEST_F(WakeVadTest, SnapshotRightAfterCreateShowsTheInitialStateAndMergedConfig) {
  // Only one setting is given. The snapshot has to show it beside the three defaults, so the
  // configuration is merged and not replaced.
  const Value vad = make(Value::map({{"speech-probability-threshold"_kw, 0.7}}));
  EXPECT_EQ(snapshot(vad), Value::map({{"phase"_kw, "uninitialized"_kw},
                                       {"generation"_kw, 0},
                                       {"next-sequence"_kw, 0},
                                       {"speech-active?"_kw, false},
                                       {"last-speech-probability"_kw, Value()},
                                       {"last-event-at-ms"_kw, Value()},
                                       {"audio-seconds-received"_kw, 0.0},
                                       {"wake-hint-count"_kw, 0},
                                       {"last-error"_kw, Value()},
                                       {"pre-roll-duration-ms"_kw, 0},
                                       {"config"_kw, Value::map({{"sample-rate-hz"_kw, 16000},
                                                                 {"post-speech-silence-ms"_kw, 1250},
                                                                 {"pre-roll-ms"_kw, 500},
                                                                 {"speech-probability-threshold"_kw, 0.7}})}}));
}

TEST_F(WakeVadTest, AudioIsRefusedUntilStartAndNumberedFromZeroOnEveryStart) {
  const Value vad = make();
  const Value refused = settle(submit_audio(vad, frame(100)));
  EXPECT_EQ(refused, Value::map({{"success"_kw, false},
                                 {"error"_kw, Value::map({{"code"_kw, "wake-vad-inactive"_kw},
                                                          {"message"_kw, "Wake VAD is not active."}})},
                                 {"dropped?"_kw, true}}));
  // The refusal comes before the adapter is called and before a number is taken, so a dropped
  // frame leaves no gap in the numbering.
  EXPECT_TRUE(accepted.empty());
  EXPECT_EQ(snapshot(vad).get("next-sequence"_kw), Value(0));

  EXPECT_EQ(start(vad), Value::map({{"success"_kw, true}, {"phase"_kw, "active"_kw}}));
  // A second start while active changes nothing. The generation check further down depends on
  // this: it expects 2 after three start calls.
  EXPECT_EQ(start(vad), Value::map({{"success"_kw, true}, {"already-active?"_kw, true}}));
  submit(vad, 100, silence());
  submit(vad, 100, silence());
  EXPECT_EQ(settle(stop(vad)), Value::map({{"success"_kw, true}, {"phase"_kw, "ready"_kw}}));
  // Stopping resets the native side once and also empties the pre-roll, so audio from before a
  // stop cannot turn up in a later hint.
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(pre_roll(vad).empty());
  start(vad);
  submit(vad, 100, silence());
  // Two frames of the first run and one of the second: numbering starts again at 0, so a sequence
  // identifies a frame only together with its generation.
  EXPECT_EQ(sequences(Value::vector(accepted)), (std::vector<std::int64_t>{0, 1, 0}));
  EXPECT_EQ(snapshot(vad).get("generation"_kw), Value(2));
  // Unlike the numbering, the received audio adds up across starts: three frames of 100 ms. The
  // sum is written out so that it rounds the way repeated addition does.
  EXPECT_DOUBLE_EQ(snapshot(vad).get("audio-seconds-received"_kw).as_double(), 0.1 + 0.1 + 0.1);
}

TEST_F(WakeVadTest, SilentFramesKeepAtMostThePreRollBound) {
  struct Case {
    std::vector<std::int64_t> durations;
    std::vector<std::int64_t> kept;  // sequences
    std::int64_t kept_ms;
  };
  // With a bound of 500 ms the oldest frames go first. For 200 ms frames the third makes 600, so
  // one is dropped and 400 remain. Exactly 500 is allowed, as 250 + 250 shows. A 600 ms frame
  // exceeds the bound alone: after 100 it makes 700, dropping the 100 leaves 600, and it goes too.
  // A frame of length 0 costs nothing and stays.
  const std::vector<Case> cases = {
      {{200, 200, 200, 200, 200}, {3, 4}, 400},
      {{250, 250, 250}, {1, 2}, 500},
      {{600}, {}, 0},
      {{100, 600, 100}, {2}, 100},
      {{0, 500}, {0, 1}, 500},
  };
  for (const Case& c : cases) {
    // A new detector for each case, so no pre-roll or numbering carries over.
    const Value vad = make();
    start(vad);
    for (std::int64_t d : c.durations) submit(vad, d, silence());
    EXPECT_EQ(sequences(pre_roll(vad)), c.kept) << c.durations.size() << " frames from " << c.durations[0];
    EXPECT_EQ(snapshot(vad).get("pre-roll-duration-ms"_kw), Value(c.kept_ms));
  }
}

TEST_F(WakeVadTest, SpeechAfterSilenceGivesOneHintWithTheSilenceAsPreRoll) {
  const Value vad = make();
  start(vad);
  submit(vad, 200, silence());
  submit(vad, 200, silence());
  submit(vad, 200, silence());
  // The three silent frames were 0, 1 and 2. The bound has already dropped frame 0, so the hint
  // carries 1 and 2, 400 ms together. The frame with the speech is number 3 and travels separately
  // as the wake chunk.
  const Value first = submit(vad, 200, speech(0.91));
  ASSERT_EQ(events.size(), 1u);
  const Value hint = events[0];
  // The hint in the answer is the same value the event callback received.
  EXPECT_EQ(first, Value::map({{"success"_kw, true}, {"wake-hint"_kw, hint}, {"speech-active?"_kw, true}}));
  EXPECT_EQ(hint.get("event-type"_kw), "wake-hint"_kw);
  EXPECT_EQ(sequences(hint.get("pre-roll"_kw)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(hint.get("pre-roll-duration-ms"_kw), Value(400));
  EXPECT_EQ(hint.get("wake-chunk"_kw), frame(200).assoc("sequence"_kw, 3));
  EXPECT_EQ(hint.get("audio-sequence"_kw), Value(3));
  EXPECT_EQ(hint.get("logical-audio-sequence"_kw), Value(3));
  EXPECT_EQ(hint.get("speech-probability"_kw), Value(0.91));
  for (const char* k : {"speech-started?", "speech-active?", "advisory?"})
    EXPECT_EQ(hint.get(Value::keyword(k)), Value(true)) << k;
  EXPECT_EQ(hint.get("authoritative?"_kw), Value(false));
  EXPECT_EQ(hint.get("provider"_kw), "silero"_kw);
  EXPECT_EQ(hint.get("vad-provider"_kw), "silero"_kw);
  EXPECT_EQ(hint.get("generation"_kw), Value(1));
  EXPECT_EQ(hint.get("occurred-at-ms"_kw), Value(12345));
  // The frames have moved into the hint. Keeping them would repeat the same audio in the next one.
  EXPECT_TRUE(pre_roll(vad).empty());
  EXPECT_EQ(snapshot(vad).get("wake-hint-count"_kw), Value(1));
  EXPECT_EQ(snapshot(vad).get("last-event-at-ms"_kw), Value(12345));

  // Speech that goes on: no hint, nothing kept.
  EXPECT_EQ(submit(vad, 200, speech()), Value::map({{"success"_kw, true}, {"speech-active?"_kw, true}}));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(pre_roll(vad).empty());

  // Its end: the silent frame is kept and the end reported.
  Value ended = silence().assoc("speech-ended"_kw, true);
  EXPECT_EQ(submit(vad, 200, ended), Value::map({{"success"_kw, true}, {"speech-active?"_kw, false}}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], Value::map({{"event-type"_kw, "wake-speech-ended"_kw},
                                   {"speech-active?"_kw, false},
                                   {"provider"_kw, "silero"_kw},
                                   {"vad-provider"_kw, "silero"_kw},
                                   {"advisory?"_kw, true},
                                   {"authoritative?"_kw, false},
                                   {"generation"_kw, 1},
                                   {"occurred-at-ms"_kw, 12345}}));
  // Only frame 5, the silent one that ended the speech, is kept; the speech frames 3 and 4 are
  // not.
  EXPECT_EQ(sequences(pre_roll(vad)), (std::vector<std::int64_t>{5}));

  // A new onset after a silent answer gives the next hint; a fresh speech-started while speech
  // goes on does too.
  submit(vad, 200, speech());
  // The hints come from frames 3, 6 and 7. Frame 6 took the kept frame 5 with it, so the hint for
  // frame 7, which follows at once, has an empty pre-roll.
  submit(vad, 200, speech().assoc("speech-started"_kw, true));
  EXPECT_EQ(snapshot(vad).get("wake-hint-count"_kw), Value(3));
  EXPECT_EQ(sequences(events[2].get("pre-roll"_kw)), (std::vector<std::int64_t>{5}));
  EXPECT_TRUE(events[3].get("pre-roll"_kw).empty());
}

TEST_F(WakeVadTest, AnswerFlagsCountOnlyTrueOrTheTextTrue) {
  struct Case {
    Value answer;
    bool speech;
  };
  // The rule depends on the kind of key. Under a keyword only the boolean true counts; under a
  // text key the text "true" counts as well. Numbers and other texts are not taken as true in
  // either form.
  const std::vector<Case> cases = {
      {Value::map({{"speech-active"_kw, true}}), true},
      {Value::map({{Value("speech-active"), true}}), true},
      {Value::map({{Value("speech-active"), "true"}}), true},
      {Value::map({{"speech-active"_kw, 1}}), false},
      {Value::map({{"speech-active"_kw, "true"}}), false},
      {Value::map({{Value("speech-active"), "yes"}}), false},
      {Value::map({{Value("speech-active"), 1}}), false},
      {Value::map({{"speech-started"_kw, true}}), false},  // started without active is silence
  };
  for (const Case& c : cases) {
    // The rule is checked on the helper first and then through a whole submission, so a detector
    // that reads the flag in another way would be noticed.
    EXPECT_EQ(is_wake_event(c.answer, "speech-active"_kw), c.speech) << edn::print(c.answer);
    const Value vad = make();
    start(vad);
    // The event list belongs to the fixture and would otherwise still hold the hints of earlier
    // cases.
    events.clear();
    const Value r = submit(vad, 100, c.answer);
    EXPECT_EQ(r.get("speech-active?"_kw), Value(c.speech)) << edn::print(c.answer);
    EXPECT_EQ(events.size(), c.speech ? 1u : 0u) << edn::print(c.answer);
    // Each frame goes one way: silence into the pre-roll, speech into a hint.
    EXPECT_EQ(pre_roll(vad).count(), c.speech ? 0u : 1u) << edn::print(c.answer);
  }
  // The probability falls back to the text key.
  const Value vad = make();
  start(vad);
  submit(vad, 100, Value::map({{Value("speech-probability"), 0.4}}));
  // The answer has no speech flag at all, so the frame is silence, and its probability is recorded
  // all the same.
  EXPECT_EQ(snapshot(vad).get("last-speech-probability"_kw), Value(0.4));
}

TEST_F(WakeVadTest, AMissingSuccessIsASuccessAndNilOrFalseFailsTheDetector) {
  struct Case {
    Value answer;
    bool fails;
  };
  const Value error = Value::map({{"code"_kw, "native"_kw}, {"message"_kw, "bad"}});
  // A key that is absent differs from a key that holds nil: without success the answer is
  // accepted, with success set to nil it is a failure just like false.
  const std::vector<Case> cases = {
      {Value::map({{"speech-active"_kw, false}}), false},
      {Value::map({{"success"_kw, true}}), false},
      {Value::map({{"success"_kw, Value()}, {"error"_kw, error}}), true},
      {Value::map({{"success"_kw, false}, {"error"_kw, error}}), true},
  };
  for (const Case& c : cases) {
    const Value vad = make();
    start(vad);
    // Puts one frame in the pre-roll, so the count after a failure can show both that it was not
    // cleared and that the failing frame was not added.
    submit(vad, 100, silence());
    events.clear();
    const Value r = submit(vad, 100, c.answer);
    const Value s = snapshot(vad);
    if (c.fails) {
      // The adapter's own failure is passed on unchanged, with its code and message, and the same
      // error goes into the snapshot and the event.
      EXPECT_EQ(r, c.answer);
      EXPECT_EQ(s.get("phase"_kw), "failed"_kw);
      EXPECT_EQ(s.get("last-error"_kw), error);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].get("event-type"_kw), "wake-vad-failed"_kw);
      EXPECT_EQ(events[0].get("error"_kw), error);
      EXPECT_EQ(pre_roll(vad).count(), 1u) << "the pre-roll stays as it was";
      // A failed detector refuses audio with the same code as one that was never started.
      EXPECT_EQ(code_of(settle(submit_audio(vad, frame(100)))), "wake-vad-inactive"_kw);
      // Failed is not final: a new start is accepted and clears the last error. Only a disposed
      // detector refuses to start.
      start(vad);
      EXPECT_EQ(snapshot(vad).get("last-error"_kw), Value());
    } else {
      EXPECT_EQ(r.get("success"_kw), Value(true)) << edn::print(c.answer);
      EXPECT_EQ(s.get("phase"_kw), "active"_kw);
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(WakeVadTest, AnAdapterThatRaisesOnTheThirdFrameFailsTheDetector) {
  const Value vad = make();
  start(vad);
  submit(vad, 100, silence());
  submit(vad, 100, silence());
  // The two earlier submissions have used up their own steps, so this one meets the third frame.
  steps.push_back({Value(), "native detector crashed"});
  const Value r = settle(submit_audio(vad, frame(100)));
  // A raised error has only a message, so the detector supplies the code itself, unlike a failed
  // answer, which keeps its own.
  const Value error = Value::map({{"code"_kw, "wake-vad-audio-failed"_kw}, {"message"_kw, "native detector crashed"}});
  EXPECT_EQ(r, Value::map({{"success"_kw, false}, {"error"_kw, error}}));
  EXPECT_EQ(snapshot(vad).get("phase"_kw), "failed"_kw);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].get("error"_kw), error);
  EXPECT_EQ(settle(submit_audio(vad, frame(100))).get("dropped?"_kw), Value(true));
  // The fourth frame was dropped before the adapter saw it.
  EXPECT_EQ(accepted.size(), 3u);
}

TEST_F(WakeVadTest, NumbersAreTakenAtSubmissionAndLateAnswersAfterStopAreDropped) {
  const Value vad = make();
  start(vad);
  steps.push_back({Value(), "", true});
  steps.push_back({Value(), "", true});
  const async::Future<Value> a = submit_audio(vad, frame(100));
  const async::Future<Value> b = submit_audio(vad, frame(100));
  // Checked before the loop has run: both frames reached the adapter inside submit_audio, without
  // the second waiting for the first answer. Numbers therefore follow the order of submission and
  // not the order of the answers.
  EXPECT_EQ(sequences(Value::vector(accepted)), (std::vector<std::int64_t>{0, 1}));
  held[0].complete(speech());
  loop.run_until_idle();
  EXPECT_EQ(settle(a).get("wake-hint"_kw).get("audio-sequence"_kw), Value(0));
  // The stop is requested while the second answer is still pending, and it is not settled yet, so
  // the late answer arrives at a detector that is already inactive.
  const async::Future<Value> stopped = stop(vad);
  // The flag makes this a fresh onset, which would give a second hint if the answer were still
  // accepted. The single event and the hint count of 1 show that it was not.
  held[1].complete(speech().assoc("speech-started"_kw, true));
  EXPECT_EQ(code_of(settle(b)), "wake-vad-inactive"_kw);
  EXPECT_EQ(settle(stopped).get("phase"_kw), "ready"_kw);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(snapshot(vad).get("wake-hint-count"_kw), Value(1));
}

TEST_F(WakeVadTest, DisposedDetectorStaysDisposedAndAdapterErrorsAreSwallowed) {
  const Value vad = make();
  start(vad);
  submit(vad, 100, silence());
  reset_fails = true;
  // The reset raises here, yet the stop succeeds and the detector becomes ready, so it can be
  // started again.
  EXPECT_EQ(settle(stop(vad)), Value::map({{"success"_kw, true}, {"phase"_kw, "ready"_kw}}));
  EXPECT_EQ(snapshot(vad).get("phase"_kw), "ready"_kw);
  EXPECT_EQ(settle(dispose(vad)), Value::map({{"success"_kw, true}, {"phase"_kw, "disposed"_kw}}));
  EXPECT_EQ(settle(dispose(vad)), Value::map({{"success"_kw, true}, {"phase"_kw, "disposed"_kw}}));
  // Disposing twice gives the same answer and calls the adapter both times; the detector does not
  // filter the repeat.
  EXPECT_EQ(disposals, 2);
  EXPECT_TRUE(pre_roll(vad).empty());
  const int resets_before = resets;
  // A stop after disposal succeeds but reports disposed instead of ready, and it leaves the
  // adapter alone, as the unchanged reset count shows.
  EXPECT_EQ(settle(stop(vad)), Value::map({{"success"_kw, true}, {"phase"_kw, "disposed"_kw}}));
  EXPECT_EQ(resets, resets_before);
  EXPECT_EQ(start(vad), Value::map({{"success"_kw, false},
                                    {"error"_kw, Value::map({{"code"_kw, "wake-vad-disposed"_kw},
                                                             {"message"_kw, "Wake VAD has been disposed."}})}}));
  // The refused start has not changed the phase, so disposal is final.
  EXPECT_EQ(snapshot(vad).get("phase"_kw), "disposed"_kw);
}

}  // namespace wake_up_vad_test
}  // namespace zorva::app::audio::wake_up_vad
