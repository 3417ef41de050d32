// The application's side of a session that goes on without any screen: listening starts by itself
// when the signed-in user is placed in a session and wants to listen; a move to another session
// that hangs is nudged with resync requests and then given up with a message; a join request the
// host leaves unanswered is rejected after a time-out; a change of the session list reloads it;
// and the backend's inactivity close goes to app::action::session_inactivity. Loop thread only.
//
// start() installs the stream handlers, starts the activity tracker and adds four watches to
// subscriptions of the UI entity; they run inside the store's listener, right after the
// transaction that changed their value, and start their asynchronous work without waiting for it.
//
// Invariants:
// (1) start() takes its flag by compare-and-set; its handlers and watches stay for the process.
// (2) At most one moving-watchdog timer and one timer per join-request id are armed; each timer is
//     held in its cell and cancelled before it is replaced or dropped.
// (3) The remembered session id is the one listening was last scheduled for (whether or not
//     listening was wanted then); it is forgotten when the user leaves the session.
// (4) The session a move began in is remembered from the move's start until the next change of
//     the current session.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::session::lifecycle {

// One delay per step of the moving watchdog: resyncs 5 s and 15 s after a move began, given up
// at 35 s.
inline constexpr std::array<std::int64_t, 3> kResyncDelaysMs{5000, 10000, 20000};
inline constexpr std::chrono::milliseconds kJoinRequestTimeout{10000};
// Attempts are numbered from 1: a start is tried at most this many times.
inline constexpr int kListeningRetryLimit = 100;
inline constexpr std::chrono::milliseconds kListeningRetryDelay{100};
inline constexpr const char* kMoveGivenUpMessage = "Couldn't reach the server. Check your connection and try again.";

inline constexpr const char* kSessionGoneMessage =
    "This session no longer exists. Join another session or create a new one.";
inline constexpr const char* kSessionEndedMessage = "The session you were in has ended.";
// The context panel's Session tab, where the session list is.
inline constexpr std::int64_t kSessionTabIndex = 3;

// Once per process (see the invariants); later calls return at once.
void start();

// Schedules listening for the session when the user is signed in, the id is not empty and it is
// not the remembered one: remembers it, and when listening is wanted starts the first attempt,
// which it returns. nullopt when nothing was started.
std::optional<async::Task<void>> schedule_listening(Value session_id);
// Asks the listening actions to start; a start refused as already running is tried again after
// kListeningRetryDelay while the session stays current and listening stays wanted, up to
// kListeningRetryLimit attempts. Any other result ends the attempts.
async::Task<void> start_listening_in(Value session_id, int attempt);

// Arms the watchdog's timer for `step` of kResyncDelaysMs, replacing the armed one.
void watch_move(Value moving, std::size_t step);
void cancel_moving_watchdog();
// Clears :ui/moving when it still holds `moving` and shows kMoveGivenUpMessage as the API error.
void give_up_move(Value moving);

// The session stream was accepted again, or any reply of the backend arrived, so the backend is
// reached: an API error or a chooser's message saying it could not be (kMoveGivenUpMessage, the
// text of any unreachable failure) is over and goes. Any other error stays.
void clear_unreachable_message();
// The current session changed from `before` to `now`. When both are sessions and the user began no
// move out of `before` (leave, join, create, delete; a join the host approved later counts), the
// backend placed them elsewhere: because `before` ended, and the API error says so
// (kSessionEndedMessage), unless `before` last showed the user's membership no longer present
// (the host removed them; the session goes on, and nothing is said). Each change forgets the move
// it answered.
void note_session_change(const Value& before, const Value& now);

// The session stream went silent and is being opened again: while signed in, the API error says
// the server cannot be reached, until clear_unreachable_message().
void show_unreachable_message();

// Keeps one time-out timer per listed request id (entries without an :id are skipped): drops the
// timers of ids no longer listed and arms one for each new id; a listed id keeps its first timer.
void time_join_requests(Value pending);
// Forgets the id's timer and, while a session is current, rejects the request in the background
// (the loading action untouched): the rejection's result, or nil when nothing was sent.
async::Task<Value> expire_join_request(Value join_request_id);

// The backend no longer knows the session (a write answered :session-not-found, or the session
// stream's authentication was refused and no new auth session mended it). While it is still current: listening
// stops, as for a session closed for inactivity; the user leaves it for the Session tab's list,
// which shows kSessionGoneMessage and is reloaded. Nothing when another session is current.
async::Task<void> leave_vanished_session(Value session_id);

// Tests: the state of the cells.
Value last_session_id();
bool is_moving_watchdog_armed();
std::size_t join_request_timer_count();
// Tests: back to the state before start(); the watches already added stay on their cells.
void reset_for_testing();

}  // namespace zorva::app::session::lifecycle
