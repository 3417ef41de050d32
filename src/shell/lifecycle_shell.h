// The lifecycle shell: a stateful element wrapped around the whole application. While it is
// mounted, an application-wide event filter notes every mouse press, wheel turn and key event as
// a user interaction for the session heartbeat (app::audio::activity), and a listener on the
// application's state starts the resume steps whenever the application comes back to the
// foreground. Loop thread only.
//
// Invariants:
// (1) A shell registers one filter and one listener, when it is first mounted; a rebuild of the
//     shell registers nothing more. Off a Qt GUI application nothing is registered.
// (2) The filter consumes nothing: every event reaches its receiver as it would without it.
// (3) An input event is noted once, where Qt delivers it first: at its window. The widgets it is
//     passed on to see it again (and its parents, while they ignore it); noting it there too would
//     send one heartbeat per hop.
// (4) A resume is the application becoming active after being inactive, hidden or suspended, once
//     it has been active before: the first activation at start-up is not one.
// (5) After dispose_lifecycle() nothing the shell registered runs, a state change already queued
//     included.
#pragma once

#include <QObject>
#include <Qt>
#include <functional>
#include <memory>

#include "core/async_future.h"
#include "core/slot.h"
#include "ui/toolkit/element.h"

namespace zorva::shell {

// The steps of a resume, started in this order without waiting for any of them. Default: the
// background owner's rehydrate, the playback coordinator's resume and the listening actions'
// microphone-permission recheck.
struct ResumeSteps {
  std::function<async::Future<bool>()> rehydrate_audio_lifecycle;
  std::function<async::Future<void>()> resume_after_lifecycle;
  std::function<async::Future<void>()> recheck_microphone_permission;
};
Slot<ResumeSteps>& resume_steps_slot();

// Starts the installed steps in order. One that throws as it starts is logged like a failed
// future, and the next still starts.
void start_resume_steps();

// Says which change of the application's state is a resume (invariant 4). Intentionally copyable.
class ResumeRule {
 public:
  // `initial` is the state when the shell is made; an active one is the first activation.
  explicit ResumeRule(Qt::ApplicationState initial);
  // Records the change to `state`; true when it is a resume.
  bool resumes(Qt::ApplicationState state);

 private:
  bool been_active_;
  Qt::ApplicationState last_;
};

class StateListener;

// What a mounted shell holds, from its first mount to its disposal.
struct LifecycleState {
  // The application's event filter: it notes key events, mouse presses and wheel turns.
  std::unique_ptr<QObject> keyboard_handler;
  // The application-state listener. Deliveries already queued hold it weakly and find it gone
  // once the state is disposed.
  std::shared_ptr<StateListener> listener;
};

// Removes the filter from the application and ends the listener; the state is empty afterwards.
void dispose_lifecycle(LifecycleState& state);

// The shell element around `child`, which it builds unchanged.
ui::Element shell(ui::Element child);

}  // namespace zorva::shell
