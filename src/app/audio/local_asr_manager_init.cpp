/*
 * Brings the manager to a ready recognizer through three awaited adapter calls, and takes it out
 * of service when something fails. The first failing call goes through fail(), which records the
 * error, emits it and hands it back as the result. Other calls can run on the loop during each
 * await, so the generation taken at the start is compared again after the last one. open_circuit()
 * is the separate path for a running stream that breaks: it reads the health, detaches the audio,
 * then reports both.
 */
#include "app/audio/local_asr_manager_init.h"

#include <utility>

#include "app/audio/local_asr_manager_internal.h"
#include "app/audio/local_asr_manager_producer.h"
#include "core/log.h"

namespace zorva::app::audio::local_asr_manager {

namespace {

Value error_message(const Value& result) { return get_in(result, {"error"_kw, "message"_kw}); }

// An error without a string message gives an empty text here, and fail() then records and emits
// that empty message.
std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

async::Task<Value> initialize_impl(ManagerRef m, Value model) {
  const Phase phase = m->state.phase;
  if (phase == Phase::disposed) {
    co_return failure("manager-disposed"_kw, "The local ASR manager has been disposed.", Value::map());
  }
  // Answered before next_generation(), so a repeated call neither outdates the running attempt nor
  // clears the stream and last error.
  if (phase == Phase::probing || phase == Phase::preparing_model || phase == Phase::warming) {
    co_return success(Value::map({{"already-initializing?"_kw, true}, {"phase"_kw, phase_keyword(phase)}}));
  }
  if (phase == Phase::ready) co_return success(Value::map({{"already-ready?"_kw, true}}));
  const std::int64_t g = next_generation(*m);

  m->state.phase = Phase::probing;
  // Arguments are built before the await: initializer lists inside an awaited expression trip
  // g++ 12's coroutine lowering ("array used as initializer").
  const Value probe_arg = Value::map({{"config"_kw, manager_config(*m)}, {"model"_kw, model}});
  Value probe = co_await invoke_adapter(m, "probe!"_kw, probe_arg, "local-probe-failed"_kw);
  if (!is_success(probe)) co_return fail(*m, "local-probe-failed"_kw, text_of(error_message(probe)), probe);

  // Built once and passed to both load and warmup, so the two steps work from the same model and
  // runtime config.
  const Value load_arg = Value::map({{"runtime-config"_kw, m->config.get("runtime-config"_kw)}, {"model"_kw, model}});
  m->state.phase = Phase::preparing_model;
  Value loaded = co_await invoke_adapter(m, "load-model!"_kw, load_arg, "model-load-failed"_kw);
  if (!is_success(loaded)) co_return fail(*m, "model-load-failed"_kw, text_of(error_message(loaded)), loaded);

  m->state.phase = Phase::warming;
  // Stored before the warmup, so :model stays set when the warmup fails: fail() changes only the
  // phase and the last error.
  m->state.model = model;
  Value warmup = co_await invoke_adapter(m, "warmup!"_kw, load_arg, "model-warmup-failed"_kw);
  if (!is_success(warmup)) co_return fail(*m, "model-warmup-failed"_kw, text_of(error_message(warmup)), warmup);

  // An attempt that took generation 3 while the manager now stands at 4 ends here, before it can
  // set :ready or emit "manager-ready".
  if (!is_current_generation(*m, g)) {
    co_return failure("stale-manager-generation"_kw, "ASR initialization completed for a stale generation.",
                      Value::map({{"generation"_kw, g}}));
  }
  m->state.phase = Phase::ready;
  emit(*m,
       Value::map(
           {{"event-type"_kw, "manager-ready"_kw}, {"probe"_kw, probe}, {"warmup"_kw, warmup}, {"model"_kw, model}}));
  co_return success(
      Value::map({{"phase"_kw, "ready"_kw}, {"probe"_kw, probe}, {"warmup"_kw, warmup}, {"model"_kw, model}}));
}

}  // namespace

async::Future<Value> initialize(ManagerRef m, Value model) { return initialize_impl(std::move(m), std::move(model)); }

std::int64_t next_generation(Manager& m) {
  ++m.state.generation;
  m.state.stream = Value();
  m.state.last_error = Value();
  return m.state.generation;
}

Value fail(Manager& m, const Value& code, std::string_view message, const Value& details) {
  m.state.phase = Phase::failed;
  m.state.last_error = Value::map({{"code"_kw, code}, {"message"_kw, Value(message)}, {"details"_kw, details}});
  emit(m, Value::map({{"event-type"_kw, "manager-failed"_kw},
                      {"code"_kw, code},
                      {"message"_kw, Value(message)},
                      {"details"_kw, details}}));
  return failure(code, message, details);
}

bool open_circuit(Manager& m, const Value& reason, const Value& error) {
  const bool was_open = m.state.circuit_open;
  // Set even when the circuit is open already: a repeated failure still ends in :cooldown but runs
  // none of the steps below.
  m.state.phase = Phase::cooldown;
  m.state.circuit_open = true;
  if (was_open) return false;

  if (Value abort = m.adapter.get("abort!"_kw); abort.truthy()) {
    // A throwing abort is only logged. Letting it escape would skip the detach, and the waiting
    // submitters would get no answer from it.
    try {
      // Not awaited: the abort runs beside the rest of the opening.
      detail::call1(abort, Value::map({{"error"_kw, error}, {"reason"_kw, reason}}));
    } catch (...) {
      log::line("[ASR] Local provider abort failed.",
                Value::map({{"error"_kw, detail::error_text(std::current_exception())}, {"reason"_kw, reason}}));
    }
  }

  // Has to be read before the detach, which empties the queue and the in-flight slot and so would
  // leave nothing to measure.
  const Value health = producer_health(m);
  const Value detached = detach_producer_audio(m, reason);
  // Built after the detach, so :stream-generation is the new number: a stream that broke at 4 is
  // reported with 5. The dropped duration is that of this detach alone.
  const Value diagnostics = Value::map({
      {"trigger"_kw, reason},
      {"generation"_kw, m.state.generation},
      {"stream-generation"_kw, m.state.stream_generation},
      {"dropped-audio-ms"_kw, detached.get("dropped-audio-ms"_kw)},
      {"producer-health-before-detach"_kw, health},
      {"thresholds"_kw,
       Value::map({{"provider-stall-timeout-ms"_kw, config_value(m, "provider-stall-timeout-ms"_kw)},
                   {"partial-gap-deadline-ms"_kw, config_value(m, "partial-gap-deadline-ms"_kw)},
                   {"first-partial-deadline-ms"_kw, config_value(m, "first-partial-deadline-ms"_kw)},
                   {"max-finalization-latency-ms"_kw, config_value(m, "max-finalization-latency-ms"_kw)}})},
  });
  m.state.last_failure_diagnostics = diagnostics;
  log::line("[ASR] Local provider failure reported.",
            Value::map({{"error"_kw, error}, {"diagnostics"_kw, diagnostics}, {"reason"_kw, reason}}));
  // Here :dropped-audio-ms is the running total and already includes this detach. With 400 ms
  // dropped earlier and 300 ms now, the diagnostics say 300 and this health says 700.
  Value event_health =
      merge(health, Value::map({
                        {"last-inference-ms"_kw, detail::or_nil(m.state.last_inference_ms)},
                        {"audio-backlog-ms"_kw, m.state.audio_backlog_ms},
                        {"consecutive-failures"_kw, m.state.consecutive_failures},
                        {"last-finalization-latency-ms"_kw, detail::or_nil(m.state.last_finalization_latency_ms)},
                        {"dropped-audio-ms"_kw, m.state.dropped_audio_ms},
                    }));
  emit(m, Value::map({{"event-type"_kw, "provider-failed"_kw},
                      {"reason"_kw, reason},
                      {"error"_kw, error},
                      {"diagnostics"_kw, diagnostics},
                      {"recoverable?"_kw, true},
                      {"health"_kw, std::move(event_health)}}));
  return true;
}

}  // namespace zorva::app::audio::local_asr_manager
