/*
 * Builds the manager record from an options map, layers its configuration, calls the recognizer
 * adapter and turns state into plain maps for readers. Creation checks the adapter's operations up
 * front, so a missing one surfaces before a manager exists. Later adapter calls pass through one
 * coroutine that folds plain values, futures and throws into action results. Events are stamped
 * with the manager's current counters, shown to the callback and, for some types, handed to the
 * sink with the manager attached as metadata. The same counters serve the currency checks that let
 * late answers be recognized as stale.
 */
#include "app/audio/local_asr_manager.h"

#include <cmath>
#include <utility>

#include "app/audio/local_asr_manager_internal.h"
#include "app/data/action_result.h"
#include "core/async_loop.h"
#include "core/async_value.h"
#include "core/error.h"
#include "core/fn.h"
#include "core/log.h"

namespace zorva::app::audio::local_asr_manager {

namespace detail {

// Doubles lose their fraction toward zero: 2.9 gives 2 and -2.9 gives -2. Anything that is neither
// an integer nor a double gives nullopt, which lets the caller choose the fallback.
std::optional<std::int64_t> integer_of(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_double()) {
    const double d = v.as_double();
    // Casting a NaN, an infinity or a double beyond the 64-bit range to an integer is undefined
    // behaviour. The bound 9.2e18 sits just inside the int64 limit of about 9.223e18, so whatever
    // passes can be cast.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::string error_text(std::exception_ptr e) { return log::describe(e); }

// An exception_ptr can't be inspected directly, so the exception is rethrown here to learn its
// type. Only Error carries data; for every other exception the map holds just the message, and the
// empty handler keeps it from escaping.
Value error_value(std::exception_ptr e) {
  Value v = Value::map({{"message"_kw, error_text(e)}});
  try {
    std::rethrow_exception(e);
  } catch (const Error& err) {
    if (!err.data().is_nil()) v = std::move(v).assoc("data"_kw, err.data());
  } catch (...) {
  }
  return v;
}

Value call1(const Value& f, Value arg) { return call_fn(f, {std::move(arg)}); }

Value call0(const Value& f) { return call_fn(f, std::span<const Value>()); }

// The name is needed twice, by the function value and by the arity error, so a copy is taken
// before the original is moved away. The check on the argument count also guards the access to
// args[0].
Value make_fn1(std::string name, std::function<Value(const Value&)> body) {
  std::string n = name;
  return make_fn(std::move(name), [n = std::move(n), body = std::move(body)](std::span<const Value> args) {
    if (args.size() != 1) throw_arity(n, args.size());
    return body(args[0]);
  });
}

}  // namespace detail

using detail::or_nil;

namespace {

// The key is qualified with a namespace, so the entry can sit beside other metadata on an event
// without colliding with a plain :manager key.
const Value& manager_meta_key() {
  static const Value k = Value::keyword("app.audio.local-asr-manager", "manager");
  return k;
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new phase lacks its keyword. The
// nil after it is reached only by a value outside the enumerators.
Value phase_keyword(Phase p) {
  switch (p) {
    case Phase::uninitialized:
      return "uninitialized"_kw;
    case Phase::probing:
      return "probing"_kw;
    case Phase::preparing_model:
      return "preparing-model"_kw;
    case Phase::warming:
      return "warming"_kw;
    case Phase::ready:
      return "ready"_kw;
    case Phase::starting:
      return "starting"_kw;
    case Phase::active:
      return "active"_kw;
    case Phase::flushing:
      return "flushing"_kw;
    case Phase::stopping:
      return "stopping"_kw;
    case Phase::cooldown:
      return "cooldown"_kw;
    case Phase::failed:
      return "failed"_kw;
    case Phase::disposed:
      return "disposed"_kw;
  }
  return Value();
}

// Keys with an absent optional stay in the map as nil, so readers find the same keys whatever the
// state. The failure diagnostics are the exception.
Value ManagerState::to_value() const {
  MapBuilder b(40);
  b.assoc("phase"_kw, phase_keyword(phase));
  b.assoc("generation"_kw, generation);
  b.assoc("stream-generation"_kw, stream_generation);
  b.assoc("stream"_kw, stream);
  b.assoc("model"_kw, model);
  b.assoc("last-error"_kw, last_error);
  b.assoc("circuit-open?"_kw, circuit_open);
  b.assoc("consecutive-failures"_kw, consecutive_failures);
  b.assoc("next-sequence"_kw, next_sequence);
  b.assoc("accepted-audio-ms"_kw, accepted_audio_ms);
  b.assoc("dropped-audio-ms"_kw, dropped_audio_ms);
  b.assoc("audio-backlog-ms"_kw, audio_backlog_ms);
  b.assoc("last-inference-ms"_kw, or_nil(last_inference_ms));
  b.assoc("retained-audio-ms"_kw, retained_audio_ms);
  b.assoc("producer-queue-size"_kw, producer_queue_size);
  b.assoc("producer-backlog-ms"_kw, producer_backlog_ms);
  b.assoc("producer-oldest-enqueued-at-ms"_kw, or_nil(producer_oldest_enqueued_at_ms));
  b.assoc("runtime-fenced?"_kw, runtime_fenced);
  b.assoc("last-health-diagnostic-at-ms"_kw, or_nil(last_health_diagnostic_at_ms));
  b.assoc("last-diagnostic"_kw, last_diagnostic);
  b.assoc("utterance-generation"_kw, utterance_generation);
  b.assoc("utterance-started-at-ms"_kw, or_nil(utterance_started_at_ms));
  b.assoc("first-partial-at-ms"_kw, or_nil(first_partial_at_ms));
  b.assoc("last-partial-at-ms"_kw, or_nil(last_partial_at_ms));
  b.assoc("last-speech-active?"_kw, or_nil(last_speech_active));
  b.assoc("last-vad-speech-ended-at-ms"_kw, or_nil(last_vad_speech_ended_at_ms));
  b.assoc("first-partial-deadline-missed?"_kw, first_partial_deadline_missed);
  b.assoc("partial-gap-deadline-missed?"_kw, partial_gap_deadline_missed);
  b.assoc("final-deadline-missed?"_kw, final_deadline_missed);
  b.assoc("session-started-at-ms"_kw, or_nil(session_started_at_ms));
  b.assoc("finalization-latency-warmup-until-ms"_kw, or_nil(finalization_latency_warmup_until_ms));
  b.assoc("last-finalization-latency-ms"_kw, or_nil(last_finalization_latency_ms));
  b.assoc("last-finalization-at-ms"_kw, or_nil(last_finalization_at_ms));
  b.assoc("last-finalization-slow?"_kw, or_nil(last_finalization_slow));
  b.assoc("last-finalization-ignored-for-warmup?"_kw, or_nil(last_finalization_ignored_for_warmup));
  b.assoc("finalization-performance-counted-utterance-generation"_kw,
          or_nil(finalization_performance_counted_utterance_generation));
  // Left out entirely while absent, so a reader can tell "never recorded" from a recorded nil by
  // whether the key exists.
  if (last_failure_diagnostics) b.assoc("last-failure-diagnostics"_kw, *last_failure_diagnostics);
  return std::move(b).build();
}

// The overrides start as an empty map, so lookups and merges need no nil case. The handle is a
// separate small allocation holding this object's address; callers get only weak references to it,
// so it expires with the manager unless one of them is locked at that moment.
Manager::Manager(Value adapter_, Value event_sink_, Value callbacks_, Value config_, Value provider_,
                 Value runtime_info_, Value clock_ms_)
    : adapter(std::move(adapter_)),
      event_sink(std::move(event_sink_)),
      callbacks(std::move(callbacks_)),
      config(std::move(config_)),
      provider(std::move(provider_)),
      runtime_info(std::move(runtime_info_)),
      clock_ms(std::move(clock_ms_)),
      config_overrides(Value::map()),
      handle_(std::make_shared<const Manager*>(this)) {}

Manager::~Manager() = default;

// A provider that isn't a keyword prints as nil, even when it has a value.
void Manager::print(std::string& out) const {
  out += "#object[LocalAsrManager :provider ";
  if (provider.is_keyword()) {
    out += ':';
    out += provider.qualified_name();
  } else {
    out += "nil";
  }
  out += ']';
}

// --- results ----------------------------------------------------------------

Value success(const Value& extra) { return action_result::success(extra.is_map() ? extra : Value()); }

Value failure(const Value& code, std::string_view message, const Value& extra) {
  // The code and message win over an :error or :success of the extra map (a failing adapter
  // result handed on as details keeps its other keys).
  Value rest = extra.is_map() ? extra.dissoc("success"_kw).dissoc("error"_kw) : Value();
  return action_result::failure(code, Value(message), rest);
}

// --- creation and configuration -----------------------------------------------

const Value& default_config() {
  // These values also back config_ms: a millisecond or count setting that lacks an entry here
  // reads as 0 when the configuration gives no number for it.
  static const Value c = Value::map({
                                        {"startup-deadline-ms"_kw, 120000},
                                        {"first-partial-deadline-ms"_kw, 5000},
                                        {"partial-gap-deadline-ms"_kw, 5000},
                                        {"final-deadline-ms"_kw, 10000},
                                        {"finalization-latency-warmup-ms"_kw, 30000},
                                        {"max-finalization-latency-ms"_kw, 6000},
                                        {"provider-stall-timeout-ms"_kw, 15000},
                                        {"max-consecutive-failures"_kw, 2},
                                        {"adapter-submit-timeout-grace-ms"_kw, 1000},
                                        {"max-retained-audio-ms"_kw, 30000},
                                        {"health-diagnostic-interval-ms"_kw, 1000},
                                        {"runtime-config"_kw, Value::map({{"language"_kw, "en"}})},
                                    })
                             .make_immortal();
  return c;
}

const Value& required_adapter_operations() {
  static const Value ops = Value::set({"load-model!"_kw, "warmup!"_kw, "unload-model!"_kw, "start-stream!"_kw,
                                       "submit-audio!"_kw, "flush!"_kw, "stop-stream!"_kw, "probe!"_kw, "dispose!"_kw})
                               .make_immortal();
  return ops;
}

Value required_operation(const Value& adapter, const Value& op) {
  Value f = adapter.get(op);
  if (!f.truthy()) {
    throw Error("Local ASR adapter is missing an operation.",
                Value::map({{"operation"_kw, op}, {"required-operations"_kw, required_adapter_operations()}}));
  }
  return f;
}

// The adapter is validated completely before anything is built, so a throw leaves no half-made
// manager. Callbacks that aren't a map become an empty one, a nil provider becomes :local, and a
// false clock is stored as nil.
ManagerRef create_manager(const Value& options) {
  Value adapter = options.get("adapter"_kw);
  if (!adapter.is_map()) {
    throw Error("Local ASR manager requires an adapter map.", Value::map({{"adapter"_kw, adapter}}));
  }
  for (const Value& op : required_adapter_operations().items()) (void)required_operation(adapter, op);
  Value callbacks = options.get("callbacks"_kw);
  if (!callbacks.is_map()) callbacks = Value::map();
  Value provider = options.get("provider"_kw);
  if (provider.is_nil()) provider = "local"_kw;
  Value config = merge(default_config(), options.get("config"_kw));
  Value clock = options.get("clock-ms"_kw);
  return make_ref<Manager>(std::move(adapter), options.get("event-sink"_kw), std::move(callbacks), std::move(config),
                           std::move(provider), options.get("runtime-info"_kw), clock.truthy() ? clock : Value());
}

Value manager_config(const Manager& m) { return merge(m.config, m.config_overrides); }

// An override that is present decides the result, and the creation-time configuration is consulted
// only when the key has no override.
Value config_value(const Manager& m, const Value& key) {
  if (const Value* v = m.config_overrides.find(key)) return *v;
  return m.config.get(key);
}

// A setting that isn't a usable number falls back to the built-in default, not to the next layer.
// With :final-deadline-ms configured as 8000 and overridden by a string, the result is 10000, not
// 8000.
std::int64_t config_ms(const Manager& m, const Value& key) {
  if (std::optional<std::int64_t> v = detail::integer_of(config_value(m, key))) return *v;
  return detail::integer_or(default_config().get(key), 0);
}

// Overrides accumulate: keys from earlier calls stay until a later call replaces them. Because
// :runtime-config is dropped, its value remains the one fixed at creation. An argument that isn't
// a map changes nothing and just returns the current configuration.
Value apply_config(Manager& m, const Value& config) {
  if (config.is_map()) m.config_overrides = merge(m.config_overrides, config.dissoc("runtime-config"_kw));
  return manager_config(m);
}

// --- adapter ---------------------------------------------------------------------

namespace {

// The parameters are taken by value because the coroutine may outlive its caller's arguments;
// holding the ManagerRef also keeps the manager alive while an answer is pending. The lookup of
// the operation is inside the try, so even a missing operation ends as a failure result.
async::Task<Value> invoke_adapter_impl(ManagerRef m, Value op, Value arg, Value failure_code) {
  std::exception_ptr error;
  Value answer;
  try {
    Value f = required_operation(m->adapter, op);
    Value r = detail::call1(f, std::move(arg));
    if (const async::Future<Value>* pending = async::as_future(r)) {
      // The pointer refers into r, so the future is copied out before r is cleared; awaiting
      // through the pointer afterwards would read a dead object.
      async::Future<Value> later = *pending;
      r = Value();
      answer = co_await later;
    } else {
      answer = std::move(r);
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    co_return failure(failure_code, detail::error_text(error),
                      Value::map({{"exception"_kw, detail::error_value(error)}}));
  }
  // A map passes through even when it reports :success false, so callers must still test the
  // result. A plain answer such as 7 becomes a success with :value 7.
  if (answer.is_map()) co_return answer;
  co_return success(Value::map({{"value"_kw, std::move(answer)}}));
}

}  // namespace

async::Future<Value> invoke_adapter(ManagerRef m, Value op, Value arg, Value failure_code) {
  return invoke_adapter_impl(std::move(m), std::move(op), std::move(arg), std::move(failure_code));
}

// --- events -----------------------------------------------------------------------

const Value& provider_event_types() {
  static const Value types = Value::set({"transcript-partial"_kw, "transcript-final"_kw, "stream-error"_kw,
                                         "runtime-diagnostic"_kw, "provider-failed"_kw})
                                 .make_immortal();
  return types;
}

// The counters are stamped before any callback runs, so they describe the manager at the moment of
// emission even if a callback changes its state. The callback sees events of every type and runs
// first; if it throws, the sink gets nothing.
Value emit(Manager& m, Value event) {
  Value provider = event.get("provider"_kw);
  if (provider.is_nil()) provider = m.provider;
  event = std::move(event).assoc("provider"_kw, std::move(provider));
  event = std::move(event).assoc("manager-generation"_kw, m.state.generation);
  event = std::move(event).assoc("manager-stream-generation"_kw, m.state.stream_generation);
  if (Value on_event = m.callbacks.get("on-event"_kw); on_event.truthy()) detail::call1(on_event, event);
  if (provider_event_types().contains(event.get("event-type"_kw))) {
    Value accept = m.event_sink.get("accept-event!"_kw);
    if (accept.truthy()) {
      Value meta = event.meta();
      // Existing metadata is kept and the manager added to it. The tagged event shares ownership
      // of the manager, so a sink that stores it also keeps the manager alive.
      meta = (meta.is_map() ? meta : Value::map()).assoc(manager_meta_key(), m.as_value());
      // The sink's answer is not awaited: its failures stay with the sink.
      try {
        // Only a throw during the call itself is caught and logged; a future returned by the sink
        // is dropped with its outcome. The tagged copy goes to the sink alone, and the caller gets
        // the untagged event.
        detail::call1(accept, event.with_meta(std::move(meta)));
      } catch (...) {
        log::failure("[ASR] Local event sink failed.", "local-asr-manager/emit", std::current_exception());
      }
    }
  }
  return event;
}

// The type is checked as well as the key, so a foreign value stored under it yields nil and
// callers can rely on getting a real Manager.
Value event_manager(const Value& event) {
  Value meta = event.meta();
  Value m = meta.get(manager_meta_key());
  return m.object_if<Manager>() != nullptr ? m : Value();
}

// --- reading ------------------------------------------------------------------------

Value snapshot(const Manager& m) {
  Value s = m.state.to_value();
  const std::optional<std::int64_t>& until = m.state.finalization_latency_warmup_until_ms;
  // The clock is read only when a warm-up end is set. The end itself is exclusive: with an end of
  // 31000, the flag is true at 30999 and false at 31000.
  const bool warmup = until.has_value() && now_ms(m) < *until;
  s = std::move(s).assoc("provider"_kw, m.provider);
  s = std::move(s).assoc("runtime-info"_kw, m.runtime_info);
  s = std::move(s).assoc("config"_kw, manager_config(m));
  return std::move(s).assoc("finalization-latency-warmup-active?"_kw, warmup);
}

Value manager_phase(const Manager& m) { return phase_keyword(m.state.phase); }

// Equality is enough because the counter only grows: a number captured before an increase can't
// match again.
bool is_current_generation(const Manager& m, std::int64_t generation) { return m.state.generation == generation; }

// Compares the stream counter alone, so work that must also belong to the current manager
// generation needs both checks.
bool is_current_stream(const Manager& m, std::int64_t stream_generation) {
  return m.state.stream_generation == stream_generation;
}

std::int64_t now_ms(const Manager& m) {
  if (m.clock_ms.truthy()) {
    Value t = detail::call0(m.clock_ms);
    // Rounds down, unlike the truncation in integer_of: -0.5 becomes -1 rather than 0, which
    // matches the wall-clock branch below.
    if (t.is_double()) return static_cast<std::int64_t>(std::floor(t.as_double()));
    return t.as_int();
  }
  const auto micros = async::Loop::current().clock().wall_now().time_since_epoch().count();
  // Integer division truncates toward zero, so times before the epoch are handled separately to
  // round down. For -1 microsecond, (1 + 999) / 1000 is 1 and the result is -1; -1000 also gives
  // -1, and -1001 gives -2.
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

}  // namespace zorva::app::audio::local_asr_manager
