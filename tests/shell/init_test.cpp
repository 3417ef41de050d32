// Start-up with every step recorded: the fifteen steps in order, each awaited step holding the
// next until it completes, the window calls with and without maximising (never waited for), no
// window work off the desktop, :ui/audio-ready? false until the first frame and then the engine's
// answer, and the host's window given its size, minimum, visibility and maximised state.
#include "shell/init.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/async/ui.h"
#include "app/data/config.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "core/async_manual_loop.h"
#include "core/edn.h"
#include "platform/services/desktop_services.h"
#include "shell/screen.h"
#include "shell/session_screen.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/toolkit/flex.h"

namespace zorva::shell {
namespace init_test {

using namespace literals;
using Steps = std::vector<std::string>;

// Calls recorded in one list; a name in `holding` answers with a future the test completes.
struct Recorder {
  Steps calls;
  // Names are matched against the whole recorded text, so holding the window's options step takes
  // the full "ready-to-show centred min 1160x640".
  std::set<std::string> holding;
  // A completer is made the first time its held step is recorded and stays here after release.
  // Holding the same name again in one test would therefore hand out a future that is already
  // complete.
  std::map<std::string, async::Completer<void>> held;

  // The name goes into the list before the hold is looked up, so a step that is being held is
  // still the last entry in `calls`.
  async::Future<void> record(const std::string& name) {
    calls.push_back(name);
    if (!holding.contains(name)) return async::Future<void>::ready();
    return held[name].future();
  }
  // Throws if the step was never recorded while held, so a test cannot release something start-up
  // has not reached.
  void release(const std::string& name) { held.at(name).complete(); }
};

// Writes to two lists. The calls start-up goes through in sequence go to the shared step recorder,
// while show, maximize and focus go to the window's own `calls`. That keeps the requests nobody
// waits for out of the compared step order, and lets a test hold them separately.
class RecordingWindow final : public WindowManager {
 public:
  explicit RecordingWindow(Recorder& steps) : steps_(steps) {}
  Recorder calls;

  async::Future<void> ensure_initialized() override { return steps_.record("window init"); }
  // Turns the options into one line of text, leaving out whatever is unset: a 1280x720 size with
  // centring and a minimum gives "ready-to-show size 1280x720 centred min 1160x640". The show
  // callback is run at once and its future dropped, so only a hold on the text itself delays the
  // caller.
  async::Future<void> wait_until_ready_to_show(const WindowOptions& o,
                                               std::function<async::Future<void>()> show) override {
    std::string text = "ready-to-show";
    if (o.size) text += " size " + std::to_string(o.size->width()) + "x" + std::to_string(o.size->height());
    if (o.center) text += " centred";
    if (o.minimum_size)
      text += " min " + std::to_string(o.minimum_size->width()) + "x" + std::to_string(o.minimum_size->height());
    (void)show();
    return steps_.record(text);
  }
  async::Future<void> show() override { return calls.record("show"); }
  async::Future<void> maximize() override { return calls.record("maximize"); }
  async::Future<void> focus() override { return calls.record("focus"); }

 private:
  Recorder& steps_;
};

// The list for the built-in configuration, which maximises, so the options line carries no size.
const Steps kUntilFirstFrame{"binding",
                             "window init",
                             "ready-to-show centred min 1160x640",
                             "hide chrome",
                             "orientation :landscape",
                             "action handler",
                             "app-closed handler",
                             "restore speech",
                             "restore style",
                             "restore frames",
                             "rehydrate",
                             "audio-ready false",
                             "auth",
                             "playback",
                             "session lifecycle",
                             "run app"};
// The chrome is hidden a second time here, after the frame, in addition to the call before the
// orientation is set.
const Steps kAfterFirstFrame{"hide chrome", "engine ready", "audio-ready true", "resume"};

// Member order matters. The recorders, window and frame scheduler are declared before the slot
// scopes whose fakes use them, so on destruction the slots are put back while those objects still
// exist.
struct StartupTest : ::testing::Test {
  async::ManualLoop loop;
  Recorder steps;
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>(steps);
  // Used only when "engine ready" is not held; a held engine is answered through `engine_held`
  // instead.
  Value engine_answer = Value::map({{"success"_kw, true}});
  ui::Element mounted;
  Ref<app::state::Cell> audio_ready;
  app::async_ui::ManualFrameScheduler frames;
  SlotScope<app::async_ui::FrameScheduler*> frame_scope{app::async_ui::frame_scheduler_slot(), &frames};

  SlotScope<std::shared_ptr<WindowManager>> window_scope{window_manager_slot(), window};
  SlotScope<Binding> binding{binding_slot(), Binding{[this] { steps.calls.push_back("binding"); },
                                                     [this](ui::Element root) {
                                                       // Kept so a test can check which element ended up
                                                       // outermost.
                                                       mounted = root;
                                                       steps.calls.push_back("run app");
                                                     }}};
  SlotScope<shell::SystemUi> system_ui{
      shell::system_ui_slot(),
      shell::SystemUi{[this](const Value& p) { steps.calls.push_back("orientation " + edn::print(p)); },
                      [this] { steps.calls.push_back("hide chrome"); }}};
  // These three return nothing, so they can only be recorded in order and never held.
  SlotScope<shell::RootServices> services{
      shell::root_services_slot(),
      shell::RootServices{[this] { steps.calls.push_back("auth"); }, [this] { steps.calls.push_back("playback"); },
                          [this] { steps.calls.push_back("session lifecycle"); }}};
  SlotScope<SettingsRestore> restore{settings_restore_slot(),
                                     SettingsRestore{[this] { return steps.record("restore speech"); },
                                                     [this] { return steps.record("restore style"); },
                                                     [this] { return steps.record("restore frames"); }}};
  std::map<std::string, async::Completer<Value>> engine_held;
  SlotScope<AudioStartup> audio{audio_startup_slot(),
                                AudioStartup{[this] {
                                               // The store is ready before the handlers go in.
                                               steps.calls.push_back(app::state::connection::conn().is_nil()
                                                                         ? "action handler, no store"
                                                                         : "action handler");
                                             },
                                             [this] { steps.calls.push_back("app-closed handler"); },
                                             [this] {
                                               // The recorder deals in void futures but this step
                                               // answers with a bool, so a second completer passes
                                               // the completion on as true. Holding "rehydrate"
                                               // thus delays the bool as well.
                                               async::Future<void> f = steps.record("rehydrate");
                                               async::Completer<bool> done;
                                               async::Future<bool> out = done.future();
                                               f.then([done]() mutable { done.complete(true); });
                                               return out;
                                             },
                                             [this] {
                                               // The engine's answer carries a value, so its hold
                                               // lives in `engine_held` and not in `steps.held`.
                                               // `steps.release` cannot end it; the test completes
                                               // it with the answer it wants.
                                               steps.calls.push_back("engine ready");
                                               if (!steps.holding.contains("engine ready"))
                                                 return async::Future<Value>::ready(engine_answer);
                                               return engine_held["engine ready"].future();
                                             },
                                             [this] { return steps.record("resume"); }}};
  // Wraps the view in a column with a known key, which is how the first test recognises the shell
  // in the mounted root.
  SlotScope<Shell> shell{lifecycle_shell_slot(),
                         [](ui::Element view) { return ui::column({std::move(view)}).with_key("test-shell"_kw); }};

  StartupTest() {
    // No store before start-up: the test's own connection is made after a teardown of the last.
    app::state::connection::init(app::state::db::default_conn_config());
    audio_ready = app::state::queries::is_subscribe_to_audio_ready();
    // Flag changes land in the same list as the steps, so their place in the order is compared
    // too.
    audio_ready->add_watch("test"_kw, [this](const Value&, const Value&, const Value& now) {
      steps.calls.push_back("audio-ready " + edn::print(now));
    });
    // Whatever the engine said before, start-up starts from false.
    app::state::transactions::set_ui_many(Value::map({{"ui/audio-ready?"_kw, true}}));
    // Drops whatever the set-up itself recorded, such as the flag being turned true just above.
    steps.calls.clear();
  }
  // Runs every start-up of the test to its end while the fakes it captured are still alive.
  ~StartupTest() override {
    // Held steps are completed first, then a frame is drawn for runs still waiting on one, and
    // only then is the loop drained. Without this a suspended start-up could outlive the recorders
    // it writes to.
    for (auto& [name, held] : steps.held)
      if (!held.is_completed()) held.complete();
    for (auto& [name, held] : window->calls.held)
      if (!held.is_completed()) held.complete();
    for (auto& [name, held] : engine_held)
      if (!held.is_completed()) held.complete(Value::map());
    frames.frame_drawn();
    loop.run_until_idle();
    // Comes after the drain because the finishing runs may still change the flag, and before the
    // members go because the watch captures this fixture.
    audio_ready->remove_watch("test"_kw);
  }

  void frame_drawn() {
    // The marker goes in before the frame is reported, so everything the frame sets off is listed
    // after it.
    steps.calls.push_back("frame");
    frames.frame_drawn();
    loop.run_until_idle();
  }
  static Value audio_ready_now() { return app::state::queries::ui_value("ui/audio-ready?"_kw, Value()); }
};

Steps join(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(StartupTest, RunsTheStepsInOrderAndWaitsForTheFirstFrameBeforeTheAudio) {
  async::Future<void> done = main();
  loop.run_until_idle();
  EXPECT_EQ(steps.calls, kUntilFirstFrame);
  EXPECT_EQ(audio_ready_now(), Value(false));
  // The future stays open here because the audio part is still waiting for the frame.
  EXPECT_FALSE(done.is_ready());
  EXPECT_EQ(mounted.key(), "test-shell"_kw) << "the lifecycle shell is outermost";

  frame_drawn();
  EXPECT_EQ(steps.calls, join(join(kUntilFirstFrame, {"frame"}), kAfterFirstFrame));
  EXPECT_EQ(audio_ready_now(), Value(true));
  EXPECT_TRUE(done.is_ready());
  EXPECT_EQ(window->calls.calls, (Steps{"show", "maximize", "focus"}));
}

TEST_F(StartupTest, WithoutMaximisingTheWindowOpensAtItsDefaultSize) {
  api::config::Config config = api::config::Config::built_in();
  config.frontend_fullscreen = false;
  api::config::ScopedConfig scoped(config);
  (void)main();
  loop.run_until_idle();
  // Index 2 is the options line, after "binding" and "window init".
  EXPECT_EQ(steps.calls.at(2), "ready-to-show size 1280x720 centred min 1160x640");
  EXPECT_EQ(window->calls.calls, (Steps{"show", "focus"}));
}

TEST_F(StartupTest, EachAwaitedStepHoldsTheNextUntilItCompletes) {
  // Each pair is a step to hold and the step that must not appear before its release. The audio
  // flag serves as the step after rehydration.
  const std::pair<const char*, const char*> cases[] = {
      {"window init", "ready-to-show centred min 1160x640"},
      {"ready-to-show centred min 1160x640", "hide chrome"},
      {"restore speech", "restore style"},
      {"restore style", "restore frames"},
      {"restore frames", "rehydrate"},
      {"rehydrate", "audio-ready false"},
  };
  for (const auto& [held, next] : cases) {
    steps.calls.clear();
    // Replaces the previous case's name, so earlier steps answer at once and only this one stops
    // the run.
    steps.holding = {held};
    (void)main();
    loop.run_until_idle();
    ASSERT_FALSE(steps.calls.empty());
    EXPECT_EQ(steps.calls.back(), held);
    steps.release(held);
    loop.run_until_idle();
    EXPECT_NE(std::find(steps.calls.begin(), steps.calls.end(), next), steps.calls.end()) << held;
    // Lets this run finish its audio part, so nothing from it is left to write into the next
    // case's list.
    frame_drawn();
  }
}

TEST_F(StartupTest, TheWindowsShowMaximiseAndFocusAreNeverWaitedFor) {
  // This holds in the window's own recorder; the step recorder holds nothing, so start-up itself
  // is free to go on.
  window->calls.holding = {"show"};
  (void)main();
  loop.run_until_idle();
  EXPECT_EQ(steps.calls, kUntilFirstFrame) << "start-up went on while the window was still showing";
  // Maximize is missing because the callback is still waiting for show.
  EXPECT_EQ(window->calls.calls, (Steps{"show"}));
  window->calls.release("show");
  loop.run_until_idle();
  EXPECT_EQ(window->calls.calls, (Steps{"show", "maximize", "focus"})) << "the callback awaits its own requests";
}

TEST_F(StartupTest, OffTheDesktopNoWindowIsPrepared) {
  SlotScope<bool> phone(shell::mobile_platform_slot(), true);
  EXPECT_FALSE(is_desktop_platform());
  (void)main();
  loop.run_until_idle();
  // The full list without "window init" and the options line: fourteen entries instead of sixteen.
  EXPECT_EQ(steps.calls, (Steps{"binding", "hide chrome", "orientation :landscape", "action handler",
                                "app-closed handler", "restore speech", "restore style", "restore frames", "rehydrate",
                                "audio-ready false", "auth", "playback", "session lifecycle", "run app"}));
  EXPECT_TRUE(window->calls.calls.empty());
}

TEST_F(StartupTest, TheAudioFlagFollowsTheEnginesSuccessAndOnlySuccessResumes) {
  struct Case {
    const char* name;
    Value answer;
    Value flag;
    bool resumed;
  };
  const Case cases[] = {
      {"first readiness", Value::map({{"success"_kw, true}}), Value(true), true},
      {"ready before", Value::map({{"success"_kw, true}, {"already-ready?"_kw, true}}), Value(true), true},
      {"failed", Value::map({{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, "engine"_kw}})}}),
       Value(false), false},
      {"no answer", Value::map(), Value(false), false},
  };
  for (const Case& c : cases) {
    steps.calls.clear();
    // Holding the engine opens a gap between the frame and the answer, in which the flag must
    // still be false.
    steps.holding = {"engine ready"};
    // Starting from true means the false checked below was set by this start-up and not left by
    // the case before.
    app::state::transactions::set_ui_many(Value::map({{"ui/audio-ready?"_kw, true}}));
    // A completer from the previous case is already answered; dropping it makes this run get a
    // fresh, open one.
    engine_held.clear();
    (void)main();
    loop.run_until_idle();
    EXPECT_EQ(audio_ready_now(), Value(false)) << c.name;
    frame_drawn();
    EXPECT_EQ(audio_ready_now(), Value(false)) << c.name << ": the engine has not answered";
    engine_held["engine ready"].complete(c.answer);
    loop.run_until_idle();
    EXPECT_EQ(audio_ready_now(), c.flag) << c.name;
    // Resume is the last step of a successful run, so any other last entry means the audio was not
    // resumed.
    EXPECT_EQ(steps.calls.back() == "resume", c.resumed) << c.name;
  }
}

// Uses the real window service on an offscreen widget instead of the recording window, so the
// options are checked by their effect on the widget.
TEST(HostWindow, TheWindowGetsItsOptionsThenShowsMaximisedOrAtItsSize) {
  ui::testing::offscreen_app();
  async::ManualLoop loop;
  for (const bool maximise : {false, true}) {
    api::config::Config config = api::config::Config::built_in();
    config.frontend_fullscreen = maximise;
    api::config::ScopedConfig scoped(config);
    QWidget window;
    // Starts smaller than both the minimum and the default size, so the sizes checked below can
    // only come from the preparation.
    window.resize(400, 300);
    SlotScope<std::shared_ptr<WindowManager>> wm(
        window_manager_slot(), host_window_manager(std::make_shared<platform::WindowManagerService>(window)));
    (void)prepare_desktop_window();
    loop.run_until_idle();
    EXPECT_TRUE(window.isVisible()) << maximise;
    EXPECT_EQ(window.minimumSize(), QSize(1160, 640)) << maximise;
    EXPECT_EQ(window.isMaximized(), maximise);
    // A maximised window takes its size from the screen, so the exact size is checked only in the
    // other case.
    if (!maximise) {
      EXPECT_EQ(window.size(), QSize(1280, 720));
    }
  }
}

}  // namespace init_test
}  // namespace zorva::shell
