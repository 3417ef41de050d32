/*
 * Handles the backend's inactivity close as a fixed sequence: a bounded attempt to notify through
 * the platform, then the stop of listening, then the notice in the window. The notifier and the
 * stop operation are each looked up when needed, so a replacement takes effect at the next close.
 */
#include "app/action/session_inactivity.h"

#include <exception>
#include <string_view>
#include <utility>

#include "app/action/recording.h"
#include "app/action/transactions_ui.h"
#include "app/async/within.h"
#include "audio/inactivity_notifier.h"
#include "core/best_effort.h"

namespace zorva::app::action::session_inactivity {

namespace {

async::Future<bool> platform_notifier(std::string title, std::string body) {
  return ::zorva::audio::inactivityNotifier().notifyListeningStopped(std::move(title), std::move(body));
}

// Asks the notifier and waits for its answer at most kNotifierWait; the answer is not read, and
// a failure only logged: the listening stops and the notice shows whatever the notifier does.
async::Task<void> tell_user() {
  constexpr std::string_view kWhat = "the system notification that listening stopped";
  constexpr std::string_view kWhy = "the notice in the window tells the user too";
  async::Future<bool> asked;
  // Guards the call itself; a notifier that fails later, through its future, is caught at the
  // await below.
  try {
    asked = inactivity_notifier_slot().get()(std::string(kNotificationTitle), std::string(kNotificationBody));
  } catch (...) {
    best_effort::gave_up(kWhat, kWhy, std::current_exception());
    co_return;
  }
  // A notifier may hand back an empty future, which cannot be awaited; it counts as no answer.
  if (!asked.valid()) co_return;
  // Bounded, because the stop in handle_closed() does not begin until this returns.
  async::Future<bool> answer = async_wait::value_within(std::move(asked), kNotifierWait, false);
  try {
    co_await answer;
  } catch (...) {
    best_effort::gave_up(kWhat, kWhy, std::current_exception());
  }
}

}  // namespace

Slot<InactivityNotifier>& inactivity_notifier_slot() {
  static Slot<InactivityNotifier> slot(platform_notifier);
  return slot;
}

async::Dynamic<StopListening> stop_listening_for_control([] { return recording::stop_listening_for_control(); });

async::Task<void> handle_closed(Value /*message*/) {
  co_await tell_user();
  async::Future<Value> stop = stop_listening_for_control.get()();
  co_await stop;
  state::transactions::set_ui_value("ui/session-inactivity-notice"_kw, Value(kNoticeText));
}

// Writing nil is what clears the notice.
Value dismiss_notice() { return state::transactions::set_ui_value("ui/session-inactivity-notice"_kw, Value()); }

}  // namespace zorva::app::action::session_inactivity
