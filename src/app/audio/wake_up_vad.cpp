/*
 * Hands each frame to the adapter's model and turns the answer into new state, a longer pre-roll
 * or, at the start of speech, a hint. create() builds the detector map, start() opens a run under
 * a new generation, frames are judged within that run, and stop() or dispose() ends it. The model
 * may answer late, after other calls on the loop have changed the shared state cell. The code
 * after such a wait therefore reads the cell again and compares it with what it saw before.
 */
#include "app/audio/wake_up_vad.h"

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_internal.h"
#include "app/state/cell.h"
#include "core/async_loop.h"
#include "core/async_value.h"
#include "core/best_effort.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/fn.h"

namespace zorva::app::audio::wake_up_vad {

namespace detail = local_asr_manager::detail;
using local_asr_manager::failure;
using local_asr_manager::success;
using state::Cell;

namespace {

// Throws instead of treating a missing cell as an empty one, so a map that create() did not build
// fails at its first use.
Cell& cell_of(const Value& vad, const Value& key) {
  Cell* c = vad.get(key).object_if<Cell>();
  if (c == nullptr) throw Error("Wake VAD is missing its cell.", Value::map({{"cell"_kw, key}}));
  return *c;
}
Cell& state_cell(const Value& vad) { return cell_of(vad, "state"_kw); }
Cell& pre_roll_cell(const Value& vad) { return cell_of(vad, "pre-roll"_kw); }

Value state_of(const Value& vad) { return state_cell(vad).value(); }
Value phase_of(const Value& vad) { return state_of(vad).get("phase"_kw); }

// Merges `changes` into the state map in one update of the cell.
void update_state(const Value& vad, const Value& changes) { state_cell(vad).reset(merge(state_of(vad), changes)); }

// A frame's length in whole milliseconds, 0 when it has none.
std::int64_t duration_ms(const Value& frame) { return detail::integer_or(frame.get("duration-ms"_kw), 0); }

std::int64_t total_ms(const Value& frames) {
  std::int64_t sum = 0;
  for (const Value& f : frames.items()) sum += duration_ms(f);
  return sum;
}

// create() merges the defaults in, so the fallback only matters when the caller's config sets
// :pre-roll-ms to something that is no integer.
std::int64_t pre_roll_bound(const Value& vad) {
  return detail::integer_or(get_in(vad, {"config"_kw, "pre-roll-ms"_kw}), 500);
}

// The adapter's operation as a future of its answer; a throw or a failed future comes back as
// the exception.
async::Task<Value> call_adapter(Value f, Value arg) {
  // The function and its argument are parameters by value, so the coroutine's frame keeps them
  // alive across the wait.
  Value r = detail::call1(f, std::move(arg));
  if (const async::Future<Value>* pending = async::as_future(r)) {
    async::Future<Value> later = *pending;
    co_return co_await later;
  }
  co_return r;
}

// Calls an optional adapter operation with {} and waits for it; a failure is logged and goes no
// further (the detector's state moves on regardless).
async::Task<void> call_quietly(Value vad, Value op) {
  Value f = get_in(vad, {"adapter"_kw, op});
  if (!f.truthy()) co_return;
  try {
    co_await call_adapter(std::move(f), Value::map());
  } catch (...) {
    best_effort::gave_up("the wake detector's " + to_edn(op), "the detector's state moves on without it",
                         std::current_exception());
  }
}

// Empties the pre-roll and clears the speech flag, moving to `phase`.
void settle_to(const Value& vad, const Value& phase) {
  // Generation, sequence and last error stay as they are; start() renews them. A late answer after
  // a stop is therefore recognized by the phase, not by the generation.
  pre_roll_cell(vad).reset(Value::vector({}));
  update_state(vad, Value::map({{"phase"_kw, phase}, {"speech-active?"_kw, false}}));
}

// start() does not touch :audio-seconds-received or :wake-hint-count, so both add up over the
// whole life of the detector, across its runs.
Value initial_state() {
  return Value::map({{"phase"_kw, "uninitialized"_kw},
                     {"generation"_kw, 0},
                     {"next-sequence"_kw, 0},
                     {"speech-active?"_kw, false},
                     {"last-speech-probability"_kw, Value()},
                     {"last-event-at-ms"_kw, Value()},
                     {"audio-seconds-received"_kw, 0.0},
                     {"wake-hint-count"_kw, 0},
                     {"last-error"_kw, Value()}});
}

// Used both for a frame refused before the model saw it and for a verdict thrown away because its
// run had ended; the caller gets the same answer for both.
Value inactive() {
  return failure("wake-vad-inactive"_kw, "Wake VAD is not active.", Value::map({{"dropped?"_kw, true}}));
}

async::Task<Value> submit_impl(Value vad, Value frame) {
  const Value before = state_of(vad);
  // A refused frame takes no number, so refusals leave no gaps in a run's sequence.
  if (before.get("phase"_kw) != "active"_kw) co_return inactive();
  const std::int64_t sequence = detail::integer_or(before.get("next-sequence"_kw), 0);
  const Value generation = before.get("generation"_kw);
  update_state(vad, Value::map({{"next-sequence"_kw, sequence + 1}}));
  const Value numbered = frame.assoc("sequence"_kw, sequence);

  // A throw is rewritten as an ordinary failed answer, so the failure branch below is the one
  // place that changes the phase and tells the callback.
  const Value accept = get_in(vad, {"adapter"_kw, "accept-audio!"_kw});
  Value answer;
  try {
    answer = co_await call_adapter(accept, numbered);
  } catch (...) {
    answer = failure("wake-vad-audio-failed"_kw, detail::error_text(std::current_exception()));
  }

  // An answer that outlived its run (the detector was stopped, disposed or started again while
  // the model worked) must not move the new run's state or produce a late hint.
  const Value now = state_of(vad);
  // The phase is needed beside the generation because stop() and dispose() do not raise it. If run
  // 3 is stopped during the wait, the generation is still 3 but the phase is :ready; if it is
  // stopped and started again, the phase is :active but the generation is 4.
  const Value phase = now.get("phase"_kw);
  if (now.get("generation"_kw) != generation || phase == "ready"_kw || phase == "disposed"_kw) co_return inactive();

  // An answer without a :success key counts as a verdict. Only a key that is present and holds
  // false or nil is a failure, which is why the key is looked up with find().
  const Value* succeeded = answer.is_map() ? answer.find("success"_kw) : nullptr;
  if (succeeded != nullptr && !succeeded->truthy()) {
    // From here on the phase check at the top refuses new frames until start(), which accepts a
    // failed detector. The state changes before the event goes out, so a callback that reads the
    // detector finds it :failed.
    update_state(vad, Value::map({{"phase"_kw, "failed"_kw}, {"last-error"_kw, answer.get("error"_kw)}}));
    emit_event(vad, Value::map({{"event-type"_kw, "wake-vad-failed"_kw}, {"error"_kw, answer.get("error"_kw)}}));
    co_return answer;
  }

  const bool active = is_wake_event(answer, "speech-active"_kw);
  const bool started_flag = is_wake_event(answer, "speech-started"_kw);
  const bool ended = is_wake_event(answer, "speech-ended"_kw);
  // A model that reports only :speech-active still gets its start: with the stored flag false, the
  // first active answer counts as one, and the next does not because the flag is then true. The
  // flag comes from `now`, read before the update below overwrites it.
  const bool started = started_flag || (active && !now.get("speech-active?"_kw).truthy());

  // A frame of 20 ms adds 0.02 seconds. Frames whose answer was a failure or came too late have
  // returned above and are not counted.
  const Value d = frame.get("duration-ms"_kw);
  const double seconds = (d.is_number() ? d.as_number() : 0.0) / 1000.0;
  Value probability = answer.get("speech-probability"_kw);
  if (!probability.truthy()) probability = answer.get(Value("speech-probability"));
  const Value received = now.get("audio-seconds-received"_kw);
  update_state(vad,
               Value::map({{"audio-seconds-received"_kw, (received.is_number() ? received.as_number() : 0.0) + seconds},
                           {"speech-active?"_kw, active},
                           {"last-speech-probability"_kw, probability},
                           {"last-event-at-ms"_kw, now_ms(vad)}}));

  // A started flag without :speech-active gives no hint; the frame is retained like silence. The
  // frame that ends speech is retained too, and so can open the pre-roll of the next hint.
  if (!active) {
    retain_pre_roll(vad, numbered);
    if (ended) emit_event(vad, Value::map({{"event-type"_kw, "wake-speech-ended"_kw}, {"speech-active?"_kw, false}}));
    co_return success(Value::map({{"speech-active?"_kw, false}}));
  }
  // Frames in the middle of speech are neither retained nor announced.
  if (!started) co_return success(Value::map({{"speech-active?"_kw, true}}));

  // The starting frame is not in the pre-roll; it travels apart as :wake-chunk, so a listener that
  // joins the two hears nothing twice. With frames of 20 ms and a bound of 500, frames 0 to 24
  // make the pre-roll and frame 25 is the chunk.
  const Value pre_roll = pre_roll_cell(vad).value();
  Value hint = emit_event(vad, Value::map({{"event-type"_kw, "wake-hint"_kw},
                                           {"speech-started?"_kw, true},
                                           {"speech-active?"_kw, true},
                                           {"speech-probability"_kw, state_of(vad).get("last-speech-probability"_kw)},
                                           {"audio-sequence"_kw, sequence},
                                           {"logical-audio-sequence"_kw, sequence},
                                           {"pre-roll"_kw, pre_roll},
                                           {"pre-roll-duration-ms"_kw, total_ms(pre_roll)},
                                           {"wake-chunk"_kw, numbered}}));
  pre_roll_cell(vad).reset(Value::vector({}));
  // The count is read afresh because :on-event has just run and may have changed the state.
  update_state(
      vad, Value::map({{"wake-hint-count"_kw, detail::integer_or(state_of(vad).get("wake-hint-count"_kw), 0) + 1}}));
  co_return success(Value::map({{"wake-hint"_kw, std::move(hint)}, {"speech-active?"_kw, true}}));
}

async::Task<Value> stop_impl(Value vad) {
  if (phase_of(vad) != "disposed"_kw) {
    // The phase does not change until the model's reset has ended, well or badly. An answer that
    // arrives after that finds :ready and is dropped.
    co_await call_quietly(vad, "reset!"_kw);
    // A dispose that ran while the model reset keeps the detector disposed.
    if (phase_of(vad) != "disposed"_kw) settle_to(vad, "ready"_kw);
  }
  co_return success(Value::map({{"phase"_kw, phase_of(vad)}}));
}

async::Task<Value> dispose_impl(Value vad) {
  co_await call_quietly(vad, "dispose!"_kw);
  // Nothing leads out of :disposed: start() refuses, stop() leaves the phase alone, and a late
  // answer is dropped before it could set :failed.
  settle_to(vad, "disposed"_kw);
  co_return success(Value::map({{"phase"_kw, "disposed"_kw}}));
}

}  // namespace

const Value& default_config() {
  static const Value c = Value::map({{"sample-rate-hz"_kw, 16000},
                                     {"post-speech-silence-ms"_kw, 1250},
                                     {"pre-roll-ms"_kw, 500},
                                     {"speech-probability-threshold"_kw, 0.5}})
                             .make_immortal();
  return c;
}

// Only the required function is checked, since call_quietly() passes over a missing :reset! or
// :dispose!. Callbacks that are no map become an empty one, so events are then only returned. A
// config of {:pre-roll-ms 300} keeps the other three defaults.
Value create(const Value& options) {
  const Value adapter = options.get("adapter"_kw);
  if (!adapter.is_map()) throw Error("Wake VAD requires an adapter map.", Value::map({{"adapter"_kw, adapter}}));
  if (!is_fn(adapter.get("accept-audio!"_kw))) throw Error("Wake VAD adapter is missing :accept-audio!.", Value::map());
  const Value callbacks = options.get("callbacks"_kw);
  const Value config = options.get("config"_kw);
  return Value::map({{"adapter"_kw, adapter},
                     {"callbacks"_kw, callbacks.is_map() ? callbacks : Value::map()},
                     {"config"_kw, config.is_map() ? merge(default_config(), config) : default_config()},
                     {"clock-ms"_kw, options.get("clock-ms"_kw)},
                     {"state"_kw, Value(state::make_cell(initial_state()))},
                     {"pre-roll"_kw, Value(state::make_cell(Value::vector({})))}});
}

Value start(const Value& vad) {
  const Value state = state_of(vad);
  const Value phase = state.get("phase"_kw);
  if (phase == "disposed"_kw) return failure("wake-vad-disposed"_kw, "Wake VAD has been disposed.");
  if (phase == "active"_kw) return success(Value::map({{"already-active?"_kw, true}}));
  // The higher generation is what makes answers to frames of an earlier run stale. The first start
  // gives generation 1.
  update_state(vad, Value::map({{"phase"_kw, "active"_kw},
                                {"generation"_kw, detail::integer_or(state.get("generation"_kw), 0) + 1},
                                {"next-sequence"_kw, 0},
                                {"speech-active?"_kw, false},
                                {"last-error"_kw, Value()}}));
  pre_roll_cell(vad).reset(Value::vector({}));
  return success(Value::map({{"phase"_kw, "active"_kw}}));
}

async::Future<Value> stop(Value vad) { return stop_impl(std::move(vad)); }
async::Future<Value> dispose(Value vad) { return dispose_impl(std::move(vad)); }
async::Future<Value> submit_audio(Value vad, Value frame) { return submit_impl(std::move(vad), std::move(frame)); }

Value state(const Value& vad) { return state_of(vad); }

Value snapshot(const Value& vad) {
  return state_of(vad)
      .assoc("pre-roll-duration-ms"_kw, total_ms(pre_roll_cell(vad).value()))
      .assoc("config"_kw, vad.get("config"_kw));
}

Value retain_pre_roll(const Value& vad, const Value& frame) {
  const std::int64_t bound = pre_roll_bound(vad);
  std::vector<Value> frames;
  for (const Value& f : pre_roll_cell(vad).value().items()) frames.push_back(f);
  frames.push_back(frame);
  std::int64_t sum = total_ms(Value::vector(frames));
  // Whole frames are dropped from the front: with a bound of 500, three frames of 200 make 600, so
  // the oldest goes and 400 remain. A single frame longer than the bound is dropped as well, which
  // leaves the pre-roll empty.
  std::size_t first = 0;
  while (first < frames.size() && sum > bound) sum -= duration_ms(frames[first++]);
  Value kept = Value::vector(std::vector<Value>(frames.begin() + static_cast<std::ptrdiff_t>(first), frames.end()));
  pre_roll_cell(vad).reset(kept);
  return kept;
}

Value emit_event(const Value& vad, Value event) {
  // These keys are set last and so replace any of the same name in the given event.
  Value done = std::move(event)
                   .assoc("provider"_kw, "silero"_kw)
                   .assoc("vad-provider"_kw, "silero"_kw)
                   .assoc("advisory?"_kw, true)
                   .assoc("authoritative?"_kw, false)
                   .assoc("generation"_kw, state_of(vad).get("generation"_kw))
                   .assoc("occurred-at-ms"_kw, now_ms(vad));
  const Value on_event = get_in(vad, {"callbacks"_kw, "on-event"_kw});
  // The callback's answer is ignored; a future it returns is not waited for.
  if (on_event.truthy()) detail::call1(on_event, done);
  return done;
}

std::int64_t now_ms(const Value& vad) {
  const Value clock = vad.get("clock-ms"_kw);
  if (clock.truthy()) {
    const Value t = detail::call0(clock);
    if (t.is_double()) return static_cast<std::int64_t>(std::floor(t.as_double()));
    return t.as_int();
  }
  const auto micros = async::Loop::current().clock().wall_now().time_since_epoch().count();
  // Rounds down on both sides of the epoch, as the floor above does: 1500 microseconds give 1, and
  // -1500 give -2, where plain division would give -1.
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// Only a real boolean counts under the keyword, so a number or the text "true" there is no event.
// A false under the keyword does not settle the matter: the text key is still looked at.
bool is_wake_event(const Value& answer, const Value& flag) {
  const Value keyed = answer.get(flag);
  if (keyed.kind() == Kind::boolean && keyed.truthy()) return true;
  const Value named = answer.get(Value(std::string(flag.name())));
  if (named.kind() == Kind::boolean && named.truthy()) return true;
  return named.is_string() && named.as_string() == "true";
}

}  // namespace zorva::app::audio::wake_up_vad
