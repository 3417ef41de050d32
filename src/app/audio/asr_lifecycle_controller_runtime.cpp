/*
 * Holds the shared runtime map and the means to change it. The map is replaced as a whole: a
 * writer reads it, builds a new one and swaps it in only if the cell still holds what was read,
 * otherwise it tries again. Barriers are built on the same swap, with a future stored under a key
 * for as long as its owner works. Preference changes also go to dispatch, so the snapshot side
 * hears of them.
 */
#include <utility>

#include "app/api/auth/session.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/action_result.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "core/async_value.h"
#include "core/fn.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace ds = zorva::data_structures::asr_lifecycle;

namespace {

// Keys used elsewhere but not listed here, such as "user-stopped?", start out absent. The set of
// consumed tokens starts empty rather than nil.
Value start_up_runtime() {
  return Value::map({
      {"stream-adapter"_kw, Value()},
      {"local-manager"_kw, Value()},
      {"wake-vad"_kw, Value()},
      {"last-wake-event"_kw, Value()},
      {"wake-handoff"_kw, Value()},
      {"wake-handoff-available?"_kw, false},
      {"run-context"_kw, Value()},
      {"cleanup-barrier"_kw, Value()},
      {"provider-reset-barrier"_kw, Value()},
      {"partial-boundary"_kw, Value()},
      {"consumed-partial-boundary-tokens"_kw, Value::set()},
      {"partial-boundary-session-sync-seen?"_kw, false},
  });
}

Value& runtime_cell() {
  static Value cell = start_up_runtime();
  return cell;
}

}  // namespace

namespace detail {

// Clearing the snapshot cell makes snapshot() fall back to the stored or initial one.
void reset_for_testing() {
  authoritative_snapshot() = Value();
  runtime_cell() = start_up_runtime();
  custom_provider_switch() = ds::kCustomProviderEnabled;
}

bool& custom_provider_switch() {
  static bool enabled = ds::kCustomProviderEnabled;
  return enabled;
}

// A key that already holds a future yields that future and no completer, so only the owner can
// complete it. A lost swap discards the new completer and looks again, as another claim may have
// got in first.
Value claim_barrier(const Value& key) {
  for (;;) {
    const Value rt = runtime();
    const Value running = rt.get(key);
    if (!running.is_nil()) return Value::map({{"owner?"_kw, false}, {"future"_kw, running}});
    async::Completer<Value> completer;
    // Keep this very value for the release, which compares by identity.
    const Value future = async::future_value(completer.future());
    if (!compare_and_set_runtime(rt, rt.assoc(key, future))) continue;
    // Completes the shared future once; later calls change nothing.
    const Value complete = make_fn("complete-barrier", [completer](std::span<const Value> args) mutable -> Value {
      if (!completer.is_completed()) completer.complete(args.empty() ? Value() : args[0]);
      return Value();
    });
    return Value::map({{"owner?"_kw, true}, {"completer"_kw, complete}, {"future"_kw, future}});
  }
}

// Does nothing if the key holds another future, so a late release cannot free a barrier claimed
// since.
void release_barrier(const Value& key, const Value& future) {
  for (;;) {
    const Value rt = runtime();
    if (!rt.get(key).identical(future)) return;
    if (compare_and_set_runtime(rt, rt.assoc(key, Value()))) return;
  }
}

}  // namespace detail

Value runtime() { return runtime_cell(); }

// Tests identity, not equality: pass a value obtained from runtime(), since an equal map built
// anew is refused.
bool compare_and_set_runtime(const Value& expected, Value next) {
  Value& cell = runtime_cell();
  if (!cell.identical(expected)) return false;
  cell = std::move(next);
  return true;
}

// The function can run more than once when the cell changes under it, so it should only build the
// new map.
Value swap_runtime(const std::function<Value(const Value&)>& f) {
  for (;;) {
    const Value before = runtime_cell();
    Value next = f(before);
    if (compare_and_set_runtime(before, next)) return next;
  }
}

// All four entries go in one swap, so no reader finds a handoff without its detector.
Value unregister_wake_vad() {
  swap_runtime([](const Value& rt) {
    return rt.assoc("wake-vad"_kw, Value())
        .assoc("last-wake-event"_kw, Value())
        .assoc("wake-handoff"_kw, Value())
        .assoc("wake-handoff-available?"_kw, false);
  });
  return action_result::success(Value::map({{"provider"_kw, "silero"_kw}}));
}

Value unregister_local_manager() {
  swap_runtime([](const Value& rt) { return rt.assoc("local-manager"_kw, Value()); });
  return action_result::success(Value::map({{"provider"_kw, "local"_kw}}));
}

// Updates the context of a current run, so a later restart from it uses the new mode. With no
// context map the runtime stays as it is, but the event is still sent.
Value set_provider_preference(const Value& mode) {
  swap_runtime([&](const Value& rt) {
    const Value context = rt.get("run-context"_kw);
    if (!context.is_map()) return rt;
    return rt.assoc("run-context"_kw, context.assoc("requested-provider"_kw, mode));
  });
  return dispatch(Value::map({{"event-type"_kw, "provider-preference-changed"_kw},
                              {"requested-provider"_kw, mode},
                              {"occurred-at-ms"_kw, zorva::api::auth::session::now_ms()}}));
}

Value allow_manual_local_attempt() {
  return dispatch(Value::map({{"event-type"_kw, "manual-local-attempt-allowed"_kw},
                              {"occurred-at-ms"_kw, zorva::api::auth::session::now_ms()}}));
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
