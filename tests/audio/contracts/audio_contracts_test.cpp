// Spans audio_binding, audio_input*, audio_lifecycle, audio_output, audio_topology, pcm_transport.
// The audio layer's records: target selection, Bluetooth profiles, bindings, chunk durations,
// and how enumerations and errors print.
#include <gtest/gtest.h>

#include <sstream>

#include "audio/contracts/audio_binding.h"
#include "audio/contracts/audio_error.h"
#include "audio/contracts/audio_input.h"
#include "audio/contracts/audio_input_runtime.h"
#include "audio/contracts/audio_lifecycle.h"
#include "audio/contracts/audio_output.h"
#include "audio/contracts/audio_topology.h"
#include "audio/contracts/pcm_transport.h"

namespace zorva::audio {
namespace audio_contracts_test {

// Checks the value types of the audio contracts without a loop or a device. Two builders supply
// valid targets, and the tests vary the one or two properties that a rule depends on, mostly
// through tables of cases. The rules covered are who may select a target, when a binding exposes
// an endpoint or counts as usable, and how long a chunk of PCM lasts. The last tests pin printed
// names, enumeration numbers and error texts, so a renamed or reordered member fails here.
AudioTargetFields fields(AudioRole role, bool selectable = true) {
  AudioTargetFields f;
  f.key = role == AudioRole::input ? "input:mic" : "output:speakers";
  f.label = "Device";
  f.role = role;
  f.nativeId = "native";
  f.selectable = selectable;
  return f;
}

// Builds a durable input endpoint that is not marked non-standard. Without profiles it stands for
// a wired device.
std::shared_ptr<const AudioEndpoint> endpoint(std::set<AudioProfile> profiles = {}) {
  return std::make_shared<const AudioEndpoint>(fields(AudioRole::input), EndpointIdStability::durable,
                                               std::move(profiles), false);
}

TEST(AudioTarget, CanSelectOnlyItsOwnRoleAndOnlyWhenSelectable) {
  struct Case {
    AudioRole targetRole;
    bool selectable;
    AudioRole asked;
    bool expected;
  };
  for (const Case& c :
       {Case{AudioRole::input, true, AudioRole::input, true}, Case{AudioRole::input, true, AudioRole::output, false},
        Case{AudioRole::output, true, AudioRole::output, true}, Case{AudioRole::output, true, AudioRole::input, false},
        Case{AudioRole::input, false, AudioRole::input, false}}) {
    // Both conditions must hold: the asked role equals the target's role, and the target is
    // selectable. The last case has matching roles and still fails because selectable is false.
    AudioRoute route(fields(c.targetRole, c.selectable), AudioRouteKind::systemDefault);
    EXPECT_EQ(route.canSelect(c.asked), c.expected)
        << route.role() << " selectable " << c.selectable << " asked " << c.asked;
  }
}

TEST(AudioEndpoint, AnyProfileMakesItBluetoothAndNoneDoesNot) {
  EXPECT_FALSE(endpoint()->isBluetooth());
  for (AudioProfile p :
       {AudioProfile::bluetoothSco, AudioProfile::bluetoothA2dp, AudioProfile::bluetoothLe, AudioProfile::hearingAid}) {
    // One profile is enough, whichever of the four it is, and the headset need not support the
    // others.
    EXPECT_TRUE(endpoint({p})->isBluetooth()) << p;
  }
}

TEST(AudioRoute, SystemDefaultsAreTheFixedRoutes) {
  auto in = AudioRoute::inputSystemDefault();
  EXPECT_EQ(in->key(), "route:input:default");
  EXPECT_EQ(in->label(), "System Default");
  EXPECT_EQ(in->role(), AudioRole::input);
  EXPECT_EQ(in->nativeId(), "default");
  EXPECT_TRUE(in->selectable());
  EXPECT_TRUE(in->isSystemDefault());
  EXPECT_FALSE(in->isActive());
  EXPECT_TRUE(in->deviceNames().empty());
  EXPECT_EQ(in->routeKind(), AudioRouteKind::systemDefault);
  // The argument sets isActive, which is false for the input route above. Note that the output key
  // is "route:default", without a role in it, unlike "route:input:default".
  auto out = AudioRoute::outputSystemDefault(true);
  EXPECT_EQ(out->key(), "route:default");
  EXPECT_EQ(out->role(), AudioRole::output);
  EXPECT_TRUE(out->isActive());
}

TEST(AudioBinding, ForTargetGivesAnEndpointOnlyForABoundEndpoint) {
  auto device = endpoint();
  auto route = AudioRoute::inputSystemDefault();
  for (AudioBindingStatus status : {AudioBindingStatus::active, AudioBindingStatus::fallback,
                                    AudioBindingStatus::failed, AudioBindingStatus::unsupported}) {
    // Active and fallback are the two statuses in which a device is really bound. For failed and
    // unsupported the endpoint stays null, although target() still tells which device was asked
    // for.
    bool bound = status == AudioBindingStatus::active || status == AudioBindingStatus::fallback;
    auto onRoute = AudioBinding::forTarget(3, "input-3", status, route, AudioVerification::verified);
    // A route is no endpoint, so this is null even for an active binding. The selection still
    // carries the route's key and role.
    EXPECT_EQ(onRoute->endpoint(), nullptr) << status;
    EXPECT_EQ(onRoute->selection(), (AudioSelection{"route:input:default", AudioRole::input}));
    auto onDevice = AudioBinding::forTarget(3, "input-3", status, device, AudioVerification::verified, "why");
    // Shared pointers compare by address, so the binding must hand back the very object it was
    // given, not an equal copy.
    EXPECT_EQ(onDevice->endpoint(), bound ? device : nullptr) << status;
    EXPECT_EQ(onDevice->target(), device);
    EXPECT_EQ(onDevice->generation(), 3);
    EXPECT_EQ(onDevice->operationId(), "input-3");
    EXPECT_EQ(onDevice->reason(), "why");
  }
}

TEST(AudioBinding, UsableWhenBoundAndTrusted) {
  auto device = endpoint();
  struct Case {
    AudioBindingStatus status;
    AudioVerification verification;
    bool usable;
  };
  // Usable needs a bound status and a verification of verified or accepted. The third case fails
  // by its verification alone, the last two by their status alone.
  for (const Case& c : {Case{AudioBindingStatus::active, AudioVerification::verified, true},
                        Case{AudioBindingStatus::fallback, AudioVerification::accepted, true},
                        Case{AudioBindingStatus::active, AudioVerification::unverified, false},
                        Case{AudioBindingStatus::failed, AudioVerification::verified, false},
                        Case{AudioBindingStatus::unsupported, AudioVerification::accepted, false}}) {
    EXPECT_EQ(AudioBinding::forTarget(1, "input-1", c.status, device, c.verification)->isUsable(), c.usable)
        << c.status << " " << c.verification;
  }
}

TEST(PcmChunk, DurationIsBytesAt32PerMillisecondRoundedDown) {
  struct Case {
    std::size_t bytes;
    std::int64_t micros;
  };
  // 16,000 samples a second at 2 bytes each make 32 bytes a millisecond, or 31.25 microseconds a
  // byte. So 640 bytes last 20,000 microseconds, 1 byte gives 31 and 33 bytes give 1,031 (from
  // 1,031.25). Working in whole milliseconds first would lose these remainders.
  for (const Case& c : {Case{640, 20'000}, Case{1, 31}, Case{4096, 128'000}, Case{0, 0}, Case{33, 1'031}}) {
    PcmChunk chunk(PcmBytes(c.bytes), CaptureFormat::pcm16Mono16k(), std::chrono::microseconds(5), 0, 0);
    EXPECT_EQ(chunk.duration().count(), c.micros) << c.bytes << " bytes";
  }
  PcmChunk chunk(PcmBytes(10), CaptureFormat::pcm16Mono16k(), std::chrono::microseconds(7), 4, 2);
  // Returns a changed copy: the original keeps its count of 0, and the sequence and capture
  // generation carry over.
  PcmChunk dropped = chunk.withDroppedBefore(3);
  EXPECT_EQ(dropped.droppedBefore(), 3);
  EXPECT_EQ(chunk.droppedBefore(), 0);
  EXPECT_EQ(dropped.sequence(), 4);
  EXPECT_EQ(dropped.captureGeneration(), 2);
}

TEST(AudioEnumerations, PrintAsTypeDotMemberAndKeepTheirDeclaredOrder) {
  // Generic, so one helper prints every enumeration through its stream operator.
  auto text = [](auto v) {
    std::ostringstream os;
    os << v;
    return os.str();
  };
  EXPECT_EQ(text(PcmSinkResult::accepted), "PcmSinkResult.accepted");
  EXPECT_EQ(text(PcmSinkResult::rejected), "PcmSinkResult.rejected");
  EXPECT_EQ(text(ListeningReadiness::awaitingFirstPcm), "ListeningReadiness.awaitingFirstPcm");
  EXPECT_EQ(text(AudioTopologyKind::routeChanged), "AudioTopologyKind.routeChanged");
  EXPECT_EQ(text(AudioRecoveryAction::abandon), "AudioRecoveryAction.abandon");
  EXPECT_EQ(text(PlaybackStatus::completed), "PlaybackStatus.completed");
  EXPECT_EQ(text(PcmTransportStatus::failed), "PcmTransportStatus.failed");
  EXPECT_EQ(text(AudioLifecycleSignal::engineRecovered), "AudioLifecycleSignal.engineRecovered");
  // The orders other code dispatches on.
  EXPECT_EQ(static_cast<int>(AudioRole::output), 1);
  // Inserting or moving a member would shift these numbers while the printed names above stayed
  // right, so the names alone would not catch it.
  EXPECT_EQ(static_cast<int>(PcmSinkResult::skipped), 1);
  EXPECT_EQ(static_cast<int>(PcmSinkResult::rejected), 2);
  EXPECT_EQ(static_cast<int>(AudioTopologyKind::routeChanged), 3);
  EXPECT_EQ(static_cast<int>(AudioRecoveryAction::abandon), 3);
}

TEST(AudioDeviceError, PrintsItsCodeAndMessage) {
  AudioDeviceError e("microphone-permission-denied", "Microphone permission was denied.");
  EXPECT_STREQ(e.what(), "AudioDeviceError(microphone-permission-denied): Microphone permission was denied.");
  EXPECT_EQ(e.code(), "microphone-permission-denied");
  EXPECT_EQ(e.message(), "Microphone permission was denied.");
  // Wrapped in an exception_ptr, the form in which a failed future takes its error.
  auto held = std::make_exception_ptr(e);
  // Must stop the test on null, since the next line reads through the pointer.
  ASSERT_NE(asAudioDeviceError(held), nullptr);
  EXPECT_EQ(asAudioDeviceError(held)->code(), "microphone-permission-denied");
  // An error of another type gives a null pointer rather than an exception, so callers can test
  // for it.
  EXPECT_EQ(asAudioDeviceError(std::make_exception_ptr(StateError("X has been disposed."))), nullptr);
}

}  // namespace audio_contracts_test
}  // namespace zorva::audio
