// Spans linux_audio_topology_handler.cpp and, for the background owner reaching the host
// through it, shell/messenger_audio_topology_channel.cpp and audio/background_service.cpp.
#include "host/linux_audio_topology_handler.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/background_service.h"
#include "core/async_manual_loop.h"
#include "core/slot.h"
#include "shell/messenger_audio_topology_channel.h"
#include "support/channel_printing.h"

namespace zorva::host {
namespace linux_audio_topology_handler_test {

using platform::channel::ChannelEnd;
using platform::channel::codecMap;
using platform::channel::CodecValue;
using platform::channel::Messenger;
using platform::channel::MethodCall;
using platform::channel::MethodChannel;
using platform::channel::MethodReply;
using platform::channel::Responder;

// The fixture opens the app's end under this name and looks up the host's handler by it, so it has
// to equal the name the handler registers.
constexpr const char* kChannel = "zorva.audio_topology";

// Stands in for an event loop: work waits here until a test runs it, which lets a test act between
// a request and its answer.
struct Queue {
  std::deque<std::function<void()>> items;
  // Each item is taken out before it runs, because running it may push more work; that new work is
  // run too, until nothing is left.
  void runAll() {
    while (!items.empty()) {
      auto fn = std::move(items.front());
      items.pop_front();
      fn();
    }
  }
};

// Everything the fakes see, in order, in one log.
using Log = std::vector<std::string>;

// Logs starts and stops, and answers queries through the queue rather than at once. At start it
// also notes whether the host's channel handler is already registered, which is how the start
// order becomes visible in the log.
struct FakeTopologySource : LinuxAudioTopologySource {
  FakeTopologySource(Log& log, Messenger& m, Queue& q) : log(log), messenger(m), queue(q) {}
  void start() override {
    log.push_back(std::string("device start, channel handler ") +
                  (messenger.hasMethodCallHandler(ChannelEnd::host, kChannel) ? "set" : "unset"));
  }
  void stop() override { log.push_back("device stop"); }
  // The value is read when the queued item runs, not when the question is asked. The item holds a
  // bare pointer to this fake, so the fake must live until the queue has run.
  void defaultInputDeviceUid(std::function<void(std::optional<std::string>)> done) override {
    queue.items.push_back([this, done] { done(defaultInput); });
  }
  void outputDevices(std::function<void(std::vector<LinuxOutputDevice>)> done) override {
    queue.items.push_back([this, done] { done(outputs); });
  }
  Log& log;
  Messenger& messenger;
  Queue& queue;
  std::optional<std::string> defaultInput;
  std::vector<LinuxOutputDevice> outputs;
};

// Logs starts and stops only; tests raise sleep and wake themselves through the callbacks that the
// handler sets on it.
struct FakeLifecycleSource : LinuxAudioLifecycleSource {
  explicit FakeLifecycleSource(Log& log) : log(log) {}
  void start() override { log.push_back("lifecycle start"); }
  void stop() override { log.push_back("lifecycle stop"); }
  Log& log;
};

// Hands out tokens 1, 2, 3 and so on, so the log shows which activity an end belongs to.
struct FakeActivity : LinuxProcessActivitySource {
  explicit FakeActivity(Log& log) : log(log) {}
  ActivityToken beginActivity(const std::string& reason) override {
    log.push_back("begin " + std::to_string(next) + " " + reason);
    return next++;
  }
  void endActivity(ActivityToken token) override { log.push_back("end " + std::to_string(token)); }
  Log& log;
  ActivityToken next = 1;
};

// Joins the app's end of the channel to a real handler over one messenger. Messages and the
// source's answers share one queue, so nothing crosses until a test runs it.
class HandlerTest : public ::testing::Test {
 protected:
  HandlerTest()
      : messenger([this](std::function<void()> fn) { queue.items.push_back(std::move(fn)); }),
        source(std::make_shared<FakeTopologySource>(log, messenger, queue)),
        lifecycle(std::make_shared<FakeLifecycleSource>(log)),
        activity(std::make_shared<FakeActivity>(log)),
        app(messenger, kChannel, ChannelEnd::app) {
    // Records each call from the host as method and printed arguments, and replies so that the
    // call completes.
    app.setMethodCallHandler([this](const MethodCall& call, Responder r) {
      appCalls.push_back(call.method + " " + call.arguments.debugString());
      r.success();
    });
  }

  // Kept out of the constructor because creating the handler already starts the sources, and some
  // tests examine exactly that.
  void makeHandler() { handler = std::make_unique<LinuxAudioTopologyHandler>(messenger, source, lifecycle, activity); }

  // Sends a call from the app and drains the queue, so the delivery, the source's answer and the
  // reply are all done on return. Exactly one reply is expected; without one, an error reply is
  // returned, so the caller's comparison fails instead of reading an empty optional.
  MethodReply call(const std::string& method, CodecValue args = {}) {
    std::optional<MethodReply> reply;
    int replies = 0;
    app.invokeMethod(method, std::move(args), [&](const MethodReply& r) {
      reply = r;
      ++replies;
    });
    queue.runAll();
    EXPECT_EQ(replies, 1) << method;
    return reply.value_or(MethodReply::error({"none", "no reply", {}}));
  }

  // The order of these members matters: the messenger and the fakes refer to the log and the
  // queue, so those come first. The handler comes last and is therefore destroyed first, while its
  // messenger and sources still exist.
  Log log;
  Queue queue;
  Messenger messenger;
  std::shared_ptr<FakeTopologySource> source;
  std::shared_ptr<FakeLifecycleSource> lifecycle;
  std::shared_ptr<FakeActivity> activity;
  MethodChannel app;
  std::vector<std::string> appCalls;
  std::unique_ptr<LinuxAudioTopologyHandler> handler;
};

TEST_F(HandlerTest, StartsDeviceSourceThenLifecycleSourceBeforeServing) {
  makeHandler();
  // "unset" was written from inside the source's start(), so the device source was running before
  // the app could reach the handler.
  EXPECT_EQ(log, (Log{"device start, channel handler unset", "lifecycle start"}));
  EXPECT_TRUE(messenger.hasMethodCallHandler(ChannelEnd::host, kChannel));
}

TEST_F(HandlerTest, PlaybackActivityFollowsTheLastWish) {
  makeHandler();
  log.clear();
  // The first true begins activity 1 and the repeat changes nothing; the first false ends it and
  // the second finds nothing to end.
  for (bool active : {true, true, false, false}) {
    EXPECT_EQ(call("setPlaybackActive", active), MethodReply::success(CodecValue()));
  }
  EXPECT_EQ(log, (Log{"begin 1 Zorva session audio", "end 1"}));
  EXPECT_FALSE(handler->isPlaybackActivityRunning());
}

TEST_F(HandlerTest, AnythingButBooleanTrueCountsAsFalse) {
  makeHandler();
  const std::vector<CodecValue> notTrue = {CodecValue(),
                                           CodecValue("true"),
                                           CodecValue("yes"),
                                           CodecValue(1),
                                           CodecValue(1.0),
                                           CodecValue(CodecValue::List{true}),
                                           codecMap({{"active", true}}),
                                           CodecValue(false)};
  // Every round first switches the activity on, so that treating the argument as false shows up as
  // an end. The token grows with each round, so only the "end " prefix is compared.
  for (const CodecValue& arg : notTrue) {
    log.clear();
    ASSERT_EQ(call("setPlaybackActive", true), MethodReply::success(CodecValue()));
    EXPECT_EQ(call("setPlaybackActive", arg), MethodReply::success(CodecValue())) << arg.debugString();
    EXPECT_FALSE(handler->isPlaybackActivityRunning()) << arg.debugString();
    ASSERT_EQ(log.size(), 2u) << arg.debugString();
    EXPECT_EQ(log[1].rfind("end ", 0), 0u) << arg.debugString();
  }
}

TEST_F(HandlerTest, UnknownMethodIsNotImplementedAndChangesNothing) {
  makeHandler();
  log.clear();
  // A different letter case, an empty name and a trailing space must all miss, since names match
  // exactly. The argument is true so that a loose match on the last one would log a begin.
  for (const char* method : {"listInputDevices", "getsystemdefaultinputdevice", "", "setPlaybackActive "}) {
    EXPECT_EQ(call(method, true), MethodReply::notImplemented()) << method;
  }
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(handler->isPlaybackActivityRunning());
}

TEST_F(HandlerTest, DeviceQueriesAnswerWhatTheSourceReads) {
  makeHandler();
  // With no default device the answer is a successful null, not an error, and no outputs give an
  // empty list.
  EXPECT_EQ(call("getSystemDefaultInputDevice"), MethodReply::success(CodecValue()));
  EXPECT_EQ(call("listOutputDevices"), MethodReply::success(CodecValue(CodecValue::List{})));

  source->defaultInput = "alsa_input.usb-mic";
  source->outputs = {{"alsa_output.pci.analog", "Built-in Audio", "builtIn", true},
                     {"bluez_sink.00_11", "", "bluetooth", false}};
  // The query takes no argument; one that is sent anyway does not disturb the answer.
  EXPECT_EQ(call("getSystemDefaultInputDevice", "ignored"), MethodReply::success("alsa_input.usb-mic"));
  EXPECT_EQ(call("listOutputDevices"),
            MethodReply::success(CodecValue(CodecValue::List{
                codecMap({{"uid", "alsa_output.pci.analog"},
                          {"name", "Built-in Audio"},
                          {"transport", "builtIn"},
                          {"isDefault", true}}),
                codecMap({{"uid", "bluez_sink.00_11"}, {"name", ""}, {"transport", "bluetooth"}, {"isDefault", false}}),
            })));
}

TEST_F(HandlerTest, SourceEventsBecomeCallsOnTheApp) {
  makeHandler();
  // A change of devices does not say which side changed, so it is sent once for each role, input
  // first. The five events here therefore make six calls.
  source->onDevicesChanged();
  source->onDefaultOutputChanged();
  source->onDefaultInputChanged();
  lifecycle->onWillSleep();
  lifecycle->onDidWake();
  EXPECT_TRUE(appCalls.empty()) << "calls reach the app later, never inside the event";
  queue.runAll();
  EXPECT_EQ(appCalls, (std::vector<std::string>{
                          R"(topologyChanged {"role": "input", "signal": "devicesChanged"})",
                          R"(topologyChanged {"role": "output", "signal": "devicesChanged"})",
                          R"(topologyChanged {"role": "output", "signal": "defaultChanged"})",
                          R"(topologyChanged {"role": "input", "signal": "defaultChanged"})",
                          R"(lifecycleChanged "suspended")",
                          R"(lifecycleChanged "resumed")",
                      }));
}

TEST_F(HandlerTest, TeardownRemovesHandlerStopsSourcesAndEndsActivity) {
  makeHandler();
  call("setPlaybackActive", true);
  // Copies of the callbacks are kept so that they can still be called after the handler is gone,
  // as a late event would do.
  auto devicesChanged = source->onDevicesChanged;
  auto willSleep = lifecycle->onWillSleep;
  log.clear();
  handler.reset();
  // The activity still running at teardown is ended with its own token, after both sources have
  // stopped.
  EXPECT_EQ(log, (Log{"device stop", "lifecycle stop", "end 1"}));
  EXPECT_FALSE(messenger.hasMethodCallHandler(ChannelEnd::host, kChannel));

  // Afterwards: calls are not implemented, and late source events send nothing.
  log.clear();
  EXPECT_EQ(call("setPlaybackActive", true), MethodReply::notImplemented());
  // These copies outlive the handler, so they must neither touch it nor send anything.
  devicesChanged();
  willSleep();
  queue.runAll();
  EXPECT_TRUE(appCalls.empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(HandlerTest, TeardownWithoutActivityEndsNothing) {
  makeHandler();
  // A false with no earlier true begins nothing, so teardown has no token to end.
  call("setPlaybackActive", false);
  log.clear();
  handler.reset();
  EXPECT_EQ(log, (Log{"device stop", "lifecycle stop"}));
}

TEST_F(HandlerTest, QueryAnsweredAfterTeardownStillAnswersOnce) {
  makeHandler();
  std::vector<MethodReply> replies;
  app.invokeMethod("listOutputDevices", {}, [&](const MethodReply& r) { replies.push_back(r); });
  // Deliver the call, but let the handler go before the source answers.
  auto deliver = std::move(queue.items.front());
  // Only the first item, the delivery of the call, is run by hand. The source's answer is queued
  // by that delivery and is still waiting when the handler is destroyed.
  queue.items.pop_front();
  deliver();
  handler.reset();
  // Now the source answers, and the reply must reach the app without needing the handler.
  queue.runAll();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], MethodReply::success(CodecValue(CodecValue::List{})));
}

// The background owner of the application, through the messenger adapter, on the real handler:
// the host's process activity begins when listening starts and ends when playback stops.
TEST(BackgroundOwnerThroughHandlerTest, TheHostsActivityBeginsAndEnds) {
  async::ManualLoop loop;
  Log log;
  // Needed to build the fake source, but never run, as this test waits for no device query.
  Queue queries;
  Messenger messenger([&loop](std::function<void()> fn) { loop.post(std::move(fn)); });
  LinuxAudioTopologyHandler handler(messenger, std::make_shared<FakeTopologySource>(log, messenger, queries),
                                    std::make_shared<FakeLifecycleSource>(log), std::make_shared<FakeActivity>(log));
  // The activity gateway below is given no channel of its own; this slot is what leads it to the
  // messenger and so to the handler. The scope holds the channel there for the length of the test.
  SlotScope<std::shared_ptr<audio::AudioTopologyChannel>> channel(
      audio::audioTopologyChannelSlot(), std::make_shared<shell::MessengerAudioTopologyChannel>(messenger));
  audio::BackgroundAudioLifecycleOwner owner(true, std::make_shared<audio::NoForegroundServiceGateway>(),
                                             std::make_shared<audio::NoopMediaSessionGateway>(),
                                             std::make_shared<audio::LinuxProcessActivityGateway>());
  // Drops the start lines of the two sources, leaving only activity in the log.
  log.clear();
  async::Future<bool> listening = owner.setListeningActive(true);
  async::Future<bool> music = owner.setPlaybackState("music", audio::BackgroundPlaybackState::playing);
  loop.run_until_idle();
  // Listening and playing music are both on, yet the host sees a single begin.
  EXPECT_EQ(log, (Log{"begin 1 Zorva session audio"}));
  EXPECT_TRUE(handler.isPlaybackActivityRunning());
  // Both reasons for the activity are withdrawn before the loop runs, and one end follows.
  owner.setListeningActive(false);
  async::Future<bool> stopped = owner.setPlaybackState("music", audio::BackgroundPlaybackState::stopped);
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"begin 1 Zorva session audio", "end 1"}));
  EXPECT_FALSE(handler.isPlaybackActivityRunning());
  EXPECT_TRUE(listening.get());
  EXPECT_TRUE(music.get());
  EXPECT_TRUE(stopped.get());
}

}  // namespace linux_audio_topology_handler_test
}  // namespace zorva::host
