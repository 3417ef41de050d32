// The input runtime over the real coordinator, capture engine, catalog and route controller, on
// a scripted capture service in fake time: the start's steps and failures, the PCM queue against
// a model, gain and level, topology, lifecycle and transport recovery.
#include "audio/input/coordinator_input_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_coordinator.h"
#include "audio/audio_loop_test.h"
#include "audio/devices/audio_device_catalog_impl.h"
#include "audio/devices/record_input_device_provider.h"
#include "audio/devices/record_input_route_controller.h"
#include "audio/fake_recorder.h"
#include "audio/input/record_input_engine.h"
#include "core/log.h"

namespace zorva::audio {
namespace coordinator_input_runtime_test {

using namespace std::chrono_literals;
using async::Completer;
using async::Future;
using fakes::FakeRecorder;
using R = ListeningReadiness;

// Checks the input runtime by what leaves it: a test feeds PCM, topology events or lifecycle
// signals into the fixture, lets the loop go idle, then reads the readiness names in `seen`, the
// snapshots, the blocks the Consumer took and the recorder's counters. Microphone lists come from
// recorder->devices through the coordinator's catalog, while topology events come from the
// separate EventSource, so modelling an unplugged device means changing both. Tests without the
// fixture check gain, level and duration text on plain values.
struct NoOutputs final : OutputDeviceProvider {
  Future<std::vector<AudioTargetRef>> discover(bool, bool) override {
    return Future<std::vector<AudioTargetRef>>::ready({});
  }
  Future<void> dispose() override { return Future<void>::ready(); }
};

struct NoNotices final : AudioTopologyAdapter {
  // Nothing is ever added here, so the coordinator's catalog hears of no change from its platform
  // side; a test's topology events take the other way, through EventSource.
  async::StreamController<AudioTopologyNotice> controller;
  async::Stream<AudioTopologyNotice> notices() const override { return controller.stream(); }
  Future<void> dispose() override { return Future<void>::ready(); }
};

// The runtime follows this catalog's events only, so a test can send any sequence number.
struct EventSource final : AudioDeviceCatalog {
  async::StreamController<AudioTopologyEvent> events;
  Future<std::vector<AudioTargetRef>> listDevices(AudioRole, bool) override {
    // Lists nothing on purpose: a microphone that a test sees resolved or offered must have come
    // from the coordinator's own catalog.
    return Future<std::vector<AudioTargetRef>>::ready({});
  }
  async::Stream<AudioTopologyEvent> topologyEvents() const override { return events.stream(); }
  Future<void> dispose() override { return Future<void>::ready(); }
};

// The consumer: answers at once with `answer`, or holds every block until the test answers.
struct Consumer {
  bool hold = false;
  std::optional<PcmSinkResult> answer = PcmSinkResult::accepted;
  std::vector<PcmChunk> blocks;
  std::vector<double> levels;
  std::deque<Completer<std::optional<PcmSinkResult>>> held;

  Future<std::optional<PcmSinkResult>> take(const PcmChunk& block, double level) {
    // Recorded before the answer is known, so held and rejected blocks count too: blocks.size() is
    // the number handed over, not the number accepted.
    blocks.push_back(block);
    levels.push_back(level);
    if (!hold) return Future<std::optional<PcmSinkResult>>::ready(answer);
    return held.emplace_back().future();
  }
  void answerOldest(PcmSinkResult result) {
    // Needs a held block, since front() of an empty deque is undefined. The completer leaves the
    // deque before it completes, because the answer can make the runtime hand over its next block,
    // and take() then appends to `held`.
    Completer<std::optional<PcmSinkResult>> c = std::move(held.front());
    held.pop_front();
    c.complete(result);
  }
};

// sizeof counts the terminating zero, so the subtraction leaves the 19 characters of the prefix:
// "ListeningReadiness.active" becomes "active".
std::string readinessName(R r) { return toString(r).substr(sizeof("ListeningReadiness.") - 1); }

// Builds 16-bit little-endian PCM. The cast to unsigned keeps the two's complement bits and makes
// the shift well defined: -2000 is 0xF830 and becomes the bytes 30 F8, while 1000 is 0x03E8 and
// becomes E8 03. Values outside -32768 to 32767 would wrap.
PcmBytes samples(std::initializer_list<int> values) {
  PcmBytes out;
  for (int v : values) {
    auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

class CoordinatorInputRuntimeTest : public fakes::AudioLoopTest {
 public:
  // Builds the runtime from whatever recorder and coordinator the members hold at that moment. The
  // test of start failures relies on this: it swaps those members and calls SetUp() again for each
  // case.
  void SetUp() override {
    recorder->devices = {{"alsa_input.usb", "USB Microphone", false}, {"alsa_input.builtin", "Built-in", false}};
    runtime = CoordinatorInputRuntime::create(CoordinatorInputRuntime::Sources{
        coordinator, events, interruptions.stream(), lifecycle.stream(), [this] { return permission(); }});
    // Attached before any start, so no step is missed. Listening adds nothing by itself: the
    // expected lists begin with the first step of a start, not with an initial "off".
    watch = runtime->snapshots().listen([this](const InputRuntimeSnapshot& s) {
      snapshots.push_back(s);
      seen.push_back(readinessName(s.readiness));
    });
  }

  // Answers the question the runtime asks itself. recorder->permission is a second, separate
  // answer used below the coordinator: refusing here fails a start at requestingPermission, while
  // refusing there lets it reach resolvingRoute and fail for want of a device. Both flags are read
  // when the question is asked, so a test can change them after SetUp().
  Future<bool> permission() {
    if (!holdPermission) return Future<bool>::ready(granted);
    return heldPermission.emplace_back().future();
  }

  // Without a key the request means the system default. sendPcm, reconnect and the gain stay
  // unset, so a plain start skips the connectingTransport step and a test that compares bytes has
  // to allow for the runtime's own gain.
  InputStartRequest request(std::optional<std::string> key = std::nullopt) {
    InputStartRequest r;
    r.targetKey = std::move(key);
    r.onPcm = [this](const PcmChunk& c, double level) { return consumer.take(c, level); };
    r.onError = [this](std::exception_ptr e) { errors.push_back(errorText(e)); };
    r.onStopped = [this] { ++stopped; };
    return r;
  }

  // Returns when the capture is open but still silent: readiness is awaitingFirstPcm until a
  // pushed block has been answered.
  InputSession startOn(std::optional<std::string> key = std::nullopt) {
    return await(runtime->startListening(request(key)));
  }

  // Needs a started stream, because the recorder writes into the one its last start made. Running
  // the loop until idle lets the block reach the consumer and an immediate answer come back before
  // the test looks. Tests that want several blocks in before the loop runs call recorder->push
  // directly.
  void push(PcmBytes bytes) {
    recorder->push(std::move(bytes));
    loop.run_until_idle();
  }
  // Sends the event alone and leaves recorder->devices as it is. The sequence must be above the
  // last one sent in the same test, or the runtime ignores the event.
  void sendEvent(AudioTopologyKind kind, std::vector<std::string> keys, std::int64_t sequence) {
    events->events.add(AudioTopologyEvent{AudioRole::input, kind, std::move(keys), sequence, std::nullopt});
    loop.run_until_idle();
  }
  void signal(AudioLifecycleSignal s) {
    lifecycle.add(AudioLifecycleEvent{s, {AudioRole::input, AudioRole::output}});
    loop.run_until_idle();
  }

  // Must stay above catalog and coordinator: members are initialised in declaration order, and
  // both initialisers read it. Sharing one recorder makes the listing and the capture agree on the
  // same scripted service.
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  std::shared_ptr<AudioDeviceCatalogImpl> catalog = AudioDeviceCatalogImpl::create(
      RecordInputDeviceProvider::create(recorder, {}), std::make_shared<NoOutputs>(), std::make_shared<NoNotices>());
  std::shared_ptr<AudioCoordinator> coordinator =
      AudioCoordinator::create(catalog, std::make_shared<RecordInputRouteController>(),
                               RecordInputEngine::create(std::make_shared<UnmanagedAudioSession>(), recorder));
  std::shared_ptr<EventSource> events = std::make_shared<EventSource>();
  async::StreamController<AudioSessionInterruption> interruptions;
  async::StreamController<AudioLifecycleEvent> lifecycle;
  bool granted = true;
  bool holdPermission = false;
  std::vector<Completer<bool>> heldPermission;
  Consumer consumer;
  std::vector<std::string> errors;
  // Counts ends the caller did not ask for. A requested stop leaves it alone, and so does a
  // capture held for sleep or a lost sound server.
  int stopped = 0;
  std::shared_ptr<CoordinatorInputRuntime> runtime;
  async::Subscription watch;
  std::vector<InputRuntimeSnapshot> snapshots;
  std::vector<std::string> seen;
};

TEST_F(CoordinatorInputRuntimeTest, AStartWithATransportGoesThroughEveryStepAndTheFirstAcceptedBlockMakesItActive) {
  std::vector<PcmBytes> sent;
  InputStartRequest r = request("input:id:alsa_input.usb");
  r.sendPcm = [&sent](PcmBytes b) {
    sent.push_back(std::move(b));
    return Future<bool>::ready(true);
  };
  InputSession session = await(runtime->startListening(r));
  EXPECT_EQ(session.generation, 1);
  EXPECT_EQ(session.target->key(), "input:id:alsa_input.usb");
  ASSERT_EQ(recorder->configs.size(), 1u);
  EXPECT_EQ(recorder->configs[0].device, (RecordDevice{"alsa_input.usb", "USB Microphone"}));
  push(samples({1000, -2000}));
  // connectingTransport appears here because the request carries sendPcm. The step from
  // awaitingFirstPcm to active comes from the consumer's accepted answer to the pushed block, not
  // from the capture opening.
  EXPECT_EQ(seen, (std::vector<std::string>{"requestingPermission", "resolvingRoute", "startingCapture",
                                            "connectingTransport", "awaitingFirstPcm", "active"}));
  // A reference into `snapshots`, good only until the next published state grows the vector, so it
  // is read before the stop further down.
  const InputRuntimeSnapshot& active = snapshots.back();
  EXPECT_EQ(active.generation, 1);
  ASSERT_NE(active.binding, nullptr);
  EXPECT_EQ(active.binding->verification(), AudioVerification::accepted);
  EXPECT_EQ(active.format, CaptureFormat::pcm16Mono16k());

  PcmTransportResult result = await(runtime->sendHostedPcm(consumer.blocks.at(0)));
  EXPECT_TRUE(result.accepted);
  // The block had already been delivered to the consumer, yet one send is counted: delivery alone
  // puts nothing on the transport, and only the sendHostedPcm call does.
  EXPECT_EQ(sent.size(), 1u);

  await(runtime->stopListening());
  EXPECT_EQ(seen.back(), "off");
  EXPECT_EQ(seen[seen.size() - 2], "stopping");
  EXPECT_EQ(recorder->stops, 1);
  EXPECT_EQ(stopped, 0) << "a requested stop is no unexpected end";
  // After the stop the transport is gone, and the call reports that as a result with a reason
  // rather than as a failed future.
  EXPECT_EQ(await(runtime->sendHostedPcm(consumer.blocks.at(0))).reason, "disconnected");
}

TEST_F(CoordinatorInputRuntimeTest, StopWhilePermissionIsAskedCancelsTheStartWithoutOpeningACapture) {
  holdPermission = true;
  auto start = runtime->startListening(request());
  loop.run_until_idle();
  auto stop = runtime->stopListening();
  loop.run_until_idle();
  EXPECT_FALSE(stop.is_ready()) << "the stop waits for the start to unwind";
  // Granting, not refusing, is the stronger check: even a yes that comes after the stop must not
  // open a capture. The start then fails as cancelled, the waiting stop completes, and no
  // "stopping" is published because nothing was open.
  heldPermission.at(0).complete(true);
  EXPECT_EQ(failureOf(start), "input-start-cancelled: Listening was stopped before it started.");
  EXPECT_TRUE(stop.is_ready());
  EXPECT_EQ(seen, (std::vector<std::string>{"requestingPermission", "off"}));
  EXPECT_TRUE(recorder->configs.empty());
}

TEST_F(CoordinatorInputRuntimeTest, FailuresOfTheStartBeforeTheCapture) {
  struct Case {
    const char* name;
    // Runs after SetUp(), so it acts on the recorder and flags the new runtime uses, and can still
    // edit the request before the start.
    std::function<void(CoordinatorInputRuntimeTest&, InputStartRequest&)> arrange;
    std::string failure;
    std::vector<std::string> seen;
    // Empty marks the cases that end in endpointLost, where the snapshot carries an endpoint loss
    // in place of a failure.
    std::optional<R> failedAt;
  };
  const std::vector<Case> cases = {
      {"permission refused",
       [](auto& t, auto&) { t.granted = false; },
       "microphone-permission-denied: Microphone permission was denied. Allow Zorva to use the microphone in the "
       "system's privacy or sound settings.",
       {"requestingPermission", "failed"},
       R::requestingPermission},
      {"no key and no system default listed",
       [](auto& t, auto&) { t.recorder->permission = false; },
       "input-device-unavailable: No microphone input device is available. Check microphone permission and input "
       "devices.",
       {"requestingPermission", "resolvingRoute", "failed"},
       R::resolvingRoute},
      {"the wanted microphone is not listed, with its label",
       [](auto&, auto& r) {
         r.targetKey = "input:id:gone";
         r.targetLabel = "Studio Mic";
       },
       "input-endpoint-missing: Studio Mic is not connected.",
       {"requestingPermission", "resolvingRoute", "endpointLost"},
       std::nullopt},
      {"the wanted microphone is not listed, without a label",
       [](auto&, auto& r) {
         r.targetKey = "input:id:gone";
         // An empty label is treated as no label, so the generic sentence appears instead of one
         // that begins with a blank name.
         r.targetLabel = "";
       },
       "input-endpoint-missing: The selected microphone is not connected.",
       {"requestingPermission", "resolvingRoute", "endpointLost"},
       std::nullopt},
      {"the engine refuses the stream",
       [](auto& t, auto&) { t.recorder->startFailure = std::make_exception_ptr(std::runtime_error("No such entity")); },
       "input-start-failed: No such entity",
       {"requestingPermission", "resolvingRoute", "startingCapture", "failed"},
       R::startingCapture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets new parts, in order of dependency: the catalog holds the recorder, the
    // coordinator holds both, and SetUp() builds the runtime last. A new runtime also restarts its
    // count, which is why the loss below can be expected at generation 1.
    recorder = std::make_shared<FakeRecorder>();
    recorder->devices = {{"alsa_input.usb", "USB Microphone", false}};
    granted = true;
    catalog = AudioDeviceCatalogImpl::create(RecordInputDeviceProvider::create(recorder, {}),
                                             std::make_shared<NoOutputs>(), std::make_shared<NoNotices>());
    coordinator =
        AudioCoordinator::create(catalog, std::make_shared<RecordInputRouteController>(),
                                 RecordInputEngine::create(std::make_shared<UnmanagedAudioSession>(), recorder));
    snapshots.clear();
    seen.clear();
    SetUp();
    InputStartRequest r = request();
    c.arrange(*this, r);
    EXPECT_EQ(failureOf(runtime->startListening(r)), c.failure);
    EXPECT_EQ(seen, c.seen);
    const InputRuntimeSnapshot& last = snapshots.back();
    if (c.failedAt) {
      ASSERT_TRUE(last.failure.has_value());
      EXPECT_EQ(last.failure->readiness, *c.failedAt);
      // The future's text is a code, ": " and a message, while the snapshot holds the message
      // alone. Cutting after the first ": " turns "input-start-failed: No such entity" into "No
      // such entity".
      EXPECT_EQ(c.failure.substr(c.failure.find(": ") + 2), last.failure->message);
    } else {
      EXPECT_FALSE(last.failure.has_value()) << "a missing microphone publishes no failure";
      ASSERT_TRUE(last.endpointLoss.has_value());
      EXPECT_EQ(last.endpointLoss->generation, 1);
      EXPECT_EQ(last.endpointLoss->route, AudioRoute::inputSystemDefault());
      // The loss is answered by its generation and can be answered once: the first call clears it
      // and leaves the runtime off, the second finds nothing and returns false.
      EXPECT_TRUE(runtime->dismissEndpointLoss(1));
      EXPECT_FALSE(runtime->dismissEndpointLoss(1));
      EXPECT_EQ(runtime->current().readiness, R::off);
    }
  }
}

TEST_F(CoordinatorInputRuntimeTest, AStartThatHangsFailsAtTheFirstAudioDeadlineAndClosesTheCapture) {
  recorder->holdStart = true;
  log::Capture logged;
  auto start = runtime->startListening(request());
  loop.run_until_idle();
  // Stops one millisecond short, so the two advances pin the deadline from both sides: still
  // pending at 9.999 s, failed at 10 s.
  loop.advance(10s - 1ms);
  EXPECT_FALSE(start.is_ready());
  loop.advance(1ms);
  EXPECT_EQ(failureOf(start),
            "input-no-audio: The microphone did not start sending audio. Check that it is connected and not in use by "
            "another app, then try again.");
  EXPECT_EQ(seen, (std::vector<std::string>{"requestingPermission", "resolvingRoute", "startingCapture", "failed"}));
  // The failure names the step that was under way. With no stream opened that is startingCapture;
  // a stream that opens but stays silent fails at awaitingFirstPcm instead.
  EXPECT_EQ(snapshots.back().failure->readiness, R::startingCapture);
  EXPECT_EQ(logged.lines_starting("Input start did not finish within 0:00:10.000000.").size(), 1u);
  // The service never answers: dropping its pending answer releases the engine's waiting start.
  recorder->heldStarts.clear();
  loop.run_until_idle();
}

// The service answers long after the start was given up: what opens then has no consumer.
TEST_F(CoordinatorInputRuntimeTest, ACaptureOpeningAfterItsStartWasGivenUpIsClosed) {
  recorder->holdStart = true;
  auto start = runtime->startListening(request());
  loop.run_until_idle();
  loop.advance(10s);
  ASSERT_TRUE(start.has_error());
  EXPECT_EQ(recorder->stops, 0) << "nothing was open to stop yet";
  // A controller of the test's own, because a held start leaves recorder->stream empty. The
  // recorder's stop() then just counts the call, and has_listeners() tells whether the runtime let
  // go of the stream.
  async::StreamController<PcmBytes> late;
  recorder->heldStarts.at(0).complete(late.stream());
  loop.run_until_idle();
  EXPECT_EQ(recorder->stops, 1);
  EXPECT_FALSE(late.has_listeners()) << "the late capture is no longer read";
  EXPECT_EQ(seen.back(), "failed") << "and the start stays failed";
}

TEST_F(CoordinatorInputRuntimeTest, ACaptureSilentForTenSecondsFailsButKeepsRunning) {
  // The start succeeds here, so the later timeout cannot be reported through its future; it
  // reaches the listener through onError and the snapshot instead.
  startOn();
  log::Capture logged;
  loop.advance(10s);
  EXPECT_EQ(seen.back(), "failed");
  EXPECT_EQ(snapshots.back().failure->readiness, R::awaitingFirstPcm);
  EXPECT_EQ(errors, (std::vector<std::string>{"AudioDeviceError(input-no-audio): The microphone did not start "
                                              "sending audio. Check that it is connected and not in use by another "
                                              "app, then try again."}));
  EXPECT_EQ(logged.lines_starting("No microphone audio within 0:00:10.000000.").size(), 1u);
  EXPECT_EQ(recorder->stops, 0) << "the capture is not stopped";
  push(samples({5}));
  EXPECT_EQ(seen.back(), "failed") << "failed stays failed when audio arrives later";
  // Readiness and delivery are separate: the late block still goes to the consumer although the
  // state stays failed.
  EXPECT_EQ(consumer.blocks.size(), 1u);
}

TEST_F(CoordinatorInputRuntimeTest, ActiveInTimeCancelsTheDeadline) {
  startOn();
  loop.advance(9s);
  push(samples({5}));
  // Brings the total to 14 s, past the 10 s deadline, so a timer left running after the block at 9
  // s would show up as a failure.
  loop.advance(5s);
  EXPECT_EQ(seen.back(), "active");
  EXPECT_TRUE(errors.empty());
}

TEST_F(CoordinatorInputRuntimeTest, SkippedAnswersMakeTheStartActiveButNeverLeaveRecovering) {
  // A skipped answer proves that audio flows, which is enough to finish a start, but not that the
  // consumer works again after a rejection. Hence two skipped blocks leave the state at
  // recovering, and only the accepting answer afterwards ends it.
  consumer.answer = PcmSinkResult::skipped;
  startOn();
  push(samples({1}));
  EXPECT_EQ(seen.back(), "active");
  consumer.answer = PcmSinkResult::rejected;
  push(samples({1}));
  EXPECT_EQ(seen.back(), "recovering");
  consumer.answer = PcmSinkResult::skipped;
  push(samples({1}));
  push(samples({1}));
  EXPECT_EQ(seen.back(), "recovering");
  consumer.answer = std::nullopt;  // an answer of nothing counts as accepted
  push(samples({1}));
  EXPECT_EQ(seen.back(), "active");
}

TEST_F(CoordinatorInputRuntimeTest, AConsumerThatThrowsCountsAsRejected) {
  InputStartRequest r = request();
  bool fail = false;
  r.onPcm = [&](const PcmChunk& c, double level) -> Future<std::optional<PcmSinkResult>> {
    // Throws straight out of the callback, before any future exists, so the runtime has to catch
    // the call itself and not just a failed answer.
    if (fail) throw std::runtime_error("recognizer gone");
    return consumer.take(c, level);
  };
  await(runtime->startListening(r));
  push(samples({1}));
  fail = true;
  log::Capture logged;
  push(samples({1}));
  EXPECT_EQ(seen.back(), "recovering");
  EXPECT_EQ(logged.lines_starting("Input PCM sink failed: recognizer gone").size(), 1u);
  // The third block goes through and carries the count: the first was accepted with 0 dropped, the
  // second was rejected and raised it to 1.
  fail = false;
  push(samples({1}));
  EXPECT_EQ(consumer.blocks.back().droppedBefore(), 1) << "the rejected block counts as dropped";
}

TEST_F(CoordinatorInputRuntimeTest, TenBlocksWhileTheConsumerHoldsTheFirst) {
  consumer.hold = true;
  startOn();
  // Block 0 goes to the consumer, blocks 1 to 8 fill the eight waiting places and block 9 finds
  // none. The drop is reported on the next block handed over, which is block 1, although the lost
  // one came after it.
  for (int i = 0; i < 10; ++i) recorder->push(samples({i}));
  loop.run_until_idle();
  ASSERT_EQ(consumer.blocks.size(), 1u);
  consumer.answerOldest(PcmSinkResult::accepted);
  loop.run_until_idle();
  ASSERT_EQ(consumer.blocks.size(), 2u);
  EXPECT_EQ(consumer.blocks[1].sequence(), 1);
  EXPECT_EQ(consumer.blocks[1].droppedBefore(), 1) << "the tenth was dropped";
  recorder->push(samples({10}));  // the queue has room again
  loop.run_until_idle();
  // Accepting block 1 settles the one drop it carried, so block 2 starts from 0.
  consumer.answerOldest(PcmSinkResult::accepted);
  loop.run_until_idle();
  EXPECT_EQ(consumer.blocks[2].droppedBefore(), 0) << "the count starts again after an accepted block";
}

// A block of the capture before a reopen is still with the consumer when the new capture fills
// the queue: once it is answered, the new capture's blocks are delivered.
TEST_F(CoordinatorInputRuntimeTest, BlocksOfAReopenedCaptureFlowWhileTheOldBlockIsHeld) {
  const struct {
    const char* what;
    std::function<void(CoordinatorInputRuntimeTest&)> reopen;
  } cases[] = {
      {"new default",
       [](CoordinatorInputRuntimeTest& t) {
         t.sendEvent(AudioTopologyKind::defaultChanged, {"route:input:default"}, 1);
       }},
      {"sleep and wake",
       [](CoordinatorInputRuntimeTest& t) {
         t.signal(AudioLifecycleSignal::suspended);
         t.signal(AudioLifecycleSignal::resumed);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the records of the previous case, so the block counts below start from zero. Every
    // block of that case has been answered by then, and no open completer is lost.
    consumer = Consumer();
    consumer.hold = true;
    startOn();
    push(samples({1}));
    ASSERT_EQ(consumer.held.size(), 1u);
    c.reopen(*this);
    ASSERT_EQ(seen.back(), "awaitingFirstPcm");
    // Exactly as many as the queue holds. The old block still occupies the consumer, so none of
    // the eight can be handed over, and none may be dropped.
    for (int i = 0; i < 8; ++i) recorder->push(samples({100 + i}));
    loop.run_until_idle();
    consumer.answerOldest(PcmSinkResult::accepted);
    loop.run_until_idle();
    ASSERT_EQ(consumer.blocks.size(), 2u) << "the first block of the new capture is with the consumer";
    // The request left the gain unset, so the expected bytes are worked out with the gain the
    // runtime reports rather than taken as sent.
    EXPECT_EQ(consumer.blocks[1].bytes(), applyInputGain(samples({100}), runtime->gainDb()));
    consumer.answerOldest(PcmSinkResult::accepted);
    loop.run_until_idle();
    EXPECT_EQ(seen.back(), "active");
    // One old block and one new one are answered already. Seven more answers cover the rest of the
    // eight, giving 1 + 8 = 9 blocks in all.
    for (int i = 0; i < 7; ++i) {
      consumer.answerOldest(PcmSinkResult::accepted);
      loop.run_until_idle();
    }
    EXPECT_EQ(consumer.blocks.size(), 9u) << "all eight arrived";
    EXPECT_EQ(consumer.blocks.back().droppedBefore(), 0);
    // Both cases run on the same runtime, so this capture must end before the next case starts its
    // own.
    await(runtime->stopListening());
  }
}

// The PCM queue against a model: one block with the consumer, at most eight waiting, newer ones
// dropped and counted into the droppedBefore of the next block handed over, the count reduced by
// what an accepted block carried and raised by every rejected one.
TEST_F(CoordinatorInputRuntimeTest, PcmQueueFollowsItsModelUnderRandomArrivalsAndAnswers) {
  // Seeded from the test framework, so a failing sequence can be run again with the same seed.
  std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
  consumer.hold = true;
  startOn();
  using Delivered = std::pair<std::int64_t, std::int64_t>;  // sequence, droppedBefore
  std::deque<std::int64_t> queue;
  // Holds the droppedBefore carried by the block now with the consumer; empty means the consumer
  // is free. Keeping the carried number matters because more blocks can be dropped before the
  // answer comes.
  std::optional<std::int64_t> inHandDropped;
  std::int64_t dropped = 0;
  std::vector<Delivered> expected;
  // Does nothing while a block is out or none waits. The count is handed over but not reset, since
  // only an accepted answer settles it.
  auto handOver = [&] {
    if (inHandDropped || queue.empty()) return;
    expected.emplace_back(queue.front(), dropped);
    inHandDropped = dropped;
    queue.pop_front();
  };
  std::int64_t next = 0;
  for (int step = 0; step < 3000; ++step) {
    // With nothing in hand there is nothing to answer, so an arrival is forced. Otherwise arrivals
    // win 55 times in 100, a little more often than answers, which pushes the queue towards full
    // so that drops really occur.
    bool arrive = !inHandDropped || random() % 100 < 55;
    if (arrive) {
      // The number is used up before the room check, so a dropped block leaves a gap in the
      // sequence numbers the consumer sees.
      std::int64_t sequence = next++;
      recorder->push(samples({static_cast<int>(sequence % 1000)}));
      if (queue.size() < CoordinatorInputRuntime::kMaxQueuedBlocks) {
        queue.push_back(sequence);
      } else {
        ++dropped;
      }
      handOver();
    } else {
      auto result = static_cast<PcmSinkResult>(random() % 3);
      consumer.answerOldest(result);
      if (result == PcmSinkResult::rejected) ++dropped;
      // Subtracts what the block carried, not the whole count. With 3 dropped in total and a block
      // that carried 2, accepting leaves the 1 lost meanwhile, rejecting makes it 4 and skipping
      // leaves 3.
      if (result == PcmSinkResult::accepted) dropped -= *inHandDropped;
      inHandDropped.reset();
      handOver();
    }
    loop.run_until_idle();
    // Fatal, because the next line needs a block to look at. Step 0 always is an arrival to a free
    // consumer, so there is one from the start.
    ASSERT_EQ(consumer.blocks.size(), expected.size()) << "step " << step;
    const PcmChunk& got = consumer.blocks.back();
    ASSERT_EQ((Delivered{got.sequence(), got.droppedBefore()}), expected.back()) << "step " << step;
  }
}

TEST(InputGain, KnownSamplesAndClamps) {
  const double half = 20.0 * std::log10(0.5);  // a factor of exactly 0.5
  struct Case {
    const char* name;
    double gainDb;
    PcmBytes in;
    PcmBytes out;
  };
  // Three samples' worth of intent in five bytes: two whole samples and a lone byte, which has no
  // partner and must come out as it went in.
  PcmBytes odd = samples({3, -3});
  odd.push_back(0x7f);
  PcmBytes oddOut = samples({2, -2});
  oddOut.push_back(0x7f);
  // The numbers can be checked by hand. At half gain 3 gives 1.5 and rounds to 2, -3 gives -2, and
  // 32767 gives 16383.5 and rounds to 16384. A gain of -80 dB is held at -50 dB, a factor of about
  // 0.00316, so 10000 gives 31.6 and rounds to 32.
  const std::vector<Case> cases = {
      {"halves round away from zero", half, samples({3, -3, 1, -1, 2, 0}), samples({2, -2, 1, -1, 1, 0})},
      {"extremes stay in range", half, samples({32767, -32768}), samples({16384, -16384})},
      {"a trailing odd byte is untouched", half, odd, oddOut},
      {"above 0 dB is 0 dB", 6.0, samples({32767, -32768, 123}), samples({32767, -32768, 123})},
      {"below -50 dB is -50 dB", -80.0, samples({10000, -10000}), samples({32, -32})},
      {"not a number is 0 dB", std::nan(""), samples({-7, 7}), samples({-7, 7})},
      {"empty", -5.0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcmBytes before = c.in;
    EXPECT_EQ(applyInputGain(c.in, c.gainDb), c.out);
    EXPECT_EQ(c.in, before) << "the caller's block is unchanged";
  }
}

// Every sample at gains that round halves, land near halves and reach the floor, against the
// rounding of the standard library.
TEST(InputGain, EverySampleRoundsAsStdRound) {
  PcmBytes all;
  // Counts in int because a 16-bit counter could not pass 32767 to end the loop. The result is all
  // 65536 sample values, 131072 bytes.
  for (int s = -32768; s <= 32767; ++s) {
    const PcmBytes one = samples({s});
    all.insert(all.end(), one.begin(), one.end());
  }
  for (double gainDb :
       {-5.0, 20.0 * std::log10(0.5), -0.01, -6.0206, -13.3, -49.99, -50.0, -120.0, 0.0, std::nan("")}) {
    SCOPED_TRACE(gainDb);
    // Not-a-number is tested first: comparisons with it are false, so clamping could not bring it
    // into range. The divisor 20 is that of amplitude decibels, so -50 dB gives 10 to the power
    // -2.5.
    const double factor = std::pow(10.0, std::isnan(gainDb) ? 0.0 : std::clamp(gainDb, -50.0, 0.0) / 20.0);
    const PcmBytes out = applyInputGain(all, gainDb);
    ASSERT_EQ(out.size(), all.size());
    // The free function and the prepared table are two ways to the same bytes. Comparing them here
    // lets the sample loop below check both at once.
    EXPECT_EQ(InputGainTable(InputGainTable::factorOf(gainDb)).apply(all), out) << "the runtime's table";
    for (std::size_t i = 0; i < all.size(); i += 2) {
      // Joins low and high byte into 0 to 65535, then the cast restores the sign: FE FF is 65534
      // and becomes -2.
      const int in = static_cast<std::int16_t>(all[i] | (all[i + 1] << 8));
      const int got = static_cast<std::int16_t>(out[i] | (out[i + 1] << 8));
      // Fatal, so a wrong rounding reports its first sample and does not print thousands.
      ASSERT_EQ(got, static_cast<int>(std::clamp(std::round(in * factor), -32768.0, 32767.0))) << in;
    }
  }
}

TEST(InputLevel, PeakOfWholeSamples) {
  EXPECT_EQ(inputLevelOf({}), 0.0);
  // The scale divides by 32767, so the lowest sample would come out just above 1; the level is
  // held at 1.0.
  EXPECT_EQ(inputLevelOf(samples({-32768})), 1.0);
  // The peak goes by magnitude: -16384 beats 200 even though it is the smallest value.
  EXPECT_DOUBLE_EQ(inputLevelOf(samples({100, -16384, 200})), 16384 / 32767.0);
  PcmBytes trailing = samples({10});
  // Half a sample is left out of the peak, so the level still comes from the 10 alone.
  trailing.push_back(0xff);
  EXPECT_DOUBLE_EQ(inputLevelOf(trailing), 10 / 32767.0);
}

// Hours are not padded, minutes and seconds have two digits, and the fraction has six. In the last
// value 3,000,004 microseconds carry over as 3 seconds and 4 microseconds.
TEST(LogDuration, HoursMinutesSecondsAndMicroseconds) {
  EXPECT_EQ(formatLogDuration(std::chrono::seconds(2)), "0:00:02.000000");
  EXPECT_EQ(formatLogDuration(std::chrono::seconds(10)), "0:00:10.000000");
  EXPECT_EQ(formatLogDuration(std::chrono::hours(1) + std::chrono::minutes(2) + std::chrono::microseconds(3'000'004)),
            "1:02:03.000004");
}

TEST_F(CoordinatorInputRuntimeTest, GainChangesApplyToTheNextBlockAndLevelsFollowTheProcessedBytes) {
  std::vector<double> levels;
  InputStartRequest r = request();
  // Set explicitly so that the first block passes unchanged and the halving of the second can come
  // only from setGainDb.
  r.gainDb = 0.0;
  r.onLevel = [&levels](double level) { levels.push_back(level); };
  await(runtime->startListening(r));
  push(samples({16000}));
  runtime->setGainDb(20.0 * std::log10(0.5));
  push(samples({16000}));
  ASSERT_EQ(consumer.blocks.size(), 2u);
  EXPECT_EQ(consumer.blocks[0].bytes(), samples({16000}));
  EXPECT_EQ(consumer.blocks[1].bytes(), samples({8000}));
  // Compared exactly, since onLevel and onPcm must receive the same number for a block. The level
  // is measured after the gain: 16000 halved is 8000, and the level is 8000 / 32767.
  EXPECT_EQ(levels, consumer.levels);
  EXPECT_DOUBLE_EQ(levels[1], 8000 / 32767.0);
}

TEST_F(CoordinatorInputRuntimeTest, RemovalEventsCloseOnlyAnEndpointCaptureAndStaleSequencesAreIgnored) {
  startOn("input:id:alsa_input.usb");
  push(samples({1}));
  sendEvent(AudioTopologyKind::removed, {"input:id:alsa_input.builtin"}, 5);
  EXPECT_EQ(seen.back(), "active") << "another microphone went";
  // The listing must lose the microphone as well as the event naming it: in the next test a
  // removal event for one that is still listed changes nothing.
  recorder->devices.erase(recorder->devices.begin());
  sendEvent(AudioTopologyKind::removed, {"input:id:alsa_input.usb"}, 5);
  sendEvent(AudioTopologyKind::removed, {"input:id:alsa_input.usb"}, 3);
  EXPECT_EQ(seen.back(), "active") << "sequences not above the last are ignored";
  // The first event set the last sequence to 5, so 5 and 3 were passed over and 6 is the first
  // removal that counts. The built-in microphone is still listed, which is why the loss offers the
  // system default.
  sendEvent(AudioTopologyKind::removed, {"input:id:alsa_input.usb"}, 6);
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
            (std::vector<std::string>{"stopping", "endpointLost"}));
  EXPECT_EQ(snapshots.back().endpointLoss->route, AudioRoute::inputSystemDefault());
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(recorder->stops, 1);
}

// The removal of a microphone reaches the runtime only after it was plugged in again and
// listening started on it anew: the new capture is not the one that lost its endpoint.
TEST_F(CoordinatorInputRuntimeTest, ARemovalThatArrivesAfterTheMicrophoneCameBackLeavesItsNewCaptureAlone) {
  startOn("input:id:alsa_input.usb");
  push(samples({1}));
  // The returned future is not awaited; running the loop lets the stop finish before the second
  // start.
  runtime->stopListening();
  loop.run_until_idle();
  startOn("input:id:alsa_input.usb");
  push(samples({1}));
  ASSERT_EQ(seen.back(), "active");
  // recorder->devices was not touched, so the microphone the event names is listed at the time the
  // event arrives.
  sendEvent(AudioTopologyKind::removed, {"input:id:alsa_input.usb"}, 1);
  EXPECT_EQ(seen.back(), "active");
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(recorder->stops, 1) << "only the first capture was stopped";
}

TEST_F(CoordinatorInputRuntimeTest, RemovingTheSystemDefaultRouteKeyLeavesADefaultCaptureAlone) {
  startOn();
  push(samples({1}));
  // The key names the default route, not a microphone, so it does not say that the captured device
  // is gone.
  sendEvent(AudioTopologyKind::removed, {"route:input:default"}, 1);
  EXPECT_EQ(seen.back(), "active");
  EXPECT_EQ(stopped, 0);
}

TEST_F(CoordinatorInputRuntimeTest, ANewDefaultReopensADefaultCapture) {
  startOn();
  push(samples({1}));
  seen.clear();
  sendEvent(AudioTopologyKind::defaultChanged, {"route:input:default"}, 1);
  // The reopen walks through all steps of a start again, permission included, under a new
  // generation. connectingTransport is missing because the request has no sendPcm.
  EXPECT_EQ(seen, (std::vector<std::string>{"recovering", "requestingPermission", "resolvingRoute", "startingCapture",
                                            "awaitingFirstPcm"}));
  EXPECT_EQ(snapshots.back().generation, 2);
  push(samples({1}));
  EXPECT_EQ(seen.back(), "active");
  EXPECT_EQ(recorder->configs.size(), 2u);
}

// The only microphones go while listening on the system default: the loss is published with no
// microphone to offer (no failure), listening stops, and when a microphone is listed again the
// same unanswered loss offers the default; once answered, a return offers nothing.
TEST_F(CoordinatorInputRuntimeTest, TheDefaultGoingWithNoMicrophoneLeftIsALossThatOffersTheOneThatReturns) {
  startOn();
  push(samples({1}));
  seen.clear();
  // A copy, because the recorder's list is cleared and later refilled from it.
  const auto devices = recorder->devices;
  // Cleared before the events go out, so that whatever the runtime looks up on hearing them
  // already finds no microphone.
  recorder->devices.clear();
  sendEvent(AudioTopologyKind::removed, {"input:id:alsa_input.usb", "input:id:alsa_input.builtin"}, 1);
  sendEvent(AudioTopologyKind::defaultChanged, {"route:input:default", "input:id:alsa_input.usb"}, 2);
  // Two events describe the same loss, yet one pair of states is published: the second event finds
  // the loss already recorded and must neither repeat it nor try a reopen.
  EXPECT_EQ(seen, (std::vector<std::string>{"stopping", "endpointLost"}));
  ASSERT_TRUE(snapshots.back().endpointLoss.has_value());
  EXPECT_EQ(snapshots.back().endpointLoss->route, nullptr) << "nothing to offer";
  EXPECT_EQ(snapshots.back().endpointLoss->generation, 1);
  EXPECT_FALSE(snapshots.back().failure.has_value());
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(recorder->stops, 1);
  EXPECT_EQ(recorder->configs.size(), 1u) << "no capture is opened on nothing";

  recorder->devices = {devices.front()};
  sendEvent(AudioTopologyKind::added, {"input:id:alsa_input.usb"}, 3);
  sendEvent(AudioTopologyKind::defaultChanged, {"route:input:default", "input:id:alsa_input.usb"}, 4);
  // The return publishes endpointLost once more, now with a route to offer. It is an update of the
  // open loss, so the generation stays 1 and one dismissal still answers it.
  EXPECT_EQ(seen, (std::vector<std::string>{"stopping", "endpointLost", "endpointLost"}));
  ASSERT_TRUE(snapshots.back().endpointLoss.has_value());
  EXPECT_EQ(snapshots.back().endpointLoss->route, AudioRoute::inputSystemDefault());
  EXPECT_EQ(snapshots.back().endpointLoss->generation, 1) << "the same loss, answered with the same generation";
  EXPECT_EQ(recorder->configs.size(), 1u) << "listening comes back only by the answer";

  EXPECT_TRUE(runtime->dismissEndpointLoss(1));
  recorder->devices.clear();
  sendEvent(AudioTopologyKind::removed, {"input:id:alsa_input.usb"}, 5);
  recorder->devices = {devices.front()};
  sendEvent(AudioTopologyKind::added, {"input:id:alsa_input.usb"}, 6);
  EXPECT_EQ(seen.back(), "off") << "an answered loss stays answered";
}

TEST_F(CoordinatorInputRuntimeTest, SleepHoldsTheCaptureAndWakeReopensIt) {
  startOn();
  push(samples({1}));
  seen.clear();
  signal(AudioLifecycleSignal::suspended);
  EXPECT_EQ(seen, (std::vector<std::string>{"recovering"}));
  EXPECT_EQ(recorder->stops, 1);
  signal(AudioLifecycleSignal::engineFailed);  // still blocked: nothing
  // Sleep and engine failure block the capture separately. Waking lifts one of them, and the
  // reopen has to wait until the engine's recovery lifts the other.
  signal(AudioLifecycleSignal::resumed);
  EXPECT_EQ(seen, (std::vector<std::string>{"recovering"})) << "the engine is still failed";
  signal(AudioLifecycleSignal::engineRecovered);
  EXPECT_EQ(seen.back(), "awaitingFirstPcm");
  push(samples({1}));
  EXPECT_EQ(seen.back(), "active");
}

TEST_F(CoordinatorInputRuntimeTest, StopWhileHeldPublishesOffForTheHeldGeneration) {
  startOn();
  signal(AudioLifecycleSignal::suspended);
  // The recorder was already stopped when sleep began, so this stop has no capture to close; it
  // has to cancel the planned reopen, which the later wake checks.
  await(runtime->stopListening());
  EXPECT_EQ(seen.back(), "off");
  EXPECT_EQ(snapshots.back().generation, 1);
  signal(AudioLifecycleSignal::resumed);
  EXPECT_EQ(seen.back(), "off") << "nothing is left to reopen";
}

TEST_F(CoordinatorInputRuntimeTest, ADiscardFailsARunningCaptureAndTellsTheListener) {
  startOn();
  push(samples({1}));
  signal(AudioLifecycleSignal::discarded);
  EXPECT_EQ(seen.back(), "failed");
  EXPECT_EQ(snapshots.back().failure->message,
            "Listening stopped because the page was discarded. Start listening again.");
  // Names the state the failure interrupted: the capture had been active, not in the middle of
  // starting.
  EXPECT_EQ(snapshots.back().failure->readiness, R::active);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(recorder->stops, 1);
  signal(AudioLifecycleSignal::discarded);
  EXPECT_EQ(stopped, 1) << "a failed runtime stays as it is";
}

TEST_F(CoordinatorInputRuntimeTest, ACaptureThatEndsByItselfFails) {
  startOn();
  push(samples({1}));
  // Closes the stream directly and not through the recorder's stop(), so the runtime sees an end
  // it did not ask for. The microphones are still listed, which makes it a failure and not a lost
  // endpoint.
  recorder->stream->close();
  loop.run_until_idle();
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(seen.back(), "failed");
  EXPECT_EQ(snapshots.back().failure->message, "The microphone stopped unexpectedly. Start listening again.");
}

// The sound server went away, and the capture's stream said so as it ended before the engine
// failure reached the runtime: the capture is held, not failed, and the server's return reopens it.
TEST_F(CoordinatorInputRuntimeTest, ACaptureWhoseServerWentAwayWaitsForItInsteadOfFailing) {
  startOn();
  push(samples({1}));
  seen.clear();
  // The error must come before the close. It gives the reason for the end; a bare close, as in the
  // test above, is taken as an unexpected stop and fails.
  recorder->stream->add_error(std::make_exception_ptr(SoundServerLost("PulseAudio ended the microphone stream")));
  recorder->stream->close();
  loop.run_until_idle();
  EXPECT_EQ(seen, (std::vector<std::string>{"recovering"}));
  EXPECT_EQ(stopped, 0);
  EXPECT_TRUE(errors.empty()) << "the listener hears of no error";
  // Arrives when the capture is already held, so it changes no outcome by itself; the recovery
  // after it starts the reopen.
  signal(AudioLifecycleSignal::engineFailed);
  signal(AudioLifecycleSignal::engineRecovered);
  EXPECT_EQ(seen.back(), "awaitingFirstPcm");
  push(samples({1}));
  EXPECT_EQ(seen.back(), "active");
  EXPECT_EQ(stopped, 0);
}

// A removed microphone's stream ends before the device change reaches the catalog.
TEST_F(CoordinatorInputRuntimeTest, ACaptureEndingOnAnUnlistedMicrophoneIsAnEndpointLossNotAFailure) {
  startOn("input:id:alsa_input.usb");
  push(samples({1}));
  recorder->stream->close();  // still listed: an unexpected end
  loop.run_until_idle();
  EXPECT_EQ(seen.back(), "failed");

  // A failed runtime accepts a new start without a stop in between, and this one runs as
  // generation 2.
  startOn("input:id:alsa_input.usb");
  push(samples({1}));
  seen.clear();
  // No topology event is sent yet, so the runtime has to consult the listing when the stream ends.
  // The same close as before now gives an endpoint loss because the microphone is missing from it.
  recorder->devices.erase(recorder->devices.begin());
  recorder->stream->close();
  loop.run_until_idle();
  EXPECT_EQ(seen, (std::vector<std::string>{"stopping", "endpointLost"}));
  EXPECT_EQ(snapshots.back().endpointLoss->route, AudioRoute::inputSystemDefault());
  EXPECT_EQ(snapshots.back().generation, 2);
  // One call for the failure above and one for this loss.
  EXPECT_EQ(stopped, 2);
  sendEvent(AudioTopologyKind::removed, {"input:id:alsa_input.usb"}, 1);
  EXPECT_EQ(stopped, 2) << "the later removal finds nothing to close";
}

TEST_F(CoordinatorInputRuntimeTest, AFailedTransportIsReplacedAndTheNextAcceptedBlockIsActiveAgain) {
  std::vector<std::string> frames;
  InputStartRequest r = request();
  r.sendPcm = [&frames](PcmBytes) {
    frames.push_back("old");
    return Future<bool>::ready(false);
  };
  int reconnects = 0;
  // Supplies the replacement sender. Each sender writes its own word into `frames`, so the order
  // shows which transport carried a send.
  r.reconnect = [&] {
    ++reconnects;
    SendPcm fresh = [&frames](PcmBytes) {
      frames.push_back("new");
      return Future<bool>::ready(true);
    };
    return Future<std::optional<SendPcm>>::ready(fresh);
  };
  await(runtime->startListening(r));
  push(samples({1}));
  EXPECT_EQ(await(runtime->sendHostedPcm(consumer.blocks[0])).reason, "send-failed");
  // The failed send answers first and the reconnect goes on behind it, so the loop has to run
  // before the new sender is in place.
  loop.run_until_idle();
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(seen.back(), "recovering");
  // The runtime does not repeat the failed block by itself: "new" appears once, for this explicit
  // call.
  EXPECT_TRUE(await(runtime->sendHostedPcm(consumer.blocks[0])).accepted);
  EXPECT_EQ(frames, (std::vector<std::string>{"old", "new"}));
  // A working transport alone leaves the state at recovering; the consumer has to accept another
  // block before it is active.
  push(samples({1}));
  EXPECT_EQ(seen.back(), "active");
}

TEST_F(CoordinatorInputRuntimeTest, DisposeStopsAndRefusesNewStarts) {
  startOn();
  // Disposing includes the stop, so a running capture is closed and "off" published without a
  // stopListening call first.
  await(runtime->dispose());
  EXPECT_EQ(seen.back(), "off");
  EXPECT_EQ(recorder->stops, 1);
  EXPECT_EQ(failureOf(runtime->startListening(request())), "CoordinatorInputRuntime has been disposed");
}

}  // namespace coordinator_input_runtime_test
}  // namespace zorva::audio
