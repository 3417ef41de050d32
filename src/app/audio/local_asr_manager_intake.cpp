/*
 * Accepts chunks in a plain function and feeds them to the adapter from a coroutine loop.
 * submit_audio() checks, numbers and queues a chunk, then returns the future of its entry's
 * completer; the pump moves entries one at a time into the in-flight slot and settles them with
 * the adapter's answer. Anything that changed during the await shows up in the stamped generations
 * or the in-flight pointer. Failed answers in a row, or a stall watch that fires, open the
 * circuit, whose detach settles the waiting entries itself, so a late answer finds its entry
 * already settled.
 */
#include "app/audio/local_asr_manager_intake.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "app/audio/local_asr_manager_init.h"
#include "app/audio/local_asr_manager_internal.h"
#include "app/audio/local_asr_manager_producer.h"
#include "core/async_loop.h"
#include "core/log.h"

namespace zorva::app::audio::local_asr_manager {

namespace {

// Each refusal carries :dropped? true, which tells the submitter that the chunk was not queued and
// used up no sequence number.
Value refused(const Value& code, std::string_view message, Value extra) {
  return failure(code, message, std::move(extra).assoc("dropped?"_kw, true));
}

// The closure owns a reference to the manager, so the manager is still alive when the timer fires.
template <class F>
async::Timer after_stall_timeout(Manager& m, F fn) {
  const std::int64_t ms = config_ms(m, "provider-stall-timeout-ms"_kw);
  return async::Timer::once(std::chrono::milliseconds(ms),
                            [ref = detail::ref_of(m), fn = std::move(fn)]() mutable { fn(*ref); });
}

// :flushing counts as well, because a flush waits for the pump to empty the queue while new chunks
// are already refused.
bool pumps_in(Phase p) { return p == Phase::active || p == Phase::flushing; }

// One submission: steps from taking the first queued entry to settling it. Returns when the
// entry is settled (or the queue was empty).
async::Task<void> submit_next(ManagerRef m) {
  AudioEntryPtr e;
  try {
    if (m->audio_queue.empty()) co_return;
    e = m->audio_queue.front();
    m->audio_queue.pop_front();
    e->queue_watch.cancel();
    const std::int64_t g = m->state.generation;
    const std::int64_t s = m->state.stream_generation;
    // The pair is stamped when the entry is taken, not when it is queued, and compared with the
    // state again after the await.
    e->generation = g;
    e->stream_generation = s;
    e->started_at_ms = now_ms(*m);
    m->audio_in_flight = e;
    publish_producer_health(*m);

    const std::int64_t t0 = now_ms(*m);
    // Armed before the adapter is called, so a call that never answers is still noticed.
    e->submit_watch = schedule_submit_deadline(*m, g, s, e->sequence);
    // The adapter gets a longer limit than the watch, so in :active the manager reacts first. With
    // a stall timeout of 5000 ms and a grace of 500 ms, the watch fires at 5000 and the adapter
    // may take 5500.
    Value arg = e->chunk.assoc("submit-timeout-ms"_kw, config_ms(*m, "provider-stall-timeout-ms"_kw) +
                                                           config_ms(*m, "adapter-submit-timeout-grace-ms"_kw));
    const Value r = co_await invoke_adapter(m, "submit-audio!"_kw, std::move(arg), "audio-submit-failed"_kw);
    e->submit_watch.cancel();
    const std::int64_t latency = now_ms(*m) - t0;

    ManagerState& st = m->state;
    // Evaluated once, before the circuit can open below. Opening it moves the stream generation
    // on, yet the entry that caused it must still count as current and receive its own result.
    const bool current = st.generation == g && st.stream_generation == s && m->audio_in_flight == e;
    // Answered entries never stay in flight, also stale ones (a new generation began without a
    // detach): one left there would hold every later drain until it times out and drops it again.
    if (m->audio_in_flight == e) m->audio_in_flight.reset();
    const bool ok = current && is_success(r);
    const std::int64_t backlog = detail::integer_or(r.get("audio-backlog-ms"_kw), 0);
    const bool was_open = st.circuit_open;
    // One success resets the run. With a limit of 3 and two failures counted, another failure
    // makes 3 and trips, while a success goes back to 0.
    const std::int64_t failures = ok ? 0 : st.consecutive_failures + 1;
    const bool trip = failures >= config_ms(*m, "max-consecutive-failures"_kw);
    const bool open_now = trip && !was_open;
    // Both sides of the interval come from one clock (now_ms), so an injected clock keeps the
    // rate limit meaningful.
    const std::int64_t now = now_ms(*m);
    // Failures are reported each time, successes at most once per interval. With an interval of
    // 5000 ms and the last report at 12000, a success at 15000 is silent and one at 17000 is
    // reported.
    const bool due = !ok || !st.last_health_diagnostic_at_ms ||
                     now - *st.last_health_diagnostic_at_ms >= config_ms(*m, "health-diagnostic-interval-ms"_kw);
    if (current) {
      // Runs after the in-flight slot was cleared, so the published figures no longer include the
      // answered chunk.
      publish_producer_health(*m);
      // The entry has left the in-flight slot, so a detach would not find it. Retaining it here,
      // before the circuit opens, also keeps it ahead of the queued chunks, in spoken order.
      if (!ok) retain_audio_entry(*m, *e);
      st.last_inference_ms = latency;
      st.audio_backlog_ms = backlog;
      st.consecutive_failures = failures;
      (ok ? st.accepted_audio_ms : st.dropped_audio_ms) += e->duration_ms;
      if (due) st.last_health_diagnostic_at_ms = now;
      if (due) {
        emit(*m,
             Value::map({{"event-type"_kw, "runtime-diagnostic"_kw},
                         {"health"_kw, Value::map({{"circuit-open?"_kw, trip}, {"consecutive-failures"_kw, failures}})},
                         {"error"_kw, r.get("error"_kw)},
                         {"audio-seconds-received"_kw, static_cast<double>(st.accepted_audio_ms) / 1000.0},
                         {"inference-latency-ms"_kw, latency},
                         {"audio-backlog-ms"_kw, backlog}}));
      }
      // Comes after the counters are stored, since the event that open_circuit() emits reads them
      // from the state.
      if (open_now) open_circuit(*m, "local-runtime-circuit-open"_kw, r.get("error"_kw));
    }
    // If a detach has already answered this entry, nothing happens here. The stale result reaches
    // submitters whose stream was outdated without a detach.
    complete_audio_entry(*e, current ? r : cancelled_audio_result("stale-local-generation"_kw));
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    try {
      // The entry is null when the failure came before one was taken. Otherwise its slot is freed
      // and its submitter answered, so the pump can go on to the next chunk.
      if (e) {
        e->submit_watch.cancel();
        if (m->audio_in_flight == e) m->audio_in_flight.reset();
        complete_audio_entry(
            *e, failure("local-audio-pump-failed"_kw, "Local speech recognition audio processing failed.",
                        Value::map({{"dropped?"_kw, true}, {"exception"_kw, detail::error_value(error)}})));
      }
      emit(*m, Value::map({{"event-type"_kw, "runtime-diagnostic"_kw},
                           {"error"_kw, Value::map({{"code"_kw, "local-audio-pump-failed"_kw},
                                                    {"message"_kw, detail::error_text(error)}})}}));
    } catch (...) {
      log::failure("[ASR] Local audio pump failed.", "local-asr-manager/pump", std::current_exception());
    }
  }
}

// A second call returns at once, and the running pump finds the newly queued entry when it looks
// at the queue again. The flag is lowered before that check, so each exit leaves it down, and no
// await lies between lowering and raising it.
async::Task<void> pump_impl(ManagerRef m) {
  if (m->audio_pumping) co_return;
  m->audio_pumping = true;
  for (;;) {
    co_await submit_next(m);
    m->audio_pumping = false;
    if (m->audio_queue.empty() || !pumps_in(m->state.phase)) co_return;
    m->audio_pumping = true;
  }
}

}  // namespace

async::Future<void> pump_audio(ManagerRef m) { return pump_impl(std::move(m)); }

// Not a coroutine, so nothing can run between the checks and the queueing. The submitter waits on
// the entry's completer, not on the pump, whose future is ignored.
async::Future<Value> submit_audio(ManagerRef m, Value chunk) {
  ManagerState& st = m->state;
  if (st.phase != Phase::active || st.runtime_fenced) {
    return async::Future<Value>::ready(refused("audio-submit-invalid-phase"_kw,
                                               "The local ASR manager stream is not active.",
                                               Value::map({{"phase"_kw, manager_phase(*m)}})));
  }
  Value seq = chunk.get("sequence"_kw);
  if (seq.is_nil()) seq = st.next_sequence;
  if (st.circuit_open) {
    return async::Future<Value>::ready(
        refused("local-asr-circuit-open"_kw, "Local ASR is temporarily unavailable.", Value::map()));
  }
  // Repeated and skipped numbers are both refused: with 8 expected, 7 and 9 fail. The expected
  // number stays at 8, so the right chunk can still follow.
  if (seq != Value(st.next_sequence)) {
    return async::Future<Value>::ready(
        refused("audio-chunk-out-of-order"_kw, "Local ASR audio chunks must be submitted in order.",
                Value::map({{"received-sequence"_kw, seq}, {"expected-sequence"_kw, st.next_sequence}})));
  }
  auto e = std::make_shared<AudioEntry>();
  const std::int64_t sequence = st.next_sequence;
  e->sequence = sequence;
  e->duration_ms = detail::integer_or(chunk.get("duration-ms"_kw), 0);
  // A chunk that is not a map is replaced by a map holding just the sequence; a missing duration
  // counts as 0 ms.
  e->chunk = (chunk.is_map() ? std::move(chunk) : Value::map()).assoc("sequence"_kw, sequence);
  const std::int64_t t = now_ms(*m);
  e->enqueued_at_ms = t;
  // The first chunk after the start time was cleared opens a new utterance, so the partial times
  // and missed-deadline flags of the previous one must go.
  if (!st.utterance_started_at_ms) {
    ++st.utterance_generation;
    st.utterance_started_at_ms = t;
    st.first_partial_at_ms.reset();
    st.last_partial_at_ms.reset();
    st.first_partial_deadline_missed = false;
    st.partial_gap_deadline_missed = false;
    st.final_deadline_missed = false;
  }
  ++st.next_sequence;
  m->audio_queue.push_back(e);
  publish_producer_health(*m);
  // Armed after the push, because the check looks the entry up in the queue by its sequence.
  e->queue_watch = schedule_queue_age_check(*m, st.generation, st.stream_generation, sequence);
  async::Future<Value> answer = e->completer.future();
  pump_audio(m);
  return answer;
}

async::Timer schedule_submit_deadline(Manager& m, std::int64_t g, std::int64_t s, std::int64_t seq) {
  return after_stall_timeout(m, [g, s, seq](Manager& mgr) {
    const ManagerState& st = mgr.state;
    // Does nothing in :flushing, where the drain's own time limit takes over.
    if (st.phase != Phase::active || st.generation != g || st.stream_generation != s) return;
    if (!mgr.audio_in_flight || mgr.audio_in_flight->sequence != seq) return;
    open_circuit(mgr, "local-provider-stall"_kw,
                 Value::map({{"code"_kw, "local-provider-stall"_kw},
                             {"message"_kw, "Local speech recognition provider stalled."},
                             {"timeout-ms"_kw, config_ms(mgr, "provider-stall-timeout-ms"_kw)}}));
  });
}

async::Timer schedule_queue_age_check(Manager& m, std::int64_t g, std::int64_t s, std::int64_t seq) {
  return after_stall_timeout(m, [g, s, seq](Manager& mgr) {
    const ManagerState& st = mgr.state;
    if (st.phase != Phase::active || st.generation != g || st.stream_generation != s) return;
    auto it = std::find_if(mgr.audio_queue.begin(), mgr.audio_queue.end(),
                           [seq](const AudioEntryPtr& e) { return e->sequence == seq; });
    // The entry was taken by the pump or detached, so it is no longer waiting.
    if (it == mgr.audio_queue.end()) return;
    // Clamped at 0 in case the clock went back. The queue figures below are read before
    // open_circuit() runs, as its detach sets them to zero.
    const std::int64_t age = std::max<std::int64_t>(0, now_ms(mgr) - (*it)->enqueued_at_ms);
    open_circuit(mgr, "local-provider-stall"_kw,
                 Value::map({{"code"_kw, "local-provider-stall"_kw},
                             {"message"_kw, "Local speech recognition provider stalled while audio was queued."},
                             {"queue-size"_kw, st.producer_queue_size},
                             {"backlog-ms"_kw, st.producer_backlog_ms},
                             {"queue-age-ms"_kw, age}}));
  });
}

}  // namespace zorva::app::audio::local_asr_manager
