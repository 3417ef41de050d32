// Spans audio_coordinator.cpp, audio_input_permission.cpp and
// devices/record_input_route_controller.cpp.
// Route selection with overlapping answers, verification after opening, the route controller's
// answers and the permission question, over a scripted recorder on fake time.
#include "audio/audio_coordinator.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_input_permission.h"
#include "audio/audio_loop_test.h"
#include "audio/contracts/audio_error.h"
#include "audio/devices/record_input_route_controller.h"
#include "audio/fake_recorder.h"
#include "audio/input/record_input_engine.h"
#include "core/async.h"

namespace zorva::audio {
namespace audio_coordinator_test {

using async::Completer;
using async::Future;
using fakes::FakeRecorder;

// Listings are answered at once and each call's flag is recorded. The events controller lives in
// the fake, so a stream handed out depends on the fake staying alive.
struct FakeCatalog final : AudioDeviceCatalog {
  std::vector<AudioTargetRef> targets;
  std::vector<bool> listed;  // includeAll of each call
  // Stays null except in the disposal test, where both fakes write to one shared list so that
  // their order can be compared.
  std::vector<std::string>* order = nullptr;
  Future<std::vector<AudioTargetRef>> listDevices(AudioRole, bool includeAll) override {
    listed.push_back(includeAll);
    return Future<std::vector<AudioTargetRef>>::ready(targets);
  }
  async::Stream<AudioTopologyEvent> topologyEvents() const override { return events.stream(); }
  Future<void> dispose() override {
    if (order) order->push_back("catalog");
    return Future<void>::ready();
  }
  async::StreamController<AudioTopologyEvent> events;
};

// Answers each selection when the test says so; verification goes to the real controller.
struct HeldRouteController final : InputRouteController {
  RecordInputRouteController real;
  // One entry per selection, in the order the calls arrived, so a test can complete index 1 before
  // index 0 and reverse the answers.
  std::vector<Completer<AudioBindingRef>> held;
  std::vector<std::string> operations;
  std::vector<std::string>* order = nullptr;
  explicit HeldRouteController(OpenedInputReader reader = {}) : real(std::move(reader)) {}
  Future<AudioBindingRef> select(AudioTargetRef, std::string operationId, std::int64_t) override {
    operations.push_back(operationId);
    // The future is taken from the new entry at once, because a later selection may make the
    // vector move its elements and leave a kept reference dangling.
    return held.emplace_back().future();
  }
  // Using the real comparison here means the verification tests cover the production controller
  // and not a copy of its rules.
  Future<AudioBindingRef> verifyCapture(AudioBindingRef binding) override { return real.verifyCapture(binding); }
  Future<void> dispose() override {
    if (order) order->push_back("route controller");
    return Future<void>::ready();
  }
};

AudioTargetRef microphone(std::string nativeId, std::string label = "Desk microphone") {
  AudioTargetFields f;
  // The key is built before the id is moved away further down; in the other order it would come
  // out as the bare prefix.
  f.key = "input:id:" + nativeId;
  f.label = std::move(label);
  f.nativeId = std::move(nativeId);
  return std::make_shared<const AudioEndpoint>(std::move(f), EndpointIdStability::durable, std::set<AudioProfile>{},
                                               false);
}

// The operation id follows the coordinator's own numbering, so generation 2 gives "input-2".
AudioBindingRef bound(AudioTargetRef target, std::int64_t generation,
                      AudioBindingStatus status = AudioBindingStatus::active) {
  return AudioBinding::forTarget(generation, "input-" + std::to_string(generation), status, std::move(target),
                                 AudioVerification::accepted);
}

class AudioCoordinatorTest : public fakes::AudioLoopTest {
 protected:
  // Tests call this themselves, after choosing a reader and, where needed, a new recorder. Each
  // call builds a fresh controller and coordinator, so no binding carries over.
  void make(OpenedInputReader reader = {}) {
    routes = std::make_shared<HeldRouteController>(std::move(reader));
    coordinator = AudioCoordinator::create(
        catalog, routes, RecordInputEngine::create(std::make_shared<UnmanagedAudioSession>(), recorder));
  }
  // Selects `target` and lets the controller bind it at once.
  AudioBindingRef selectNow(AudioTargetRef target) {
    auto selected = coordinator->selectInput(target);
    // The loop has to run first so that the request reaches the controller; until then there may
    // be no entry in the held list to complete.
    loop.run_until_idle();
    // The count of selections so far serves as the generation, so a first call binds generation 1
    // and a second one generation 2.
    routes->held.back().complete(bound(target, static_cast<std::int64_t>(routes->held.size())));
    return await(selected);
  }

  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
  std::shared_ptr<HeldRouteController> routes;
  std::shared_ptr<AudioCoordinator> coordinator;
};

TEST_F(AudioCoordinatorTest, ReversedSelectionAnswersReachBothCallersAndOnlyTheNewerIsKept) {
  make();
  AudioTargetRef first = microphone("alsa_input.first");
  AudioTargetRef second = microphone("alsa_input.second");
  auto a = coordinator->selectInput(first);
  auto b = coordinator->selectInput(second);
  loop.run_until_idle();
  // Both requests reach the controller before either is answered, so the second does not wait for
  // the first.
  EXPECT_EQ(routes->operations, (std::vector<std::string>{"input-1", "input-2"}));
  // The newer selection is answered first. When the older one completes afterwards it must still
  // reach its own caller, but it may not replace the kept binding.
  routes->held[1].complete(bound(second, 2));
  loop.run_until_idle();
  routes->held[0].complete(bound(first, 1));
  EXPECT_EQ(await(a)->selection().targetKey, "input:id:alsa_input.first");
  EXPECT_EQ(await(b)->selection().targetKey, "input:id:alsa_input.second");
  ASSERT_NE(coordinator->activeBinding(), nullptr);
  EXPECT_EQ(coordinator->activeBinding()->selection().targetKey, "input:id:alsa_input.second");
  // The older binding was active when it was returned, so callers need this check to find out that
  // a newer selection has overtaken it.
  EXPECT_FALSE(coordinator->isLatestSelection(*await(a)));
  EXPECT_TRUE(coordinator->isLatestSelection(*coordinator->activeBinding()));
}

TEST_F(AudioCoordinatorTest, UnusableBindingIsReturnedAndLeavesTheKeptOne) {
  make();
  AudioTargetRef mic = microphone("alsa_input.usb");
  AudioBindingRef kept = selectNow(mic);
  // The same microphone is selected again, so only the status of the answer sets the refused
  // binding apart from the kept one.
  auto refused = coordinator->selectInput(mic);
  loop.run_until_idle();
  routes->held.back().complete(bound(mic, 2, AudioBindingStatus::unsupported));
  EXPECT_EQ(await(refused)->status(), AudioBindingStatus::unsupported);
  EXPECT_EQ(coordinator->activeBinding(), kept);
}

// Opening a capture asks the reader which input was really opened. A matching id raises the
// binding from accepted to verified, no answer or a failing reader leaves it accepted, and a
// different id closes the capture, fails the start and drops the binding.
TEST_F(AudioCoordinatorTest, VerificationAfterOpeningComparesTheOpenedInputWithTheBoundOne) {
  struct Case {
    const char* name;
    std::function<Future<std::optional<std::string>>()> reader;
    std::string failure;  // of the start; empty when it opens
    std::optional<AudioVerification> kept;
  };
  auto answers = [](std::optional<std::string> id) {
    return [id] { return Future<std::optional<std::string>>::ready(id); };
  };
  const std::vector<Case> cases = {
      {"no reader: as it was", {}, "", AudioVerification::accepted},
      {"same id after trimming", answers("  alsa_input.usb \t"), "", AudioVerification::verified},
      {"reader names nothing", answers(std::nullopt), "", AudioVerification::accepted},
      {"failing reader",
       [] {
         return Future<std::optional<std::string>>::failed(std::make_exception_ptr(std::runtime_error("no answer")));
       },
       "", AudioVerification::accepted},
      {"different id", answers("alsa_input.webcam"),
       "input-endpoint-mismatch: The platform opened a different microphone instead of Desk microphone.", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder makes the count of stops start at zero for each case, and it must be in place
    // before the coordinator is built around it.
    recorder = std::make_shared<FakeRecorder>();
    make(c.reader);
    AudioTargetRef mic = microphone("alsa_input.usb");
    // The selection leaves an accepted binding, which is the state that verification starts from.
    selectNow(mic);
    auto opened = coordinator->startInputCapture(mic);
    if (c.failure.empty()) {
      EXPECT_NE(await(opened), nullptr);
      EXPECT_EQ(recorder->stops, 0);
    } else {
      EXPECT_EQ(failureOf(opened), c.failure);
      EXPECT_EQ(recorder->stops, 1) << "the mismatched capture is closed";
    }
    AudioBindingRef now = coordinator->activeBinding();
    // A dropped binding reads as no value, which is what the mismatch case expects.
    EXPECT_EQ(now ? std::optional(now->verification()) : std::nullopt, c.kept);
  }
}

TEST_F(AudioCoordinatorTest, OnlyTheKeptBindingsKeyIsVerified) {
  int reads = 0;
  // This reader names a foreign input, so if it were asked the start could end as a mismatch. The
  // kept binding is for alsa_input.usb while alsa_input.other is opened, so it is not consulted
  // and the capture opens.
  make([&reads] {
    ++reads;
    return Future<std::optional<std::string>>::ready("someone.else");
  });
  selectNow(microphone("alsa_input.usb"));
  EXPECT_NE(await(coordinator->startInputCapture(microphone("alsa_input.other"))), nullptr);
  EXPECT_EQ(reads, 0);
}

TEST_F(AudioCoordinatorTest, DisposeStopsTheEngineThenTheControllerThenTheCatalogAndRefusesWork) {
  make();
  // A capture is opened without a selection before it, so that disposal has something to stop.
  await(coordinator->startInputCapture(microphone("alsa_input.usb")));
  std::vector<std::string> order;
  // The list is connected only now, so it holds nothing but the disposal steps.
  routes->order = &order;
  catalog->order = &order;
  await(coordinator->dispose());
  EXPECT_EQ(order, (std::vector<std::string>{"route controller", "catalog"}));
  EXPECT_EQ(recorder->stops, 1) << "the capture is stopped first";
  // After disposal these calls throw straight away and do not hand back a failed future, so the
  // caller gets nothing to wait for.
  EXPECT_THROW(coordinator->listDevices(true), StateError);
  EXPECT_THROW(coordinator->selectInput(microphone("x")), StateError);
  EXPECT_THROW(coordinator->startInputCapture(microphone("x")), StateError);
  EXPECT_THROW(coordinator->stopInputCapture(), StateError);
}

// The controller judges a target by its own fields and opens nothing: it must be a selectable
// input, and an endpoint also needs a native id that is not blank.
TEST(RecordInputRouteController, Selections) {
  async::ManualLoop loop;
  AudioTargetFields unselectable;
  unselectable.key = "input:id:busy";
  unselectable.nativeId = "busy";
  unselectable.selectable = false;
  AudioTargetFields blank;
  blank.key = "input:name:blank";
  // An id made only of spaces counts as no id at all.
  blank.nativeId = "   ";
  AudioTargetFields output;
  output.key = "output:id:speakers";
  // The other fields of this target are in order; the role alone makes it unselectable as an
  // input.
  output.role = AudioRole::output;
  output.nativeId = "speakers";
  auto endpoint = [](AudioTargetFields f) {
    return std::make_shared<const AudioEndpoint>(std::move(f), EndpointIdStability::durable, std::set<AudioProfile>{},
                                                 false);
  };
  const std::string accepted =
      "The route was accepted for the next capture boundary; the platform has not confirmed the active endpoint.";
  struct Case {
    AudioTargetRef target;
    AudioBindingStatus status;
    AudioVerification verification;
    std::string reason;
  };
  // An accepted route is active but not verified, because the platform has yet to open it. The
  // system default is accepted as well, so the rule about a native id does not turn it away.
  const std::vector<Case> cases = {
      {microphone("alsa_input.usb"), AudioBindingStatus::active, AudioVerification::accepted, accepted},
      {AudioRoute::inputSystemDefault(), AudioBindingStatus::active, AudioVerification::accepted, accepted},
      {endpoint(blank), AudioBindingStatus::unsupported, AudioVerification::unverified,
       "The input route has no native identifier."},
      {endpoint(unselectable), AudioBindingStatus::unsupported, AudioVerification::unverified,
       "The requested input route is not selectable."},
      {endpoint(output), AudioBindingStatus::unsupported, AudioVerification::unverified,
       "The requested input route is not selectable."},
  };
  RecordInputRouteController controller;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target->key());
    // The answer is ready without a turn of the loop. The operation id and generation come back
    // unchanged on refusals too, so a caller can match any answer to its request.
    AudioBindingRef b = controller.select(c.target, "input-7", 7).get();
    EXPECT_EQ(b->status(), c.status);
    EXPECT_EQ(b->verification(), c.verification);
    EXPECT_EQ(b->reason(), c.reason);
    EXPECT_EQ(b->operationId(), "input-7");
    EXPECT_EQ(b->generation(), 7);
  }
  controller.dispose();
  // After disposal a selection is answered with a failed binding, whereas the coordinator throws
  // in that state.
  AudioBindingRef late = controller.select(microphone("alsa_input.usb"), "input-8", 8).get();
  EXPECT_EQ(late->status(), AudioBindingStatus::failed);
  EXPECT_EQ(late->reason(), "The input route controller has been disposed.");
}

TEST(MicrophonePermission, AsksAFreshRecorderAndDisposesItAlsoWhenAskingFails) {
  async::ManualLoop loop;
  std::vector<std::shared_ptr<FakeRecorder>> made;
  // The list keeps a share of each recorder, so its disposal count can still be read after the
  // request has let go of it.
  auto factory = [&made] { return made.emplace_back(std::make_shared<FakeRecorder>()); };
  auto granted = requestMicrophonePermission(factory);
  loop.run_until_idle();
  EXPECT_TRUE(granted.get());

  // The second request takes no factory as an argument and finds it in this slot, so the failing
  // recorder has to be installed before the call.
  SlotScope<RecorderFactory> installed(permissionRecorderFactorySlot(), [&made] {
    auto r = made.emplace_back(std::make_shared<FakeRecorder>());
    r->permissionFailure = std::make_exception_ptr(std::runtime_error("server gone"));
    return r;
  });
  auto failed = microphonePermissionGranted();
  loop.run_until_idle();
  // The original exception reaches the caller; a failure to ask is not turned into a plain
  // refusal.
  EXPECT_THROW(failed.get(), std::runtime_error);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->disposes, 1);
  EXPECT_EQ(made[1]->disposes, 1) << "disposed before the failure goes on";
}

// A refusal is recognised from the error's text, which may have other words around it. A failure
// of another kind, such as a refused connection, must not pass for a denied permission, and no
// error at all is no refusal.
TEST(MicrophonePermission, PlatformRefusalTexts) {
  auto error = [](const char* text) { return std::make_exception_ptr(std::runtime_error(text)); };
  EXPECT_TRUE(browserMicrophoneAccessDenied(error("NotAllowedError: blocked")));
  EXPECT_TRUE(browserMicrophoneAccessDenied(error("Connection failure: Permission denied")));
  EXPECT_FALSE(browserMicrophoneAccessDenied(error("Connection refused")));
  EXPECT_FALSE(browserMicrophoneAccessDenied(nullptr));
}

}  // namespace audio_coordinator_test
}  // namespace zorva::audio
