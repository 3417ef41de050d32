// The backend's closing of a session after a long stretch without activity, as the user meets it:
// the platform is asked to tell the user, listening stops, and a notice stays on the UI entity
// (:ui/session-inactivity-notice) until the user dismisses it or a new listening start clears it.
// Loop thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/async_dynamic.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::action::session_inactivity {

inline constexpr std::string_view kNotificationTitle = "Zorva stopped listening";
inline constexpr std::string_view kNotificationBody =
    "The session closed after 10 minutes with no activity and no audio playing.";
inline constexpr std::string_view kNoticeText =
    "Zorva stopped listening. The session closed after 10 minutes with no activity and no audio playing. "
    "Tap Listen to start again.";
// The longest the notice waits for the platform's notifier.
inline constexpr std::chrono::milliseconds kNotifierWait{2000};

// The platform's way of telling the user that listening stopped: (title, body) → whether it did.
// By default the audio layer's inactivity notifier, which on the desktop shows nothing and answers
// false at once. Replacing it is for tests.
using InactivityNotifier = std::function<async::Future<bool>(std::string title, std::string body)>;
Slot<InactivityNotifier>& inactivity_notifier_slot();

// The operation that stops listening when the session closed: the listening actions' stop for
// loss of control. Rebinding it is for tests only.
using StopListening = std::function<async::Future<Value>()>;
extern async::Dynamic<StopListening> stop_listening_for_control;

// The session stream's handler of an inactivity close (the message is not read): asks the notifier
// and waits for it at most kNotifierWait, ignoring its failures; awaits the stop; then sets the
// notice. A failed stop fails the task before the notice is set.
async::Task<void> handle_closed(Value message);

// Clears the notice; returns the transaction report.
Value dismiss_notice();

}  // namespace zorva::app::action::session_inactivity
