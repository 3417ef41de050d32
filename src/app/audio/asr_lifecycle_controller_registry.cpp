/*
 * Feeds the controller from outside and answers questions about the current run. Registrations of
 * the stream adapter and the local manager go straight into the shared runtime map, while policy,
 * context, transport and recovery changes become events handed to dispatch, stamped with the time.
 * The queries read that runtime map or the current snapshot and change nothing.
 * install_stream_run_controller must run before the stream API can reach these functions through
 * its run controller slot.
 */
#include <memory>
#include <utility>

#include "app/api/auth/session.h"
#include "app/api/channels/asr_stream.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/action_result.h"
#include "core/fn.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace {

using detail::now;

// Calls a function value of no arguments; the answer is exactly true or not.
bool answers_true(const Value& f) { return detail::is_true(call_fn(f, {})); }

class StreamRunController final : public zorva::api::channels::asr_stream::RunController {
 public:
  Value register_transport_generation(std::int64_t generation) override {
    // The namespace prefix is needed here and in the methods below: without it the name would find
    // the member itself and the call would recurse without end.
    return asr_lifecycle_controller::register_transport_generation(generation);
  }
  Value handle_stream_event(const Value& event) override {
    return asr_lifecycle_controller::handle_stream_event(event);
  }
  Value report_backend_recovery(const Value& recovery_state) override {
    return asr_lifecycle_controller::report_backend_recovery(recovery_state);
  }
  Value snapshot() override { return asr_lifecycle_controller::snapshot(); }
};

}  // namespace

Value register_stream_adapter(const Value& adapter) {
  swap_runtime([&](const Value& rt) { return rt.assoc("stream-adapter"_kw, adapter); });
  return action_result::success();
}

Value register_local_manager(const Value& manager) {
  swap_runtime([&](const Value& rt) { return rt.assoc("local-manager"_kw, manager); });
  return action_result::success(Value::map({{"provider"_kw, "local"_kw}}));
}

// Removes the manager only if it is the very object registered now, so a late clean-up cannot drop
// a newer one. A failed swap means the runtime changed in between, and the check starts again.
// Both outcomes are a success; "removed?" tells them apart.
Value unregister_local_manager_if(const Value& manager) {
  for (;;) {
    const Value rt = runtime();
    const bool same = rt.get("local-manager"_kw).identical(manager);
    if (!same || compare_and_set_runtime(rt, rt.assoc("local-manager"_kw, Value())))
      return action_result::success(Value::map({{"provider"_kw, "local"_kw}, {"removed?"_kw, same}}));
  }
}

Value local_manager() { return runtime().get("local-manager"_kw); }

Value run_context() { return runtime().get("run-context"_kw); }

// Nil stands for both no adapter map and an entry that is not a function, so test the result
// before calling it.
Value stream_operation(const Value& op) {
  const Value adapter = runtime().get("stream-adapter"_kw);
  if (!adapter.is_map()) return Value();
  const Value f = adapter.get(op);
  return is_fn(f) ? f : Value();
}

// Copies just the keys the policy holds; an absent key stays absent instead of becoming nil.
Value local_manager_config() {
  static const Value keys[] = {"startup-deadline-ms"_kw,         "first-partial-deadline-ms"_kw,
                               "final-deadline-ms"_kw,           "finalization-latency-warmup-ms"_kw,
                               "max-finalization-latency-ms"_kw, "provider-stall-timeout-ms"_kw,
                               "partial-gap-deadline-ms"_kw,     "max-consecutive-failures"_kw};
  const Value p = policy();
  Value config = Value::map();
  for (const Value& k : keys)
    if (p.contains(k)) config = std::move(config).assoc(k, p.get(k));
  return config;
}

// Overrides are laid over the defaults, not over the policy in force, so an earlier override lasts
// only if it is passed again. Anything but a map restores the defaults.
Value set_policy(const Value& overrides) {
  const Value merged = overrides.is_map() ? merge(default_policy(), overrides) : default_policy();
  dispatch(
      Value::map({{"event-type"_kw, "policy-changed"_kw}, {"policy-value"_kw, merged}, {"occurred-at-ms"_kw, now()}}));
  return merged;
}

// Keeps two keys and drops the rest; a non-map gives nil for both.
Value set_runtime_context(const Value& context) {
  const Value m = context.is_map() ? context : Value::map();
  const Value value = Value::map({{"platform"_kw, m.get("platform"_kw)}, {"cohort-key"_kw, m.get("cohort-key"_kw)}});
  dispatch(Value::map({{"event-type"_kw, "runtime-context-changed"_kw},
                       {"runtime-context-value"_kw, value},
                       {"occurred-at-ms"_kw, now()}}));
  return value;
}

// Run id and generation come from one snapshot, so they belong together. Keys in extra win over
// the four set here.
Value current_event(const Value& event_type, const Value& extra) {
  const Value s = snapshot();
  Value e = Value::map({{"event-type"_kw, event_type},
                        {"run-id"_kw, s.get("run-id"_kw)},
                        {"generation"_kw, s.get("generation"_kw)},
                        {"occurred-at-ms"_kw, now()}});
  return extra.is_map() ? merge(e, extra) : e;
}

Value register_transport_generation(std::int64_t generation) {
  return dispatch(current_event("transport-opening"_kw, Value::map({{"transport-generation"_kw, generation}})));
}

Value report_backend_recovery(const Value& recovery_state) {
  return dispatch(Value::map({{"event-type"_kw, "backend-recovery-changed"_kw},
                              {"backend-recovery"_kw, recovery_state},
                              {"occurred-at-ms"_kw, now()}}));
}

bool is_user_stopped() { return detail::is_true(runtime().get("user-stopped?"_kw)); }

// The user's stop outranks the context. A function under "listening?" is called on each query, so
// the answer can change during a run.
bool is_listening_now() {
  if (is_user_stopped()) return false;
  const Value context = run_context();
  const Value l = context.is_map() ? context.get("listening?"_kw) : Value();
  if (is_fn(l)) return answers_true(l);
  return detail::is_true(l) || !context.is_nil();
}

// Without a "run-current?" function the run counts as not superseded.
bool is_run_superseded() {
  const Value context = run_context();
  const Value f = context.is_map() ? context.get("run-current?"_kw) : Value();
  return is_fn(f) && !answers_true(f);
}

// Newer generations pass as well as the equal one: with 3 in the snapshot, 3 and 4 are accepted
// and 2 is refused. A snapshot without a transport map compares against 0.
bool is_current_transport_generation(const Value& generation) {
  const Value transport = snapshot().get("transport"_kw);
  const std::int64_t current = transport.is_map() ? detail::integer_or_zero(transport.get("generation"_kw)) : 0;
  return detail::integer_or_zero(generation) >= current;
}

Value ReconnectLoop::set_reconnecting(bool flag) const {
  return dispatch(Value::map(
      {{"event-type"_kw, "hosted-reconnect-changed"_kw}, {"reconnecting?"_kw, flag}, {"occurred-at-ms"_kw, now()}}));
}

// Compares identity, so a loop whose future was replaced in the runtime no longer owns the
// reconnect.
bool ReconnectLoop::owns() const { return runtime().get("hosted-reconnect-future"_kw).identical(future_); }

void install_stream_run_controller() {
  zorva::api::channels::asr_stream::run_controller_slot().install(std::make_shared<StreamRunController>());
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
