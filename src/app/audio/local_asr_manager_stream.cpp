/*
 * Runs one recognizer stream from start to final transcript. start_session_impl() numbers the
 * stream, resets the state and gives the adapter callbacks that carry its generations; the
 * adapter's events come back through handle_event(), which picks a handler by event type.
 * Diagnostics turn the speech flag into speech start and speech end, which start the first-partial
 * and final deadlines, while partials start the gap deadline. Handlers and timers share only the
 * manager's state, so anything arriving late is recognized by comparing its captured numbers with
 * the current ones.
 */
#include "app/audio/local_asr_manager_stream.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/audio/local_asr_manager_init.h"
#include "app/audio/local_asr_manager_internal.h"
#include "app/audio/local_asr_manager_producer.h"
#include "core/async_loop.h"

namespace zorva::app::audio::local_asr_manager {

namespace {

// The manager again from a weak handle, or null once it is gone.
ManagerRef lock(const std::weak_ptr<const Manager*>& weak) {
  // The handle shares the manager's address, typed const because it is taken from a const Manager.
  // The cast undoes that so the callbacks can change the state.
  std::shared_ptr<const Manager*> h = weak.lock();
  if (!h) return nullptr;
  return detail::ref_of(*const_cast<Manager*>(*h));
}

// A key of the event, else of its :diagnostics.
Value event_or_diagnostics(const Value& event, const Value& key) {
  // A key that is present but nil counts as absent, so the diagnostics still get their turn.
  if (const Value* v = event.find(key); v != nullptr && !v->is_nil()) return *v;
  return event.get("diagnostics"_kw).get(key);
}

// The end is exclusive: with a warm-up until 5000, t = 4999 is inside and t = 5000 is not. An
// unset end means no warm-up.
bool warmup_at(const Manager& m, std::int64_t t) {
  return m.state.finalization_latency_warmup_until_ms && *m.state.finalization_latency_warmup_until_ms > t;
}

// One true flag in either place is enough. A thermal state on the event itself hides the one in
// its diagnostics, and both the keyword and the text spelling are matched.
bool under_pressure(const Value& event) {
  if (event.get("resource-pressure?"_kw) == Value(true) ||
      event.get("diagnostics"_kw).get("resource-pressure?"_kw) == Value(true)) {
    return true;
  }
  const Value thermal = event_or_diagnostics(event, "thermal-state"_kw);
  return thermal == "serious"_kw || thermal == "critical"_kw || thermal == Value("serious") ||
         thermal == Value("critical");
}

// Starts a one-shot timer of `length_key`'s length; never cancelled.
template <class F>
void after(Manager& m, const Value& length_key, F fn) {
  // The length is read once, when the timer starts.
  const std::int64_t ms = config_ms(m, length_key);
  async::Loop::current().run_after(std::chrono::milliseconds(ms),
                                   [ref = detail::ref_of(m), fn = std::move(fn)]() mutable { fn(*ref); });
}

// Runs as a coroutine that is suspended while the adapter starts the stream. The manager may be
// stopped or restarted meanwhile, so g and s are kept as locals and compared with the state again
// afterwards.
async::Task<Value> start_session_impl(ManagerRef m, Value options) {
  if (m->state.phase != Phase::ready) {
    co_return failure("stream-start-invalid-phase"_kw, "The local ASR manager is not ready for a stream.",
                      Value::map({{"phase"_kw, manager_phase(*m)}}));
  }
  const std::int64_t g = m->state.generation;
  clear_retained_audio(*m);

  ManagerState& st = m->state;
  st.phase = Phase::starting;
  // Raising the number retires the previous stream: if it was 4 and is now 5, callbacks and timers
  // that captured 4 fail their checks and do nothing.
  const std::int64_t s = ++st.stream_generation;
  st.next_sequence = 0;
  st.accepted_audio_ms = 0;
  st.audio_backlog_ms = 0;
  st.retained_audio_ms = 0;
  st.consecutive_failures = 0;
  st.utterance_generation = 0;
  st.producer_queue_size = 0;
  st.producer_backlog_ms = 0;
  // An open circuit, its failure count and the missed-deadline flags belong to one stream and do
  // not carry over.
  st.circuit_open = false;
  st.runtime_fenced = false;
  st.first_partial_deadline_missed = false;
  st.partial_gap_deadline_missed = false;
  st.final_deadline_missed = false;
  // These are emptied rather than zeroed because empty means "has not happened", which the
  // deadline checks tell apart from a time of 0.
  st.last_health_diagnostic_at_ms.reset();
  st.utterance_started_at_ms.reset();
  st.first_partial_at_ms.reset();
  st.last_partial_at_ms.reset();
  st.last_speech_active.reset();
  st.last_vad_speech_ended_at_ms.reset();
  st.session_started_at_ms.reset();
  st.finalization_latency_warmup_until_ms.reset();
  st.last_finalization_latency_ms.reset();
  st.last_finalization_at_ms.reset();
  st.last_finalization_slow.reset();
  st.last_finalization_ignored_for_warmup.reset();
  st.finalization_performance_counted_utterance_generation.reset();
  st.producer_oldest_enqueued_at_ms.reset();

  // The caller's runtime config wins; the manager's own is used only when the options have none.
  Value runtime_config = options.get("runtime-config"_kw);
  if (runtime_config.is_nil()) runtime_config = m->config.get("runtime-config"_kw);
  Value arg = options.is_map() ? options : Value::map();
  // The additions go into `arg`, so the options stored and emitted after a successful start are
  // the caller's, without callbacks.
  arg = std::move(arg).assoc("callbacks"_kw, stream_callbacks(*m, g, s));
  arg = std::move(arg).assoc("provider"_kw, m->provider);
  arg = std::move(arg).assoc("runtime-config"_kw, std::move(runtime_config));
  // The adapter gets the startup deadline plus a grace period: 5000 and 500 would give 5500 ms.
  arg = std::move(arg).assoc("control-timeout-ms"_kw, config_ms(*m, "startup-deadline-ms"_kw) +
                                                          config_ms(*m, "adapter-submit-timeout-grace-ms"_kw));
  arg = std::move(arg).assoc("generation"_kw, g);
  arg = std::move(arg).assoc("stream-generation"_kw, s);
  // The phase is :starting during this wait, so handle_event() drops recognizer events until the
  // lines below enter :active.
  Value r = co_await invoke_adapter(m, "start-stream!"_kw, std::move(arg), "stream-start-failed"_kw);

  if (is_success(r) && is_current_generation(*m, g) && is_current_stream(*m, s)) {
    const std::int64_t t = now_ms(*m);
    m->state.phase = Phase::active;
    m->state.stream = options;
    // The warm-up counts from the successful start, not from the request: a start at 10000 with a
    // warm-up of 3000 ends it at 13000.
    m->state.session_started_at_ms = t;
    m->state.finalization_latency_warmup_until_ms = t + config_ms(*m, "finalization-latency-warmup-ms"_kw);
    emit(*m, Value::map({{"event-type"_kw, "stream-started"_kw}, {"stream-generation"_kw, s}, {"stream"_kw, options}}));
    co_return r;
  }
  // Once the generation has moved on, the phase no longer belongs to this start and is left alone.
  if (is_current_generation(*m, g)) m->state.phase = Phase::failed;
  // A success that came too late is turned into a failure, so the caller does not take the stream
  // for its own. A failure from the adapter is returned as it came.
  if (is_success(r)) {
    co_return failure("stale-stream-generation"_kw, "The local ASR stream started after it was superseded.",
                      Value::map({{"generation"_kw, g}, {"stream-generation"_kw, s}}));
  }
  co_return r;
}

// The first-partial time is set once and then kept until a final or a new stream clears it; the
// last-partial time moves with each partial. That moving time is what makes older gap timers
// harmless.
void handle_partial(Manager& m, std::int64_t s, const Value& event) {
  const std::int64_t t = now_ms(m);
  if (!m.state.first_partial_at_ms) m.state.first_partial_at_ms = t;
  m.state.last_partial_at_ms = t;
  emit(m, event);
  // The gap is watched only while speech is known to be on, since silence after speech brings no
  // further partials.
  if (m.state.last_speech_active == true) schedule_partial_gap_deadline(m, s, m.state.utterance_generation, t);
}

void handle_final(Manager& m, const Value& event) {
  const std::int64_t t = now_ms(m);
  // Taken before the resets below, because the fallback needs the speech end they clear.
  const std::optional<std::int64_t> latency =
      event_finalization_latency_ms(event, m.state.last_vad_speech_ended_at_ms, t);
  const bool warmup = warmup_at(m, t);
  // True when record_final_deadline() has already reported this utterance, so listeners can avoid
  // counting it twice. An empty optional equals no number, so an uncounted utterance gives false.
  const bool counted = m.state.finalization_performance_counted_utterance_generation == m.state.utterance_generation;
  Value out = event;
  out = std::move(out).assoc("finalization-latency-ms"_kw, detail::or_nil(latency));
  out = std::move(out).assoc("finalization-latency-ignored-for-warmup?"_kw, warmup);
  out = std::move(out).assoc("finalization-latency-already-counted?"_kw, counted);
  emit(m, std::move(out));
  // Clearing the utterance start also disarms the pending deadlines, since each of them requires
  // it to be set.
  m.state.utterance_started_at_ms.reset();
  m.state.first_partial_at_ms.reset();
  m.state.last_partial_at_ms.reset();
  m.state.last_speech_active.reset();
  m.state.last_vad_speech_ended_at_ms.reset();
  record_finalization_latency(m, latency, t);
}

void handle_stream_error(Manager& m, const Value& event) {
  Value error = event.get("error"_kw);
  // An event without an :error gets one built from its own fields, so the circuit has a cause to
  // keep.
  if (error.is_nil()) {
    error = Value::map({{"code"_kw, event.get("code"_kw)},
                        {"message"_kw, event.get("message"_kw)},
                        {"diagnostics"_kw, event.get("diagnostics"_kw)},
                        {"recoverable?"_kw, event.get("recoverable?"_kw)}});
  }
  // Emitted before the circuit opens, while the stream is still current.
  emit(m, event);
  open_circuit(m, "local-runtime-error"_kw, error);
}

// Works on changes of the speech flag: off or unknown to on may start the first-partial deadline,
// on to off marks the speech end and starts the final deadline. The state is updated before either
// timer is scheduled.
void handle_diagnostic(Manager& m, std::int64_t s, const Value& event) {
  const std::int64_t backlog = detail::integer_or(event_or_diagnostics(event, "audio-backlog-ms"_kw), 0);
  Value vad = event.get("vad"_kw);
  if (vad.is_nil()) vad = event.get("diagnostics"_kw).get("vad"_kw);
  const Value flag = vad.get("speech-active"_kw);
  // The speech flag: on, off, or not said (not a boolean).
  const bool said = flag.is_bool();
  const bool on = said && flag.as_bool();
  const bool off = said && !on;
  // Read before last_speech_active is overwritten below, otherwise no change could be seen.
  const bool was_on = m.state.last_speech_active == true;
  const std::int64_t t = now_ms(m);
  const bool pressure = under_pressure(event);

  publish_producer_health(m);
  m.state.last_diagnostic = event;
  m.state.audio_backlog_ms = backlog;
  // A diagnostic that says nothing about speech leaves the last known flag standing.
  if (said) m.state.last_speech_active = on;
  if (on) m.state.last_vad_speech_ended_at_ms.reset();
  // With speech on at 1000 and off at 3000, the end is 3000 and a final's latency is measured from
  // there.
  if (was_on && off) m.state.last_vad_speech_ended_at_ms = t;

  // Speech that resumes after a partial has come does not start this deadline again.
  if (on && !was_on && !m.state.first_partial_at_ms) {
    schedule_first_partial_deadline(m, s, m.state.utterance_generation);
  }
  if (was_on && off) schedule_final_deadline(m, s, m.state.utterance_generation);
  // Comes last because opening the circuit moves the stream on; the bookkeeping above still
  // belongs to this one.
  if (pressure) {
    open_circuit(m, "local-resource-pressure"_kw,
                 Value::map({{"code"_kw, "local-resource-pressure"_kw},
                             {"message"_kw, "The device cannot currently sustain local speech recognition."}}));
  }
}

}  // namespace

Value stream_callbacks(const Manager& m, std::int64_t g, std::int64_t s) {
  std::weak_ptr<const Manager*> weak = m.weak_handle();
  Value on_event = detail::make_fn1("local-asr-manager/on-event", [weak, g, s](const Value& event) -> Value {
    ManagerRef mgr = lock(weak);
    if (!mgr || !is_current_generation(*mgr, g) || !is_current_stream(*mgr, s)) return Value();
    return handle_event(*mgr, g, s, event);
  });
  // Unlike the event path this does not look at the phase, so an error reported while the stream
  // is still :starting opens the circuit too.
  Value on_error = detail::make_fn1("local-asr-manager/on-error", [weak, g, s](const Value& error) -> Value {
    ManagerRef mgr = lock(weak);
    if (!mgr || !is_current_generation(*mgr, g) || !is_current_stream(*mgr, s)) return Value();
    emit(*mgr, Value::map({{"event-type"_kw, "stream-error"_kw}, {"provider"_kw, mgr->provider}, {"error"_kw, error}}));
    open_circuit(*mgr, "local-runtime-error"_kw, error);
    return Value();
  });
  return Value::map({{"on-event"_kw, std::move(on_event)}, {"on-error"_kw, std::move(on_error)}});
}

// Both arguments are moved into the coroutine, which outlives this call while the adapter works.
async::Future<Value> start_session(ManagerRef m, Value options) {
  return start_session_impl(std::move(m), std::move(options));
}

// Partials, finals and stream errors are emitted by their handlers and return nil here, so they
// are not emitted twice. Diagnostics and unknown types reach the emit at the end.
Value handle_event(Manager& m, std::int64_t g, std::int64_t s, const Value& event) {
  const bool live = m.state.phase == Phase::active || m.state.phase == Phase::flushing;
  if (!is_current_generation(m, g) || !is_current_stream(m, s) || !live) return Value();
  const Value type = event.get("event-type"_kw);
  if (type == "transcript-partial"_kw) {
    handle_partial(m, s, event);
    return Value();
  }
  if (type == "transcript-final"_kw) {
    handle_final(m, event);
    return Value();
  }
  if (type == "stream-error"_kw) {
    handle_stream_error(m, event);
    return Value();
  }
  if (type == "runtime-diagnostic"_kw) handle_diagnostic(m, s, event);
  // A diagnostic that opened the circuit is not passed on: the opening moved the stream on.
  if (is_current_generation(m, g) && is_current_stream(m, s)) return emit(m, event);
  return Value();
}

void schedule_first_partial_deadline(Manager& m, std::int64_t s, std::int64_t u) {
  after(m, "first-partial-deadline-ms"_kw, [s, u](Manager& mgr) {
    const ManagerState& st = mgr.state;
    // Misses only if the same utterance is still being spoken and has no partial at all.
    if (st.phase == Phase::active && st.stream_generation == s && st.utterance_generation == u &&
        !st.first_partial_at_ms && st.last_speech_active == true && st.utterance_started_at_ms) {
      mgr.state.first_partial_deadline_missed = true;
    }
  });
}

void schedule_partial_gap_deadline(Manager& m, std::int64_t s, std::int64_t u, std::int64_t partial_at_ms) {
  after(m, "partial-gap-deadline-ms"_kw, [s, u, partial_at_ms](Manager& mgr) {
    const ManagerState& st = mgr.state;
    // The partial time identifies the timer. With a deadline of 800 and partials at 1000 and 1400,
    // the timer firing at 1800 finds 1400 and does nothing; the one firing at 2200 records the
    // miss if no other partial came.
    if (st.phase == Phase::active && st.stream_generation == s && st.utterance_generation == u &&
        st.last_partial_at_ms == partial_at_ms && st.last_speech_active == true && st.utterance_started_at_ms) {
      mgr.state.partial_gap_deadline_missed = true;
    }
  });
}

void schedule_final_deadline(Manager& m, std::int64_t s, std::int64_t u) {
  after(m, "final-deadline-ms"_kw, [s, u](Manager& mgr) {
    const ManagerState& st = mgr.state;
    // Speech must be known to be off. A final empties both the flag and the utterance start, so an
    // answered utterance does not match.
    if (st.phase == Phase::active && st.stream_generation == s && st.utterance_generation == u &&
        st.last_speech_active == false && st.utterance_started_at_ms) {
      record_final_deadline(mgr, u);
    }
  });
}

void record_final_deadline(Manager& m, std::int64_t u) {
  const std::int64_t t = now_ms(m);
  const bool warmup = warmup_at(m, t);
  const bool counted = m.state.finalization_performance_counted_utterance_generation == u;
  const std::int64_t deadline = config_ms(m, "final-deadline-ms"_kw);
  // The true latency is not known yet, so the deadline stands in for it. With a deadline of 4000
  // and a final after 5200 ms, record_finalization_latency() later replaces 4000 with 5200.
  m.state.last_finalization_latency_ms = deadline;
  m.state.last_finalization_at_ms = t;
  m.state.last_finalization_slow = true;
  m.state.last_finalization_ignored_for_warmup = warmup;
  m.state.final_deadline_missed = true;
  // The state above is updated in either case; only the event is held back.
  if (warmup || counted) return;
  // Set before the emit, so a final that still arrives is marked as already counted.
  m.state.finalization_performance_counted_utterance_generation = u;
  emit(m, Value::map({{"event-type"_kw, "performance-latency"_kw},
                      {"latency-kind"_kw, "finalization"_kw},
                      {"finalization-latency-already-counted?"_kw, true},
                      {"finalization-latency-ms"_kw, deadline}}));
}

std::optional<std::int64_t> event_finalization_latency_ms(const Value& event, std::optional<std::int64_t> ended_at,
                                                          std::int64_t now) {
  Value own = event.get("finalization-latency-ms"_kw);
  if (!own.is_number()) own = event.get("diagnostics"_kw).get("finalization-latency-ms"_kw);
  if (std::optional<std::int64_t> v = detail::integer_of(own)) return v;
  // Speech end 3000 and now 3450 give 450; a clock that stepped back to 2990 gives 0 rather than
  // -10.
  if (ended_at) return std::max<std::int64_t>(0, now - *ended_at);
  return std::nullopt;
}

Value record_finalization_latency(Manager& m, std::optional<std::int64_t> latency, std::int64_t now) {
  if (!latency) return Value();
  const bool warmup = warmup_at(m, now);
  // Strictly more than the limit: with 1500, a latency of 1500 is not slow and 1501 is. The flag
  // is stored during the warm-up too, next to the mark that says to ignore it.
  const bool slow = *latency > config_ms(m, "max-finalization-latency-ms"_kw);
  m.state.last_finalization_latency_ms = *latency;
  m.state.last_finalization_at_ms = now;
  m.state.last_finalization_slow = slow;
  m.state.last_finalization_ignored_for_warmup = warmup;
  return Value::map({{"finalization-latency-ms"_kw, *latency}, {"slow?"_kw, slow}, {"ignored-for-warmup?"_kw, warmup}});
}

}  // namespace zorva::app::audio::local_asr_manager
