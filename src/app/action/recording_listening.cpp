// Starting and stopping listening: the transition gate, the start body, the stops and the
// observer of the input runtime's readiness.
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "app/action/recording_internal.h"
#include "app/action/transactions_devices.h"
#include "app/action/transactions_ui.h"
#include "app/api/audio/microphone.h"
#include "app/api/auth/session.h"
#include "app/async/within.h"
#include "app/audio/activity.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/input_endpoint_loss.h"
#include "app/audio/local_asr_manager.h"
#include "app/data/action_result.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "app/state/signals.h"
#include "core/async_value.h"
#include "core/best_effort.h"
#include "core/flag_guard.h"
#include "core/fn.h"
#include "core/log.h"

namespace zorva::app::action::recording {

namespace ctl = app::audio::asr_lifecycle_controller;
namespace tx = app::state::transactions;
namespace q = app::state::queries;
namespace microphone = api::audio::microphone;

namespace detail {

// A function-local static, so the cells come into being on the first call. Every caller gets the
// same object by reference.
Cells& cells() {
  static Cells c;
  return c;
}

// Assigning over the static object keeps its address, so references taken from cells() stay valid.
// Both in-flight flags and the pending permission resume are cleared along with the observer.
void reset_for_testing() { cells() = Cells{}; }

}  // namespace detail

namespace {

using detail::cells;

// Read from the slot at each call, so a set installed later is used from the next call on. The
// start and stop coroutines hold this reference across their awaits, so the slot's content must
// stay in place until they end.
const Neighbours& neighbours() { return neighbours_slot().get(); }

void set_level_zero() { state::signals::set_microphone_input_level(Value(0.0)); }

// A nil or false current session falls back to the last one. start_listening_body stores that one
// after a successful start and stop_listening_now clears it, so after a stop and outside a session
// there is nothing left to fall back to.
Value current_session_or_last() {
  const Value current = q::current_session_id();
  return current.truthy() ? current : cells().last_session_id;
}

// Runs one step of a stop; a failure is logged and the stop goes on.
template <class F>
void stop_step(std::string_view step, F&& f) {
  try {
    // For steps that finish at once. If unregistering the detector throws, for example,
    // stop_listening_now still lowers the listening flag and closes the run.
    f();
  } catch (...) {
    log::failure("Listening stop step failed:", step, std::current_exception());
  }
}

// Whether the background service took the listening state; a failure is logged and reads as not.
async::Task<bool> background_listening(async::Future<bool> f) {
  try {
    co_return co_await f;
  } catch (...) {
    best_effort::gave_up("the background listening state", "listening goes on in the foreground",
                         std::current_exception());
  }
  co_return false;
}

// Takes the operation and not its future, so an exception thrown by the call itself is caught here
// as well as one delivered by the await. The step name is only a view and must outlive the wait;
// the callers pass literals.
async::Task<void> stop_step_wait(std::string_view step, std::function<async::Future<Value>()> f) {
  try {
    co_await f();
  } catch (...) {
    log::failure("Listening stop step failed:", step, std::current_exception());
  }
}

async::Task<Value> remember_label(Value target) {
  co_await tx::remember_microphone_label(microphone::target_of(target));
  co_return Value();
}

// Anything but a vector or a list gives an empty set of targets, which is still passed on to the
// store. Entries that target_of cannot turn into a target are dropped, and the rest keep their
// order.
async::Task<Value> migrate_preferred(Value devices) {
  std::vector<api::audio::AudioTargetRef> targets;
  if (devices.is_vector() || devices.is_list()) {
    for (const Value& d : devices.items()) {
      if (api::audio::AudioTargetRef t = microphone::target_of(d)) targets.push_back(std::move(t));
    }
  }
  co_return co_await tx::migrate_microphone_device(std::move(targets));
}

Value arg0(std::span<const Value> args) { return args.empty() ? Value() : args[0]; }

// The callbacks that tie a capture to the run controller and the store. Those that do asynchronous
// work hand back a future wrapped as a value. The error and done callbacks stop listening directly
// and not through the transition gate, so a capture that ends during a transition is not turned
// away.
Value microphone_options() {
  return Value::map({{"runtime-pcm-sink"_kw,
                      make_fn("runtime-pcm-sink",
                              [](std::span<const Value> a) { return async::future_value(ctl::submit_pcm(arg0(a))); })},
                     {"on-level"_kw, make_fn("on-level",
                                             [](std::span<const Value> a) {
                                               return Value(state::signals::set_microphone_input_level(arg0(a)));
                                             })},
                     {"on-error"_kw, make_fn("on-error",
                                             [](std::span<const Value> a) {
                                               handle_capture_error(arg0(a));
                                               return Value();
                                             })},
                     {"on-done"_kw, make_fn("on-done",
                                            [](std::span<const Value>) {
                                              // The outcome of the stop is not waited for; the
                                              // microphone gets nil as its answer.
                                              stop_listening_now();
                                              return Value();
                                            })},
                     {"remember-label!"_kw,
                      make_fn("remember-label!",
                              [](std::span<const Value> a) { return async::future_value(remember_label(arg0(a))); })},
                     {"migrate-preferred!"_kw, make_fn("migrate-preferred!", [](std::span<const Value> a) {
                        return async::future_value(migrate_preferred(arg0(a)));
                      })}});
}

// The detector is looked up at each event and not captured, because this callback is made before
// initialize_wake_vad has answered, when there may be no detector to hold yet.
Value wake_event_callback() {
  return make_fn("wake-event",
                 [](std::span<const Value> a) { return ctl::handle_wake_event(neighbours().wake_vad(), arg0(a)); });
}

// The mark that transition_refusal passes along, on which the two retry loops try again. An
// operation run inside the gate must not put a true :ignored? in its own result, or the loops
// would run it a second time.
bool is_ignored(const Value& result) { return result.get("ignored?"_kw).truthy(); }

// The results and options of a start, built outside its coroutine (GCC 12 cannot build braced
// argument lists inside one).
Value already_starting(const Value& s) {
  // Counts as success because another start is already under way. The session id is the one this
  // caller asked for, which may differ from the one being started.
  return Value::map({{"session-id"_kw, s}, {"success"_kw, true}, {"already-starting?"_kw, true}});
}
Value already_active(const Value& s) {
  return action_result::success(Value::map({{"session-id"_kw, s},
                                            {"already-active?"_kw, true},
                                            {"active-provider"_kw, ctl::snapshot().get("active-provider"_kw)}}));
}
Value microphone_already_active() { return action_result::success(Value::map({{"already-active?"_kw, true}})); }
// Used only for a session handoff; the cleanup after a failed start calls stop_asr without
// options.
Value provider_switch_stop() {
  return Value::map({{"reason"_kw, "provider-switch"_kw}, {"discard?"_kw, true}, {"preserve-run?"_kw, true}});
}
Value missing_session_id() {
  return action_result::failure("missing-session-id"_kw, "Cannot start listening before joining a session.");
}
// Gives the boolean wait the same shape as the connect reply, so the start body can test either
// one through :success and report it as the failure.
Value authentication_outcome(bool authenticated) {
  if (authenticated) return action_result::success();
  return action_result::failure("session-stream-authentication-timeout"_kw,
                                "The session connection did not authenticate before listening started.");
}
// A nil session has returned before this point, so this usually means that no user id was found.
// It does not end the start: the microphone is still tried.
Value missing_run_context() {
  return action_result::failure("missing-asr-stream-context"_kw,
                                "Cannot start speech recognition without an active session and authenticated user.");
}
Value listening_started(const Value& s, const Value& user, bool background) {
  return action_result::success(Value::map({{"session-id"_kw, s},
                                            {"participant-id"_kw, user},
                                            {"active-provider"_kw, ctl::snapshot().get("active-provider"_kw)},
                                            {"background-service?"_kw, background}}));
}
Value transition_refusal() {
  return action_result::failure("transition-in-flight"_kw, "Listening transition already in progress.",
                                Value::map({{"ignored?"_kw, true}}));
}
Value runtime_context() {
  return Value::map({{"platform"_kw, current_asr_platform()}, {"cohort-key"_kw, q::current_user_id()}});
}
// Success tells whether the reply brought a policy map. After a timeout the reply is nil, so the
// result holds the controller's present policy, the source :default and success false.
Value policy_refresh_result(const Value& reply, const Value& overrides) {
  return Value::map({{"policy"_kw, ctl::policy()},
                     {"source"_kw, reply.is_nil() ? "default"_kw : reply.get("source"_kw)},
                     {"success"_kw, overrides.is_map()}});
}
// Must be called from within a catch block, since the text comes from the exception being handled
// there.
Value failure_text(const char* code) {
  return action_result::failure(Value::keyword(code), Value(log::describe(std::current_exception())));
}

}  // namespace

// --- the transition gate -------------------------------------------------------------------------

async::Task<Value> run_listening_transition(Operation f) {
  // The guard takes the flag if it is free and tests false if another transition holds it. The
  // flag stays taken while f is awaited, so a second caller on the loop is refused and its
  // operation is not called.
  FlagGuard gate(cells().listening_transition_in_flight);
  if (!gate) {
    co_return transition_refusal();
  }
  tx::set_listening_transitioning(true);
  std::exception_ptr failed;
  Value result;
  // The exception is kept and not let through at once, so that the store's transitioning mark is
  // taken back on both paths.
  try {
    result = co_await f();
  } catch (...) {
    failed = std::current_exception();
  }
  tx::set_listening_transitioning(false);
  // Opens the gate before the result or the exception is handed on, so a caller that begins
  // another transition on receiving it does not meet this one's flag.
  gate.release();
  if (failed) std::rethrow_exception(failed);
  co_return result;
}

// Only a refusal is tried again; success or failure of f itself returns at once. If the limit were
// 3, a call from attempt 1 would try at 1, 2 and 3 with two delays between, and return the third
// refusal as it is.
async::Task<Value> run_listening_transition_after_current(Operation f, int attempt) {
  for (;;) {
    Value result = co_await run_listening_transition(f);
    if (!is_ignored(result) || attempt >= kTransitionMaxAttempts) co_return result;
    co_await async::delay(kTransitionWaitDelay);
    ++attempt;
  }
}

async::Task<Value> toggle_listening_now() {
  co_return co_await run_listening_transition([]() -> async::Future<Value> {
    // The state is read inside the gate, so the choice between stop and start rests on what the
    // previous transition left behind. A nil state counts as not listening.
    if (q::is_listening() == Value(true)) return stop_listening_now();
    app::audio::activity::note_interaction();
    return start_listening_current();
  });
}

// --- starting -------------------------------------------------------------------------------------

async::Task<Value> start_listening_current() { co_return co_await start_listening_now(current_session_or_last()); }

async::Task<Value> start_listening_now(Value session_id) {
  // A start asked for now replaces one still waiting for the microphone permission.
  cells().resume_after_microphone_permission = false;
  // A flag apart from the transition gate, because a start can be called without passing through
  // that gate. It stays set for the whole body, and the run context's listening? reads it to count
  // a start in progress as listening.
  FlagGuard starting(cells().listening_start_in_flight);
  if (!starting) {
    co_return already_starting(session_id);
  }
  co_return co_await start_listening_body(session_id);
}

// Clears old notices, settles any earlier capture or run, then connects the session stream, opens
// the run and starts the microphone. The microphone's result decides success. The body itself only
// lowers the listening flag; raising it is left to the observer attached here.
async::Task<Value> start_listening_body(Value s) {
  const Neighbours& n = neighbours();
  register_stream_adapter();
  observe_listening();
  if (!s.truthy()) s = current_session_or_last();
  // Worked out before anything is stopped, while last_session_id still names the session of the
  // previous start.
  const bool handoff = is_session_handoff_required(s, cells().last_session_id, q::is_listening());
  tx::clear_listening_error();
  tx::set_ui_value("ui/session-inactivity-notice"_kw, Value());
  app::audio::input_endpoint_loss::dismiss();
  // A stale capture is stopped first, so that the active check below does not mistake it for a
  // working one and end the start early.
  if (is_stale_capture(Value(n.is_microphone_active()), Value(handoff), ctl::snapshot().get("phase"_kw))) {
    co_await n.stop_microphone();
  }
  // Only the run is stopped here. A microphone still capturing at this point is kept and taken
  // over by the new run further down.
  if (handoff) {
    co_await ctl::stop_asr(provider_switch_stop());
  }
  // Asks again, since the awaits above may have changed the answer.
  if (n.is_microphone_active() && !handoff) {
    co_return already_active(s);
  }
  if (s.is_nil()) {
    co_return report_listen_failure(missing_session_id());
  }
  Value user = q::current_user_id();
  if (!user.truthy()) user = api::auth::session::auth_session().get("user-id"_kw);
  const Value requested = q::get_asr_provider();
  // Comes before start_asr so that the run opens under the refreshed policy. The result is not
  // needed: a failed or late fetch leaves the present policy in force and the start goes on.
  co_await refresh_asr_policy();

  Value connected = co_await n.connect_session_stream();
  if (connected.get("success"_kw).truthy()) {
    const bool authenticated = co_await n.wait_for_authentication();
    connected = authentication_outcome(authenticated);
  }
  const bool streaming = connected.get("success"_kw).truthy();
  Value run;
  Value mic;
  if (streaming) {
    const Value wake = co_await n.initialize_wake_vad(wake_event_callback());
    Value vad;
    // The detector is optional. If it does not start, vad stays nil, the run context says
    // :wake-vad-available? false, and the start continues.
    if (wake.get("success"_kw).truthy()) {
      vad = n.wake_vad();
      if (vad.truthy()) ctl::register_wake_vad(vad);
    }
    // The run is opened before a new capture begins, so the first samples reach submit_pcm after
    // start_asr has answered.
    if (s.truthy() && user.truthy()) {
      run = co_await ctl::start_asr(listening_run_context(s, user, requested, vad));
    } else {
      run = missing_run_context();
    }
    // True after a handoff that kept the capture, or if one began during the awaits above;
    // starting it again would open it twice.
    if (n.is_microphone_active()) {
      mic = microphone_already_active();
    } else {
      mic = co_await n.start_microphone(microphone_options());
    }
  }

  // When the stream did not connect or authenticate, mic is still nil and this test fails.
  if (mic.get("success"_kw).truthy()) {
    const bool background = co_await background_listening(n.set_listening_active(true));
    // A run that failed to start does not stop listening: the controller keeps reopening it.
    if (!run.get("success"_kw).truthy()) n.reconnect_hosted(run.get("error"_kw));
    // Stored only once the microphone runs. The next start compares its session with this one to
    // detect a handoff.
    cells().last_session_id = s;
    tx::clear_listening_error();
    n.note_listening_started();
    co_return listening_started(s, user, background);
  }

  // Picks the outcome of the furthest step reached. After an authentication timeout mic and run
  // are both nil, so the failure in connected is the one reported.
  const Value failed = mic.truthy() ? mic : run.truthy() ? run : connected;
  // The microphone goes first so that no more samples arrive for a run that is being closed.
  co_await n.stop_microphone();
  co_await ctl::stop_asr();
  co_await n.stop_wake_vad();
  ctl::unregister_wake_vad();
  tx::set_listening(false);
  const Value code = failed.get("error"_kw).get("code"_kw);
  // These two outcomes go back to the caller without ctl::fail, so the controller records no error
  // for them; just the level is reset.
  if (code == "input-start-cancelled"_kw || code == "input-endpoint-missing"_kw) {
    set_level_zero();
    co_return failed;
  }
  if (is_microphone_permission_denied_result(failed)) co_return co_await stop_for_microphone_permission(failed);
  co_return report_listen_failure(failed);
}

// Hands the result back unchanged so that callers can return it directly. The controller gets the
// :errors list if there is one, else the single :error in a vector, else an entry made from the
// failure message.
Value report_listen_failure(const Value& result) {
  set_level_zero();
  Value errors = result.get("errors"_kw);
  if (errors.is_nil()) {
    const Value error = result.get("error"_kw);
    errors = error.is_nil() ? Value::vector({Value::map({{"code"_kw, "listening-start-failed"_kw},
                                                         {"message"_kw, listen_failure_message(result)}})})
                            : Value::vector({error});
  }
  ctl::fail(errors);
  return result;
}

// Accepts an error map or a bare message. The controller is told before the stop begins, and the
// stop is not waited for. The permission test looks at the original error, not at the entry built
// for the controller.
void handle_capture_error(const Value& error) {
  const Value message = error.is_map() ? error.get("message"_kw) : error;
  ctl::fail(Value::vector({Value::map({{"code"_kw, "microphone-stream-failed"_kw}, {"message"_kw, message}})}));
  if (is_microphone_permission_denied(error)) {
    stop_for_microphone_permission(error);
  } else {
    stop_listening_now();
  }
}

void register_stream_adapter() { ctl::register_stream_adapter(neighbours().stream_adapter()); }

void observe_listening() {
  const std::shared_ptr<zorva::audio::AudioInputRuntime> runtime = neighbours().input_runtime();
  std::unique_ptr<detail::Cells::Observer>& observer = cells().listening_observer;
  // Each start calls this, so an observer already on the same runtime is kept; a second
  // subscription would write each snapshot twice.
  if (observer && observer->runtime == runtime) return;
  // The old subscription ends before the new runtime is looked at, so a replaced runtime can no
  // longer write to the store. Without a runtime no observer remains.
  observer.reset();
  if (!runtime) return;
  // Fills in the readiness at once instead of waiting for the next snapshot. The listening flag is
  // left to the subscription.
  tx::set_listening_readiness(microphone::input_runtime_snapshot_value(runtime->current()));
  auto next = std::make_unique<detail::Cells::Observer>();
  next->runtime = runtime;
  next->subscription = runtime->snapshots().listen([](const zorva::audio::InputRuntimeSnapshot& snapshot) {
    const Value value = microphone::input_runtime_snapshot_value(snapshot);
    tx::set_listening_readiness(value);
    const bool listening = is_listening_readiness(value.get("readiness"_kw));
    // Writes only on a difference, so repeated snapshots of one state do not touch the flag. A nil
    // flag differs from false and is written.
    if (Value(listening) != q::is_listening()) tx::set_listening(listening);
  });
  observer = std::move(next);
}

async::Task<Value> refresh_asr_policy() {
  ctl::set_runtime_context(runtime_context());
  Value reply;
  try {
    // The fallback nil marks a reply that did not come within the bound.
    reply = co_await async_wait::value_within(neighbours().fetch_asr_policy(), kPolicyRefreshLimit, Value());
  } catch (...) {
    log::failure("ASR policy refresh failed:", "refresh-asr-policy", std::current_exception());
    // From here a failure reads just like a timeout.
    reply = Value();
  }
  const Value overrides = reply.get("asr-policy"_kw);
  // Without a map the controller's policy stays as it was. A local manager that already exists is
  // given the configuration that follows from the new policy.
  if (overrides.is_map()) {
    ctl::set_policy(overrides);
    if (auto* manager = ctl::local_manager().object_if<app::audio::local_asr_manager::Manager>()) {
      app::audio::local_asr_manager::apply_config(*manager, ctl::local_manager_config());
    }
  }
  co_return policy_refresh_result(reply, overrides);
}

// The run controller keeps these functions beyond this call, so they look up the present state
// when called; only the session id is captured, by value.
Value listening_run_context(const Value& session_id, const Value& participant_id, const Value& requested_provider,
                            const Value& wake_vad) {
  return Value::map({{"session-id"_kw, session_id},
                     {"participant-id"_kw, participant_id},
                     {"requested-provider"_kw, requested_provider},
                     {"language"_kw, q::get_speech_language()},
                     {"wake-vad-available?"_kw, wake_vad.truthy()},
                     {"initialize-local!"_kw,
                      make_fn("initialize-local!",
                              [](std::span<const Value>) { return async::future_value(initialize_local_runtime()); })},
                     {"on-wake-hint!"_kw, make_fn("on-wake-hint!",
                                                  [](std::span<const Value> a) {
                                                    return async::future_value(ctl::send_wake_hint(arg0(a)));
                                                  })},
                     {"on-error!"_kw, make_fn("on-error!", [](std::span<const Value>) { return Value(); })},
                     {"listening?"_kw, make_fn("listening?",
                                               [](std::span<const Value>) {
                                                 // The flag is raised late, by the observer, so a
                                                 // start in progress and an active microphone count
                                                 // as listening too. Otherwise a run opened during a
                                                 // start would look unwanted.
                                                 if (q::is_listening() == Value(true)) return Value(true);
                                                 if (cells().listening_start_in_flight) return Value(true);
                                                 return Value(neighbours().is_microphone_active());
                                               })},
                     {"run-current?"_kw, make_fn("run-current?", [session_id](std::span<const Value>) {
                        // No run is current while a move is under way. Otherwise a run for session
                        // a stays current while the current session is a or nil, and stops being
                        // so once it is b.
                        if (!q::moving().is_nil()) return Value(false);
                        const Value current = q::current_session_id();
                        return Value(current.is_nil() || current == session_id);
                      })}});
}

// Identity comes before the recognizer. An exception from either step becomes a failure with the
// same code, so the run controller receives a result and not an exception.
async::Task<Value> initialize_local_runtime() {
  const Neighbours& n = neighbours();
  try {
    co_await n.ensure_identity_initialized();
    co_return co_await n.initialize_local_recognizer();
  } catch (...) {
    co_return failure_text("firebase-initialization-failed");
  }
}

// --- stopping -----------------------------------------------------------------------------------------

async::Task<Value> stop_listening_now() {
  // Each step up to the listening flag is shielded, so a failure in one does not keep the others
  // from running. Capture ends before the detector and the run that it feeds.
  const Neighbours& n = neighbours();
  cells().resume_after_microphone_permission = false;
  // Cleared before the first await, so a start that comes in while the stop is waiting does not
  // pick up the old session.
  cells().last_session_id = Value();
  stop_step("input-level", set_level_zero);
  co_await background_listening(n.set_listening_active(false));
  co_await stop_step_wait("microphone", n.stop_microphone);
  co_await stop_step_wait("wake-vad", n.stop_wake_vad);
  stop_step("unregister-wake-vad", [] { ctl::unregister_wake_vad(); });
  stop_step("listening-flag", [] { tx::set_listening(false); });
  try {
    // The run's stop comes last and its result is the answer of the whole stop; failures of the
    // earlier steps appear only in the log.
    co_return co_await ctl::stop_asr();
  } catch (...) {
    co_return failure_text("asr-stop-failed");
  }
}

// Tries again while another transition holds the gate, under its own limit and delay. The
// listening state is read anew each time the gate is won, so if the other transition has already
// stopped listening, this answers success without a second stop. When the attempts run out, the
// refusal itself is returned.
async::Task<Value> stop_listening_for_control_now(int attempt) {
  for (;;) {
    Value result = co_await run_listening_transition([]() -> async::Future<Value> {
      if (q::is_listening() == Value(true)) return stop_listening_now();
      return async::Future<Value>::ready(action_result::success());
    });
    if (!is_ignored(result) || attempt >= kControlStopMaxAttempts) co_return result;
    co_await async::delay(kControlStopRetryDelay);
    ++attempt;
  }
}

}  // namespace zorva::app::action::recording
