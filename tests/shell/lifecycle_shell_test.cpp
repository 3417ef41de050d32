// The lifecycle shell on an offscreen canvas: key events, mouse presses and wheel turns noted
// once each and still delivered; one registration across rebuilds; nothing left after disposal,
// not even a state change already queued; the resume rule as a table of state sequences; and the
// three resume steps started in order, none waiting for another, the permission recheck reaching
// the listening actions.
#include "shell/lifecycle_shell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/action/recording.h"
#include "app/audio/activity.h"
#include "core/fn.h"
#include "core/log.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text_field.h"

namespace zorva::shell {
namespace lifecycle_shell_test {

using namespace literals;
using Log = std::vector<std::string>;
using ui::RenderNode;

// Records the types of the events that reach the object it watches.
class Arrivals final : public QObject {
 public:
  std::vector<QEvent::Type> types;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    types.push_back(event->type());
    return false;
  }
};

// Listening actions that only record the permission recheck.
class RecordingListeningActions final : public app::action::recording::ListeningActions {
 public:
  explicit RecordingListeningActions(Log& log) : log_(log) {}
  async::Future<Value> stop_listening_for_control() override { return async::Future<Value>::ready(Value()); }
  async::Future<Value> stop_listening() override { return async::Future<Value>::ready(Value()); }
  async::Future<void> recheck_microphone_permission() override {
    log_.push_back("recheck microphone permission");
    return async::Future<void>::ready();
  }

 private:
  Log& log_;
};

struct LifecycleShellTest : ::testing::Test {
  QApplication& app = ui::testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  ui::Canvas canvas;
  int interactions = 0;
  Log steps;
  // The first two steps never complete: the third must start all the same.
  async::Completer<bool> rehydrated;
  async::Completer<void> resumed;
  SlotScope<app::audio::activity::NoteInteraction> note{app::audio::activity::note_interaction_slot(),
                                                        [this] { ++interactions; }};
  SlotScope<ResumeSteps> resume{resume_steps_slot(),
                                ResumeSteps{[this] {
                                              steps.push_back("rehydrate audio lifecycle");
                                              return rehydrated.future();
                                            },
                                            [this] {
                                              steps.push_back("resume after lifecycle");
                                              return resumed.future();
                                            },
                                            resume_steps_slot().get().recheck_microphone_permission}};
  SlotScope<std::shared_ptr<app::action::recording::ListeningActions>> listening{
      app::action::recording::listening_actions_slot(), std::make_shared<RecordingListeningActions>(steps)};
  int taps = 0;

  LifecycleShellTest() {
    canvas.resize(400, 300);
    canvas.show();
    QApplication::setActiveWindow(&canvas);
    deliver();
  }
  ~LifecycleShellTest() override {
    canvas.set_root(ui::Element());
    frame();
  }
  void frame() { loop.advance(ui::Surface::kFrameInterval); }
  // Delivers what Qt queued (the state signal reaches the shell through the loop).
  void deliver() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  QWindow* window() { return canvas.windowHandle(); }
  // A focused field on top, a tap region below it.
  ui::Element page() {
    return ui::column({ui::sized_box(300, 56, ui::text_field(Value::map({{"autofocus"_kw, true}}))),
                       ui::tap_region(make_fn("tap",
                                              [this](std::span<const Value>) {
                                                ++taps;
                                                return Value();
                                              }),
                                      ui::sized_box(300, 100, ui::Element()))});
  }
  void mount(ui::Element root) {
    canvas.set_root(std::move(root));
    frame();
    deliver();
    frame();
  }
  QLineEdit* edit() {
    RenderNode* found = ui::testing::UiHarness::find_in(
        canvas.surface().root_node(), [](const RenderNode& n) { return n.element().kind_name() == "text-field"_kw; });
    return found != nullptr ? ui::text_field_widget(*found) : nullptr;
  }
  void wheel(QPointF at) {
    QWheelEvent e(at, canvas.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window(), &e);
  }
  static void emit_state(Qt::ApplicationState s) { Q_EMIT qGuiApp->applicationStateChanged(s); }
};

TEST_F(LifecycleShellTest, EachInputEventIsNotedOnceAndStillReachesItsReceiver) {
  mount(shell(page()));
  ASSERT_NE(edit(), nullptr);
  ASSERT_TRUE(edit()->hasFocus());
  Arrivals at_canvas;
  canvas.installEventFilter(&at_canvas);

  // A key stroke is a press and a release, both noted, and the field gets the text.
  QTest::keyClick(window(), Qt::Key_A);
  QTest::keyClick(window(), Qt::Key_B);
  EXPECT_EQ(edit()->text(), "ab");
  EXPECT_EQ(interactions, 4);

  // A click is noted at its press; the tap region below the field still gets it.
  const QPoint below_field(150, 100);
  QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, below_field);
  deliver();
  frame();
  EXPECT_EQ(interactions, 5);
  EXPECT_EQ(taps, 1);

  wheel(below_field);
  EXPECT_EQ(interactions, 6);
  EXPECT_EQ(std::count(at_canvas.types.begin(), at_canvas.types.end(), QEvent::Wheel), 1);
  EXPECT_EQ(std::count(at_canvas.types.begin(), at_canvas.types.end(), QEvent::MouseButtonPress), 1);

  // Moves and releases are not interactions.
  QTest::mouseMove(window(), QPoint(20, 150));
  EXPECT_EQ(interactions, 6);
}

TEST_F(LifecycleShellTest, ARebuildKeepsTheOneFilterAndTheOneListener) {
  mount(shell(page()));
  // A new shell element from the parent, and the same one again: the node and its state stay.
  mount(shell(ui::padding(ui::Insets::all(0), page())));
  mount(shell(ui::padding(ui::Insets::all(0), page())));

  QTest::keyClick(window(), Qt::Key_A);
  EXPECT_EQ(interactions, 2);
  emit_state(Qt::ApplicationInactive);
  emit_state(Qt::ApplicationActive);
  deliver();
  EXPECT_EQ(steps, (Log{"rehydrate audio lifecycle", "resume after lifecycle", "recheck microphone permission"}));
}

TEST_F(LifecycleShellTest, AfterDisposalNothingCountsOrResumesAndTheFieldStillTypes) {
  mount(shell(page()));
  // A return to the foreground queued before the shell goes finds it gone.
  emit_state(Qt::ApplicationInactive);
  emit_state(Qt::ApplicationActive);
  mount(page());
  deliver();
  EXPECT_TRUE(steps.empty());

  ASSERT_NE(edit(), nullptr);
  edit()->setFocus();
  QTest::keyClick(window(), Qt::Key_A);
  QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
  wheel(QPointF(150, 100));
  EXPECT_EQ(edit()->text(), "a");
  EXPECT_EQ(interactions, 0);

  // The state the shell left can be disposed again without harm.
  LifecycleState empty;
  dispose_lifecycle(empty);
  EXPECT_EQ(empty.keyboard_handler, nullptr);
}

struct Sequence {
  const char* name;
  Qt::ApplicationState initial;
  std::vector<Qt::ApplicationState> changes;
  std::vector<bool> resumes;  // after each change
};

const std::vector<Sequence> kSequences = {
    {"first activation at start-up", Qt::ApplicationInactive, {Qt::ApplicationActive}, {false}},
    {"start-up, then away and back",
     Qt::ApplicationInactive,
     {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationActive},
     {false, false, true}},
    {"hidden before ever being active",
     Qt::ApplicationInactive,
     {Qt::ApplicationHidden, Qt::ApplicationActive},
     {false, false}},
    {"back from inactive", Qt::ApplicationActive, {Qt::ApplicationInactive, Qt::ApplicationActive}, {false, true}},
    {"back from hidden", Qt::ApplicationActive, {Qt::ApplicationHidden, Qt::ApplicationActive}, {false, true}},
    {"back from suspended", Qt::ApplicationActive, {Qt::ApplicationSuspended, Qt::ApplicationActive}, {false, true}},
    {"inactive then hidden, back once",
     Qt::ApplicationActive,
     {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationActive},
     {false, false, true}},
    {"active again without leaving", Qt::ApplicationActive, {Qt::ApplicationActive}, {false}},
    {"two returns",
     Qt::ApplicationActive,
     {Qt::ApplicationInactive, Qt::ApplicationActive, Qt::ApplicationHidden, Qt::ApplicationActive},
     {false, true, false, true}},
};

TEST(ResumeRuleTest, OnlyAReturnToActiveAfterBeingActiveIsAResume) {
  for (const Sequence& s : kSequences) {
    SCOPED_TRACE(s.name);
    ResumeRule rule(s.initial);
    std::vector<bool> got;
    for (Qt::ApplicationState change : s.changes) got.push_back(rule.resumes(change));
    EXPECT_EQ(got, s.resumes);
  }
}

// The sequences that start active, through a mounted shell: the fixture's window is active, and
// the shell takes that as the activation at start-up already made.
TEST_F(LifecycleShellTest, EachReturnToTheForegroundStartsTheThreeStepsInOrderWithoutWaiting) {
  ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
  const Log one_resume{"rehydrate audio lifecycle", "resume after lifecycle", "recheck microphone permission"};
  for (const Sequence& s : kSequences) {
    if (s.initial != Qt::ApplicationActive) continue;
    SCOPED_TRACE(s.name);
    mount(shell(page()));
    steps.clear();
    for (Qt::ApplicationState change : s.changes) emit_state(change);
    deliver();
    Log expected;
    for (bool r : s.resumes)
      if (r) expected.insert(expected.end(), one_resume.begin(), one_resume.end());
    EXPECT_EQ(steps, expected);
    // A fresh shell for the next sequence.
    mount(ui::Element());
  }
}

TEST_F(LifecycleShellTest, AStepThatThrowsAsItStartsDoesNotStopTheNext) {
  SlotScope<ResumeSteps> throwing{resume_steps_slot(),
                                  ResumeSteps{[]() -> async::Future<bool> { throw Error("owner gone"); },
                                              [this] {
                                                steps.push_back("resume after lifecycle");
                                                return resumed.future();
                                              },
                                              resume_steps_slot().get().recheck_microphone_permission}};
  log::Capture logged;
  start_resume_steps();
  EXPECT_EQ(steps, (Log{"resume after lifecycle", "recheck microphone permission"}));
  const Log failures = logged.lines_starting("[LOOP] callback failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("owner gone"), std::string::npos) << failures[0];
}

}  // namespace lifecycle_shell_test
}  // namespace zorva::shell
