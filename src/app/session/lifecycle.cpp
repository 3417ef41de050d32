/*
 * Ties the session's lifecycle to the rest of the application: start() installs handlers for
 * backend events and watches on state cells, and these drive everything else. A change of the
 * current session id leads to listening, a pending move is nudged by resyncs until it settles or
 * is given up, and join requests left unanswered are rejected. The bookkeeping lives in a single
 * Cells object, which the watches and timers share. What the user sees is changed through UI
 * transactions, mostly the one error message key that several paths write and clear.
 */
#include "app/session/lifecycle.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/action/choice_errors.h"
#include "app/action/recording.h"
#include "app/action/session.h"
#include "app/action/session_inactivity.h"
#include "app/action/transactions_session.h"
#include "app/action/transactions_ui.h"
#include "app/action/transient.h"
#include "app/api/channels/session_sync.h"
#include "app/api/transport/http.h"
#include "app/audio/activity.h"
#include "app/state/cell.h"
#include "app/state/connection.h"
#include "app/state/queries.h"
#include "app/state/queries_members.h"
#include "app/state/queries_session.h"
#include "core/log.h"

namespace zorva::app::session::lifecycle {

namespace queries = state::queries;
namespace session_sync = api::channels::session_sync;

namespace {

// The move being waited for, with the timer of its current step.
struct MovingWatchdog {
  Value moving;
  async::Timer timer;
};

// Last_session_id is the session already handed to schedule_listening, which is not necessarily
// one being listened to. Join_request_timers holds one timer per request id.
struct Cells {
  bool started = false;
  Value last_session_id;
  // The session the user was in when they last began a move (leave, join, create, delete): a move
  // out of it is theirs.
  Value moved_out_of;
  std::optional<MovingWatchdog> moving_watchdog;
  std::unordered_map<Value, async::Timer> join_request_timers;
};

Cells& cells() {
  static Cells c;
  return c;
}

// The test for having a session at all: nil, an empty text and a value of another kind all count
// as none.
bool is_nonempty_text(const Value& v) { return v.is_string() && !v.as_string().empty(); }

// The inbox waits for the reload, so later messages see the list it stored.
async::Task<void> on_session_list_changed() {
  if (queries::is_authenticated().truthy()) co_await state::transactions::refresh_session_list();
}

void watch(const Ref<state::Cell>& cell, const char* key, state::Cell::WatchFn fn) {
  cell->add_watch(Value::keyword(key), std::move(fn));
}

}  // namespace

void start() {
  // The flag is set before anything is installed, so a second call returns at once and changes
  // nothing.
  if (std::exchange(cells().started, true)) return;
  session_sync::set_session_list_changed_handler([]() -> async::Future<void> { return on_session_list_changed(); });
  session_sync::set_session_inactivity_closed_handler([](Value message) -> async::Future<void> {
    return action::session_inactivity::handle_closed(std::move(message));
  });
  action::session::session_gone_slot().install(
      [](Value session_id) { (void)leave_vanished_session(std::move(session_id)); });
  session_sync::authenticated_handler_slot().install([] { clear_unreachable_message(); });
  api::transport::http::backend_reached_slot().install([] { clear_unreachable_message(); });
  session_sync::stream_lost_handler_slot().install([] { show_unreachable_message(); });
  // A refused stream authentication is treated as the loss of the current session; with no session
  // id there is nothing to leave.
  session_sync::authentication_refused_handler_slot().install([] {
    if (const Value id = queries::current_session_id(); is_nonempty_text(id)) (void)leave_vanished_session(id);
  });
  audio::activity::start();

  const Ref<state::Cell> current_session_id = queries::subscribe_to_current_session_id();
  const Ref<state::Cell> authenticated = queries::is_subscribe_to_authenticated();
  const Ref<state::Cell> moving =
      queries::subscribe_to_ui_value("ui/moving"_kw, Value(), "app.session.lifecycle/moving-watchdog"_kw);
  const Ref<state::Cell> pending_join_requests = queries::subscribe_to_pending_join_requests();

  watch(pending_join_requests, "app.session.lifecycle/join-request-timeout",
        [](const Value&, const Value&, const Value& now) { time_join_requests(now); });
  watch(moving, "app.session.lifecycle/moving-watchdog", [](const Value&, const Value& before, const Value& now) {
    // Writing the same value again must not restart the delays. A real change first drops the old
    // watchdog, then arms a new one at step 0 if a move is still pending. Moved_out_of is
    // deliberately not cleared when the move ends, since note_session_change consumes it.
    if (before == now) return;
    cancel_moving_watchdog();
    if (now.truthy()) {
      cells().moved_out_of = queries::current_session_id();
      watch_move(now, 0);
    }
  });
  watch(current_session_id, "app.session.lifecycle/session-listening",
        [](const Value&, const Value& before, const Value& now) {
          // The change is judged before listening is scheduled. With no session left,
          // last_session_id is forgotten, so entering the same session again later schedules it
          // anew.
          if (before == now) return;
          note_session_change(before, now);
          if (is_nonempty_text(now))
            schedule_listening(now);
          else
            cells().last_session_id = Value();
        });
  watch(authenticated, "app.session.lifecycle/session-authenticated",
        [](const Value&, const Value& before, const Value& now) {
          // Schedule_listening does not remember a session that it meets while the user is signed
          // out, so this watch picks it up once authentication turns true.
          if (before != Value(true) && now == Value(true)) schedule_listening(queries::current_session_id());
        });

  // Covers a session that was already current before the watches were added; if one of them has
  // scheduled it, the last_session_id check makes this a no-op.
  if (const Value id = queries::current_session_id(); id.truthy()) schedule_listening(id);
}

// Gives nullopt when no attempt is made: not authenticated, no session, already scheduled, or
// listening not wanted.
std::optional<async::Task<void>> schedule_listening(Value session_id) {
  Cells& c = cells();
  if (!queries::is_authenticated().truthy() || !is_nonempty_text(session_id) || session_id == c.last_session_id)
    return std::nullopt;
  // Remembered also when listening is not wanted, so that the session is not scheduled again
  // while it stays current.
  c.last_session_id = session_id;
  if (queries::is_listening() != Value(true)) return std::nullopt;
  return start_listening_in(std::move(session_id), 1);
}

// Attempts count from 1, so a limit of n allows n calls of start_listening in all. Only an
// "already starting" answer is tried again; any other result ends the chain.
async::Task<void> start_listening_in(Value session_id, int attempt) {
  const async::Future<Value> started = action::recording::start_listening(session_id);
  const Value result = co_await started;
  if (!result.get("already-starting?"_kw).truthy() || attempt >= kListeningRetryLimit) co_return;
  co_await async::delay(kListeningRetryDelay);
  // The user may have changed session or turned listening off during the delay, and a retry would
  // then start listening for a session they have left.
  if (queries::current_session_id() != session_id || queries::is_listening() != Value(true)) co_return;
  co_await start_listening_in(session_id, attempt + 1);
}

// Steps through kResyncDelaysMs, each delay counted from the previous step. With three delays,
// steps 0 and 1 resync and step 2 gives the move up. The step must be a valid index, which the
// check of step + 1 below ensures for the later ones.
void watch_move(Value moving, std::size_t step) {
  async::Timer timer = async::Timer::once(std::chrono::milliseconds(kResyncDelaysMs.at(step)), [moving, step] {
    // The move has settled or another has replaced it, so this chain ends without touching the
    // newer state.
    if (queries::moving() != moving) return;
    if (step + 1 < kResyncDelaysMs.size()) {
      // Not sent while the stream is not authenticated; the watchdog goes on all the same.
      session_sync::resync();
      watch_move(moving, step + 1);
    } else {
      cells().moving_watchdog.reset();
      give_up_move(moving);
    }
  });
  cells().moving_watchdog = MovingWatchdog{std::move(moving), std::move(timer)};
}

void cancel_moving_watchdog() { cells().moving_watchdog.reset(); }

// Reached only when the last delay has passed and the same move is still pending.
void give_up_move(Value moving) {
  action::transient::settle_move(moving);
  state::transactions::set_ui_many(Value::map({{"ui/api-error-message"_kw, kMoveGivenUpMessage}}));
}

void show_unreachable_message() {
  // A signed-out user gets no message about a lost stream.
  if (!queries::is_authenticated().truthy()) return;
  state::transactions::set_ui_many(
      Value::map({{"ui/api-error-message"_kw, std::string(action::session::kUnreachableMessage)}}));
}

// Decides whether a change from one session to another needs explaining. Entering a first session,
// leaving for none and moving out by one's own choice stay silent.
void note_session_change(const Value& before, const Value& now) {
  // Taken before the checks, so one move excuses one change at most: after a move begun in s1,
  // going from s1 to s2 is silent, but a later s2 to s3 without a move goes on to the membership
  // check.
  const Value moved_out_of = std::exchange(cells().moved_out_of, Value());
  if (!is_nonempty_text(before) || !is_nonempty_text(now) || before == moved_out_of) return;
  // Removed from it by its host, the member leaves a session that goes on.
  const Value status = queries::own_membership_status(state::connection::db(), before);
  // A keyword other than "present" means that the member was taken out, so the session is not
  // reported as ended. A status that is not a keyword falls through to the ended message.
  if (status.is_keyword() && status != "present"_kw) {
    log::line("[SESSION] placed in another session, no longer a member of the one left",
              Value::map({{"left"_kw, before}, {"status"_kw, status}}));
    return;
  }
  // Only the backend moves a member on: the session they were in is over.
  log::line("[SESSION] placed in another session without a move of the user's", Value::map({{"left"_kw, before}}));
  state::transactions::set_ui_many(Value::map({{"ui/api-error-message"_kw, kSessionEndedMessage}}));
}

void clear_unreachable_message() {
  action::choice_errors::backend_reached();
  // Only the two messages that contact with the backend disproves are cleared; others, such as the
  // one for an ended session, stay until something else replaces them.
  const Value shown = queries::ui_value("ui/api-error-message"_kw, Value());
  if (shown == Value(kMoveGivenUpMessage) || shown == Value(std::string(action::session::kUnreachableMessage)))
    state::transactions::set_ui_many(Value::map({{"ui/api-error-message"_kw, Value()}}));
}

// Acts only on the session that is still current, so a late report about one already left is
// ignored.
async::Task<void> leave_vanished_session(Value session_id) {
  if (!is_nonempty_text(session_id) || queries::current_session_id() != session_id) co_return;
  log::line("[SESSION] the backend no longer knows the current session", Value::map({{"session-id"_kw, session_id}}));
  // Written before the first wait, so a repeated report arriving while listening stops no longer
  // matches the current session. Because the new id is nil, note_session_change stays silent and
  // does not replace this message.
  state::transactions::set_ui_many(Value::map({{"ui/current-session-id"_kw, Value()},
                                               {"ui/moving"_kw, Value()},
                                               {"ui/session-stage"_kw, "chooser"_kw},
                                               {"ui/context-tab"_kw, kSessionTabIndex},
                                               {"ui/api-error-message"_kw, kSessionGoneMessage}}));
  const async::Future<Value> stopped = action::recording::stop_listening_for_control();
  co_await stopped;
  if (queries::is_authenticated().truthy()) co_await state::transactions::refresh_session_list();
}

// Brings the timers in line with the list of pending requests: each id without a timer gets one,
// and each timer whose id is gone is dropped.
void time_join_requests(Value pending) {
  std::unordered_set<Value> listed;
  for (const Value& request : pending.items())
    if (const Value id = request.get("id"_kw); !id.is_nil()) listed.insert(id);
  std::unordered_map<Value, async::Timer>& timers = cells().join_request_timers;
  // A request that has left the list was settled some other way and must not be rejected later.
  std::erase_if(timers, [&](const auto& entry) { return !listed.contains(entry.first); });
  // Armed in list order, so requests listed together expire in that order.
  for (const Value& request : pending.items()) {
    const Value id = request.get("id"_kw);
    // A request that is already timed keeps its first deadline: when r2 joins a list holding r1,
    // only r2 gets a new timer.
    if (id.is_nil() || timers.contains(id)) continue;
    timers.emplace(id, async::Timer::once(kJoinRequestTimeout, [id] { expire_join_request(id); }));
  }
}

async::Task<Value> expire_join_request(Value join_request_id) {
  // The id is a by-value parameter, so it outlives the entry erased here. If the request is still
  // listed at the next list change, time_join_requests arms it again.
  cells().join_request_timers.erase(join_request_id);
  const Value session_id = queries::current_session_id();
  if (session_id.is_nil()) co_return Value();
  action::session::SubmitOptions options;
  options.preserve_loading = true;
  Value payload = Value::map({{"session-id"_kw, session_id}, {"join-request-id"_kw, join_request_id}});
  async::Task<Value> rejected = action::session::submit("reject-join-request"_kw, std::move(payload), options);
  const Value result = co_await rejected;
  co_return result;
}

Value last_session_id() { return cells().last_session_id; }
bool is_moving_watchdog_armed() {
  const auto& w = cells().moving_watchdog;
  return w.has_value() && w->timer.is_active();
}
std::size_t join_request_timer_count() { return cells().join_request_timers.size(); }

// Clearing started as well lets the next start() install its handlers and watches again.
void reset_for_testing() {
  cells() = Cells{};
  action::session::session_gone_slot().reset();
  api::transport::http::backend_reached_slot().reset();
}

}  // namespace zorva::app::session::lifecycle
