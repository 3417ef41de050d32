/*
 * Ends a stream, either by letting the waiting audio finish or by dropping it. flush() closes the
 * intake by leaving :active, waits for the pump to empty the queue, then asks the adapter to flush
 * and returns to the earlier phase. stop_session() detaches the audio at once and clears the
 * session whatever the adapter answers. Both set their phase before the first await, so calls
 * arriving meanwhile see it.
 */
#include "app/audio/local_asr_manager_stop.h"

#include <chrono>
#include <utility>

#include "app/audio/local_asr_manager_internal.h"
#include "app/audio/local_asr_manager_producer.h"
#include "core/async_loop.h"

namespace zorva::app::audio::local_asr_manager {

namespace {

constexpr std::chrono::milliseconds kDrainPoll{10};

// The adapter's time for a control call: a final deadline of 3000 ms and a grace of 500 ms give
// 3500.
Value control_timeout(const Manager& m) {
  return config_ms(m, "final-deadline-ms"_kw) + config_ms(m, "adapter-submit-timeout-grace-ms"_kw);
}

// Replaces a :control-timeout-ms given by the caller; options that are not a map count as empty.
Value with_control_timeout(const Value& options, const Manager& m) {
  return (options.is_map() ? options : Value::map()).assoc("control-timeout-ms"_kw, control_timeout(m));
}

// The pump flag is needed too, because an entry leaves the in-flight slot before the pump has
// finished with it.
bool drained(const Manager& m) { return m.audio_queue.empty() && !m.audio_in_flight && !m.audio_pumping; }

async::Task<Value> await_audio_drain_impl(ManagerRef m) {
  const async::TimePoint start = async::Loop::current().now();
  const auto limit = std::chrono::milliseconds(config_ms(*m, "final-deadline-ms"_kw));
  for (;;) {
    // Tested before the time limit, so an empty intake succeeds even with a limit of 0. A circuit
    // that opens during the wait empties the queue as well, and that also ends as drained.
    if (drained(*m)) co_return success(Value::map({{"drained?"_kw, true}}));
    if (async::Loop::current().now() >= start + limit) {
      // Read before the detach, after which the size would be 0.
      const Value queue_size = producer_health(*m).get("queue-size"_kw);
      detach_producer_audio(*m, "audio-drain-timeout"_kw);
      co_return failure("audio-drain-timeout"_kw, "Timed out waiting for queued local ASR audio.",
                        Value::map({{"queue-size"_kw, queue_size}}));
    }
    co_await async::delay(kDrainPoll);
  }
}

async::Task<Value> flush_impl(ManagerRef m, Value options) {
  const Phase p = m->state.phase;
  // A broken stream may still be flushed from :cooldown or :failed, as long as its stream value is
  // set.
  const bool accepted = p == Phase::active || p == Phase::cooldown || p == Phase::failed;
  if (!accepted || m->state.stream.is_nil()) {
    co_return failure("stream-flush-invalid-phase"_kw, "The local ASR manager stream is not active.",
                      Value::map({{"phase"_kw, phase_keyword(p)}}));
  }
  // From here submit_audio() refuses new chunks while the pump keeps running, so the queue can
  // only shrink.
  m->state.phase = Phase::flushing;
  Value drain = co_await await_audio_drain(m);
  if (!is_success(drain)) {
    m->state.phase = Phase::failed;
    co_return drain;
  }
  Value r = co_await invoke_adapter(m, "flush!"_kw, with_control_timeout(options, *m), "stream-flush-failed"_kw);
  if (is_success(r)) {
    // After a successful flush the audio kept from failures is no longer held; a failed flush
    // leaves it in place.
    clear_retained_audio(*m);
    // A circuit that opened while the flush ran keeps the manager in :cooldown: going back to
    // :active would show a healthy stream over a fenced intake.
    if (m->state.phase == Phase::flushing) m->state.phase = p;
  } else {
    m->state.phase = Phase::failed;
  }
  co_return r;
}

async::Task<Value> stop_session_impl(ManagerRef m, Value options) {
  const Phase p = m->state.phase;
  const bool accepted =
      p == Phase::starting || p == Phase::active || p == Phase::flushing || p == Phase::cooldown || p == Phase::failed;
  // Also the answer to a second stop while the first is in :stopping, so the adapter is not asked
  // twice.
  if (!accepted) co_return success(Value::map({{"already-stopped?"_kw, true}, {"phase"_kw, phase_keyword(p)}}));
  m->state.phase = Phase::stopping;
  Value dropped = 0;
  // A fenced intake was detached earlier and its loss counted then, so this stop reports 0.
  if (!m->state.runtime_fenced) dropped = detach_producer_audio(*m, "stream-stopped"_kw).get("dropped-audio-ms"_kw);
  Value r = co_await invoke_adapter(m, "stop-stream!"_kw, with_control_timeout(options, *m), "stream-stop-failed"_kw);
  // Cleared even when the adapter fails to stop, so a later flush() is refused although :failed is
  // among its accepted phases.
  m->state.stream = Value();
  m->state.session_started_at_ms.reset();
  m->state.finalization_latency_warmup_until_ms.reset();
  m->state.last_vad_speech_ended_at_ms.reset();
  clear_retained_audio(*m);
  r = std::move(r).assoc("fenced?"_kw, true);
  // Only a literal true counts as a discard; a missing value gives false.
  r = std::move(r).assoc("discarded?"_kw, options.get("discard?"_kw) == Value(true));
  r = std::move(r).assoc("dropped-audio-ms"_kw, dropped);
  if (is_success(r)) {
    // The model stays loaded, so initialize() answers "already-ready?" from this phase without
    // probing again.
    m->state.phase = Phase::ready;
    emit(*m, Value::map({{"event-type"_kw, "stream-stopped"_kw}, {"reason"_kw, options.get("reason"_kw)}}));
  } else {
    m->state.phase = Phase::failed;
  }
  co_return r;
}

}  // namespace

async::Future<Value> await_audio_drain(ManagerRef m) { return await_audio_drain_impl(std::move(m)); }

async::Future<Value> flush(ManagerRef m, Value options) { return flush_impl(std::move(m), std::move(options)); }

async::Future<Value> stop_session(ManagerRef m, Value options) {
  return stop_session_impl(std::move(m), std::move(options));
}

// Touches neither the phase nor the adapter; a nil or false reason is replaced by the default.
Value abort_local_intake(Manager& m, const Value& reason) {
  return detach_producer_audio(m, reason.truthy() ? reason : "local-intake-aborted"_kw);
}

// The phase is set first, so submitters answered by the detach already find the manager disposed,
// and a later initialize() is refused.
Value dispose(Manager& m) {
  m.state.phase = Phase::disposed;
  return abort_local_intake(m, "manager-disposed"_kw);
}

}  // namespace zorva::app::audio::local_asr_manager
