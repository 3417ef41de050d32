/*
 * Ties the application's input and foreground changes to the mounted life of one element.
 * ShellState registers on mount and gives everything back through dispose_lifecycle(). In between,
 * input passes from Qt through InteractionFilter to the activity note, and a state change passes
 * through the loop to StateListener, whose ResumeRule decides whether start_resume_steps() runs.
 */
#include "shell/lifecycle_shell.h"

#include <QEvent>
#include <QGuiApplication>
#include <exception>

#include "app/action/recording.h"
#include "app/audio/activity.h"
#include "app/audio/playback_coordinator.h"
#include "audio/background_service.h"
#include "core/qtloop/qt_loop.h"
#include "ui/toolkit/stateful.h"

namespace zorva::shell {

namespace {

// A key stroke counts twice, on press and on release, while a click counts once. Mouse moves and
// button releases do not count.
bool is_interaction(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return true;
    default:
      return false;
  }
}

// Notes interactions and lets every event through (invariants 2 and 3).
class InteractionFilter final : public QObject {
 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    // isWindowType() holds for a QWindow but not for a top-level QWidget, which is what limits the
    // note to the first delivery.
    if (receiver->isWindowType() && is_interaction(event->type())) {
      // Qt's delivery is no place for an exception: it is logged here, and the event goes on.
      try {
        app::audio::activity::note_interaction();
      } catch (...) {
        async::Loop::report_failure("interaction", std::current_exception());
      }
    }
    return false;
  }
};

// An empty function is skipped. The returned future is dropped unawaited, so this catch sees only
// what is thrown before the step returns.
template <class F>
void start_step(const char* what, const F& step) {
  try {
    if (step) (void)step();
  } catch (...) {
    async::Loop::report_failure(what, std::current_exception());
  }
}

ResumeSteps default_resume_steps() {
  return {[] { return zorva::audio::rehydrateZorvaAudioLifecycle(); },
          [] { return app::audio::playback::coordinator::resume_after_lifecycle().future(); },
          [] { return app::action::recording::recheck_microphone_permission(); }};
}

class ShellState final : public ui::State {
 public:
  void init() override { lifecycle_ = register_lifecycle(); }
  void dispose() override { dispose_lifecycle(lifecycle_); }
  ui::Element build() override {
    const auto& children = element().children();
    return children.empty() ? ui::Element() : children.front();
  }

 private:
  static LifecycleState register_lifecycle();
  LifecycleState lifecycle_;
};

const ui::StateKind<ShellState> kShell("lifecycle-shell");

}  // namespace

// Held strongly by LifecycleState. The connection is a public member because it can only be made
// once the listener exists: its callback needs a weak pointer to it.
class StateListener {
 public:
  explicit StateListener(Qt::ApplicationState initial) : rule_(initial) {}
  void changed(Qt::ApplicationState state) {
    if (rule_.resumes(state)) start_resume_steps();
  }
  async::ScopedConnection connection;

 private:
  ResumeRule rule_;
};

Slot<ResumeSteps>& resume_steps_slot() {
  static Slot<ResumeSteps> slot(default_resume_steps());
  return slot;
}

void start_resume_steps() {
  // A copy, so a step that replaces the slot does not change the steps still to be started.
  const ResumeSteps steps = resume_steps_slot().get();
  start_step("rehydrate-audio-lifecycle", steps.rehydrate_audio_lifecycle);
  start_step("resume-after-lifecycle", steps.resume_after_lifecycle);
  start_step("recheck-microphone-permission", steps.recheck_microphone_permission);
}

ResumeRule::ResumeRule(Qt::ApplicationState initial) : been_active_(initial == Qt::ApplicationActive), last_(initial) {}

// The answer is worked out before the fields are updated; otherwise last_ would already equal
// `state`. Starting inactive, the changes active, inactive, active, active give false, false,
// true, false: the first activation only sets been_active_, and the repeated active is no change.
bool ResumeRule::resumes(Qt::ApplicationState state) {
  const bool resumed = state == Qt::ApplicationActive && last_ != Qt::ApplicationActive && been_active_;
  if (state == Qt::ApplicationActive) been_active_ = true;
  last_ = state;
  return resumed;
}

LifecycleState ShellState::register_lifecycle() {
  LifecycleState state;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Without a GUI application both members stay empty, which dispose_lifecycle() accepts.
  if (app == nullptr) return state;
  state.keyboard_handler = std::make_unique<InteractionFilter>();
  app->installEventFilter(state.keyboard_handler.get());
  // The state signal reaches the listener through the loop, as every Qt signal does.
  if (auto* loop = dynamic_cast<async::QtLoop*>(&async::Loop::current())) {
    // The rule is seeded with the state at mount, so a shell mounted while the application is
    // active treats the next return to active as a resume.
    state.listener = std::make_shared<StateListener>(QGuiApplication::applicationState());
    state.listener->connection = async::ScopedConnection(
        loop->connect(app, &QGuiApplication::applicationStateChanged,
                      [weak = std::weak_ptr<StateListener>(state.listener)](Qt::ApplicationState s) {
                        // The locked pointer also keeps the listener alive until changed()
                        // returns, even if a resume step disposes of the shell meanwhile.
                        if (const std::shared_ptr<StateListener> listener = weak.lock()) listener->changed(s);
                      }));
  }
  return state;
}

// The filter is taken off the application before it is destroyed. The application may already be
// gone, hence the null check, and a second call finds both members empty and does nothing.
void dispose_lifecycle(LifecycleState& state) {
  if (state.keyboard_handler) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(state.keyboard_handler.get());
    state.keyboard_handler.reset();
  }
  state.listener.reset();
}

ui::Element shell(ui::Element child) { return ui::Element(kShell, Value(), ui::one_child(std::move(child))); }

}  // namespace zorva::shell
