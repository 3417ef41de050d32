/*
 * Keeps the live lines of user transcripts and ties the server's transcript echoes back to the
 * audio boundary that waits for one. Local events write a line under its segment id through
 * note_live_user_transcript. A server echo arrives at observe_session_sync, which marks that line
 * with the server's id, takes over the worker handoff fields, and only then tests the echo against
 * the run. An echo that passes consumes the pending boundary in the runtime cell, so a later echo
 * cannot be measured against the same one.
 */
#include <string>
#include <string_view>
#include <utility>

#include "app/api/auth/session.h"
#include "app/api/channels/session_sync.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/action_result.h"
#include "app/data/data_structures/transcript_text.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries_live_transcripts.h"
#include "core/edn.h"
#include "core/time.h"
#include "store/core.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace {

// A segment id's text form: texts as they are, other values printed; nil stays nil.
Value id_text(const Value& v) {
  // Callers test for nil to find a missing id, so it must not be printed as text. A number 7
  // becomes "7".
  if (v.is_nil()) return Value();
  if (v.is_string()) return v;
  return Value(edn::print(v));
}

// Cuts whitespace from both ends: in " s1 " begin is 1 and end is 2, so 2 - 1 + 1 = 2 characters
// remain. A text of whitespace alone gives an empty string, which the caller takes as no segment.
std::string trimmed(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return {};
  const auto end = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(begin, end - begin + 1));
}

Value ignored(const char* reason) {
  return Value::map({{"success"_kw, false}, {"ignored?"_kw, true}, {"reason"_kw, Value::keyword(reason)}});
}

// Everything observe_session_sync reads before it changes anything.
struct SyncReading {
  // The boundary as it stood on arrival; the later claim compares the runtime cell with this
  // value, so a boundary replaced in between is not consumed.
  Value boundary;
  Value snapshot;
  Value active_provider;
  // Nil when the run has no context or names no participant; failed_match then skips the
  // participant test.
  Value participant_id;
};

// The first test of the metadata that fails against the reading, or nullptr when all hold.
const char* failed_match(const SyncReading& r, const Value& metadata) {
  // The order of the tests decides which reason is reported: an echo with a foreign provider and
  // no pending boundary answers no-matching-provider.
  const Value event = metadata.get("event"_kw);
  if (event != "transcript-partial"_kw && event != "transcript-final"_kw) return "non-transcript-event";
  if (!metadata.get("transcript-id"_kw).is_string()) return "missing-transcript-id";
  // Without a pending boundary (a later echo of audio already claimed) the boundary test answers.
  const bool boundary_provider_differs = r.boundary.is_map() && r.active_provider != r.boundary.get("provider"_kw);
  if (r.active_provider != metadata.get("provider"_kw) || boundary_provider_differs) return "no-matching-provider";
  if (!r.participant_id.is_nil() && r.participant_id != metadata.get("participant-id"_kw))
    return "no-matching-participant";
  // A boundary counts only for the run and generation it was noted in, and only while the phase is
  // active: one of generation 3 fails once the snapshot holds 4.
  if (!r.boundary.is_map() || r.snapshot.get("phase"_kw) != "active"_kw ||
      r.snapshot.get("run-id"_kw) != r.boundary.get("run-id"_kw) ||
      r.snapshot.get("generation"_kw) != r.boundary.get("generation"_kw))
    return "no-matching-audio-boundary";
  return nullptr;
}

// Applies the handoff fields even of an echo that is ignored afterwards, since the caller runs
// this before failed_match. The fields are independent, and an absent one leaves its state as it
// was.
void take_over_handoff(const Value& metadata, std::int64_t received_at_ms) {
  // The handoff is replaced as a whole map, so a state or generation missing from the metadata
  // becomes nil instead of keeping the older value.
  if (!metadata.get("handoff-id"_kw).is_nil()) {
    const Value handoff = Value::map({{"handoff-state"_kw, metadata.get("handoff-state"_kw)},
                                      {"handoff-id"_kw, metadata.get("handoff-id"_kw)},
                                      {"provider-generation"_kw, metadata.get("provider-generation"_kw)}});
    swap_runtime([&](const Value& rt) { return rt.assoc("wake-handoff"_kw, handoff); });
  }
  // Presence is tested, not the value, so an explicit false clears the flag; any present value
  // other than the boolean true stores false too.
  if (metadata.contains("asr-wake-handoff-available?"_kw)) {
    const bool available = detail::is_true(metadata.get("asr-wake-handoff-available?"_kw));
    swap_runtime([&](const Value& rt) { return rt.assoc("wake-handoff-available?"_kw, available); });
  }
  const Value recovery = metadata.get("asr-recovery-state"_kw);
  if (!recovery.is_nil()) {
    dispatch(Value::map({{"event-type"_kw, "backend-recovery-changed"_kw},
                         {"backend-recovery"_kw, recovery},
                         {"occurred-at-ms"_kw, received_at_ms}}));
  }
  const Value failure = metadata.get("asr-handoff-failure"_kw);
  // Only a failure whose terminal? is the boolean true is passed to fail; any other changes
  // nothing here.
  if (failure.is_map() && detail::is_true(failure.get("terminal?"_kw))) {
    fail(Value::vector({Value::map({{"code"_kw, "asr-handoff-failed"_kw},
                                    {"message"_kw, "ASR worker handoff failed."},
                                    {"reason"_kw, failure.get("reason"_kw)}})}));
  }
}

// The measured values are nil for a measurement already accounted (nil).
Value sync_result(const Value& metadata, std::int64_t received_at_ms, const Value& measurement) {
  const auto measured = [&](const Value& key) { return measurement.is_map() ? measurement.get(key) : Value(); };
  return Value::map({{"success"_kw, true},
                     {"responded?"_kw, true},
                     {"transcript-id"_kw, metadata.get("transcript-id"_kw)},
                     {"received-at-ms"_kw, received_at_ms},
                     {"slow?"_kw, measured("slow?"_kw)},
                     {"slow-partial-count"_kw, measured("slow-partial-count"_kw)},
                     {"partial-latency-ms"_kw, measured("partial-latency-ms"_kw)}});
}

// Hands on the boundary's audio end and the echo's arrival as the two ends of the latency. The
// parameters are values, not references, because the coroutine may still be suspended after
// observe_session_sync has returned and its locals are gone.
async::Task<Value> measured_sync(Value metadata, std::int64_t received_at_ms, Value boundary, Value provider) {
  const Value kind = metadata.get("event"_kw);
  // A local final's latency was counted on the device.
  if (kind == "transcript-final"_kw && provider == "local"_kw) co_return sync_result(metadata, received_at_ms, Value());
  // failed_match lets only the two transcript events through, so what is not a final is a partial.
  const Value latency_kind = kind == "transcript-final"_kw ? "finalization"_kw : "partial"_kw;
  const Value audio_end = boundary.get("audio-end-at-ms"_kw);
  const Value measurement =
      co_await record_performance_latency(provider, latency_kind, audio_end, Value(received_at_ms));
  co_return sync_result(metadata, received_at_ms, measurement);
}

}  // namespace

Value live_transcript_state() {
  const Value s = state::queries::live_user_transcripts();
  return s.is_map() ? s : Value::map({{"lines"_kw, Value::map()}});
}

// Tries the id as given, then its text form, because note_live_user_transcript files lines under
// text: a number 7 misses and "7" is found.
Value live_line(const Value& lines, const Value& segment_id) {
  if (!lines.is_map()) return Value();
  const Value line = lines.get(segment_id);
  if (!line.is_nil()) return line;
  return lines.get(id_text(segment_id));
}

Value ui_session_id() {
  const Value db = state::connection::db();
  if (db.is_nil()) return Value();
  const Value pulled = store::core::pull(db, Value::vector({"ui/current-session-id"_kw}), state::db::ui_ref());
  return pulled.is_map() ? pulled.get("ui/current-session-id"_kw) : Value();
}

// Creates, replaces or removes one segment's line and publishes the whole state anew. An event
// without a segment id changes nothing, as there would be no key to find its line under.
Value note_live_user_transcript(const Value& event) {
  const Value raw = event.get("text"_kw);
  // The text is judged after stripping: one that comes out empty is treated like a missing text
  // and removes the line.
  const std::string text =
      data_structures::transcript_text::strip_non_speech_tokens(raw.is_string() ? raw.as_string() : std::string());
  const Value segment = id_text(event.get("segment-id"_kw));
  if (segment.is_nil() || segment.as_string().empty()) return Value();

  const Value session_id = ui_session_id();
  Value state = live_transcript_state();
  // Lines belong to one UI session, so a changed id starts with an empty map instead of carrying
  // the old lines over.
  if (state.get("session-id"_kw) != session_id)
    state = Value::map({{"session-id"_kw, session_id}, {"lines"_kw, Value::map()}});
  Value lines = state.get("lines"_kw).is_map() ? state.get("lines"_kw) : Value::map();

  if (text.empty()) {
    lines = lines.dissoc(segment);
  } else {
    // The line is rebuilt whole, so earlier values must be carried over: the server's id, the
    // first start time and both final flags. A partial that comes after a final therefore leaves
    // local-final? set.
    const Value existing = lines.get(segment);
    const bool had = existing.is_map();
    const Value started = had && !existing.get("started-at"_kw).is_nil()
                              ? existing.get("started-at"_kw)
                              : Value(Instant::from_millis(zorva::api::auth::session::now_ms()));
    const bool local_final = (had && detail::is_true(existing.get("local-final?"_kw))) ||
                             event.get("event-type"_kw) == "transcript-final"_kw;
    lines = lines.assoc(
        segment, Value::map({{"server-transcript-id"_kw, had ? existing.get("server-transcript-id"_kw) : Value()},
                             {"started-at"_kw, started},
                             {"text"_kw, text},
                             {"local-final?"_kw, local_final},
                             {"server-final?"_kw, had && detail::is_true(existing.get("server-final?"_kw))}}));
  }
  state::queries::publish_live_user_transcripts(state.assoc("session-id"_kw, session_id).assoc("lines"_kw, lines));
  return Value();
}

// Updates an existing line only. When the segment has none, for instance because an empty text
// removed it, nothing is created or published.
Value reconcile_live_user_transcript(const Value& metadata) {
  if (!metadata.is_map()) return Value();
  const Value raw_segment = id_text(metadata.get("segment-id"_kw));
  const std::string segment = raw_segment.is_nil() ? std::string() : trimmed(raw_segment.as_string());
  const Value transcript_id = metadata.get("transcript-id"_kw);
  if (segment.empty() || transcript_id.is_nil()) return Value();
  const Value kind =
      metadata_keyword(metadata.contains("event"_kw) ? metadata.get("event"_kw) : metadata.get("event-type"_kw));
  const Value state = live_transcript_state();
  const Value lines = state.get("lines"_kw);
  const Value line = live_line(lines, Value(segment));
  if (!line.is_map()) return Value();
  const Value key = lines.contains(Value(segment)) ? Value(segment) : id_text(Value(segment));
  const bool server_final = detail::is_true(line.get("server-final?"_kw)) || kind == "transcript-final"_kw;
  state::queries::publish_live_user_transcripts(state.assoc(
      "lines"_kw,
      lines.assoc(
          key, line.assoc("server-transcript-id"_kw, id_text(transcript_id)).assoc("server-final?"_kw, server_final))));
  return Value();
}

async::Future<Value> observe_session_sync(std::int64_t received_at_ms, Value metadata) {
  // An empty map fails the first test as non-transcript-event, so metadata of another type needs
  // no path of its own.
  if (!metadata.is_map()) metadata = Value::map();
  reconcile_live_user_transcript(metadata);
  // The reading comes before take_over_handoff, whose dispatch or fail may change the state; the
  // echo is judged against the state it arrived in.
  SyncReading r;
  r.boundary = runtime().get("partial-boundary"_kw);
  r.snapshot = snapshot();
  r.active_provider = r.snapshot.get("active-provider"_kw);
  const Value context = run_context();
  r.participant_id = context.is_map() ? context.get("participant-id"_kw) : Value();

  take_over_handoff(metadata, received_at_ms);

  if (const char* reason = failed_match(r, metadata)) return async::Future<Value>::ready(ignored(reason));

  bool claimed = false;
  swap_runtime([&](const Value& rt) {
    // The handoff step has run since the reading, so the boundary is claimed only if it is still
    // the one that was tested.
    claimed = rt.get("partial-boundary"_kw) == r.boundary;
    if (!claimed) return rt;
    // The boundary, the seen flag and the consumed token change in one swap, so no reader finds
    // one without the others.
    const Value consumed = rt.get("consumed-partial-boundary-tokens"_kw);
    return rt.assoc("partial-boundary"_kw, Value())
        .assoc("partial-boundary-session-sync-seen?"_kw, true)
        .assoc("consumed-partial-boundary-tokens"_kw,
               (consumed.is_set() ? consumed : Value::set()).conj(r.boundary.get("token"_kw)));
  });
  if (!claimed) return async::Future<Value>::ready(ignored("no-matching-audio-boundary"));
  return measured_sync(std::move(metadata), received_at_ms, r.boundary, r.active_provider);
}

// The observer keeps no state of its own; the run an echo is tested against is looked up when the
// echo arrives.
void install_session_sync_observer() {
  zorva::api::channels::session_sync::session_sync_observer_slot().install(
      [](std::int64_t received_at_ms, Value metadata) {
        return observe_session_sync(received_at_ms, std::move(metadata));
      });
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
