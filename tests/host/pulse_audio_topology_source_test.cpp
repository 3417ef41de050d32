// Spans pulse_audio_topology_source.cpp and linux_audio_topology_handler.cpp.
// The device source and the channel against a real PulseAudio daemon.
#include "host/pulse_audio_topology_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/platform/linux_audio_devices.h"
#include "audio/platform/method_channel_audio_topology.h"
#include "audio/pulse/pulse_client.h"
#include "core/async_manual_loop.h"
#include "host/idle_sources.h"
#include "host/linux_audio_topology_handler.h"
#include "shell/messenger_audio_topology_channel.h"
#include "support/channel_printing.h"
#include "support/pulse_daemon.h"

namespace zorva::host {
namespace pulse_audio_topology_source_test {

using audio::pulse::PulseClient;
using platform::channel::ChannelEnd;
using platform::channel::codecMap;
using platform::channel::CodecValue;
using platform::channel::Messenger;
using platform::channel::MethodCall;
using platform::channel::MethodChannel;
using platform::channel::MethodReply;
using platform::channel::Responder;
using zorva::testing::PulseDaemon;
using namespace std::chrono_literals;
using Devices = std::vector<audio::LinuxOutputDevice>;

const std::string kInputDevices = R"(topologyChanged {"role": "input", "signal": "devicesChanged"})";
const std::string kOutputDevices = R"(topologyChanged {"role": "output", "signal": "devicesChanged"})";
const std::string kInputDefault = R"(topologyChanged {"role": "input", "signal": "defaultChanged"})";
const std::string kOutputDefault = R"(topologyChanged {"role": "output", "signal": "defaultChanged"})";

// The host's handler on a real device source, and the app's end recording
// every call it receives.
class PulseTopologyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(daemon.error(), "");
    client = PulseClient::create(loop);
    source = std::make_shared<PulseAudioTopologySource>(client);
    handler = std::make_unique<LinuxAudioTopologyHandler>(messenger, source, std::make_shared<NoLifecycle>(),
                                                          std::make_shared<NoActivity>());
    app.setMethodCallHandler([this](const MethodCall& call, Responder r) {
      calls.push_back(call.method + " " + call.arguments.debugString());
      r.success();
    });
    ASSERT_TRUE(loop.pump_until([&] { return source->isWatching(); }, 10s));
  }

  void TearDown() override {
    handler.reset();
    source.reset();
    client.reset();
    loop.run_until_idle();
  }

  MethodReply ask(const std::string& method) {
    std::optional<MethodReply> reply;
    app.invokeMethod(method, {}, [&](const MethodReply& r) { reply = r; });
    EXPECT_TRUE(loop.pump_until([&] { return reply.has_value(); }, 10s)) << method;
    return reply.value_or(MethodReply::notImplemented());
  }

  // Waits until `call` has arrived `times` times in all.
  bool waitFor(const std::string& call, int times = 1) {
    return loop.pump_until([&] { return std::count(calls.begin(), calls.end(), call) >= times; }, 10s);
  }

  PulseDaemon daemon;
  async::ManualLoop loop;
  Messenger messenger{[this](std::function<void()> fn) { loop.post(std::move(fn)); }};
  MethodChannel app{messenger, "zorva.audio_topology", ChannelEnd::app};
  std::shared_ptr<PulseClient> client;
  std::shared_ptr<PulseAudioTopologySource> source;
  std::unique_ptr<LinuxAudioTopologyHandler> handler;
  std::vector<std::string> calls;
};

TEST_F(PulseTopologyTest, AnswersFromTheServerEachTime) {
  EXPECT_EQ(
      ask("listOutputDevices"),
      MethodReply::success(CodecValue(CodecValue::List{
          codecMap({{"uid", "zorva_test_a"}, {"name", "ZorvaTestA"}, {"transport", "virtual"}, {"isDefault", true}}),
      })));
  // The default source is the null sink's monitor: no input device.
  EXPECT_EQ(ask("getSystemDefaultInputDevice"), MethodReply::success(CodecValue()));

  // Nothing is cached: a change shows in the next answer.
  daemon.pactl("load-module module-null-sink sink_name=zorva_test_b sink_properties=device.description=ZorvaTestB");
  daemon.pactl("set-default-sink zorva_test_b");
  MethodReply after = ask("listOutputDevices");
  ASSERT_TRUE(after.isSuccess());
  const auto* list = after.value().asList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(*(*list)[0].find("uid"), CodecValue("zorva_test_a"));
  EXPECT_EQ(*(*list)[0].find("isDefault"), CodecValue(false));
  EXPECT_EQ(*(*list)[1].find("uid"), CodecValue("zorva_test_b"));
  EXPECT_EQ(*(*list)[1].find("isDefault"), CodecValue(true));
}

TEST_F(PulseTopologyTest, EachChangeReportsOnceAndOtherEventsNothing) {
  // Each step ends with a change of the default output as a marker: once its
  // call has arrived, every event before it has been handled.
  std::string moduleB =
      daemon.pactl("load-module module-null-sink sink_name=zorva_test_b sink_properties=device.description=ZorvaTestB");
  daemon.pactl("set-sink-volume zorva_test_b 40%");
  daemon.pactl("set-sink-mute zorva_test_b 1");
  daemon.pactl("set-default-sink zorva_test_a");  // already the default
  daemon.pactl("set-default-sink zorva_test_b");  // marker
  ASSERT_TRUE(waitFor(kOutputDefault));
  // A sink and its monitor source arrive as one change; volume, mute and
  // re-setting the default report nothing; the default input stays none
  // (both defaults' monitors read as no input device).
  EXPECT_EQ(calls, (std::vector<std::string>{kInputDevices, kOutputDevices, kOutputDefault}));

  calls.clear();
  daemon.pactl("load-module module-null-sink sink_name=zorva_test_c");
  ASSERT_TRUE(waitFor(kOutputDevices));
  daemon.pactl("set-default-sink zorva_test_a");
  ASSERT_TRUE(waitFor(kOutputDefault));
  calls.clear();

  // Unloading a sink that is not the default: one change.
  daemon.pactl("unload-module " + moduleB);
  daemon.pactl("set-default-sink zorva_test_c");  // marker
  ASSERT_TRUE(waitFor(kOutputDefault));
  EXPECT_EQ(calls, (std::vector<std::string>{kInputDevices, kOutputDevices, kOutputDefault}));
}

TEST_F(PulseTopologyTest, RealInputAsDefaultIsReportedAndRead) {
  // A null source is an input device of its own, not a monitor; the server
  // makes it the default input as it arrives.
  daemon.pactl("load-module module-null-source source_name=zorva_test_mic");
  ASSERT_TRUE(waitFor(kInputDefault));
  EXPECT_EQ(calls, (std::vector<std::string>{kInputDevices, kOutputDevices, kInputDefault}));
  EXPECT_EQ(ask("getSystemDefaultInputDevice"), MethodReply::success("zorva_test_mic"));

  // Back to a monitor: that is no input device, and a change.
  calls.clear();
  daemon.pactl("set-default-source zorva_test_a.monitor");
  ASSERT_TRUE(waitFor(kInputDefault));
  EXPECT_EQ(calls, (std::vector<std::string>{kInputDefault}));
  EXPECT_EQ(ask("getSystemDefaultInputDevice"), MethodReply::success(CodecValue()));
}

TEST_F(PulseTopologyTest, StartTwiceWatchesOnceAndStartAfterStopWatchesAgain) {
  source->start();
  source->stop();
  source->stop();
  daemon.pactl("load-module module-null-sink sink_name=zorva_test_unseen");
  source->start();
  source->start();
  ASSERT_TRUE(loop.pump_until([&] { return source->isWatching(); }, 10s));
  daemon.pactl("load-module module-null-sink sink_name=zorva_test_b");
  daemon.pactl("set-default-sink zorva_test_b");  // marker
  ASSERT_TRUE(waitFor(kOutputDefault));
  EXPECT_EQ(calls, (std::vector<std::string>{kInputDevices, kOutputDevices, kOutputDefault}));
}

// Both ends of the channel on one messenger: the host's handler over the daemon, and the
// application's adapter, topology and device calls.
class AudioTopologyRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(daemon.error(), "");
    client = audio::pulse::PulseClient::create(loop);
    source = std::make_shared<PulseAudioTopologySource>(client);
    handler = std::make_unique<LinuxAudioTopologyHandler>(messenger, source, std::make_shared<NoLifecycle>(),
                                                          std::make_shared<NoActivity>());
    watch = topology->notices().listen([this](const audio::AudioTopologyNotice& n) {
      notices.push_back(audio::toString(n.role) + " " + audio::toString(n.signal));
    });
    ASSERT_TRUE(loop.pump_until([&] { return source->isWatching(); }, 10s));
  }

  void TearDown() override {
    watch.cancel();
    topology->dispose();
    handler.reset();
    source.reset();
    client.reset();
    loop.run_until_idle();
  }

  template <class T>
  T await(async::Future<T> f) {
    EXPECT_TRUE(loop.pump_until([&] { return f.is_ready(); }, 10s));
    return f.get();
  }

  PulseDaemon daemon;
  async::ManualLoop loop;
  platform::channel::Messenger messenger{[this](std::function<void()> fn) { loop.post(std::move(fn)); }};
  std::shared_ptr<audio::AudioTopologyChannel> channel =
      std::make_shared<shell::MessengerAudioTopologyChannel>(messenger);
  std::shared_ptr<audio::MethodChannelAudioTopology> topology =
      std::make_shared<audio::MethodChannelAudioTopology>(channel);
  std::shared_ptr<audio::pulse::PulseClient> client;
  std::shared_ptr<PulseAudioTopologySource> source;
  std::unique_ptr<LinuxAudioTopologyHandler> handler;
  async::Subscription watch;
  std::vector<std::string> notices;
};

TEST_F(AudioTopologyRoundTripTest, ANewSinkIsNoticedAndListedAndTheDefaultMicrophoneIsRead) {
  // The default source is the null sink's monitor: that is no input device.
  EXPECT_EQ(await(async::Future<std::optional<std::string>>(audio::getLinuxSystemDefaultInputDevice(channel))),
            std::nullopt);

  daemon.addNullSink("zorva_test_b", "ZorvaTestB");
  ASSERT_TRUE(loop.pump_until([&] { return notices.size() >= 2; }, 10s));
  EXPECT_EQ(notices, (std::vector<std::string>{"AudioRole.input AudioTopologySignal.devicesChanged",
                                               "AudioRole.output AudioTopologySignal.devicesChanged"}));

  EXPECT_EQ(
      await(async::Future<std::optional<Devices>>(audio::listLinuxOutputDevices(channel))),
      (Devices{{"zorva_test_a", "ZorvaTestA", "virtual", true}, {"zorva_test_b", "ZorvaTestB", "virtual", false}}));

  std::string microphone = daemon.addVirtualMicrophone();
  EXPECT_EQ(await(async::Future<std::optional<std::string>>(audio::getLinuxSystemDefaultInputDevice(channel))),
            microphone);
}

// The source without a server, or with one that never answers.
class PulseWithoutServerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = mkdtemp(tmpl); }
  void TearDown() override {
    unsetenv("PULSE_SERVER");
    if (listener >= 0) close(listener);
    unlink((dir + "/native").c_str());
    rmdir(dir.c_str());
  }

  // A socket that accepts connections (the kernel queues them) and never
  // says a word: a hung server.
  void hungServer() {
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir + "/native";
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
  }

  std::shared_ptr<PulseClient> makeClient() {
    PulseClient::Options options;
    options.log = [this](const std::string& line) { logLines.push_back(line); };
    return PulseClient::create(loop, options);
  }

  char tmpl[32] = "/tmp/zorva-nopulse-XXXXXX";
  std::string dir;
  int listener = -1;
  std::vector<std::string> logLines;
  async::ManualLoop loop;
};

TEST_F(PulseWithoutServerTest, LogsOnceAndAnswersNoneAndEmpty) {
  setenv("PULSE_SERVER", ("unix:" + dir + "/nobody-here").c_str(), 1);
  auto client = makeClient();
  PulseAudioTopologySource source(client);
  source.start();
  int inputs = 0, outputs = 0;
  for (int i = 0; i < 3; ++i) {
    source.defaultInputDeviceUid([&](std::optional<std::string> uid) {
      EXPECT_FALSE(uid.has_value());
      ++inputs;
    });
    source.outputDevices([&](std::vector<LinuxOutputDevice> devices) {
      EXPECT_TRUE(devices.empty());
      ++outputs;
    });
  }
  ASSERT_TRUE(loop.pump_until([&] { return inputs == 3 && outputs == 3; }, 10s));
  // Retries meet no server either: still one line for the whole outage.
  loop.advance(1s);
  loop.advance(2s);
  ASSERT_TRUE(loop.pump_until([&] { return client->state() == PulseClient::State::unavailable; }, 10s));
  EXPECT_EQ(logLines.size(), 1u);
  EXPECT_FALSE(source.isWatching());
  source.stop();
  loop.run_until_idle();
  EXPECT_EQ(inputs, 3);
  EXPECT_EQ(outputs, 3);
}

TEST_F(PulseWithoutServerTest, HungServerIsAnsweredAtTheLimitExactlyOnce) {
  hungServer();
  auto client = makeClient();
  PulseAudioTopologySource source(client, std::chrono::milliseconds(1500));
  source.start();
  int inputs = 0, outputs = 0;
  source.defaultInputDeviceUid([&](std::optional<std::string> uid) {
    EXPECT_FALSE(uid.has_value());
    ++inputs;
  });
  source.outputDevices([&](std::vector<LinuxOutputDevice> devices) {
    EXPECT_TRUE(devices.empty());
    ++outputs;
  });
  loop.run_until_idle();
  loop.advance(std::chrono::milliseconds(1499));
  EXPECT_EQ(inputs + outputs, 0);
  loop.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(inputs, 1);
  EXPECT_EQ(outputs, 1);
  // The connection attempt itself gives up at its own limit, and nothing is answered twice.
  loop.advance(PulseClient::Options().connectLimit - std::chrono::milliseconds(1501));
  EXPECT_EQ(client->state(), PulseClient::State::connecting);
  loop.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(client->state(), PulseClient::State::unavailable);
  EXPECT_EQ(client->lastError(), PA_ERR_TIMEOUT);
  source.stop();
  client->stop();
  loop.run_until_idle();
  EXPECT_EQ(inputs, 1);
  EXPECT_EQ(outputs, 1);
  EXPECT_EQ(loop.active_timers(), 0u);
}

TEST_F(PulseWithoutServerTest, StopAnswersQueriesStillWaiting) {
  hungServer();
  auto client = makeClient();
  PulseAudioTopologySource source(client);
  source.start();
  int outputs = 0;
  source.outputDevices([&](std::vector<LinuxOutputDevice> devices) {
    EXPECT_TRUE(devices.empty());
    ++outputs;
  });
  source.stop();
  EXPECT_EQ(outputs, 0) << "answered later, never inside stop";
  loop.run_until_idle();
  EXPECT_EQ(outputs, 1);
  loop.advance(PulseAudioTopologySource::kDefaultQueryLimit);
  EXPECT_EQ(outputs, 1);
}

// The server goes away and comes back: the client tries again on its back-off, and the source
// watches again and reports what changed meanwhile.
TEST(PulseReconnectTest, SourceResumesAfterTheServerComesBack) {
  PulseDaemon daemon;
  ASSERT_EQ(daemon.error(), "");
  async::ManualLoop loop;
  std::vector<std::string> logLines;
  PulseClient::Options options;
  options.log = [&](const std::string& line) { logLines.push_back(line); };
  auto client = PulseClient::create(loop, options);
  std::vector<std::string> events;
  auto watch = client->events().listen([&](const PulseClient::Event& e) {
    events.push_back(e.kind == PulseClient::Event::Kind::ready ? "ready" : "lost");
  });
  PulseAudioTopologySource source(client);
  int devicesChanged = 0;
  source.onDevicesChanged = [&] { ++devicesChanged; };
  source.start();
  ASSERT_TRUE(loop.pump_until([&] { return source.isWatching(); }, 10s));

  daemon.kill();
  ASSERT_TRUE(loop.pump_until([&] { return client->state() == PulseClient::State::unavailable; }, 10s));
  EXPECT_FALSE(source.isWatching());
  ASSERT_TRUE(daemon.restart()) << daemon.error();
  daemon.addNullSink("zorva_test_new");
  // The first retry waits one second of (fake) time.
  loop.advance(999ms);
  loop.run_until_idle();
  EXPECT_EQ(client->state(), PulseClient::State::unavailable);
  loop.advance(1ms);
  ASSERT_TRUE(loop.pump_until([&] { return source.isWatching(); }, 10s));
  EXPECT_EQ(events, (std::vector<std::string>{"ready", "lost", "ready"}));
  EXPECT_EQ(devicesChanged, 1) << "the sink that appeared during the outage";
  EXPECT_EQ(logLines.size(), 1u);
  source.stop();
}

}  // namespace pulse_audio_topology_source_test
}  // namespace zorva::host
