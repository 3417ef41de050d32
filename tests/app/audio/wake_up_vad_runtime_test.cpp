// The wake-up detector's runtime over a scripted model file and native detector, in fake time:
// the platforms that get no detector, failed preparations and loads, one load per held detector,
// its restart, its release, and the native events as the adapter answers them.
#include "app/audio/wake_up_vad_runtime.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/audio/wake_up_vad.h"
#include "core/async.h"
#include "core/async_value.h"
#include "core/error.h"
#include "core/fn.h"
#include "core/log.h"
#include "support/value_printing.h"

namespace zorva::app::audio::wake_up_vad_runtime {
namespace wake_up_vad_runtime_test {

// Answers each block with the next scripted event (a map with text keys), or fails with the next
// scripted text; silence when nothing is scripted.
class ScriptedNative final : public NativeWakeVad {
 public:
  // A step with a non-empty error fails the block, and its event is then ignored.
  struct Step {
    Value event;
    std::string error = {};
  };
  async::Future<Value> acceptVadEvent(std::span<const std::uint8_t> pcm) override {
    // The span only borrows the caller's bytes, so they are copied for later checks. This happens
    // before the step is looked at, so a block that fails is recorded as well.
    blocks.emplace_back(pcm.begin(), pcm.end());
    // The step is copied out because pop_front destroys the queue's own element. The default
    // answer has a text key, like the scripted native events, so it also passes through the
    // adapter's normalization.
    Step s = steps.empty() ? Step{Value::map({{Value("speech-active"), false}})} : steps.front();
    if (!steps.empty()) steps.pop_front();
    if (!s.error.empty()) return async::Future<Value>::failed(std::make_exception_ptr(Error(s.error)));
    return async::Future<Value>::ready(s.event);
  }
  async::Future<void> resetVad() override {
    ++resets;
    return async::Future<void>::ready();
  }
  async::Future<void> dispose() override {
    ++disposals;
    // The call is counted before it fails, which lets a test prove that a failing disposal was
    // attempted exactly once.
    if (dispose_fails) return async::Future<void>::failed(std::make_exception_ptr(Error("Native ASR worker stopped.")));
    return async::Future<void>::ready();
  }

  std::deque<Step> steps;
  std::vector<std::vector<std::uint8_t>> blocks;
  int resets = 0;
  int disposals = 0;
  bool dispose_fails = false;
};

// The default size agrees with the stated duration for 16-bit mono at 16000 Hz: 4096 / 2 = 2048
// samples, and 2048 / 16000 s = 128 ms.
Value pcm_frame(std::size_t bytes = 4096) {
  return Value::map({{"duration-ms"_kw, 128}, {"audio-bytes"_kw, Value::bytes(std::vector<std::uint8_t>(bytes, 1))}});
}

class RuntimeTest : public ::testing::Test {
 protected:
  // The held detector lives outside the fixture, so each test has to give it up or the next one
  // would start with it. TearDown runs before the members are destroyed, while the loop, the
  // native detector and the slots can still serve the stop.
  void TearDown() override {
    settle(stop());
    EXPECT_TRUE(wake_vad().is_nil());
  }

  template <class T>
  T settle(const async::Future<T>& f) {
    // Fake time does not move here: only work that is already due gets run. A future that waits on
    // a timer would fail the readiness check.
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }

  // Calls an adapter operation and waits for its answer.
  Value call_op(const Value& ops, const char* op, const Value& arg) {
    // The operation name is given without its colon, as in "reset!". The expectation below does
    // not end the test, hence the fallback to the plain answer when no future came back.
    const Value r = call_fn(ops.get(Value::keyword(op)), {arg});
    const async::Future<Value>* f = async::as_future(r);
    EXPECT_NE(f, nullptr) << op << " answers a future";
    return f != nullptr ? settle(*f) : r;
  }

  Value on_event() {
    // The callback captures the fixture and is kept by the detector, so it must not be called
    // after the test; the stop in TearDown sees to that.
    return make_fn("on-event", [this](std::span<const Value> args) {
      events.push_back(args[0]);
      return Value();
    });
  }

  async::ManualLoop loop;
  Value platform_kw = "linux"_kw;
  std::vector<std::optional<std::string>> tokens;  // one per preparation
  std::vector<std::string> loads;                  // model paths
  std::string prepare_error;
  std::string load_error;
  std::shared_ptr<ScriptedNative> native = std::make_shared<ScriptedNative>();
  std::vector<Value> events;

  // The scopes are declared after the members their functions use. Members are destroyed in
  // reverse order, so the slots are given back before the strings, lists and native detector go
  // away.
  SlotScope<PlatformReport> platform_scope{platform_slot(), [this] { return platform_kw; }};
  SlotScope<PrepareVadArtifact> prepare_scope{
      prepare_vad_artifact_slot(), [this](std::optional<std::string> token) {
        tokens.push_back(token);
        // A failed preparation throws straight from the call, while a failed load below returns a
        // failed future. Initialization has to turn both into the same result.
        if (!prepare_error.empty()) throw Error(prepare_error);
        return async::Future<Value>::ready(Value::map({{Value("vad-path"), "/models/vad/silero.bin"},
                                                       {Value("vad-model-id"), "silero-v6.2.0"},
                                                       {Value("manifest-version"), "dev-1"}}));
      }};
  SlotScope<StartVad> start_scope{
      start_vad_slot(), [this](std::string path) {
        loads.push_back(path);
        if (!load_error.empty()) {
          return async::Future<NativeWakeVadPtr>::failed(std::make_exception_ptr(Error(load_error)));
        }
        // Each load hands out the same native object, so its disposal and reset counts run on
        // across reloads within a test.
        return async::Future<NativeWakeVadPtr>::ready(native);
      }};
};

// Having no detector is reported as a skipped success, not as an error, both on other platforms
// and after a failed preparation or load.
const Value kUnavailable =
    Value::map({{"success"_kw, true}, {"skipped?"_kw, true}, {"reason"_kw, "wake-vad-unavailable"_kw}});

TEST_F(RuntimeTest, OtherPlatformsGetTheUnavailableResultAndLoadNothing) {
  EXPECT_EQ(platform(), "linux"_kw);
  EXPECT_EQ(unsupported(), kUnavailable);
  for (const char* p : {"windows", "macos", "android", "ios", "unknown"}) {
    // The platform slot reads this member at each call, so the change takes effect without
    // replacing the slot.
    platform_kw = Value::keyword(p);
    EXPECT_EQ(settle(initialize(on_event())), kUnavailable) << p;
    EXPECT_TRUE(wake_vad().is_nil()) << p;
  }
  EXPECT_TRUE(tokens.empty());
  EXPECT_TRUE(loads.empty());
  // The call stands outside EXPECT_THROW on purpose: an unsupported platform must come back as a
  // failed future, and only get() may raise.
  const async::Future<NativeWakeVadPtr> elsewhere = load_runtime("windows"_kw, "/x", Value());
  EXPECT_THROW(elsewhere.get(), Error);
}

TEST_F(RuntimeTest, FailedPreparationsAndLoadsPrintTheirErrorAndHoldNoDetector) {
  struct Case {
    std::string prepare_error;
    std::string load_error;
    std::size_t loads;
  };
  // Each case sets exactly one of the two errors. A failed preparation ends the attempt before the
  // load, so it expects 0 loads; a failed load expects 1, which also shows that it is not retried.
  const std::vector<Case> cases = {
      {"Local ASR manifest request failed with status 503.", "", 0},
      {"", "Silero wake VAD loading exceeded the 30 second timeout.", 1},
      {"", "Failed to load the Silero wake VAD. bad magic", 1},
  };
  for (const Case& c : cases) {
    prepare_error = c.prepare_error;
    load_error = c.load_error;
    // The list grows over the whole test, so it is emptied to count the loads of this case alone.
    loads.clear();
    log::Capture captured;
    EXPECT_EQ(settle(initialize(on_event())), kUnavailable);
    const std::string text = c.prepare_error.empty() ? c.load_error : c.prepare_error;
    EXPECT_EQ(captured.lines_starting("wake_vad_initialization_failed"),
              std::vector<std::string>{"wake_vad_initialization_failed {:error \"" + text + "\"}"});
    EXPECT_TRUE(wake_vad().is_nil()) << text;
    EXPECT_EQ(loads.size(), c.loads) << text;
  }
}

TEST_F(RuntimeTest, InitializeLoadsOnceAndRestartsAHeldDetectorWithoutLoading) {
  EXPECT_EQ(settle(initialize(on_event())), Value::map({{"success"_kw, true}, {"phase"_kw, "active"_kw}}));
  EXPECT_EQ(tokens, std::vector<std::optional<std::string>>{std::nullopt}) << "signed out: no token";
  EXPECT_EQ(loads, std::vector<std::string>{"/models/vad/silero.bin"});
  const Value vad = wake_vad();
  ASSERT_FALSE(vad.is_nil());
  // Created without any settings from the test, the detector shows the default configuration.
  EXPECT_EQ(wake_up_vad::snapshot(vad).get("config"_kw), Value::map({{"sample-rate-hz"_kw, 16000},
                                                                     {"post-speech-silence-ms"_kw, 1250},
                                                                     {"pre-roll-ms"_kw, 500},
                                                                     {"speech-probability-threshold"_kw, 0.5}}));

  EXPECT_EQ(settle(initialize(on_event())), Value::map({{"success"_kw, true}, {"already-active?"_kw, true}}));

  // A native failure on a block fails the detector for the run.
  native->steps.push_back({Value(), "Silero wake VAD returned an empty event."});
  // The native failure arrives as a completed answer that carries the error text, so get() in
  // settle does not raise.
  const Value failed = settle(wake_up_vad::submit_audio(vad, pcm_frame()));
  EXPECT_EQ(failed,
            Value::map({{"success"_kw, false},
                        {"error"_kw, Value::map({{"code"_kw, "wake-vad-audio-failed"_kw},
                                                 {"message"_kw, "Silero wake VAD returned an empty event."}})}}));
  EXPECT_EQ(wake_up_vad::snapshot(vad).get("phase"_kw), "failed"_kw);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].get("event-type"_kw), "wake-vad-failed"_kw);

  // Started again over the same worker, with the callback it was created with.
  std::vector<Value> other;
  const Value other_callback = make_fn("other", [&](std::span<const Value> a) {
    other.push_back(a[0]);
    return Value();
  });
  // A failed detector is restarted in place. The new callback is passed in but not adopted: the
  // wake hint below reaches the first callback, and the other list stays empty.
  EXPECT_EQ(settle(initialize(other_callback)), Value::map({{"success"_kw, true}, {"phase"_kw, "active"_kw}}));
  // Identity is checked rather than equality, since a newly created detector could compare equal.
  EXPECT_TRUE(wake_vad().identical(vad));
  // The first start made generation 1 and the restart makes 2; the initialize answered with
  // already-active did not count.
  EXPECT_EQ(wake_up_vad::snapshot(vad).get("generation"_kw), Value(2));
  EXPECT_EQ(loads.size(), 1u);
  EXPECT_EQ(tokens.size(), 1u);
  native->steps.push_back({Value::map({{Value("speech-active"), true}, {Value("speech-probability"), 0.8}})});
  EXPECT_TRUE(settle(wake_up_vad::submit_audio(vad, pcm_frame())).contains("wake-hint"_kw));
  // One event is the earlier failure, the other the wake hint from the block just submitted.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(native->blocks.back().size(), 4096u);
}

TEST_F(RuntimeTest, StopReleasesTheHeldDetectorOnceAndForgetsIt) {
  // With no detector held, stop still succeeds and does not touch the native side.
  EXPECT_EQ(settle(stop()), Value::map({{"success"_kw, true}}));
  EXPECT_EQ(native->disposals, 0);

  settle(initialize(on_event()));
  native->dispose_fails = true;
  // This reference is taken before the stop, because wake_vad() is nil afterwards and the disposed
  // phase could not be read through it.
  const Value vad = wake_vad();
  // The native disposal fails here, yet the stop answers success and the detector is forgotten.
  // Otherwise a broken worker would block the next start.
  EXPECT_EQ(settle(stop()), Value::map({{"success"_kw, true}}));
  EXPECT_EQ(native->disposals, 1);
  // The release goes straight to disposal, without a reset of the native detector first.
  EXPECT_EQ(native->resets, 0);
  EXPECT_TRUE(wake_vad().is_nil());
  EXPECT_EQ(wake_up_vad::snapshot(vad).get("phase"_kw), "disposed"_kw);
  EXPECT_EQ(settle(stop()), Value::map({{"success"_kw, true}}));
  EXPECT_EQ(native->disposals, 1);

  // The next start loads again.
  settle(initialize(on_event()));
  EXPECT_EQ(loads.size(), 2u);
}

TEST_F(RuntimeTest, NativeEventsAreNormalizedAsTheyAreAndTheAdapterNeverRaises) {
  const Value native_event = Value::map({{Value("speech-active"), true}, {Value("speech-probability"), 0.91}});
  // Fields missing from the native event appear as nil under their keyword keys instead of being
  // left out, so the normalized map has the same keys for this event as for a full one.
  const Value normalized = Value::map({{"speech-active"_kw, true},
                                       {"speech-started"_kw, Value()},
                                       {"speech-ended"_kw, Value()},
                                       {"speech-probability"_kw, 0.91},
                                       {"speech-threshold"_kw, Value()},
                                       {"pre-roll-ms"_kw, Value()},
                                       {"post-speech-silence-ms"_kw, Value()}});
  EXPECT_EQ(normalize_vad_event(native_event), normalized);
  // The text "true" stays text: normalization renames keys and does not convert values.
  EXPECT_EQ(normalize_vad_event(Value::map({{Value("speech-active"), "true"}, {Value("event"), "wake-diagnostic"}}))
                .get("speech-active"_kw),
            Value("true"));

  const Value ops = adapter("linux"_kw, native);
  native->steps.push_back({native_event});
  // The adapter's answer is the normalized event with a success flag added.
  EXPECT_EQ(call_op(ops, "accept-audio!", pcm_frame()), normalized.assoc("success"_kw, true));

  // A frame without PCM bytes and a stopped worker both come back as failed answers.
  native->steps.push_back({Value(), "Native ASR worker stopped."});
  // The single scripted error is meant for the second frame. If the frame without bytes reached
  // the native detector, it would use up that step, and the full frame would then be answered as
  // silence and fail the check.
  for (const Value& f : {Value::map({{"duration-ms"_kw, 128}}), pcm_frame()}) {
    Value r;
    // Even with both frames failing, the call itself must not raise; the failure has to be in the
    // answer.
    EXPECT_NO_THROW(r = call_op(ops, "accept-audio!", f));
    EXPECT_EQ(get_in(r, {"error"_kw, "code"_kw}), "wake-vad-audio-failed"_kw) << edn::print(r);
  }
  EXPECT_EQ(call_op(ops, "reset!", Value::map()), Value::map({{"success"_kw, true}}));
  EXPECT_EQ(native->resets, 1);
}

}  // namespace wake_up_vad_runtime_test
}  // namespace zorva::app::audio::wake_up_vad_runtime
