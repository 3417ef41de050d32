// The host's window load on the offscreen platform, with fake sources.
#include "host/main_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <memory>

#include "app/audio/audio_capture_service.h"
#include "app/audio/audio_playback_service.h"
#include "audio/fake_playback_engine.h"
#include "core/async_manual_loop.h"
#include "host/platform_services.h"
#include "platform/credential_store.h"
#include "platform/image_cache/image_cache.h"
#include "platform/preferences.h"
#include "shell/entry.h"
#include "test_loop_port.h"

namespace zorva::host {
namespace main_window_test {

using platform::channel::ChannelEnd;
using platform::channel::CodecValue;
using platform::channel::MethodChannel;
using platform::channel::MethodReply;
using testing::TestLoopPort;

using Log = std::vector<std::string>;

// Shares one log with the other fakes, so calls made on different objects land in a single ordered
// list. Both members are references, so the log and the registry must outlive the source.
struct RecordingSource : LinuxAudioTopologySource {
  RecordingSource(Log& log, platform::ServiceRegistry& services) : log(log), services(services) {}
  // The registry is counted at the moment of the call, which turns the log line into proof of
  // order: with 13 services already registered it reads "device start after 13 services", and a
  // start made too early would show a smaller number.
  void start() override { log.push_back("device start after " + std::to_string(services.size()) + " services"); }
  void stop() override { log.push_back("device stop"); }
  // Answers before returning, so a topology request needs no further event from the device side.
  // The load test expects this same "mic" back through the channel.
  void defaultInputDeviceUid(std::function<void(std::optional<std::string>)> done) override { done("mic"); }
  void outputDevices(std::function<void(std::vector<LinuxOutputDevice>)> done) override { done({}); }
  Log& log;
  platform::ServiceRegistry& services;
};

struct RecordingLifecycle : LinuxAudioLifecycleSource {
  explicit RecordingLifecycle(Log& log) : log(log) {}
  void start() override { log.push_back("lifecycle start"); }
  void stop() override { log.push_back("lifecycle stop"); }
  Log& log;
};

struct RecordingActivity : LinuxProcessActivitySource {
  explicit RecordingActivity(Log& log) : log(log) {}
  ActivityToken beginActivity(const std::string&) override {
    log.push_back("activity begin");
    // An arbitrary token. endActivity ignores its argument, so the tests prove that an activity
    // ended but not which token was handed back.
    return 7;
  }
  void endActivity(ActivityToken) override { log.push_back("activity end"); }
  Log& log;
};

class MainWindowTest : public ::testing::Test {
 protected:
  // Qt allows one application object per process and widgets need it to exist first, so it is made
  // here only if no other suite has made it already.
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) {
      // Has to come before the constructor below, because Qt chooses its platform plugin while the
      // application object is being built.
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      // QApplication keeps a reference to argc and uses argv for its whole life, so both are
      // static rather than locals of this function.
      static int argc = 1;
      static char name[] = "main_window_test";
      static char* argv[] = {name, nullptr};
      // Never deleted: the object stays for the rest of the process, and a later suite finds it
      // through instance().
      new QApplication(argc, argv);
    }
  }

  // Builds the parts around the fixture's own loop, messenger and registry, so a test can look at
  // them after the window is gone. Tests that need an optional part, such as appStop, set it on
  // the returned value before moving it into the window.
  HostParts parts(std::function<void(platform::HostContext&)> entry) {
    HostParts p;
    p.loop = &loop;
    p.messenger = &messenger;
    p.services = &services;
    p.makeTopologySource = [this] { return std::make_shared<RecordingSource>(log, services); };
    p.makeLifecycleSource = [this] { return std::make_shared<RecordingLifecycle>(log); };
    p.makeProcessActivity = [this] { return std::make_shared<RecordingActivity>(log); };
    p.appEntry = std::move(entry);
    return p;
  }

  // Members are destroyed in reverse order, so the log and the loop outlive the messenger, whose
  // callback posts to that loop.
  Log log;
  TestLoopPort loop;
  // Delivery goes through the test loop, so posted messages wait until a test calls runPosted().
  platform::channel::Messenger messenger{[this](std::function<void()> fn) { loop.post(std::move(fn)); }};
  platform::ServiceRegistry services;
};

TEST_F(MainWindowTest, LoadRegistersServicesThenOpensTheChannelThenQueuesTheEntry) {
  // The application's start-up runs on the kit's loop; it is left unrun here.
  async::ManualLoop kit;
  // Declared before the window, like the loop above it, because the entry captures both by
  // reference.
  std::optional<MethodReply> reply;
  MainWindow window(parts([&](platform::HostContext& host) {
    log.push_back("entry sees " + std::to_string(host.services.size()) + " services, channel " +
                  (host.messenger.hasMethodCallHandler(ChannelEnd::host, "zorva.audio_topology") ? "open" : "closed"));
    EXPECT_EQ(&host.services, &services);
    // Asks from the application's end while the entry is still running. The reply is checked after
    // a single runPosted(), so the request and its answer must both complete within that run.
    MethodChannel(host.messenger, "zorva.audio_topology", ChannelEnd::app)
        .invokeMethod("getSystemDefaultInputDevice", {}, [&](const MethodReply& r) { reply = r; });
    zorva_app_start(host);
  }));
  const QRect frame(120, 90, 900, 640);
  window.setGeometry(frame);
  window.load();
  EXPECT_EQ(window.geometry(), frame) << "installing the content keeps the window's frame";
  // Compares the whole log before the loop has run, which separates what load() does directly from
  // what it only queues.
  EXPECT_EQ(log, (Log{"device start after 13 services", "lifecycle start"})) << "the entry runs later, from the loop";

  loop.runPosted();
  EXPECT_EQ(log, (Log{"device start after 13 services", "lifecycle start", "entry sees 13 services, channel open"}));
  // The comparison covers order as well as content. Adding or removing a service changes this list
  // and also the count of 13 written in the log lines of this test and of the stop test.
  EXPECT_EQ(services.keys(),
            (std::vector<std::string>{"audio_session", "file_saver", "identity_auth", "identity_core",
                                      "local_notifications", "audio_playback", "audio_player", "audio_capture",
                                      "screen_info", "preferences", "sqlite", "url_launcher", "window_manager"}));
  EXPECT_NE(services.find<platform::Preferences>("preferences"), nullptr);
  EXPECT_NE(services.find<platform::CredentialStore>("identity_auth"), nullptr) << "sign-in's secure store";
  EXPECT_NE(services.find<platform::ImageCacheService>("sqlite"), nullptr) << "the image cache's index";
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, MethodReply::success("mic"));
  auto* screen = window.content()->findChild<QWidget*>("root-screen");
  ASSERT_NE(screen, nullptr) << "the application shows its root screen in the window";
}

TEST_F(MainWindowTest, TheCaptureServiceTakesTheAudioCaptureSlotAndTheStandInStaysWithoutOne) {
  // Returning no recorder is enough here, since the test compares the service's identity and never
  // records.
  struct NoRecorder final : app::audio::AudioCaptureService {
    std::string_view purpose() const override { return "microphone capture (test)"; }
    std::shared_ptr<audio::Recorder> newRecorder() const override { return nullptr; }
  };
  auto capture = std::make_shared<NoRecorder>();
  HostParts withCapture = parts([](platform::HostContext&) {});
  withCapture.makeAudioCapture = [capture] { return capture; };
  MainWindow window(std::move(withCapture));
  window.load();
  EXPECT_EQ(services.find<app::audio::AudioCaptureService>("audio_capture"), capture);
  // The key "audio_player" is registered, but under another type, so the typed lookup gives null.
  EXPECT_EQ(services.find<app::audio::AudioCaptureService>("audio_player"), nullptr);

  // A second registry, filled without a capture service, shows that contains() and a typed find()
  // can disagree: the key is there, yet the lookup gives null. Code that needs the real service
  // has to check the result of find().
  platform::ServiceRegistry plain;
  RegisterPlatformServices(plain, window);
  EXPECT_TRUE(plain.contains("audio_capture"));
  EXPECT_EQ(plain.find<app::audio::AudioCaptureService>("audio_capture"), nullptr) << "a stand-in";
}

TEST_F(MainWindowTest, ThePlaybackServiceTakesTheAudioPlaybackSlotAndTheStandInStaysWithoutOne) {
  struct NoEngine final : app::audio::AudioPlaybackService {
    std::string_view purpose() const override { return "music and ambience (test)"; }
    std::shared_ptr<audio::PlaybackEngine> engine() const override { return nullptr; }
  };
  auto playback = std::make_shared<NoEngine>();
  HostParts withPlayback = parts([](platform::HostContext&) {});
  // The factory hands out the same object the test holds, so the later check compares pointers and
  // not merely types.
  withPlayback.makeAudioPlayback = [playback] { return playback; };
  MainWindow window(std::move(withPlayback));
  window.load();
  EXPECT_EQ(services.find<app::audio::AudioPlaybackService>("audio_playback"), playback);
  EXPECT_EQ(services.find<app::audio::AudioPlaybackService>("audio_player"), nullptr);

  platform::ServiceRegistry plain;
  RegisterPlatformServices(plain, window);
  EXPECT_TRUE(plain.contains("audio_playback"));
  EXPECT_EQ(plain.find<app::audio::AudioPlaybackService>("audio_playback"), nullptr) << "a stand-in";
}

TEST_F(MainWindowTest, ReleasingTheWindowTearsTheHandlerDown) {
  auto window = std::make_unique<MainWindow>(parts([](platform::HostContext&) {}));
  window->load();
  // Begins an activity, so that the teardown has one to end. The tests that skip this call expect
  // no "activity end" in their logs.
  window->audioTopology()->setPlaybackActive(true);
  loop.runPosted();
  // Clearing after the queued work has run leaves only what the window's destruction writes.
  log.clear();
  window.reset();
  EXPECT_EQ(log, (Log{"device stop", "lifecycle stop", "activity end"}));
  // The messenger belongs to the fixture and outlives the window, so a handler left registered
  // would still be reachable after its owner had gone.
  EXPECT_FALSE(messenger.hasMethodCallHandler(ChannelEnd::host, "zorva.audio_topology"));
}

// Regression: closing the window while a decode ran let the decode go on into the teardown of
// what it used, and the program crashed. The application is stopped before anything goes.
TEST_F(MainWindowTest, ReleasingTheWindowStopsTheApplicationBeforeTearingAnythingDown) {
  HostParts withStop = parts([](platform::HostContext&) {});
  // Counts the services at the time of the stop: 13 means that the registry is still full while
  // the application shuts down.
  withStop.appStop = [this] { log.push_back("app stop with " + std::to_string(services.size()) + " services"); };
  auto window = std::make_unique<MainWindow>(std::move(withStop));
  window->load();
  loop.runPosted();
  log.clear();
  window.reset();
  EXPECT_EQ(log, (Log{"app stop with 13 services", "device stop", "lifecycle stop"}));
}

// Regression: closing the window while a decode ran left the music playing, with no window, until
// the decode ended. The playback engine is closed before the application's stop waits for it.
TEST_F(MainWindowTest, ReleasingTheWindowEndsThePlaybackBeforeTheApplicationStops) {
  struct Playback final : app::audio::AudioPlaybackService {
    std::string_view purpose() const override { return "music and ambience (test)"; }
    std::shared_ptr<audio::PlaybackEngine> engine() const override { return fake; }
    std::shared_ptr<audio::testing::FakePlaybackEngine> fake = std::make_shared<audio::testing::FakePlaybackEngine>();
  };
  auto playback = std::make_shared<Playback>();
  // Marks the engine as open, otherwise the check in appStop would report an ended playback even
  // if nobody had closed it.
  playback->fake->initialized = true;
  HostParts withPlayback = parts([](platform::HostContext&) {});
  withPlayback.makeAudioPlayback = [playback] { return playback; };
  // Holds the engine by shared pointer, so its state can still be read here whatever the window
  // has already released.
  withPlayback.appStop = [this, engine = playback->fake] {
    log.push_back(engine->isInitialized() ? "app stop while playing" : "app stop after the playback ended");
  };
  auto window = std::make_unique<MainWindow>(std::move(withPlayback));
  window->load();
  loop.runPosted();
  log.clear();
  window.reset();
  EXPECT_EQ(log, (Log{"app stop after the playback ended", "device stop", "lifecycle stop"}));
}

TEST_F(MainWindowTest, EntryIsDroppedWhenTheWindowGoesFirst) {
  int entries = 0;
  auto window = std::make_unique<MainWindow>(parts([&](platform::HostContext&) { ++entries; }));
  window->load();
  // The entry is still queued at this point. Running the loop afterwards must find the window gone
  // and skip the entry, so the counter stays at 0.
  window.reset();
  loop.runPosted();
  EXPECT_EQ(entries, 0);
}

}  // namespace main_window_test
}  // namespace zorva::host
