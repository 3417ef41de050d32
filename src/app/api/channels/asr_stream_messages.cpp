// Inbound frames of the speech stream: replies, the authentication acknowledgement, start and
// failure replies becoming stream events, and the fencing and discarding of a connection.
#include <utility>
#include <vector>

#include "app/api/auth/generation.h"
#include "app/api/auth/invalidation.h"
#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/data/action_result.h"
#include "app/data/util/edn.h"
#include "core/best_effort.h"
#include "core/error.h"

namespace zorva::api::channels::asr_stream {

namespace {

// Only these three keywords count as a provider. Nil or another value makes handle_message skip
// the provider assignment for that reply.
bool is_provider(const Value& p) { return p == "local"_kw || p == "soniox"_kw || p == "custom"_kw; }

Value error_details(const Value& m) { return m.get("error"_kw).get("details"_kw); }

// Stores `record` with a new phase in place of the current one.
void store_phase(StreamRecord record, Value phase) {
  // The record arrives by value, so the caller's own copy keeps its earlier phase. handle_message
  // goes on using that copy after the store, for instance to complete the start.
  record.phase = std::move(phase);
  state().asr_stream = std::move(record);
}

}  // namespace

// --- reply readers ---------------------------------------------------------------------------------

Value response_data(const Value& m) {
  // Replies nest their payload at different depths, and the innermost truthy one wins. A reply
  // with {:action-result {:data {:tx-result {...}}}} is read from the tx-result, while one without
  // an :action-result is read from its own top level.
  const Value data = m.get("action-result"_kw).get("data"_kw);
  const Value tx = data.get("tx-result"_kw);
  if (tx.truthy()) return tx;
  if (data.truthy()) return data;
  return m;
}

// A failure reply may name its intent only inside the error details, so those are the fallback.
Value message_intent_key(const Value& m) {
  const Value k = m.get("intent-key"_kw);
  return k.truthy() ? k : error_details(m).get("intent-key"_kw);
}

// The first truthy id wins, from the nested payload outwards and the error details last. Nil means
// the reply cannot be matched by request id.
Value message_request_id(const Value& m) {
  for (const Value& v :
       {response_data(m).get("request-id"_kw), m.get("request-id"_kw), m.get("correlation-id"_kw),
        get_in(m, {"action-result"_kw, "data"_kw, "correlation-id"_kw}), error_details(m).get("request-id"_kw)})
    if (v.truthy()) return v;
  return Value();
}

Value message_close_request_id(const Value& m) {
  for (const Value& v : {response_data(m).get("close-request-id"_kw), m.get("close-request-id"_kw),
                         error_details(m).get("close-request-id"_kw)})
    if (v.truthy()) return v;
  return Value();
}

// Only an explicit false counts, at the top level or in the nested payload. A message without
// :success has not failed.
bool is_response_failed(const Value& m) {
  return m.get("success"_kw) == Value(false) || response_data(m).get("success"_kw) == Value(false);
}

Value response_active_provider(const Value& m) {
  const Value p = response_data(m).get("asr-provider"_kw);
  return p.truthy() ? p : error_details(m).get("provider"_kw);
}

// Looks at the intent and the reason alone, not at :success. With either reason the wake counts as
// terminal, even when the error details carry no :terminal? flag.
bool is_terminal_wake_failure(const Value& m) {
  if (message_intent_key(m) != "wake-asr-stream"_kw) return false;
  const Value reason = response_data(m).get("reason"_kw);
  return reason == "wake-retry-limit"_kw || reason == "replacement-start-failed"_kw;
}

// A top-level failure goes to the waiter whole, with its error. Otherwise the tx-result's entries
// are laid over a plain success, and an entry under the same key replaces it, so a :success false
// inside the tx-result still reaches the waiter.
Value normalized_control_result(const Value& m) {
  if (m.get("success"_kw) == Value(false)) return m;
  Value out = action_result::success();
  const Value tx = get_in(m, {"action-result"_kw, "data"_kw, "tx-result"_kw});
  if (tx.is_map())
    for (const MapEntry& e : tx.entries()) out = std::move(out).assoc(e.key, e.val);
  return out;
}

// --- pending requests --------------------------------------------------------------------------------

void complete_control_request(std::int64_t generation, const Value& m) {
  // The key built here must equal the one the request was stored under. In generation 3 a close
  // reply gives [3 close-id], a transcript reply [3 :submit-transcript-event request-id] and
  // another intent [3 intent].
  const Value intent = message_intent_key(m);
  Value key;
  if (intent == "close-asr-stream"_kw) {
    const Value close_id = message_close_request_id(m);
    // Without its id the reply cannot be tied to one close, so nothing is completed and the
    // request stays pending.
    if (!close_id.truthy()) return;
    key = Value::vector({generation, close_id});
  } else if (intent == "submit-transcript-event"_kw) {
    const Value request_id = message_request_id(m);
    if (!request_id.truthy()) return;
    key = Value::vector({generation, intent, request_id});
  } else {
    key = Value::vector({generation, intent});
  }
  auto& pending = state().pending_control_requests;
  auto it = pending.find(key);
  // A reply nobody waits for ends here, as does a second reply to a request already answered.
  if (it == pending.end()) return;
  // The completer is taken out and the entry erased before completion, so whatever the completion
  // sets off finds the key free.
  async::Completer<Value> c = std::move(it->second.completer);
  pending.erase(it);
  if (!c.is_completed()) c.complete(normalized_control_result(m));
}

void fence_pending_requests(std::int64_t generation) {
  auto& pending = state().pending_control_requests;
  // Completers are gathered first and completed after the loop, because a waiter that touched the
  // map during the walk could invalidate the iterator.
  std::vector<async::Completer<Value>> fenced;
  for (auto it = pending.begin(); it != pending.end();) {
    const Value& key = it->first;
    // The first element of a key is its generation; requests of other generations stay pending.
    if (key.is_vector() && !key.empty() && key.nth(0) == Value(generation)) {
      fenced.push_back(std::move(it->second.completer));
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  for (async::Completer<Value>& c : fenced)
    if (!c.is_completed())
      c.complete(action_result::failure("asr-stream-closed"_kw, "ASR stream was fenced before the request completed."));
}

// --- stream events -----------------------------------------------------------------------------------

Value emit_stream_event(std::int64_t generation, const Value& event_type, const Value& m) {
  const Value data = response_data(m);
  const Value details = error_details(m);
  // Either an explicit flag in the error details or a final wake failure makes the event terminal.
  const bool terminal = details.get("terminal?"_kw) == Value(true) || is_terminal_wake_failure(m);
  // A "failed" event counts as recoverable unless it is terminal: with no flags at all it goes out
  // as terminal false, recoverable true. Other event types need the explicit flag.
  const bool recoverable = details.get("recoverable?"_kw) == Value(true) || (event_type == "failed"_kw && !terminal);
  const Value error = m.get("error"_kw).truthy() ? m.get("error"_kw) : data.get("error"_kw);
  return run_controller().handle_stream_event(
      Value::map({{"event-type"_kw, event_type},
                  {"transport-generation"_kw, generation},
                  {"asr-provider"_kw, response_active_provider(m)},
                  {"error"_kw, error},
                  {"terminal?"_kw, terminal},
                  {"recoverable?"_kw, recoverable},
                  {"provider-generation"_kw, data.get("provider-generation"_kw)},
                  {"provider-diagnostics"_kw, data.get("provider-diagnostics"_kw)}}));
}

// --- inbound frames ----------------------------------------------------------------------------------

void handle_message(std::int64_t generation, std::int64_t auth_generation, const MessageHandler& on_message,
                    const Value& text) {
  // A frame that arrives after the signed-in auth generation has changed is dropped before it is
  // even decoded.
  if (!app::auth::generation::is_current(Value(auth_generation))) return;
  Value m;
  try {
    m = util::edn::decode_edn_object(text);
  } catch (const Error&) {
    return;  // not EDN text: dropped, the next frames go on as usual
  }
  const Value recovery = error_details(m).get("asr-recovery"_kw);

  if (app::auth::invalidation::is_replacement_error(m)) {
    const Value message = app::auth::invalidation::replacement_message(m);
    // The request carries the auth generation this connection was opened under, not whichever is
    // current when it is handled. Nothing below runs for such a message, so no pending request is
    // completed by it.
    app::auth::invalidation::request(m.assoc("auth-generation"_kw, auth_generation).assoc("message"_kw, message));
    return;
  }
  if (m.get("message-type"_kw) == "websocket-heartbeat"_kw) return;

  // This runs before any check of the current stream, as requests are found by their own
  // generation: a reply can still complete one whose stream record is already gone.
  complete_control_request(generation, m);
  if (recovery.truthy()) run_controller().report_backend_recovery(recovery);

  // The backend accepted the credentials of the query: the start message may go out.
  if (m.get("stage"_kw) == "request-authentication"_kw && m.get("message-type"_kw) == "authentication-ack"_kw &&
      m.get("authenticated?"_kw) == Value(true)) {
    if (std::optional<StreamRecord> s = current_stream(generation)) {
      // The payload is taken out before the record's field is cleared, so a repeated
      // acknowledgement finds no start message to send again.
      const Value start = s->pending_start_payload;
      s->authenticated = true;
      s->pending_start_payload = Value();
      // The new phase is stored before the event and the start message go out, so code they reach
      // already sees :starting.
      store_phase(*s, "starting"_kw);
      emit_stream_event(generation, "authenticated"_kw, m);
      if (start.is_string()) s->send(start);
    }
  }

  const Value intent = message_intent_key(m);
  if (m.get("success"_kw) == Value(true)) {
    const Value provider = response_active_provider(m);
    if (is_provider(provider)) {
      if (std::optional<StreamRecord> s = current_stream(generation)) {
        const Value run = run_controller().snapshot();
        // Only a provider the run neither uses nor is moving to is news. With :soniox active and
        // no target, a reply naming :local is reported as assigned.
        if (provider != run.get("active-provider"_kw) && provider != run.get("target-provider"_kw)) {
          emit_stream_event(generation, "provider-assigned"_kw, m);
          // A stream still starting gets its "ready" from the start reply further down instead.
          if (s->phase == "active"_kw) emit_stream_event(generation, "ready"_kw, m);
        }
      }
    }
  }

  const bool failed = is_response_failed(m);
  // The record is read afresh, since the events above may have replaced or removed it.
  if (std::optional<StreamRecord> s = current_stream(generation)) {
    const bool starting = s->phase == "authenticating"_kw || s->phase == "starting"_kw;
    // The start reply settles the start either way. Until the stream is active, a failed reply to
    // another intent ends the start as well, while a successful one leaves the phase alone.
    if (intent == "start-asr-stream"_kw || (failed && starting)) {
      store_phase(*s, failed ? "failed"_kw : "active"_kw);
      emit_stream_event(generation, failed ? "failed"_kw : "ready"_kw, m);
      // The waiter gets the raw message, failed or not. This copy of the record shares the
      // completer with the stored one, so the start still completes just once.
      complete_start(*s, m);
    }
  }

  // A failed reply about audio, a transcript or a wake that the backend does not recover itself.
  if (failed && !recovery.truthy() &&
      (intent == "submit-audio-chunk"_kw || intent == "submit-transcript-event"_kw || intent == "wake-asr-stream"_kw)) {
    Value recoverable = response_data(m).get("recoverable?"_kw);
    // A false in the payload also falls through to the details, so a true there decides.
    if (!recoverable.truthy()) recoverable = error_details(m).get("recoverable?"_kw);
    // Silence needs an explicit true: a failed audio chunk marked recoverable emits nothing, one
    // without the flag emits "failed".
    if (is_terminal_wake_failure(m) || recoverable != Value(true)) emit_stream_event(generation, "failed"_kw, m);
  }

  // The stream is checked again because an event above may have ended it; the handler hears
  // nothing of a stream that is gone.
  if (on_message && current_stream(generation)) on_message(m);
}

// --- discard -----------------------------------------------------------------------------------------

Value discard_asr_socket() {
  State& st = state();
  // The counter moves on even when no stream is held.
  ++st.asr_stream_generation;
  if (!st.asr_stream) return action_result::success(Value::map({{"already-closed?"_kw, true}}));
  // The record leaves the state before anything is told of it, so callbacks set off by the fencing
  // or the close find no current stream. The reset is needed because a moved-from optional still
  // holds a value.
  const StreamRecord record = std::move(*st.asr_stream);
  st.asr_stream.reset();
  // Uses the record's own generation; the counter has already moved past it.
  fence_pending_requests(record.generation);
  best_effort::attempt("closing the speech stream's socket", "a socket that fails to close is gone for us all the same",
                       [&] {
                         if (record.close) record.close();
                       });
  // Sent after the close attempt, whether or not that failed, and under the old generation so the
  // controller can tell which stream ended.
  run_controller().handle_stream_event(Value::map({{"event-type"_kw, "closed"_kw},
                                                   {"transport-generation"_kw, record.generation},
                                                   {"reason"_kw, "browser-offline"_kw}}));
  return action_result::success(Value::map({{"discarded?"_kw, true}, {"stream-id"_kw, record.stream_id}}));
}

}  // namespace zorva::api::channels::asr_stream
