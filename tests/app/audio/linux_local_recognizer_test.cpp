// The Linux recognizer over a scripted runtime and a scripted preparation: initialization and its
// failures, the adapter's operations with and without a runtime, the normalization of native
// events, and one loaded runtime at a time. Time is a ManualLoop's.
#include "app/audio/linux_local_recognizer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_internal.h"
#include "core/async.h"
#include "core/async_value.h"
#include "core/error.h"
#include "core/log.h"
#include "support/value_printing.h"

namespace zorva::app::audio::linux_local_recognizer {
namespace linux_local_recognizer_test {

using local_asr_manager::detail::call1;
using local_asr_manager::detail::make_fn1;

// A runtime whose replies the test scripts: each audio block answers the next scripted event
// (nil when none), or waits for release() when hold_audio is set.
class ScriptedRuntime final : public NativeAsrRuntime {
 public:
  // Each call is kept as a pair of segment and language, in call order, and the returned future is
  // already settled, so a start never blocks a test.
  async::Future<void> startStream(std::string segment, std::string language) override {
    starts.push_back({std::move(segment), std::move(language)});
    return async::Future<void>::ready();
  }
  // The bytes are copied because a span owns nothing and the caller's buffer may be gone when the
  // test looks at `blocks`.
  async::Future<Value> acceptAudioEvent(std::span<const std::uint8_t> pcm) override {
    blocks.emplace_back(pcm.begin(), pcm.end());
    // This branch comes before next(), so a held block takes nothing from `events`; the test
    // supplies its answer by completing the entry in `held`.
    if (hold_audio) {
      held.emplace_back();
      return held.back().future();
    }
    return async::Future<Value>::ready(next());
  }
  // Flush draws from the same queue as audio, so a pushed event goes to whichever of the two calls
  // comes first.
  async::Future<Value> flushEvent() override { return async::Future<Value>::ready(next()); }
  async::Future<void> stopStream() override {
    ++stops;
    return async::Future<void>::ready();
  }
  async::Future<void> dispose() override {
    // Counting calls, rather than setting a flag, lets a test notice a runtime that is disposed
    // twice.
    ++disposals;
    return async::Future<void>::ready();
  }

  // An empty queue answers nil, which the recognizer takes as "no event": the call still succeeds
  // and no callback runs.
  Value next() {
    if (events.empty()) return Value();
    Value e = std::move(events.front());
    events.pop_front();
    return e;
  }

  std::vector<std::pair<std::string, std::string>> starts;
  std::vector<std::vector<std::uint8_t>> blocks;
  std::deque<Value> events;
  std::deque<async::Completer<Value>> held;
  bool hold_audio = false;
  int stops = 0;
  int disposals = 0;
};

// The keys are plain strings, the form in which the recognizer receives native events; what the
// callbacks get has keyword keys instead.
Value native_final(const char* text, const char* segment) {
  return Value::map({{"event", "transcript-final"}, {"text", text}, {"segment-id", segment}});
}

// Replaces the two slots through which the recognizer starts a runtime and prepares artifacts, so
// initialize() and :load-model! run on scripts. The slot scopes are declared last and thus
// destroyed first, before the queues and counters their lambdas use through `this`.
class RecognizerTest : public ::testing::Test {
 protected:
  // The recognizer and the lifecycle controller each hold a manager outside the fixture, so both
  // are reset, here and in TearDown; otherwise one test's manager would make the next initialize()
  // answer :already-ready?.
  void SetUp() override {
    reset_for_testing();
    asr_lifecycle_controller::detail::reset_for_testing();
  }
  void TearDown() override {
    reset_for_testing();
    asr_lifecycle_controller::detail::reset_for_testing();
  }

  // An unsettled future fails the expectation and then yields the text "pending", so get() is not
  // called on it and a later comparison fails with a readable value.
  Value settle(const async::Future<Value>& f) {
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.is_ready() ? f.get() : Value("pending");
  }
  // Operations may answer a plain value or a future wrapped in a value; both end up as a plain
  // result, so tests compare them in the same way.
  Value op(const char* name, Value arg = Value::map()) {
    const Value answer = call1(operations().get(Value::keyword(name)), std::move(arg));
    if (const async::Future<Value>* f = async::as_future(answer)) return settle(*f);
    return answer;
  }
  // Loads a fresh scripted runtime through :load-model!.
  std::shared_ptr<ScriptedRuntime> load(const char* path = "/models/speech.bin") {
    auto runtime = std::make_shared<ScriptedRuntime>();
    // The start slot hands this same object to the recognizer, so the returned pointer shows the
    // test the calls made on the loaded runtime.
    next_runtimes.push_back(runtime);
    EXPECT_EQ(op("load-model!", Value::map({{"model-path"_kw, path}})), Value::map({{"success"_kw, true}}));
    return runtime;
  }
  // Starts a stream whose :on-event records what it receives.
  void start_recording() {
    // Starting the stream is what installs the callbacks; events that arrive before any start with
    // callbacks are dropped. A runtime must be loaded first, or the start answers
    // :native-runtime-not-loaded.
    op("start-stream!",
       Value::map({{"callbacks"_kw, Value::map({{"on-event"_kw, make_fn1("on-event", [this](const Value& e) {
                                                   received.push_back(e);
                                                   return Value();
                                                 })}})}}));
  }
  static Value code_of(const Value& r) { return get_in(r, {"error"_kw, "code"_kw}); }

  async::ManualLoop loop;
  std::deque<std::shared_ptr<ScriptedRuntime>> next_runtimes;
  std::vector<std::string> loaded_paths;
  std::deque<Value> preparations;  // a map answers, a text fails with that message
  int prepared = 0;
  std::vector<Value> received;

  SlotScope<StartRuntime> runtimes{start_runtime_slot(), [this](std::string path) {
                                     // The path is noted before the outcome is decided, so failed
                                     // loads count too and an empty list proves that no load was
                                     // tried.
                                     loaded_paths.push_back(path);
                                     // Having no runtime queued is how a test scripts a failed
                                     // load; nothing else needs to be set up.
                                     if (next_runtimes.empty())
                                       return async::Future<std::shared_ptr<NativeAsrRuntime>>::failed(
                                           std::make_exception_ptr(Error("Native ASR model loading failed.")));
                                     std::shared_ptr<NativeAsrRuntime> r = next_runtimes.front();
                                     // Each start uses up one runtime, so two loads in a row get
                                     // different objects, in the order they were queued.
                                     next_runtimes.pop_front();
                                     return async::Future<std::shared_ptr<NativeAsrRuntime>>::ready(r);
                                   }};
  SlotScope<PrepareArtifacts> preparation{
      prepare_artifacts_slot(), [this]() {
        // Failed preparations are counted as well, so `prepared` tells how often the recognizer
        // asked, whatever the answer.
        ++prepared;
        // With nothing queued the preparation succeeds with nil rather than failing.
        Value p = preparations.empty() ? Value() : preparations.front();
        if (!preparations.empty()) preparations.pop_front();
        if (p.is_string())
          return async::Future<Value>::failed(std::make_exception_ptr(Error(std::string(p.as_string()))));
        // A map with :errno is a third kind of script: it fails with a std::system_error, which
        // the recognizer tells apart from the plain Error of a text. Its what() joins the given
        // words with the system's message for that number.
        if (p.is_map() && p.contains("errno"_kw))  // a file of the model that could not be written
          return async::Future<Value>::failed(std::make_exception_ptr(
              std::system_error(static_cast<int>(p.get("errno"_kw).as_int()), std::generic_category(),
                                std::string(p.get("what"_kw).as_string()))));
        return async::Future<Value>::ready(p);
      }};
};

// A nil path leaves the key out, while an empty text keeps the key with an empty value; the two
// are separate cases for the recognizer.
Value artifacts(Value whisper_path) {
  Value a = Value::map({{"vad-path", "/models/vad.bin"}, {"manifest-version", 1}});
  return whisper_path.is_nil() ? a : a.assoc("whisper-path", whisper_path);
}

// The first call prepares, loads and registers; the second must find the manager already there and
// do none of the costly work again.
TEST_F(RecognizerTest, InitializeLoadsOnceAndRegistersTheReadyManager) {
  auto runtime = std::make_shared<ScriptedRuntime>();
  next_runtimes.push_back(runtime);
  preparations.push_back(artifacts("/models/speech.bin"));
  // The capture begins just before initialize(), so the single line expected below comes from that
  // call.
  log::Capture capture;
  const Value first = settle(initialize());
  EXPECT_EQ(first.get("success"_kw), Value(true)) << edn::print(first);
  EXPECT_EQ(loaded_paths, std::vector<std::string>{"/models/speech.bin"});
  const Value manager = current_manager();
  ASSERT_FALSE(manager.is_nil());
  // The check is for the same object, not an equal one, because a copy would have its own phase
  // and sessions.
  EXPECT_TRUE(asr_lifecycle_controller::local_manager().identical(manager));
  const Value snap = local_asr_manager::snapshot(*manager.object_if<local_asr_manager::Manager>());
  EXPECT_EQ(snap.get("phase"_kw), "ready"_kw);
  EXPECT_EQ(snap.get("runtime-info"_kw), runtime_info());
  EXPECT_EQ(capture.lines_starting("linux_local_asr_initialization").size(), 1u);

  // This drops the manager from the controller while the recognizer keeps its own. The second
  // initialize() must then register that same manager again, although it prepares and loads
  // nothing.
  asr_lifecycle_controller::unregister_local_manager();
  EXPECT_EQ(settle(initialize()), Value::map({{"success"_kw, true}, {"already-ready?"_kw, true}}));
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(loaded_paths.size(), 1u);
  EXPECT_TRUE(asr_lifecycle_controller::local_manager().identical(manager));
}

// All three cases stop before a load. Since none of them leaves a manager behind, the next
// initialize() in the loop starts from the beginning and takes the next queued preparation.
TEST_F(RecognizerTest, APreparationWithoutAModelCreatesNoManager) {
  struct Case {
    const char* name;
    Value preparation;
    Value code;
    Value message;
  };
  // The first two rows differ in the key being absent or empty, yet give the same code. The third
  // carries the preparation's own message through to the result.
  const std::vector<Case> cases = {
      {"no whisper path", artifacts(Value()), "missing-model-path"_kw, "ZORVA_LOCAL_ASR_MODEL_PATH is not configured."},
      {"empty whisper path", artifacts(""), "missing-model-path"_kw, "ZORVA_LOCAL_ASR_MODEL_PATH is not configured."},
      {"failed preparation", "manifest unreachable", "linux-artifact-preparation-failed"_kw, "manifest unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preparations.push_back(c.preparation);
    const Value r = settle(initialize());
    EXPECT_EQ(r, Value::map({{"success"_kw, false},
                             {"error"_kw, Value::map({{"code"_kw, c.code}, {"message"_kw, c.message}})}}));
    EXPECT_TRUE(current_manager().is_nil());
    // The list is not cleared between cases, so it shows that no case so far has reached the start
    // slot.
    EXPECT_TRUE(loaded_paths.empty());
  }
}

// Only a model that could not be written here is news for the user; a download that failed is not.
TEST_F(RecognizerTest, AModelThatCannotBeStoredIsToldWithTheFileSystemsWords) {
  std::vector<std::string> told;
  SlotScope<ModelNotStored> notice(model_not_stored_slot(), [&](const std::string& why) { told.push_back(why); });
  // ENOSPC becomes a std::system_error in the preparation slot, the kind of failure that sets off
  // the notice. The caller still gets the same error code as for any other failed preparation.
  preparations.push_back(Value::map({{"errno"_kw, std::int64_t{ENOSPC}}, {"what"_kw, "Cannot write /m/speech.bin"}}));
  const Value r = settle(initialize());
  EXPECT_EQ(r.get("error"_kw).get("code"_kw), "linux-artifact-preparation-failed"_kw);
  ASSERT_EQ(told.size(), 1u);
  // Both halves matter to the user: which file could not be written, and the reason in the
  // system's own words.
  EXPECT_NE(told[0].find("Cannot write /m/speech.bin"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find(std::generic_category().message(ENOSPC)), std::string::npos) << told[0];

  // A text fails with a plain Error, so the notice must stay silent and the count remains at one
  // from the first half.
  preparations.push_back(Value("Artifact download failed."));
  settle(initialize());
  EXPECT_EQ(told.size(), 1u) << "a failed download is not a full disk";
}

// No runtime is queued, so preparation succeeds and the load fails. The manager must vanish from
// the recognizer and the controller alike, or a later initialize() could take a manager without a
// model for a ready one.
TEST_F(RecognizerTest, AFailedLoadForgetsTheManager) {
  preparations.push_back(artifacts("/models/speech.bin"));
  const Value r = settle(initialize());
  EXPECT_EQ(r.get("success"_kw), Value(false));
  EXPECT_TRUE(current_manager().is_nil());
  EXPECT_TRUE(asr_lifecycle_controller::local_manager().is_nil());
  // Calling the operation directly shows the adapter's own answer: the failed future becomes a
  // result map and does not escape as an exception.
  EXPECT_EQ(op("load-model!", Value::map({{"model-path"_kw, "/x"}})),
            Value::map({{"success"_kw, false},
                        {"error"_kw, Value::map({{"code"_kw, "native-model-load-failed"_kw},
                                                 {"message"_kw, "Native ASR model loading failed."}})}}));
}

TEST_F(RecognizerTest, OperationsWithoutARuntime) {
  // With no runtime these have nothing to do and report success, so cleaning up twice or before a
  // load is no error.
  for (const char* name : {"probe!", "warmup!", "stop-stream!", "unload-model!", "dispose!"})
    EXPECT_EQ(op(name), Value::map({{"success"_kw, true}})) << name;
  // These need a runtime to do their work, so its absence is reported as an error result and not
  // passed over.
  for (const char* name : {"start-stream!", "submit-audio!", "flush!"}) {
    EXPECT_EQ(op(name), Value::map({{"success"_kw, false},
                                    {"error"_kw, Value::map({{"code"_kw, "native-runtime-not-loaded"_kw},
                                                             {"message"_kw, "Native ASR runtime is not loaded."}})}}))
        << name;
  }
}

TEST_F(RecognizerTest, AModelMapPathAndTheStreamDefaults) {
  auto runtime = std::make_shared<ScriptedRuntime>();
  next_runtimes.push_back(runtime);
  // The path is accepted inside a :model map as well as at the top level, which is the form load()
  // uses.
  EXPECT_EQ(op("load-model!", Value::map({{"model"_kw, Value::map({{"model-path"_kw, "/models/inner.bin"}})}})),
            Value::map({{"success"_kw, true}}));
  EXPECT_EQ(loaded_paths, std::vector<std::string>{"/models/inner.bin"});
  // An empty argument gives the segment "default" and an empty language, the first pair expected
  // below; the second start passes "run-7" and "de" through unchanged.
  EXPECT_EQ(op("start-stream!"), Value::map({{"success"_kw, true}}));
  op("start-stream!",
     Value::map({{"segment-id"_kw, "run-7"}, {"runtime-config"_kw, Value::map({{"language"_kw, "de"}})}}));
  EXPECT_EQ(runtime->starts, (std::vector<std::pair<std::string, std::string>>{{"default", ""}, {"run-7", "de"}}));
  EXPECT_EQ(op("probe!"), Value::map({{"success"_kw, true}}));
  op("stop-stream!");
  EXPECT_EQ(runtime->stops, 1);
}

TEST_F(RecognizerTest, LoadingAgainDisposesTheReplacedRuntime) {
  auto first = load("/models/a.bin");
  auto second = load("/models/b.bin");
  // The replaced runtime is disposed exactly once and the new one is left alone; without this,
  // each reload would leave another model in memory.
  EXPECT_EQ(first->disposals, 1);
  EXPECT_EQ(second->disposals, 0);
  EXPECT_EQ(current_runtime(), second);
  // Unloading disposes the runtime and also clears the current pointer, so later operations see
  // that none is loaded.
  op("unload-model!");
  EXPECT_EQ(second->disposals, 1);
  EXPECT_EQ(current_runtime(), nullptr);
}

TEST_F(RecognizerTest, AudioHandsItsEventOnAndMeasuresTheRoundTrip) {
  auto runtime = load();
  start_recording();
  // Holding the block keeps the round trip open while the clock moves, which gives the latency an
  // exact value.
  runtime->hold_audio = true;
  const std::vector<std::uint8_t> pcm = {1, 0, 2, 0};
  async::Future<Value> f = submit_native_audio(Value::map({{"audio-bytes"_kw, Value::bytes(pcm)}}));
  // Time moves only by hand here: 37 ms pass between handing in the block and its answer, so
  // :latency-ms must be 37.
  loop.advance(std::chrono::milliseconds(37));
  runtime->held.front().complete(native_final("we go north", "seg-1"));
  const Value r = settle(f);
  EXPECT_EQ(r, Value::map({{"success"_kw, true}, {"latency-ms"_kw, 37}}));
  EXPECT_EQ(runtime->blocks, std::vector<std::vector<std::uint8_t>>{pcm});
  ASSERT_EQ(received.size(), 1u);
  // The runtime sent string keys, so finding the text under a keyword shows that the event was
  // normalized before the callback got it.
  EXPECT_EQ(received[0].get("text"_kw), Value("we go north"));

  // No event: nothing handed on.
  runtime->hold_audio = false;
  EXPECT_EQ(op("submit-audio!", Value::map({{"audio-bytes"_kw, Value::bytes(pcm)}})).get("success"_kw), Value(true));
  EXPECT_EQ(received.size(), 1u);

  // An event from a flush takes the same way to the callback as one from audio; the flush result
  // itself carries no event.
  runtime->events.push_back(native_final("the end", "seg-2"));
  EXPECT_EQ(op("flush!"), Value::map({{"success"_kw, true}}));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].get("segment-id"_kw), Value("seg-2"));
}

TEST_F(RecognizerTest, EventsWithoutCallbacksAreDroppedAndAFailingCallbackIsLogged) {
  auto runtime = load();
  // No stream has been started, so there is no callback: the event is used up and lost, and the
  // flush still succeeds.
  runtime->events.push_back(native_final("lost", "seg-1"));
  EXPECT_EQ(op("flush!"), Value::map({{"success"_kw, true}}));

  op("start-stream!",
     Value::map({{"callbacks"_kw, Value::map({{"on-event"_kw, make_fn1("on-event", [](const Value&) -> Value {
                                                 // A throwing callback must not fail the flush that
                                                 // delivered the event; the error goes to the log and
                                                 // the result stays a success.
                                                 throw Error("sink exploded");
                                               })}})}}));
  runtime->events.push_back(native_final("boom", "seg-2"));
  log::Capture capture;
  EXPECT_EQ(op("flush!"), Value::map({{"success"_kw, true}}));
  const auto lines = capture.lines_starting("linux_local_asr_transcript_event_error");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("sink exploded"), std::string::npos);

  op("stop-stream!");
  EXPECT_FALSE(current_callbacks().is_nil()) << "a stop keeps the callbacks";
  // Dispose goes further than stop: it clears the callbacks and disposes the runtime, whereas the
  // stop above ended only the stream.
  op("dispose!");
  EXPECT_TRUE(current_callbacks().is_nil());
  EXPECT_EQ(runtime->disposals, 1);
}

TEST_F(RecognizerTest, NativeEventsNormalizeToSixKeys) {
  // All six keys are present in each result. A missing text or prefix becomes an empty text, while
  // a missing type, segment or diagnostics becomes nil.
  const auto normalized = [](Value type, Value text, Value segment, Value prefix, Value diagnostics) {
    return Value::map({{"provider"_kw, "local"_kw},
                       {"event-type"_kw, type},
                       {"text"_kw, text},
                       {"segment-id"_kw, segment},
                       {"stable-prefix"_kw, prefix},
                       {"diagnostics"_kw, diagnostics}});
  };
  const Value vad = Value::map({{"provider", "silero"}, {"finalization-reason", "silence"}});
  struct Case {
    const char* name;
    Value native;
    Value expected;
  };
  // The rows show what is dropped: confidence and :audio-ms vanish, and from the diagnostics only
  // the vad's provider and reason remain, a missing reason being nil. A vad at the top level of an
  // event is not taken over, and keyword keys are read like string keys.
  const std::vector<Case> cases = {
      {"bare final", native_final("we go", "seg-1"), normalized("transcript-final"_kw, "we go", "seg-1", "", Value())},
      {"partial with prefix and vad",
       Value::map({{"event", "transcript-partial"},
                   {"text", "we go no"},
                   {"segment-id", "seg-1"},
                   {"stable-prefix", "we go"},
                   {"confidence", 0.9},
                   {"diagnostics", Value::map({{"vad", vad}, {"audio-ms", 1500}})}}),
       normalized(
           "transcript-partial"_kw, "we go no", "seg-1", "we go",
           Value::map({{"vad"_kw, Value::map({{"provider"_kw, "silero"}, {"finalization-reason"_kw, "silence"}})}}))},
      {"diagnostics without vad", native_final("x", "s").assoc("diagnostics", Value::map({{"audio-ms", 1}})),
       normalized("transcript-final"_kw, "x", "s", "", Value())},
      {"vad without a reason",
       native_final("x", "s").assoc("diagnostics", Value::map({{"vad", Value::map({{"provider", "silero"}})}})),
       normalized(
           "transcript-final"_kw, "x", "s", "",
           Value::map({{"vad"_kw, Value::map({{"provider"_kw, "silero"}, {"finalization-reason"_kw, Value()}})}}))},
      {"runtime diagnostic", Value::map({{"event", "runtime-diagnostic"}, {"vad", vad}, {"speech-active", true}}),
       normalized("runtime-diagnostic"_kw, "", Value(), "", Value())},
      {"keyword keys", Value::map({{"event"_kw, "transcript-final"}, {"text"_kw, "kw"}}),
       normalized("transcript-final"_kw, "kw", Value(), "", Value())},
      {"no event", Value::map(), normalized(Value(), "", Value(), "", Value())},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_native_event(c.native), c.expected) << c.name;
}

}  // namespace linux_local_recognizer_test
}  // namespace zorva::app::audio::linux_local_recognizer
