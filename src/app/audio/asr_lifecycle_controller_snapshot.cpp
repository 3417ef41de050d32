/*
 * Builds the snapshot that describes speech recognition and derives from it what the user sees.
 * Readers get the in-memory cell first, then the copy stored on the UI entity, then a fresh
 * initial snapshot. Readiness, indicator and message are computed from the other fields by
 * derive_snapshot, which therefore has to run again after those fields change. Persisting writes
 * the UI entity only and leaves the in-memory cell alone.
 */
#include <string>
#include <vector>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "app/data/util/text_forms.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "store/core.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace ds = data_structures::asr_lifecycle;

namespace detail {

// Nil until a snapshot is put in; callers assign through the returned reference.
Value& authoritative_snapshot() {
  static Value cell;
  return cell;
}

}  // namespace detail

namespace {

constexpr std::string_view kLocalText = "Zorva is transcribing speech on your local device.";
constexpr std::string_view kCloudText = "Zorva is transcribing in the cloud.";
constexpr std::string_view kUnavailableText = "Speech recognition is unavailable.";
constexpr std::string_view kPreparingText = "Preparing speech recognition.";
constexpr std::string_view kStoppingText = "Stopping speech recognition.";

// The option's value, or the fallback when it is absent or nil.
Value option(const Value& options, const Value& key, const Value& fallback) {
  // Tests for nil rather than truth, so an explicit false is kept.
  Value v = options.is_map() ? options.get(key) : Value();
  return v.is_nil() ? fallback : v;
}

bool is_collection(const Value& v) { return v.is_vector() || v.is_list() || v.is_set(); }

// The connection-failure text of the first error that is a lost connection, or nil.
Value first_connection_failure_message(std::span<const Value> errors) {
  for (const Value& e : errors) {
    Value message = ds::provider_connection_failure(e).get("message"_kw);
    if (!message.is_nil()) return message;
  }
  return Value();
}

// The failure's messages, one a line; absent messages are left out.
Value failure_messages(const Value& snapshot) {
  const Value errors = snapshot.get("errors"_kw);
  // A nil list falls back to the single error; a value that is no collection counts as an empty
  // list and ends in the general text.
  const Value listed =
      errors.is_nil() ? Value::vector({snapshot.get("error"_kw)}) : (is_collection(errors) ? errors : Value::vector());
  std::string joined;
  bool any = false;
  for (const Value& e : listed.items()) {
    const Value message = e.is_map() ? e.get("message"_kw) : Value();
    if (message.is_nil()) continue;
    // The separator goes before each message but the first: "a", an error without a message and
    // "b" give two lines, a and b.
    if (any) joined += '\n';
    joined += util::str(message);
    any = true;
  }
  return any ? Value(joined) : Value(kUnavailableText);
}

}  // namespace

const Value& providers() { return ds::providers(); }
const Value& hosted_providers() { return ds::hosted_providers(); }
bool is_hosted_provider(const Value& v) { return ds::is_hosted_provider(v); }

// Options may set generation, requested provider, policy and runtime context; the rest starts
// fixed. With generation 7 and nothing else, the result is idle at generation 7 with requested
// provider "auto".
Value initial_snapshot(const Value& options) {
  const Value policy = option(options, "policy"_kw, default_policy());
  // The limits are copied from the policy, so a policy put into the snapshot later does not reach
  // this map by itself.
  const Value local_health =
      Value::map({{"max-consecutive-slow-finals"_kw, policy.get("max-consecutive-slow-finals"_kw)},
                  {"max-finalization-latency-ms"_kw, policy.get("max-finalization-latency-ms"_kw)},
                  {"consecutive-slow-finals"_kw, 0}});
  return derive_snapshot(Value::map({
      {"snapshot-version"_kw, kSnapshotVersion},
      {"phase"_kw, "idle"_kw},
      {"run-id"_kw, Value()},
      {"generation"_kw, option(options, "generation"_kw, 0)},
      {"last-event-at-ms"_kw, Value()},
      {"requested-provider"_kw, option(options, "requested-provider"_kw, "auto"_kw)},
      {"policy"_kw, policy},
      {"runtime-context"_kw,
       option(options, "runtime-context"_kw, Value::map({{"platform"_kw, Value()}, {"cohort-key"_kw, Value()}}))},
      {"active-provider"_kw, Value()},
      {"provider-generation"_kw, Value()},
      {"provider-ready?"_kw, false},
      {"provider-diagnostics"_kw, Value()},
      {"transport-phase"_kw, "disconnected"_kw},
      {"transport"_kw,
       Value::map({{"generation"_kw, 0}, {"authenticated?"_kw, false}, {"phase"_kw, "disconnected"_kw}})},
      {"error"_kw, Value()},
      {"errors"_kw, Value::vector()},
      {"partial-latency-ms"_kw, Value()},
      {"partial-audio-end-at-ms"_kw, Value()},
      {"partial-returned-at-ms"_kw, Value()},
      {"slow-partial-count"_kw, 0},
      {"local-health"_kw, local_health},
      {"wake-vad-speech-active?"_kw, false},
      {"wake-vad-speech-probability"_kw, Value()},
      {"wake-vad-last-event-at-ms"_kw, Value()},
  }));
}

// Ready needs all three: the active phase, a provider reporting ready and a known provider name.
// The inputs are read from the snapshot as given, so stale derived fields in it have no influence.
Value derive_snapshot(const Value& snapshot) {
  const bool ready = snapshot.get("phase"_kw) == "active"_kw && detail::is_true(snapshot.get("provider-ready?"_kw)) &&
                     providers().contains(snapshot.get("active-provider"_kw));
  Value indicator = indicator_status(snapshot);
  Value message = status_message(snapshot);
  return snapshot.assoc("ready-to-listen?"_kw, ready)
      .assoc("indicator-status"_kw, std::move(indicator))
      .assoc("status-message"_kw, std::move(message));
}

// Hosted providers share one indicator, so the user sees where speech is processed, not which
// service does it.
Value active_provider_indicator(const Value& provider) {
  if (provider == "local"_kw) return "local"_kw;
  if (is_hosted_provider(provider)) return "cloud"_kw;
  return "idle"_kw;
}

// A connection failure beats the phase, so an active run with one shows an error. While stopping,
// the provider's indicator stays up until the phase changes.
Value indicator_status(const Value& snapshot) {
  if (snapshot.get("connection-failure"_kw).truthy()) return "error"_kw;
  const Value phase = snapshot.get("phase"_kw);
  if (phase == "active"_kw || phase == "stopping"_kw)
    return active_provider_indicator(snapshot.get("active-provider"_kw));
  if (phase == "failed"_kw) return "error"_kw;
  return "idle"_kw;
}

Value status_message(const Value& snapshot) {
  // The service's own reason for refusing wins over everything else, then a lost connection's
  // fixed text.
  if (const Value reason = snapshot.get("connection-failure-reason"_kw);
      snapshot.get("connection-failure"_kw).truthy() && reason.is_string() && !reason.as_string().empty())
    return reason;
  // Wraps just this field, so the check on it cannot pick up other parts of the snapshot.
  const Value marked = Value::map({{"connection-failure"_kw, snapshot.get("connection-failure"_kw)}});
  if (Value m = first_connection_failure_message(std::span<const Value>(&marked, 1)); !m.is_nil()) return m;

  const Value errors = snapshot.get("errors"_kw);
  const Value error = snapshot.get("error"_kw);
  // The single error is examined only when there is no non-empty list, so a filled list replaces
  // it even if none of its entries is a lost connection.
  if (is_collection(errors) && !errors.empty()) {
    if (Value m = first_connection_failure_message(errors.items()); !m.is_nil()) return m;
  } else if (Value m = first_connection_failure_message(std::span<const Value>(&error, 1)); !m.is_nil()) {
    return m;
  }

  // The indicator is tested before the phase. Stopping with local active thus still gives the
  // local text; the stopping text appears when the active provider is neither local nor hosted.
  const Value indicator = indicator_status(snapshot);
  if (indicator == "local"_kw) return Value(kLocalText);
  if (indicator == "cloud"_kw) return Value(kCloudText);
  if (indicator == "error"_kw) return failure_messages(snapshot);

  const Value phase = snapshot.get("phase"_kw);
  if (phase == "preparing"_kw) return Value(kPreparingText);
  if (phase == "stopping"_kw) return Value(kStoppingText);
  return Value();
}

// Never nil: with no cell, no database or no stored entry, the initial snapshot is built anew on
// each call.
Value snapshot() {
  if (const Value& cell = detail::authoritative_snapshot(); !cell.is_nil()) return cell;
  const Value db = state::connection::db();
  if (!db.is_nil()) {
    const Value ui = store::core::entity(db, state::db::ui_ref());
    if (Value stored = ui.get("ui/asr-lifecycle"_kw); !stored.is_nil()) return stored;
  }
  return initial_snapshot();
}

// Only describes the write; nothing is stored until the transaction is run, as persist_snapshot
// does.
Value snapshot_tx(const Value& snapshot) {
  return Value::vector({Value::vector({"db/add"_kw, state::db::ui_ref(), "ui/asr-lifecycle"_kw, snapshot})});
}

// Hands the snapshot back unchanged, so it can end a chain of calls. It derives nothing, so pass a
// snapshot whose derived fields are up to date.
Value persist_snapshot(const Value& snapshot) {
  state::connection::app_transact(snapshot_tx(snapshot));
  return snapshot;
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
