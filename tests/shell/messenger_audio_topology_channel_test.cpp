// Sources: messenger_audio_topology_channel, audio/platform/method_channel_audio_topology and
// audio/platform/linux_audio_devices. The application's end of the audio-topology channel through
// the real messenger adapter, with the test playing the host: the host's notices and lifecycle calls, and the three
// calls the application sends, with well-formed and malformed replies.
#include "shell/messenger_audio_topology_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/platform/linux_audio_devices.h"
#include "audio/platform/method_channel_audio_topology.h"
#include "core/async_manual_loop.h"
#include "core/slot.h"
#include "support/channel_printing.h"

namespace zorva::shell {
namespace messenger_audio_topology_channel_test {

using audio::AudioChannelError;
using audio::AudioLifecycleEvent;
using audio::AudioTopologyNotice;
using audio::LinuxOutputDevice;
using platform::channel::ChannelEnd;
using platform::channel::codecMap;
using platform::channel::CodecValue;
using platform::channel::Messenger;
using platform::channel::MethodCall;
using platform::channel::MethodChannel;
using platform::channel::MethodReply;
using platform::channel::Responder;
using Devices = std::vector<LinuxOutputDevice>;

// Both ends of the channel live here: `host` is driven by the test, `channel` and `topology` are
// the application's. Messages pass through `loop`, which runs when told to, so a test calls
// run_until_idle() before it looks at a result. The messenger, the host and the application's end
// are declared after what they use, so the loop outlives them.
class AudioTopologyChannelTest : public ::testing::Test {
 protected:
  // Both streams write into one log, notices as role and signal, events as signal followed by
  // their roles, so a case can show what came and that nothing else did.
  void SetUp() override {
    noticeWatch = topology->notices().listen([this](const AudioTopologyNotice& n) {
      seen.push_back(audio::toString(n.role) + " " + audio::toString(n.signal));
    });
    eventWatch = topology->events().listen([this](const AudioLifecycleEvent& e) {
      std::string roles;
      for (audio::AudioRole r : e.roles) roles += " " + audio::toString(r);
      seen.push_back(audio::toString(e.signal) + roles);
    });
  }

  // Sends a call from the host end and returns the application's reply.
  MethodReply hostSends(const std::string& method, CodecValue arguments) {
    // Stays empty when no answer comes; that fails the expectation, and the not-implemented reply
    // returned then is just a filler.
    std::optional<MethodReply> reply;
    host.invokeMethod(method, std::move(arguments), [&](const MethodReply& r) { reply = r; });
    loop.run_until_idle();
    EXPECT_TRUE(reply.has_value()) << method;
    return reply.value_or(MethodReply::notImplemented());
  }

  // The host answers `method` with `reply`; other methods are not implemented.
  void hostAnswers(const std::string& method, MethodReply reply) {
    // Takes the place of the handler set before. Method and reply are captured by value because
    // the handler runs later, from the loop, when this function has returned.
    host.setMethodCallHandler([this, method, reply](const MethodCall& call, Responder r) {
      received.push_back(call);
      if (call.method != method) return r.notImplemented();
      if (reply.isSuccess()) return r.success(reply.value());
      if (reply.isError()) return r.error(reply.errorValue().code, reply.errorValue().message);
      r.notImplemented();
    });
  }

  template <class T>
  T settle(async::Future<T> f) {
    // Request and reply both need turns of the loop, so it runs until idle before get(); a failed
    // future throws from there.
    loop.run_until_idle();
    return f.get();
  }

  async::ManualLoop loop;
  Messenger messenger{[this](std::function<void()> fn) { loop.post(std::move(fn)); }};
  MethodChannel host{messenger, "zorva.audio_topology", ChannelEnd::host};
  std::shared_ptr<MessengerAudioTopologyChannel> channel = std::make_shared<MessengerAudioTopologyChannel>(messenger);
  std::shared_ptr<audio::MethodChannelAudioTopology> topology =
      std::make_shared<audio::MethodChannelAudioTopology>(channel);
  async::Subscription noticeWatch, eventWatch;
  std::vector<std::string> seen;
  std::vector<MethodCall> received;
};

TEST_F(AudioTopologyChannelTest, HostCallsBecomeNoticesAndEventsAndMalformedOnesNothing) {
  struct Case {
    const char* method;
    CodecValue arguments;
    std::vector<std::string> seen;
  };
  const std::vector<std::string> none;
  // Argument keys may come in either order, but names are matched letter by letter: "Input" is as
  // unknown as "speaker". A missing signal, a wrong type or a method the adapter does not handle
  // yields nothing. The lifecycle argument is a plain text, so a map around "resumed" is refused,
  // and each accepted signal names both roles.
  const Case cases[] = {
      {"topologyChanged",
       codecMap({{"role", "input"}, {"signal", "devicesChanged"}}),
       {"AudioRole.input AudioTopologySignal.devicesChanged"}},
      {"topologyChanged",
       codecMap({{"signal", "defaultChanged"}, {"role", "output"}}),
       {"AudioRole.output AudioTopologySignal.defaultChanged"}},
      {"topologyChanged", codecMap({{"role", "output"}, {"signal", "routeChanged"}}), none},
      {"topologyChanged", codecMap({{"role", "speaker"}, {"signal", "devicesChanged"}}), none},
      {"topologyChanged", codecMap({{"role", "Input"}, {"signal", "devicesChanged"}}), none},
      {"topologyChanged", codecMap({{"role", 1}, {"signal", "devicesChanged"}}), none},
      {"topologyChanged", codecMap({{"role", "input"}}), none},
      {"topologyChanged", CodecValue("input"), none},
      {"topologyChanged", CodecValue(CodecValue::List{"input", "devicesChanged"}), none},
      {"topologyChanged", CodecValue(), none},
      {"lifecycleChanged",
       CodecValue("suspended"),
       {"AudioLifecycleSignal.suspended AudioRole.input AudioRole.output"}},
      {"lifecycleChanged", CodecValue("resumed"), {"AudioLifecycleSignal.resumed AudioRole.input AudioRole.output"}},
      // The host's engineFailed names both roles, unlike the engine recovery's own.
      {"lifecycleChanged",
       CodecValue("engineFailed"),
       {"AudioLifecycleSignal.engineFailed AudioRole.input AudioRole.output"}},
      {"lifecycleChanged",
       CodecValue("engineRecovered"),
       {"AudioLifecycleSignal.engineRecovered AudioRole.input AudioRole.output"}},
      {"lifecycleChanged",
       CodecValue("discarded"),
       {"AudioLifecycleSignal.discarded AudioRole.input AudioRole.output"}},
      {"lifecycleChanged", CodecValue("sleeping"), none},
      {"lifecycleChanged", CodecValue(""), none},
      {"lifecycleChanged", codecMap({{"state", "resumed"}}), none},
      {"lifecycleChanged", CodecValue(true), none},
      {"lifecycleChanged", CodecValue(), none},
      {"listOutputDevices", CodecValue(), none},
      {"somethingElse", CodecValue("resumed"), none},
  };
  for (const Case& c : cases) {
    seen.clear();
    // The answer is success with null for a malformed or unknown call too. The host therefore
    // cannot read from it whether a call had an effect; `seen` shows that.
    EXPECT_EQ(hostSends(c.method, c.arguments), MethodReply::success(CodecValue()))
        << c.method << " " << c.arguments.debugString();
    EXPECT_EQ(seen, c.seen) << c.method << " " << c.arguments.debugString();
  }
}

TEST_F(AudioTopologyChannelTest, DisposeRemovesTheHandlerAndClosesEventsThenNotices) {
  std::vector<std::string> done;
  // Listens to the notices first, so that the order below, events before notices, comes from
  // dispose() and not from the order of listening.
  auto a = topology->notices().listen([](const AudioTopologyNotice&) {}, {}, [&] { done.push_back("notices"); });
  auto b = topology->events().listen([](const AudioLifecycleEvent&) {}, {}, [&] { done.push_back("events"); });
  topology->dispose();
  topology->dispose();  // idempotent
  // The handler is gone as soon as dispose() returns; the closing of the streams is looked at
  // after the loop has run.
  EXPECT_FALSE(messenger.hasMethodCallHandler(ChannelEnd::app, "zorva.audio_topology"));
  loop.run_until_idle();
  EXPECT_EQ(done, (std::vector<std::string>{"events", "notices"}));
  EXPECT_TRUE(hostSends("lifecycleChanged", "resumed").isNotImplemented());
  EXPECT_TRUE(seen.empty());
}

TEST_F(AudioTopologyChannelTest, ADestroyedAdapterIsNeverReached) {
  // Destroys the adapter while the fixture still holds the channel. The handler has to go with the
  // adapter, or the next host call would run into a dead object.
  topology.reset();
  EXPECT_FALSE(messenger.hasMethodCallHandler(ChannelEnd::app, "zorva.audio_topology"));
  EXPECT_TRUE(hostSends("lifecycleChanged", "resumed").isNotImplemented());
}

TEST_F(AudioTopologyChannelTest, OutputDeviceMapsTakeDefaultsForMissingFieldsAndMalformedListsAreNothing) {
  LinuxOutputDevice full{"sink_a", "Speakers", "usb", true};
  struct Case {
    const char* what;
    MethodReply reply;
    std::optional<Devices> expected;
  };
  // An element that is no map is skipped, and a missing or null field takes its default: empty uid
  // and name, "unknown" transport, not the default device. A text field of another type voids the
  // whole list, even when the other maps are good. The flag is lenient: "yes" and 1 read as false.
  // In the third case six elements thus give three devices. An empty list is an answer with no
  // devices, unlike nullopt.
  const Case cases[] = {
      {"one full map",
       MethodReply::success(CodecValue::List{
           codecMap({{"uid", "sink_a"}, {"name", "Speakers"}, {"transport", "usb"}, {"isDefault", true}})}),
       Devices{full}},
      {"empty list", MethodReply::success(CodecValue::List{}), Devices{}},
      {"defaults; non-maps skipped",
       MethodReply::success(CodecValue::List{
           "x", 3, CodecValue(), codecMap({}), codecMap({{"uid", "b"}, {"isDefault", "yes"}}),
           codecMap({{"uid", "c"}, {"name", CodecValue()}, {"transport", CodecValue()}, {"isDefault", 1}})}),
       Devices{{"", "", "unknown", false}, {"b", "", "unknown", false}, {"c", "", "unknown", false}}},
      {"a numeric name voids the list",
       MethodReply::success(CodecValue::List{codecMap({{"uid", "a"}}), codecMap({{"uid", "b"}, {"name", 5}})}),
       std::nullopt},
      {"a numeric uid", MethodReply::success(CodecValue::List{codecMap({{"uid", 7}})}), std::nullopt},
      {"a list as transport", MethodReply::success(CodecValue::List{codecMap({{"transport", CodecValue::List{}}})}),
       std::nullopt},
      {"null", MethodReply::success(CodecValue()), std::nullopt},
      {"a map instead of a list", MethodReply::success(codecMap({{"uid", "a"}})), std::nullopt},
      {"an error", MethodReply::error({"failed", "no server", {}}), std::nullopt},
      {"not implemented", MethodReply::notImplemented(), std::nullopt},
  };
  for (const Case& c : cases) {
    hostAnswers("listOutputDevices", c.reply);
    EXPECT_EQ(settle<std::optional<Devices>>(audio::listLinuxOutputDevices(channel)), c.expected) << c.what;
  }
  // Without a host end at all.
  host.setMethodCallHandler(nullptr);
  EXPECT_EQ(settle<std::optional<Devices>>(audio::listLinuxOutputDevices(channel)), std::nullopt);
}

TEST_F(AudioTopologyChannelTest, DefaultInputIsATextOrNothing) {
  struct Case {
    MethodReply reply;
    std::optional<std::string> expected;
  };
  // An empty text is a value and is passed on; anything that is not a text, null included, gives
  // nullopt, as do an error and a missing implementation.
  const Case cases[] = {
      {MethodReply::success("alsa_input.usb-mic"), "alsa_input.usb-mic"},
      {MethodReply::success(""), ""},
      {MethodReply::success(CodecValue()), std::nullopt},
      {MethodReply::success(5), std::nullopt},
      {MethodReply::success(CodecValue::List{"a"}), std::nullopt},
      {MethodReply::error({"failed", "no server", {}}), std::nullopt},
      {MethodReply::notImplemented(), std::nullopt},
  };
  for (const Case& c : cases) {
    hostAnswers("getSystemDefaultInputDevice", c.reply);
    EXPECT_EQ(settle<std::optional<std::string>>(audio::getLinuxSystemDefaultInputDevice(channel)), c.expected)
        << c.reply.debugString();
  }
  // Before start-up installs a channel, the default one has no host end.
  EXPECT_EQ(settle<std::optional<std::string>>(audio::getLinuxSystemDefaultInputDevice()), std::nullopt);
}

TEST_F(AudioTopologyChannelTest, PlaybackActiveSendsTheBoolAndFailuresReachTheCaller) {
  // The calls below name no channel and use the installed one, so the fixture's channel is put
  // into the slot for this test.
  SlotScope<std::shared_ptr<audio::AudioTopologyChannel>> installed(audio::audioTopologyChannelSlot(), channel);
  hostAnswers("setPlaybackActive", MethodReply::success(CodecValue()));
  settle<void>(audio::setLinuxPlaybackActive(true));
  settle<void>(audio::setLinuxPlaybackActive(false));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, "setPlaybackActive");
  EXPECT_EQ(received[0].arguments, CodecValue(true));
  EXPECT_EQ(received[1].arguments, CodecValue(false));

  hostAnswers("setPlaybackActive", MethodReply::error({"busy", "The portal refused.", {}}));
  // Unlike the two queries above, this call does not turn a failure into nothing: the code and the
  // message of the host's error reach the future.
  async::Future<void> failed = audio::setLinuxPlaybackActive(true);
  loop.run_until_idle();
  try {
    failed.get();
    ADD_FAILURE() << "the host's error must reach the caller";
  } catch (const AudioChannelError& e) {
    EXPECT_EQ(e.code(), "busy");
    EXPECT_EQ(e.message(), "The portal refused.");
  }
  host.setMethodCallHandler(nullptr);
  // With no host end the failure has a type of its own, so a caller can tell it from an error the
  // host reported.
  async::Future<void> missing = audio::setLinuxPlaybackActive(true);
  loop.run_until_idle();
  EXPECT_THROW(missing.get(), audio::AudioChannelNotImplemented);
}

TEST(CodecConversionTest, ValuesCrossBothWaysAndUncarriableOnesAreRefused) {
  // Covers nil, false, 2 to the power of 40 as an integer beyond 32 bits, a fraction, a non-ASCII
  // text, and a list with a map that holds an empty list.
  CodecValue codec = codecMap({{"n", CodecValue()},
                               {"b", false},
                               {"i", std::int64_t{1} << 40},
                               {"d", 2.5},
                               {"t", "ü"},
                               {"l", CodecValue::List{1, codecMap({{"k", CodecValue::List{}}})}}});
  Value value = valueOfCodec(codec);
  EXPECT_EQ(value, Value::map({{"n", Value()},
                               {"b", false},
                               {"i", std::int64_t{1} << 40},
                               {"d", 2.5},
                               {"t", "ü"},
                               {"l", Value::vector({1, Value::map({{"k", Value::vector()}})})}}));
  EXPECT_EQ(codecOfValue(value), codec);
  EXPECT_TRUE(valueOfCodec(CodecValue(true)).is_bool()) << "a bool stays a bool, never an int";
  // A whole number held as a double stays a double and does not become the integer 1.
  EXPECT_TRUE(valueOfCodec(CodecValue(1.0)).is_double());
  // The first of two equal keys counts, as the host's own lookup reads it.
  EXPECT_EQ(valueOfCodec(CodecValue(CodecValue::Map{{"k", 1}, {"k", 2}})), Value::map({{"k", 1}}));
  // A keyword key goes out as its bare name. The way back gives text keys, so such a map does not
  // return as it was.
  EXPECT_EQ(codecOfValue(Value::map({{Value::keyword("role"), "input"}})), codecMap({{"role", "input"}}));
  // Lists and vectors both become a codec list, which comes back as a vector.
  EXPECT_EQ(codecOfValue(Value::list({1, 2})), CodecValue(CodecValue::List{1, 2}));
  // A keyword is accepted as a key but not as a value; a number is refused as a key; bytes are
  // refused inside a vector too, so the check reaches into nested values.
  EXPECT_THROW(codecOfValue(Value::keyword("x")), TypeError);
  EXPECT_THROW(codecOfValue(Value::map({{1, 2}})), TypeError);
  EXPECT_THROW(codecOfValue(Value::vector({Value::bytes({})})), TypeError);
}

}  // namespace messenger_audio_topology_channel_test
}  // namespace zorva::shell
