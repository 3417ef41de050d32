// The microphone-permission gate: stopping for a refused microphone, the once-a-second poll that
// resumes listening when access is granted, and the recheck on return to the foreground.
#include <exception>
#include <utility>

#include "app/action/recording_internal.h"
#include "app/action/transactions_ui.h"
#include "app/state/queries.h"
#include "core/log.h"

namespace zorva::app::action::recording {

namespace tx = app::state::transactions;
namespace q = app::state::queries;

namespace {

// One cell serves as both the poll's running mark and its cancel switch: while it is set a loop is
// polling, and whoever clears it ends that loop at its next check.
bool& resume_flag() { return detail::cells().resume_after_microphone_permission; }

}  // namespace

async::Task<Value> stop_for_microphone_permission(Value result) {
  co_await stop_listening_now();
  show_microphone_permission_gate();
  // Started but not awaited, so the caller gets its result now and not when access is granted.
  resume_when_microphone_permitted();
  co_return result;
}

void show_microphone_permission_gate() { tx::set_listening_error(kMicrophonePermissionMessage); }

async::Task<Value> resume_when_microphone_permitted() {
  if (resume_flag()) co_return Value();
  resume_flag() = true;
  co_return co_await resume_microphone_permission_loop();
}

async::Task<Value> resume_microphone_permission_loop() {
  for (;;) {
    // Checked again after each delay, so a loop cancelled during the wait ends without asking for
    // the permission once more.
    if (!resume_flag()) co_return Value();
    bool granted = false;
    try {
      granted = co_await neighbours_slot().get().is_microphone_permission_granted();
    } catch (...) {
      // The poll cannot go on without an answer; the gate stays shown for the user to act on.
      resume_flag() = false;
      // With the flag cleared, is_idle_permission_gate() can hold, so the recheck takes over from
      // the ended poll.
      log::failure("Microphone permission poll failed:", "resume-microphone-permission", std::current_exception());
      co_return Value();
    }
    if (std::optional<async::Future<Value>> started =
            begin_permission_resume(granted, [] { return async::Future<Value>(start_listening_current()); })) {
      co_return co_await *started;
    }
    co_await async::delay(kPermissionPollInterval);
  }
}

std::optional<async::Future<Value>> begin_permission_resume(bool granted, const Operation& start) {
  // The flag may have been cleared while the permission query was pending; a granted answer then
  // starts nothing, and the loop ends after its next delay.
  if (!granted || !resume_flag()) return std::nullopt;
  // Cleared before the start runs, so a poll requested during that start is not turned away by
  // resume_when_microphone_permitted().
  resume_flag() = false;
  return start();
}

bool is_idle_permission_gate() {
  return q::listening_error_message() == Value(kMicrophonePermissionMessage) && !resume_flag();
}

void end_idle_permission_gate(bool granted) {
  // The gate is tested a second time because the query suspends: another error may have replaced
  // the message, or a poll may have begun and now owns the resume.
  if (granted && is_idle_permission_gate()) tx::clear_listening_error();
}

async::Task<void> recheck_microphone_permission_now() {
  if (!is_idle_permission_gate()) co_return;
  bool granted = false;
  try {
    granted = co_await neighbours_slot().get().is_microphone_permission_granted();
  } catch (...) {
    log::failure("Microphone permission recheck failed:", "recheck-microphone-permission", std::current_exception());
    co_return;
  }
  end_idle_permission_gate(granted);
}

}  // namespace zorva::app::action::recording
