/*
 * Turns lifecycle events into new snapshots of a recognition run. An event passes from dispatch to
 * reduce_event, which checks it against the phase, run id and generation, lets reduce_valid_event
 * apply it and hands the result to derive_snapshot. Phase-bound and transport events must belong
 * to the current run or start a new one, while run-independent events skip those checks. A refused
 * event, or one that changes nothing, leaves the stored snapshot alone. The reducers just build
 * new values; dispatch is where the shared snapshot is replaced and persisted.
 */
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/data_structures/asr_lifecycle.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace ds = data_structures::asr_lifecycle;
using detail::integer_or_zero;
using detail::is_true;

namespace {

// Gives the reducer something to switch over, since event types arrive as keywords. A new type
// needs an entry in event_type_of, a case in reduce_valid_event and a place in one of the sets of
// permitted events below, or it is refused or has no effect.
enum class EventType {
  unknown,
  run_start_requested,
  provider_activated,
  provider_failed,
  stop_requested,
  run_stopped,
  partial_latency_recorded,
  transport_opening,
  provider_assigned,
  transport_authenticated,
  transport_ready,
  transport_closed,
  transport_failed,
  local_health_updated,
  backend_recovery_changed,
  wake_vad_state_changed,
  manual_local_attempt_allowed,
  runtime_context_changed,
  provider_preference_changed,
  policy_changed,
  connection_failure_changed,
  hosted_reconnect_changed,
};

// The table is built on the first call and stores the enumerators as integers; a lookup that
// yields no integer becomes unknown, which the reducer answers with the unchanged snapshot.
EventType event_type_of(const Value& event) {
  static const Value types =
      Value::map({
                     {"run-start-requested"_kw, static_cast<int>(EventType::run_start_requested)},
                     {"provider-activated"_kw, static_cast<int>(EventType::provider_activated)},
                     {"provider-failed"_kw, static_cast<int>(EventType::provider_failed)},
                     {"stop-requested"_kw, static_cast<int>(EventType::stop_requested)},
                     {"run-stopped"_kw, static_cast<int>(EventType::run_stopped)},
                     {"partial-latency-recorded"_kw, static_cast<int>(EventType::partial_latency_recorded)},
                     {"transport-opening"_kw, static_cast<int>(EventType::transport_opening)},
                     {"provider-assigned"_kw, static_cast<int>(EventType::provider_assigned)},
                     {"transport-authenticated"_kw, static_cast<int>(EventType::transport_authenticated)},
                     {"transport-ready"_kw, static_cast<int>(EventType::transport_ready)},
                     {"transport-closed"_kw, static_cast<int>(EventType::transport_closed)},
                     {"transport-failed"_kw, static_cast<int>(EventType::transport_failed)},
                     {"local-health-updated"_kw, static_cast<int>(EventType::local_health_updated)},
                     {"backend-recovery-changed"_kw, static_cast<int>(EventType::backend_recovery_changed)},
                     {"wake-vad-state-changed"_kw, static_cast<int>(EventType::wake_vad_state_changed)},
                     {"manual-local-attempt-allowed"_kw, static_cast<int>(EventType::manual_local_attempt_allowed)},
                     {"runtime-context-changed"_kw, static_cast<int>(EventType::runtime_context_changed)},
                     {"provider-preference-changed"_kw, static_cast<int>(EventType::provider_preference_changed)},
                     {"policy-changed"_kw, static_cast<int>(EventType::policy_changed)},
                     {"connection-failure-changed"_kw, static_cast<int>(EventType::connection_failure_changed)},
                     {"hosted-reconnect-changed"_kw, static_cast<int>(EventType::hosted_reconnect_changed)},
                 })
          .make_immortal();
  const Value t = types.get(event.get("event-type"_kw));
  return t.is_int() ? static_cast<EventType>(t.as_int()) : EventType::unknown;
}

// a > b for two numbers; false when either is no number or NaN.
bool numerically_greater(const Value& a, const Value& b) {
  if (!a.is_number() || !b.is_number()) return false;
  if (a.is_double() && std::isnan(a.as_double())) return false;
  if (b.is_double() && std::isnan(b.as_double())) return false;
  return compare(a, b) > 0;
}

Value recorded_transport_generation(const Value& snapshot) {
  return get_in(snapshot, {"transport"_kw, "generation"_kw});
}

// Builds the record from nothing, so keys of the previous one, such as :asr-provider or
// :terminal?, do not carry over to the new phase.
Value transport_record(const Value& generation, const Value& phase, bool authenticated) {
  return Value::map({{"generation"_kw, generation}, {"authenticated?"_kw, authenticated}, {"phase"_kw, phase}});
}

// Marks the connection as authenticated without looking at the earlier record; used once a
// provider is assigned, ready or activated.
Value transport_record_with_provider(const Value& generation, const Value& provider, const Value& phase) {
  return Value::map(
      {{"generation"_kw, generation}, {"asr-provider"_kw, provider}, {"authenticated?"_kw, true}, {"phase"_kw, phase}});
}

// The partial-latency figures of a new provider or connection: nothing measured yet.
Value without_partial_latency(Value s) {
  // Setting the count to 0 keeps slow results of the previous provider or connection from pushing
  // the new one towards its reset threshold.
  return std::move(s)
      .assoc("partial-latency-ms"_kw, Value())
      .assoc("partial-audio-end-at-ms"_kw, Value())
      .assoc("partial-returned-at-ms"_kw, Value())
      .assoc("slow-partial-count"_kw, 0);
}

// Applied at run start and on failure, so a speech flag from before does not linger as active.
Value without_wake_state(Value s) {
  return std::move(s)
      .assoc("wake-vad-speech-active?"_kw, false)
      .assoc("wake-vad-speech-probability"_kw, Value())
      .assoc("wake-vad-last-event-at-ms"_kw, Value());
}

// The event's :errors as a vector; without them, its :error alone, or none.
Value failure_errors(const Value& event) {
  // A collection under :errors wins even when it is empty; the single :error is then not
  // consulted.
  const Value errors = event.get("errors"_kw);
  if (errors.is_vector()) return errors;
  if (errors.is_list() || errors.is_set()) {
    const std::span<const Value> items = errors.items();
    return Value::vector(std::vector<Value>(items.begin(), items.end()));
  }
  const Value error = event.get("error"_kw);
  return error.is_nil() ? Value::vector() : Value::vector({error});
}

// Rebuilds the snapshot from its initial form instead of clearing fields one by one, so what is
// not handed over here falls back to its initial value. The generation must survive, because
// is_new_run_event compares the next start with it. A field that should outlast a stop has to be
// added here.
Value run_stopped(const Value& s) {
  Value fresh = initial_snapshot(Value::map({{"generation"_kw, s.get("generation"_kw)},
                                             {"runtime-context"_kw, s.get("runtime-context"_kw)},
                                             {"policy"_kw, s.get("policy"_kw)},
                                             {"requested-provider"_kw, s.get("requested-provider"_kw)}}));
  // The transport generation is kept apart from the run's generation and is carried over too; a
  // missing one becomes 0.
  fresh =
      assoc_in(std::move(fresh), {"transport"_kw, "generation"_kw}, integer_or_zero(recorded_transport_generation(s)));
  // The requested mode survives the stop as it was, also when the run start carried none.
  return std::move(fresh)
      .assoc("requested-provider"_kw, s.get("requested-provider"_kw))
      .assoc("hosted-reconnecting?"_kw, is_true(s.get("hosted-reconnecting?"_kw)));
}

}  // namespace

// Lists what each phase accepts besides transport and run-independent events. A failed run can be
// started again without a stop in between, but it takes no provider-activated, so a late
// activation cannot revive it, and no second provider-failed, so the first error stays. While
// stopping, a further stop-requested is refused.
const Value& legal_events_by_phase() {
  static const Value v =
      Value::map({
                     {"idle"_kw, Value::set({"run-start-requested"_kw, "provider-failed"_kw})},
                     {"preparing"_kw, Value::set({"stop-requested"_kw, "provider-activated"_kw, "provider-failed"_kw})},
                     {"active"_kw, Value::set({"stop-requested"_kw, "partial-latency-recorded"_kw,
                                               "provider-activated"_kw, "provider-failed"_kw})},
                     {"stopping"_kw, Value::set({"run-stopped"_kw, "provider-failed"_kw})},
                     {"failed"_kw, Value::set({"run-stopped"_kw, "stop-requested"_kw, "run-start-requested"_kw})},
                 })
          .make_immortal();
  return v;
}

// Kept out of the phase table because the same six events are accepted in all the phases of
// transport_event_phases().
const Value& transport_events() {
  static const Value v = Value::set({"transport-opening"_kw, "transport-ready"_kw, "transport-authenticated"_kw,
                                     "transport-closed"_kw, "transport-failed"_kw, "provider-assigned"_kw})
                             .make_immortal();
  return v;
}

// Idle and failed are absent: a connection that closes late, after its run has failed, no longer
// changes the snapshot.
const Value& transport_event_phases() {
  static const Value v = Value::set({"preparing"_kw, "active"_kw, "stopping"_kw}).make_immortal();
  return v;
}

// These describe settings, health and surroundings, not one run, so is_valid_event accepts them in
// any phase and without comparing run id or generation.
const Value& run_independent_events() {
  static const Value v =
      Value::set({"local-health-updated"_kw, "backend-recovery-changed"_kw, "wake-vad-state-changed"_kw,
                  "manual-local-attempt-allowed"_kw, "runtime-context-changed"_kw, "provider-preference-changed"_kw,
                  "policy-changed"_kw, "connection-failure-changed"_kw, "hosted-reconnect-changed"_kw})
          .make_immortal();
  return v;
}

// Looks at the type and phase alone; whether the event belongs to the right run is for
// is_valid_event to decide. A phase missing from the table permits just the run-independent
// events.
bool is_event_allowed(const Value& snapshot, const Value& event) {
  const Value type = event.get("event-type"_kw);
  const Value phase = snapshot.get("phase"_kw);
  if (run_independent_events().contains(type)) return true;
  if (transport_events().contains(type) && transport_event_phases().contains(phase)) return true;
  const Value legal = legal_events_by_phase().get(phase);
  return legal.is_set() && legal.contains(type);
}

// The generation must rise strictly: with 7 in the snapshot, a start carrying 8 is a new run and
// one carrying 7 is not. A nil run id or a generation that is no number never counts as new.
bool is_new_run_event(const Value& snapshot, const Value& event) {
  const Value phase = snapshot.get("phase"_kw);
  return event.get("event-type"_kw) == "run-start-requested"_kw && (phase == "idle"_kw || phase == "failed"_kw) &&
         !event.get("run-id"_kw).is_nil() &&
         numerically_greater(event.get("generation"_kw), snapshot.get("generation"_kw));
}

// Both values must match, so an event sent for an earlier run has no effect once another has
// started.
bool is_current_run_event(const Value& snapshot, const Value& event) {
  return event.get("run-id"_kw) == snapshot.get("run-id"_kw) &&
         event.get("generation"_kw) == snapshot.get("generation"_kw);
}

// Permission by phase comes first, then identity. A start that repeats the run id and generation
// of a failed run is not new, yet it passes as an event of the current run.
bool is_valid_event(const Value& snapshot, const Value& event) {
  if (!is_event_allowed(snapshot, event)) return false;
  return run_independent_events().contains(event.get("event-type"_kw)) || is_new_run_event(snapshot, event) ||
         is_current_run_event(snapshot, event);
}

bool is_speech_connection_error(const Value& error) {
  return ds::provider_connection_failure(error).get("kind"_kw) == "speech"_kw;
}

// Expects an event that is_valid_event has accepted and does not repeat those checks. It works on
// a copy, so the cases can still read the old values from snapshot while s is being moved through
// the chain.
Value reduce_valid_event(const Value& snapshot, const Value& event) {
  const Value t = event.get("occurred-at-ms"_kw);
  // Run-stopped, wake detector updates, an unchanged health report and unknown types do not go
  // through this, so they do not set the last event time from the event.
  auto stamped = [&](Value s) { return std::move(s).assoc("last-event-at-ms"_kw, t); };
  Value s = snapshot;
  switch (event_type_of(event)) {
    case EventType::unknown:
      return snapshot;

    case EventType::run_start_requested:
      // Clears what belonged to the previous run but keeps the transport generation: a recorded 5
      // stays 5, now in phase starting, until a transport event brings another. The policy, local
      // health and connection failure are left as they were.
      s = std::move(s)
              .assoc("run-id"_kw, event.get("run-id"_kw))
              .assoc("generation"_kw, event.get("generation"_kw))
              .assoc("requested-provider"_kw, event.get("requested-provider"_kw))
              .assoc("phase"_kw, "preparing"_kw)
              .assoc("active-provider"_kw, Value())
              .assoc("provider-generation"_kw, Value())
              .assoc("provider-ready?"_kw, false)
              .assoc("transport-phase"_kw, "starting"_kw)
              .assoc("transport"_kw,
                     transport_record(integer_or_zero(recorded_transport_generation(snapshot)), "starting"_kw, false))
              .assoc("provider-diagnostics"_kw, Value())
              .assoc("error"_kw, Value())
              .assoc("errors"_kw, Value::vector());
      return stamped(without_wake_state(without_partial_latency(std::move(s))));

    case EventType::provider_activated: {
      // The event's connection, else the one recorded; a local provider is recorded the same way.
      Value generation = event.get("transport-generation"_kw);
      // activate_provider sends no transport generation, so its events take the recorded one; if
      // that is missing too, 0 is stored.
      if (!generation.is_number()) generation = recorded_transport_generation(snapshot);
      // A working provider also ends the connection failure of an earlier attempt, which a run
      // start leaves in place.
      s = std::move(s)
              .assoc("phase"_kw, "active"_kw)
              .assoc("active-provider"_kw, event.get("provider"_kw))
              .assoc("provider-generation"_kw, event.get("provider-generation"_kw))
              .assoc("provider-ready?"_kw, true)
              .assoc("connection-failure"_kw, Value())
              .assoc("transport-phase"_kw, "ready"_kw)
              .assoc("transport"_kw,
                     transport_record_with_provider(integer_or_zero(generation), event.get("provider"_kw), "ready"_kw))
              .assoc("error"_kw, Value())
              .assoc("errors"_kw, Value::vector());
      return stamped(without_partial_latency(std::move(s)));
    }

    case EventType::provider_failed: {
      const Value error = event.get("error"_kw);
      Value transport = snapshot.get("transport"_kw);
      if (!transport.is_map()) transport = Value::map();
      // Changes two keys of the existing record instead of building a new one, so its generation
      // and provider stay readable after the failure.
      transport = std::move(transport).assoc("authenticated?"_kw, false).assoc("phase"_kw, "disconnected"_kw);
      s = std::move(s)
              .assoc("phase"_kw, "failed"_kw)
              .assoc("active-provider"_kw, Value())
              .assoc("provider-generation"_kw, Value())
              .assoc("provider-ready?"_kw, false)
              .assoc("transport-phase"_kw, "disconnected"_kw)
              .assoc("transport"_kw, std::move(transport))
              .assoc("error"_kw, error)
              .assoc("errors"_kw, failure_errors(event));
      // Set on a match and otherwise left alone, so a failure of another kind does not erase an
      // earlier speech connection failure.
      if (is_speech_connection_error(error)) s = std::move(s).assoc("connection-failure"_kw, "speech"_kw);
      return stamped(without_wake_state(std::move(s)));
    }

    // Marks the stop and no more: the run id, generation, active provider and transport record
    // stay, so the closing events of this run still match until run-stopped rebuilds the snapshot.
    case EventType::stop_requested:
      return stamped(std::move(s)
                         .assoc("phase"_kw, "stopping"_kw)
                         .assoc("provider-ready?"_kw, false)
                         .assoc("transport-phase"_kw, "closing"_kw));

    case EventType::run_stopped:
      return run_stopped(snapshot);

    // Stores the figures as record_performance_latency worked them out, including the count.
    // Finalization latencies land in the same partial keys, and the event's kind and provider are
    // not kept.
    case EventType::partial_latency_recorded:
      return stamped(std::move(s)
                         .assoc("partial-latency-ms"_kw, event.get("partial-latency-ms"_kw))
                         .assoc("partial-audio-end-at-ms"_kw, event.get("partial-audio-end-at-ms"_kw))
                         .assoc("partial-returned-at-ms"_kw, event.get("partial-returned-at-ms"_kw))
                         .assoc("slow-partial-count"_kw, event.get("slow-partial-count"_kw)));

    // The phase is written twice, flat and inside the record; the transport cases here keep both
    // equal.
    case EventType::transport_opening:
      return stamped(
          std::move(s)
              .assoc("transport-phase"_kw, "starting"_kw)
              .assoc("transport"_kw, transport_record(event.get("transport-generation"_kw), "starting"_kw, false)));

    case EventType::provider_assigned:
      return stamped(
          std::move(s)
              .assoc("transport-phase"_kw, "assigned"_kw)
              .assoc("transport"_kw, transport_record_with_provider(event.get("transport-generation"_kw),
                                                                    event.get("asr-provider"_kw), "assigned"_kw))
              .assoc("provider-diagnostics"_kw, event.get("provider-diagnostics"_kw)));

    case EventType::transport_authenticated:
      return stamped(
          std::move(s)
              .assoc("transport-phase"_kw, "authenticated"_kw)
              .assoc("transport"_kw, transport_record(event.get("transport-generation"_kw), "authenticated"_kw, true)));

    // The connection is ready, but the run's own phase does not move; it becomes active through
    // provider-activated.
    case EventType::transport_ready: {
      Value diagnostics = event.get("provider-diagnostics"_kw);
      // Diagnostics that came with provider-assigned are kept when the ready event brings none.
      if (diagnostics.is_nil()) diagnostics = snapshot.get("provider-diagnostics"_kw);
      s = std::move(s)
              .assoc("transport-phase"_kw, "ready"_kw)
              .assoc("transport"_kw, transport_record_with_provider(event.get("transport-generation"_kw),
                                                                    event.get("asr-provider"_kw), "ready"_kw))
              .assoc("provider-diagnostics"_kw, std::move(diagnostics));
      return stamped(without_partial_latency(std::move(s)));
    }

    case EventType::transport_closed:
      return stamped(
          std::move(s)
              .assoc("transport-phase"_kw, "closed"_kw)
              .assoc("transport"_kw, transport_record(event.get("transport-generation"_kw), "closed"_kw, false)));

    // Records a fault of the connection, not of the run: the phase, active provider and readiness
    // stay until a provider-failed event arrives. The record says whether the failure was
    // terminal, a key the other transport records do not have.
    case EventType::transport_failed: {
      const Value error = event.get("error"_kw);
      return stamped(std::move(s)
                         .assoc("transport-phase"_kw, "failed"_kw)
                         .assoc("transport"_kw, Value::map({{"generation"_kw, event.get("transport-generation"_kw)},
                                                            {"terminal?"_kw, is_true(event.get("terminal?"_kw))},
                                                            {"authenticated?"_kw, false},
                                                            {"phase"_kw, "failed"_kw}}))
                         .assoc("error"_kw, error)
                         .assoc("errors"_kw, error.is_nil() ? Value::vector() : Value::vector({error})));
    }

    case EventType::local_health_updated:
      // The recogniser reports its health about once a second, mostly unchanged while nothing is
      // said: an unchanged report leaves the snapshot (and the store) alone.
      if (event.get("local-health"_kw) == snapshot.get("local-health"_kw)) return snapshot;
      return stamped(std::move(s).assoc("local-health"_kw, event.get("local-health"_kw)));

    case EventType::backend_recovery_changed:
      return stamped(std::move(s).assoc("backend-recovery"_kw, event.get("backend-recovery"_kw)));

    case EventType::wake_vad_state_changed:
      // The detector's own clock; the run's last event stays as it was.
      return std::move(s)
          .assoc("wake-vad-speech-active?"_kw, is_true(event.get("wake-vad-speech-active?"_kw)))
          .assoc("wake-vad-speech-probability"_kw, event.get("wake-vad-speech-probability"_kw))
          .assoc("wake-vad-last-event-at-ms"_kw, t);

    // Sets the event time and nothing else; reduce_event still passes the result through
    // derive_snapshot.
    case EventType::manual_local_attempt_allowed:
      return stamped(std::move(s));

    // The context is replaced whole, not merged, so a key missing from the new value is gone.
    case EventType::runtime_context_changed:
      return stamped(std::move(s).assoc("runtime-context"_kw, event.get("runtime-context-value"_kw)));

    case EventType::provider_preference_changed:
      return stamped(std::move(s).assoc("requested-provider"_kw, event.get("requested-provider"_kw)));

    case EventType::policy_changed: {
      const Value policy = event.get("policy-value"_kw);
      Value health = snapshot.get("local-health"_kw);
      if (!health.is_map()) health = Value::map();
      // Copies both limits into the local health so that it shows the ones now in force; the other
      // health entries stay. A key missing from the new policy is copied as missing, with no
      // default filled in.
      health = std::move(health)
                   .assoc("max-consecutive-slow-finals"_kw, policy.get("max-consecutive-slow-finals"_kw))
                   .assoc("max-finalization-latency-ms"_kw, policy.get("max-finalization-latency-ms"_kw));
      return stamped(std::move(s).assoc("policy"_kw, policy).assoc("local-health"_kw, std::move(health)));
    }

    case EventType::connection_failure_changed:
      return stamped(std::move(s)
                         .assoc("connection-failure"_kw, event.get("connection-failure"_kw))
                         .assoc("connection-failure-reason"_kw, event.get("connection-failure-reason"_kw)));

    case EventType::hosted_reconnect_changed:
      return stamped(std::move(s).assoc("hosted-reconnecting?"_kw, is_true(event.get("reconnecting?"_kw))));
  }
  // The cases above all return; this covers a value outside the enumerators.
  return snapshot;
}

// A nil snapshot is replaced by the initial one first, so even a refused event returns a usable
// snapshot. Derived fields are worked out again after accepted events alone.
Value reduce_event(const Value& snapshot, const Value& event) {
  const Value s = snapshot.is_nil() ? initial_snapshot() : snapshot;
  if (!is_valid_event(s, event)) return s;
  return derive_snapshot(reduce_valid_event(s, event));
}

// Returns the current snapshot both for a refused event and for one without effect, so the result
// does not tell the two apart. For example, provider-activated in phase idle changes nothing and
// persists nothing.
Value dispatch(const Value& event) {
  const Value current = snapshot();
  Value next = reduce_event(current, event);
  // The identity test comes first because it can spare the comparison by content, which still
  // catches a rebuilt but equal snapshot.
  if (next.identical(current) || next == current) return current;
  // The shared snapshot is replaced before persist_snapshot is called, and the caller receives
  // what that call returns.
  detail::authoritative_snapshot() = next;
  return persist_snapshot(next);
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
