// Spans app/api/audio/microphone.cpp and app/audio/input_endpoint_loss.cpp.
// The microphone over a scripted input runtime on fake time: the request a start builds, the
// capture state around start and stop, the sink's verdicts, the gain, the device listing, the
// snapshot's map form, and the answer to a lost microphone.
#include "app/api/audio/microphone.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/audio/input_endpoint_loss.h"
#include "audio/contracts/audio_error.h"
#include "core/async.h"
#include "core/async_value.h"
#include "core/edn.h"
#include "core/fn.h"

namespace zorva::api::audio::microphone {
namespace microphone_test {

namespace engine = zorva::audio;
namespace loss = app::audio::input_endpoint_loss;
using engine::ListeningReadiness;

// A durable endpoint whose native id is the same as its key, so one string identifies it
// throughout these tests.
AudioTargetRef input(const std::string& key, const std::string& label) {
  zorva::audio::AudioTargetFields fields;
  fields.key = key;
  fields.label = label;
  fields.nativeId = key;
  return std::make_shared<zorva::audio::AudioEndpoint>(fields, EndpointIdStability::durable,
                                                       std::set<zorva::audio::AudioProfile>{}, false);
}

// Leaves every optional part of the snapshot unset. Tests add a loss, a failure or a target where
// they need one.
engine::InputRuntimeSnapshot snapshotOf(ListeningReadiness readiness, std::int64_t generation) {
  engine::InputRuntimeSnapshot s;
  s.readiness = readiness;
  s.generation = generation;
  return s;
}

// Stands in for the engine. It keeps every start request, and the tests call the callbacks in
// those requests, onStopped and onPcm, to play the engine's side. A start completes at once unless
// holdStart or startFailure is set.
struct ScriptedRuntime final : engine::AudioInputRuntime {
  std::vector<engine::InputStartRequest> requests;
  // Starts still waiting for an answer, completed oldest first by finishStart.
  std::deque<async::Completer<engine::InputSession>> starts;
  // The endpoint each session reports, whatever target the request asked for.
  AudioTargetRef bound = input("input:id:usb", "USB Mic");
  bool holdStart = false;
  std::exception_ptr startFailure;
  int stops = 0;
  double gain = -5.0;
  engine::InputRuntimeSnapshot snapshot;
  std::vector<std::int64_t> dismissed;

  engine::InputRuntimeSnapshot current() const override { return snapshot; }
  async::Stream<engine::InputRuntimeSnapshot> snapshots() const override { return controller.stream(); }
  async::Future<engine::InputSession> startListening(engine::InputStartRequest request) override {
    // Recorded before the failure check, so a start that fails still counts as a request.
    requests.push_back(request);
    // The failure arrives through the future and is not thrown from the call.
    if (startFailure) return async::Future<engine::InputSession>::failed(startFailure);
    starts.emplace_back();
    // The future has to be taken first: finishStart removes the completer from the queue, and
    // back() must not be called on an empty deque.
    auto f = starts.back().future();
    if (!holdStart) finishStart();
    return f;
  }
  void finishStart() {
    starts.front().complete(engine::InputSession{7, bound});
    starts.pop_front();
  }
  async::Future<void> stopListening() override {
    ++stops;
    return async::Future<void>::ready();
  }
  async::Future<engine::PcmTransportResult> sendHostedPcm(engine::PcmChunk) override {
    return async::Future<engine::PcmTransportResult>::ready({true, "sent", nullptr});
  }
  bool dismissEndpointLoss(std::int64_t generation) override {
    dismissed.push_back(generation);
    // Only a pending loss of the same generation can be dismissed. Otherwise the snapshot stays as
    // it is and the answer is false. A match resets everything except the generation, which clears
    // the loss and the readiness together.
    if (!snapshot.endpointLoss || snapshot.endpointLoss->generation != generation) return false;
    snapshot = engine::InputRuntimeSnapshot{};
    snapshot.generation = generation;
    return true;
  }
  double gainDb() const override { return gain; }
  void setGainDb(double g) override { gain = g; }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }

  async::StreamController<engine::InputRuntimeSnapshot> controller;
};

struct ListedInputs final : engine::AudioDeviceCatalog {
  std::vector<AudioTargetRef> targets;
  // The flag of every listing in order, so tests can tell whether non-standard inputs were asked
  // for.
  std::vector<bool> includeAll;
  async::Future<std::vector<AudioTargetRef>> listDevices(engine::AudioRole, bool all) override {
    includeAll.push_back(all);
    return async::Future<std::vector<AudioTargetRef>>::ready(targets);
  }
  async::Stream<engine::AudioTopologyEvent> topologyEvents() const override { return events.stream(); }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
  async::StreamController<engine::AudioTopologyEvent> events;
};

class MicrophoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs->targets = {input("input:id:usb", "USB Mic"), input("input:id:virt", "Virtual")};
    // The capture is shared across the process, so each test begins by putting its own runtime and
    // coordinator in place.
    reset_capture(runtime, engine::AudioCoordinator::create(inputs, nullptr, nullptr));
  }
  void TearDown() override {
    reset_capture(nullptr, nullptr);
    // Some tests end while still capturing. Without this their sender would stay registered with
    // the speech stream and be seen by the next test.
    channels::asr_stream::unregister_pcm_sender();
  }

  // Drains the loop and then takes the result. A start kept back by holdStart must be finished
  // before this is called, since draining the loop does not complete it.
  template <class T>
  T await(async::Future<T> f) {
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }

  // Whether a hosted-audio sender is registered with the speech stream now.
  static bool senderRegistered() { return static_cast<bool>(channels::asr_stream::state().pcm_sender); }

  // The counter is captured by reference and has to outlive the callable; the answer is captured
  // by value.
  Value counting(const char* name, int& count, Value answer = Value()) {
    return make_fn(name, [&count, answer](std::span<const Value>) {
      ++count;
      return answer;
    });
  }

  // Members are destroyed in reverse order, so being declared first makes the loop outlast the
  // runtime, the device list and the slot scopes.
  async::ManualLoop loop;
  std::shared_ptr<ScriptedRuntime> runtime = std::make_shared<ScriptedRuntime>();
  std::shared_ptr<ListedInputs> inputs = std::make_shared<ListedInputs>();
  SlotScope<std::shared_ptr<Microphone>> installed{microphone_slot(), capture_microphone()};
  // Permission is granted unless a test puts its own scope over this one.
  SlotScope<RequestPermission> granted{request_permission_slot(), [] { return async::Future<bool>::ready(true); }};
};

TEST_F(MicrophoneTest, AStartWhileCapturingAnswersAlreadyActiveAndTouchesNothing) {
  // The options name no target, and the key in the answer is that of the endpoint the scripted
  // runtime binds.
  EXPECT_EQ(await(start(Value::map())), Value::map({{"target-key"_kw, "input:id:usb"}, {"success"_kw, true}}));
  EXPECT_TRUE(is_microphone_active());
  EXPECT_TRUE(senderRegistered());
  // The second answer has no target key, and the single recorded request shows that the runtime
  // was not asked again.
  EXPECT_EQ(await(start(Value::map())), Value::map({{"already-active?"_kw, true}, {"success"_kw, true}}));
  EXPECT_EQ(runtime->requests.size(), 1u);
  EXPECT_EQ(await(stop()), Value::map({{"success"_kw, true}}));
  EXPECT_FALSE(is_microphone_active());
  EXPECT_FALSE(senderRegistered());
  EXPECT_EQ(runtime->stops, 1);
}

TEST_F(MicrophoneTest, ThePreferredKeyDecidesTheRequestsTarget) {
  struct Case {
    Value key;
    std::optional<std::string> requested;
    bool migrates;
  };
  // Endpoint and route keys are passed on unchanged. Empty text and nil both become no target.
  // Only the old form default calls for a migration, whose new key then goes into the request.
  for (const Case& c : std::vector<Case>{{Value("input:id:abc"), "input:id:abc", false},
                                         {Value("route:input:default"), "route:input:default", false},
                                         {Value(""), std::nullopt, false},
                                         {Value(), std::nullopt, false},
                                         {Value("default"), "input:id:usb", true}}) {
    SCOPED_TRACE(edn::print(c.key));
    // Each case gets a fresh capture and empty logs, since the expectations below count requests
    // and listings from zero.
    reset_capture(runtime, engine::AudioCoordinator::create(inputs, nullptr, nullptr));
    runtime->requests.clear();
    inputs->includeAll.clear();
    set_preferred_target_key(c.key, "Label");
    int migrations = 0;
    Value seen;
    // The callback stores the new key and also answers with it through a future, so the request
    // can carry that key only if it is built after the migration is done.
    const Value migrate = make_fn("migrate", [&](std::span<const Value> args) {
      ++migrations;
      seen = args[0];
      set_preferred_target_key(Value("input:id:usb"));
      return async::future_value(async::Future<Value>::ready(Value::map({{"target-key"_kw, "input:id:usb"}})));
    });
    await(start(Value::map({{"migrate-preferred!"_kw, migrate}})));
    ASSERT_EQ(runtime->requests.size(), 1u);
    EXPECT_EQ(runtime->requests[0].targetKey, c.requested);
    EXPECT_EQ(migrations, c.migrates ? 1 : 0);
    if (c.migrates) {
      EXPECT_EQ(inputs->includeAll, std::vector<bool>{true}) << "every input, non-standard ones too";
      // The callback receives both listed inputs, in listing order, to choose a replacement from.
      EXPECT_EQ(seen.count(), 2u);
      EXPECT_EQ(target_of(seen.nth(1))->key(), "input:id:virt");
    }
    // The queue limit and the sending of PCM are the same for every kind of target.
    EXPECT_EQ(runtime->requests[0].maxQueuedChunks, 8);
    EXPECT_TRUE(runtime->requests[0].sendPcm);
    await(stop());
  }
}

TEST_F(MicrophoneTest, ACaptureEndingWhileTheStartIsAwaitedIsReportedAndCallsNobody) {
  runtime->holdStart = true;
  int done = 0;
  // Deliberately not awaited: the start has to be left hanging so that the capture can end
  // underneath it.
  auto started = start(Value::map({{"on-done"_kw, counting("on-done", done)}}));
  // Draining the loop brings the start as far as the runtime; before that there is no request
  // whose callback could be used.
  loop.run_until_idle();
  // The end must come before the start is finished. The runtime then reports a successful session,
  // yet the start has to remember the end and answer with an error.
  runtime->requests[0].onStopped();
  runtime->finishStart();
  EXPECT_EQ(
      await(started),
      Value::map({{"error"_kw, Value::map({{"code"_kw, "input-capture-ended"_kw},
                                           {"message"_kw, "The microphone stopped while listening was starting."}})},
                  {"success"_kw, false}}));
  // The caller learns of the end from the start's answer, so on-done would only report it twice.
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(is_microphone_active());
  EXPECT_FALSE(senderRegistered());

  // An end that comes during stop finds no capture and calls nobody either; one after a
  // recorded start ends it and calls on-done once.
  runtime->holdStart = false;
  await(start(Value::map({{"on-done"_kw, counting("on-done", done)}})));
  auto stopping = stop();
  // The callback has to run before stop is awaited, while stopping is still under way.
  runtime->requests[1].onStopped();
  await(stopping);
  EXPECT_EQ(done, 0);
  await(start(Value::map({{"on-done"_kw, counting("on-done", done)}})));
  runtime->requests[2].onStopped();
  // The repeated end finds no capture any more, so the count stays at 1.
  runtime->requests[2].onStopped();
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(is_microphone_active());
  EXPECT_FALSE(senderRegistered());
}

TEST_F(MicrophoneTest, AFailedStartLeavesNoCaptureAndNoSender) {
  struct Case {
    std::exception_ptr error;
    Value expected;
  };
  // A device error keeps its own code, turned into a keyword. Any other error gets the general
  // code input-start-failed. Both keep their message.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(engine::AudioDeviceError("input-endpoint-missing", "USB Mic is not connected.")),
       Value::map({{"code"_kw, "input-endpoint-missing"_kw}, {"message"_kw, "USB Mic is not connected."}})},
      {std::make_exception_ptr(Error("Something else broke.")),
       Value::map({{"code"_kw, "input-start-failed"_kw}, {"message"_kw, "Something else broke."}})},
  };
  // The cases share one capture. The second start would answer already active if the first failure
  // had left anything behind.
  for (const Case& c : cases) {
    runtime->startFailure = c.error;
    // The failure comes back as a map, so awaiting the start does not throw.
    EXPECT_EQ(await(start(Value::map())), Value::map({{"error"_kw, c.expected}, {"success"_kw, false}}));
    EXPECT_FALSE(is_microphone_active());
    EXPECT_FALSE(senderRegistered());
  }
}

TEST_F(MicrophoneTest, TheSinksAnswerBecomesTheBlocksVerdict) {
  struct Case {
    Value answer;
    engine::PcmSinkResult verdict;
  };
  // Acceptance needs an explicit success of true. A dropped block counts as skipped, not as an
  // error, while an empty map or nil is a rejection.
  for (const Case& c :
       std::vector<Case>{{Value::map({{"success"_kw, true}}), engine::PcmSinkResult::accepted},
                         {Value::map({{"success"_kw, true}, {"dropped?"_kw, true}}), engine::PcmSinkResult::skipped},
                         {Value::map({{"success"_kw, false}}), engine::PcmSinkResult::rejected},
                         {Value::map(), engine::PcmSinkResult::rejected},
                         {Value(), engine::PcmSinkResult::rejected}}) {
    EXPECT_EQ(sink_result(c.answer), c.verdict) << edn::print(c.answer);
  }
  Value block;
  // The sink answers through a future, so the verdict has to wait for it rather than judge the
  // value returned directly.
  const Value sink = make_fn("sink", [&](std::span<const Value> args) {
    block = args[0];
    return async::future_value(async::Future<Value>::ready(Value::map({{"success"_kw, true}, {"dropped?"_kw, true}})));
  });
  await(start(Value::map({{"runtime-pcm-sink"_kw, sink}})));
  const engine::PcmChunk chunk({1, 2, 3, 4}, engine::CaptureFormat::pcm16Mono16k(), std::chrono::microseconds(0), 0, 1);
  EXPECT_EQ(await(runtime->requests[0].onPcm(chunk, 0.25)), engine::PcmSinkResult::skipped);
  // A block carries the speech level, the raw bytes and the chunk object itself, so a sink can use
  // whichever form it needs.
  EXPECT_EQ(block.get("speech-level"_kw), Value(0.25));
  EXPECT_EQ(block.get("audio-bytes"_kw), Value::bytes(std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(block.get("pcm-chunk"_kw).object_if<PcmChunkObject>()->chunk().bytes(), chunk.bytes());
  // Without this stop the next start would answer already active and there would be no second
  // request to use.
  await(stop());
  await(start(Value::map()));
  // With nobody to take the block it is skipped, not rejected.
  EXPECT_EQ(await(runtime->requests[1].onPcm(chunk, 0.25)), engine::PcmSinkResult::skipped) << "no sink";
}

TEST_F(MicrophoneTest, TheGainIsClampedStoredAndReachesARunningCapture) {
  await(start(Value::map()));
  struct Case {
    Value given;
    double stored;
  };
  // The range is -50 to 0 dB, so 3 becomes 0 and -80 becomes -50. Nil goes back to -5 instead of
  // keeping the last value. The number returned is the stored one, and the running capture has it
  // at once.
  for (const Case& c :
       std::vector<Case>{{Value(3), 0.0}, {Value(-80), -50.0}, {Value(), -5.0}, {Value(-12.5), -12.5}}) {
    EXPECT_EQ(set_input_gain_db(c.given), c.stored);
    EXPECT_EQ(runtime->gain, c.stored);
  }
  await(stop());
  // Set while nothing is running, the gain is kept and handed over in the next start's request.
  set_input_gain_db(Value(-20));
  await(start(Value::map()));
  EXPECT_EQ(runtime->requests.back().gainDb, -20.0);
}

TEST_F(MicrophoneTest, AnEmptyLabelIsStoredAsNoneAndAMatchingStartRemembersTheLabel) {
  // Empty text counts as no label, so readers have only nil to check for.
  set_preferred_target_key(Value("input:id:usb"), Value(""));
  EXPECT_EQ(preferred_target_label(), Value());
  // False clears the key in the same way.
  set_preferred_target_key(Value(false));
  EXPECT_EQ(preferred_target_key(), Value());
  // The stored label is out of date on purpose: the key matches the device, whose real label is
  // USB Mic.
  set_preferred_target_key(Value("input:id:usb"), Value("Old label"));
  Value remembered;
  const Value remember = make_fn("remember", [&](std::span<const Value> args) {
    remembered = args[0];
    return Value();
  });
  // The callback gets the target with its current label, so the caller can store the new one. The
  // request still goes out with the label that was stored when the start was made.
  await(start(Value::map({{"remember-label!"_kw, remember}})));
  ASSERT_NE(target_of(remembered), nullptr);
  EXPECT_EQ(target_of(remembered)->label(), "USB Mic");
  EXPECT_EQ(runtime->requests[0].targetLabel, "Old label");
}

TEST_F(MicrophoneTest, ARefusedListingFailsAndEmptiesTheKnownDevices) {
  // The first listing succeeds so that there are known devices for the refused one to empty. It
  // asks for standard inputs only.
  EXPECT_EQ(await(discover_input_devices()).get("devices"_kw).count(), 2u);
  EXPECT_EQ(known_devices().size(), 2u);
  EXPECT_EQ(inputs->includeAll, std::vector<bool>{false});
  // Covers the fixture's grant for the rest of this test.
  SlotScope<RequestPermission> refused{request_permission_slot(), [] { return async::Future<bool>::ready(false); }};
  // The failed answer still has a devices key with an empty vector, so a caller can read the list
  // without checking for success first.
  EXPECT_EQ(await(list_input_devices(true)),
            Value::map({{"error"_kw, Value::map({{"code"_kw, "microphone-list-failed"_kw},
                                                 {"message"_kw,
                                                  "Microphone permission was denied. Allow Zorva to use the microphone "
                                                  "in the system's privacy or sound settings."}})},
                        {"success"_kw, false},
                        {"devices"_kw, Value::vector({})}}));
  EXPECT_TRUE(known_devices().empty());
}

TEST_F(MicrophoneTest, TheSnapshotsMapFormOverEveryReadiness) {
  const std::vector<std::pair<ListeningReadiness, const char*>> readiness = {
      {ListeningReadiness::off, "off"},
      {ListeningReadiness::requestingPermission, "requestingPermission"},
      {ListeningReadiness::resolvingRoute, "resolvingRoute"},
      {ListeningReadiness::validatingFormat, "validatingFormat"},
      {ListeningReadiness::startingCapture, "startingCapture"},
      {ListeningReadiness::connectingTransport, "connectingTransport"},
      {ListeningReadiness::awaitingFirstPcm, "awaitingFirstPcm"},
      {ListeningReadiness::awaitingBackend, "awaitingBackend"},
      {ListeningReadiness::active, "active"},
      {ListeningReadiness::recovering, "recovering"},
      {ListeningReadiness::endpointLost, "endpointLost"},
      {ListeningReadiness::stopping, "stopping"},
      {ListeningReadiness::failed, "failed"},
  };
  for (const auto& [value, name] : readiness) {
    // With nothing optional set, the map has exactly two keys: unset parts are left out, not given
    // as nil. The readiness keyword keeps the camel case of the name.
    const engine::InputRuntimeSnapshot s = snapshotOf(value, 3);
    EXPECT_EQ(input_runtime_snapshot_value(s),
              Value::map({{"readiness"_kw, Value::keyword(name)}, {"generation"_kw, 3}}));
  }
  // Setting the optional parts adds their keys. The failure's stage is written as a readiness
  // keyword, and the target appears by its key.
  engine::InputRuntimeSnapshot failed = snapshotOf(ListeningReadiness::failed, 4);
  failed.failure = engine::InputRuntimeFailure{ListeningReadiness::startingCapture, "No audio."};
  failed.target = input("input:id:usb", "USB Mic");
  failed.format = engine::CaptureFormat::pcm16Mono16k();
  const Value v = input_runtime_snapshot_value(failed);
  EXPECT_EQ(v.get("failure"_kw), Value::map({{"stage"_kw, "startingCapture"_kw}, {"message"_kw, "No audio."}}));
  EXPECT_EQ(v.get("target-key"_kw), Value("input:id:usb"));
  EXPECT_EQ(v.get("format"_kw).get("sample-rate"_kw), Value(16000));
}

TEST_F(MicrophoneTest, AnsweringALostMicrophone) {
  // The route offered as a replacement. Its key and label are what the accept callback receives
  // below.
  const auto offered = zorva::audio::AudioRoute::inputSystemDefault();
  struct Case {
    const char* name;
    std::shared_ptr<const zorva::audio::AudioRoute> route;
    std::int64_t answeredGeneration;
    Value choice;
    Value result;
    int accepts;
    bool stillPending;
  };
  const Value accepted = Value::map({{"success"_kw, true}, {"started?"_kw, true}});
  // The loss pending in each case has generation 5. Yes with a route calls accept and returns its
  // result. No, and yes with no route to switch to, both end the loss without calling it. An
  // answer for generation 4 is ignored and leaves the loss pending.
  const std::vector<Case> cases = {
      {"yes", offered, 5, Value(true), accepted, 1, false},
      {"no", offered, 5, Value(false), Value::map({{"accepted?"_kw, false}, {"success"_kw, true}}), 0, false},
      {"ok without a route", nullptr, 5, Value(true), Value::map({{"accepted?"_kw, false}, {"success"_kw, true}}), 0,
       false},
      {"an older generation", offered, 4, Value(true), Value::map({{"ignored?"_kw, true}, {"success"_kw, false}}), 0,
       true},
  };
  set_preferred_target_key(Value("input:id:usb"), Value("USB Mic"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case because a dismissal resets the fake's snapshot.
    runtime->snapshot = snapshotOf(ListeningReadiness::endpointLost, 5);
    runtime->snapshot.endpointLoss = engine::EndpointLossDecision{c.route, 5};
    int accepts = 0;
    Value given;
    const Value accept = make_fn("accept", [&](std::span<const Value> args) {
      ++accepts;
      given = args[0];
      return async::future_value(async::Future<Value>::ready(accepted));
    });
    const Value options = Value::map({{"accept!"_kw, accept}});
    EXPECT_EQ(await(loss::respond(c.answeredGeneration, c.choice, options)), c.result);
    EXPECT_EQ(accepts, c.accepts);
    if (c.accepts) {
      // Accept gets a plain map of key and label rather than the route object.
      EXPECT_EQ(given, Value::map({{"key"_kw, "route:input:default"}, {"label"_kw, "System Default"}}));
    }
    EXPECT_EQ(loss::pending().has_value(), c.stillPending);
    if (!c.stillPending) {
      // The fake's dismissal leaves a default snapshot, whose readiness is off.
      EXPECT_EQ(runtime->snapshot.readiness, ListeningReadiness::off);
    }
    // A second answer finds nothing pending (unless the first was for another generation).
    if (!c.stillPending) {
      // The same accept callback is offered again, so its unchanged count shows that one loss
      // cannot be accepted twice.
      EXPECT_EQ(await(loss::respond(5, Value(true), options)),
                Value::map({{"ignored?"_kw, true}, {"success"_kw, false}}));
      EXPECT_EQ(accepts, c.accepts);
    }
    // Answering does not touch the preferred microphone, not even when the replacement is
    // accepted.
    EXPECT_EQ(preferred_target_key(), Value("input:id:usb"));
  }
  // A start from elsewhere dismisses the pending decision.
  runtime->snapshot.endpointLoss = engine::EndpointLossDecision{offered, 5};
  // Takes no generation, unlike an answer: whatever loss is pending goes away.
  loss::dismiss();
  EXPECT_FALSE(loss::pending().has_value());
}

}  // namespace microphone_test
}  // namespace zorva::api::audio::microphone
