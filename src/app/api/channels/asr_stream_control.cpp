// Control requests and wake hints on the speech stream.
#include <exception>
#include <utility>
#include <vector>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "core/edn.h"
#include "core/log.h"

namespace zorva::api::channels::asr_stream {

namespace {

// Produces the EDN text {:intent-key K :payload P}, the one shape shared by awaited requests and
// wake frames sent without waiting.
Value control_frame(const Value& intent_key, const Value& payload) {
  return Value(edn::print(Value::map({{"intent-key"_kw, intent_key}, {"payload"_kw, payload}})));
}

// Detector bookkeeping that stays on the device.
bool is_local_hint_key(const Value& k) {
  static const Value kKeys = Value::set({"event-type"_kw, "provider"_kw, "vad-provider"_kw, "advisory?"_kw,
                                         "authoritative?"_kw, "generation"_kw, "occurred-at-ms"_kw, "await-ack?"_kw,
                                         "logical-audio-sequence"_kw, "audio-sequence"_kw})
                                 .make_immortal();
  return kKeys.contains(k);
}

// Removes the request under `key` when it is still the one of `token`.
void forget_request(const Value& key, std::uint64_t token) {
  // The key alone is not enough: if request 7 was removed and request 8 now waits under the same
  // key, a late cleanup by 7 must leave 8 in place.
  auto& pending = state().pending_control_requests;
  auto it = pending.find(key);
  if (it != pending.end() && it->second.token == token) pending.erase(it);
}

}  // namespace

// A second request with the same intent key is refused while the first is pending, not queued. The
// caller gets the reply itself, or a failure result for an inactive stream, a failed send or a
// timeout.
async::Task<Value> send_control_command(Value intent_key, Value payload) {
  const std::optional<StreamRecord>& r = state().asr_stream;
  if (!r || r->phase != "active"_kw)
    co_return action_result::failure("asr-stream-not-active"_kw,
                                     "ASR debug controls require an active listening stream.");
  // A copy, because the shared record may be replaced or cleared while this request waits.
  const StreamRecord record = *r;
  // With the generation in the key, the same intent on stream 4 and on stream 5 makes two separate
  // requests, and fencing one stream leaves the other's alone.
  const Value key = Value::vector({record.generation, intent_key});
  auto& pending = state().pending_control_requests;
  if (pending.count(key))
    co_return action_result::failure("asr-control-request-in-flight"_kw,
                                     "That ASR control request is already in progress.");
  // Checked and stored in one turn: two requests never both pass for the same key.
  const std::uint64_t token = ++state().next_request_token;
  async::Completer<Value> reply;
  // Stored before the frame is sent, so a reply can never arrive ahead of its entry.
  pending.emplace(key, PendingRequest{reply, token});

  std::string failure;
  try {
    if (!record.send(control_frame(intent_key, payload)).truthy()) {
      // Without this the entry would block the intent key for the rest of this stream generation.
      forget_request(key, token);
      co_return action_result::failure("asr-control-send-failed"_kw, "The ASR control request could not be sent.");
    }
    const async::Future<Value> answer =
        within(reply.future(), kControlTimeout, "No reply to the ASR control request within 5 seconds.");
    // The entry is not removed on this path: whoever completes a request also removes it.
    co_return co_await answer;
  } catch (...) {
    failure = log::describe(std::current_exception());
  }
  // Reached when the time limit ran out or the send threw. No reply has removed the entry, so the
  // key is freed here for the next attempt.
  forget_request(key, token);
  co_return action_result::failure("asr-control-request-failed"_kw, failure);
}

// The frame travels as EDN text, so raw bytes become a vector of integers from 0 to 255: the bytes
// 01 FF give [1 255]. A sequence is passed on as a vector with its items unchanged, and audio of
// another kind or none gives an empty vector.
Value wire_wake_chunk(const Value& frame) {
  Value bytes = Value::vector();
  const Value audio = frame.get("audio-bytes"_kw);
  if (audio.is_bytes()) {
    const auto b = audio.as_bytes();
    std::vector<Value> items;
    items.reserve(b.size());
    for (std::uint8_t x : b) items.emplace_back(static_cast<std::int64_t>(x));
    bytes = Value::vector(std::move(items));
  } else if (audio.is_sequential()) {
    bytes = Value::vector(std::vector<Value>(audio.items().begin(), audio.items().end()));
  }
  return Value::map({{"duration-ms"_kw, frame.get("duration-ms"_kw)},
                     {"audio-bytes"_kw, std::move(bytes)},
                     {"wake-sequence"_kw, frame.get("sequence"_kw)}});
}

Value wake_control_payload(const Value& hint) {
  // The hint's own id wins, then its :event-id, then one built from the audio sequence: 42 gives
  // "wake-42". That sequence is itself held back from the payload, so it is read from the hint
  // here.
  Value id = hint.get("wake-hint-id"_kw);
  if (!id.truthy()) id = hint.get("event-id"_kw);
  if (!id.truthy()) id = "wake-" + to_text(hint.get("logical-audio-sequence"_kw));
  const bool activity_only = hint.get("activity-only?"_kw) == Value(true);

  Value out = Value::map({{"wake-hint-id"_kw, id}});
  if (hint.is_map()) {
    for (const MapEntry& e : hint.entries()) {
      // The id is skipped because it is already set: copying a nil :wake-hint-id from the hint
      // would overwrite the fallback chosen above. Keys not listed as local, :event-id among them,
      // pass through unchanged.
      if (e.key == "wake-hint-id"_kw || is_local_hint_key(e.key)) continue;
      if (e.key == "pre-roll"_kw || e.key == "wake-chunk"_kw) continue;  // below
      out = std::move(out).assoc(e.key, e.val);
    }
  }
  // Such a hint leaves out both audio keys altogether, even if it carries frames. Other hints
  // always get both, with an empty :pre-roll when there are no frames.
  if (activity_only) return out;
  Value pre_roll = Value::vector();
  const Value frames = hint.get("pre-roll"_kw);
  if (frames.is_sequential())
    for (const Value& f : frames.items()) pre_roll = std::move(pre_roll).conj(wire_wake_chunk(f));
  return std::move(out)
      .assoc("pre-roll"_kw, std::move(pre_roll))
      .assoc("wake-chunk"_kw, wire_wake_chunk(hint.get("wake-chunk"_kw)));
}

// Registers no pending request, so success means only that the socket took the frame, not that the
// backend acted on it.
Value send_wake_control_frame(const Value& payload) {
  const std::optional<StreamRecord>& r = state().asr_stream;
  if (!r || r->phase != "active"_kw)
    return action_result::failure("asr-stream-not-active"_kw, "ASR wake frame requires an active listening stream.");
  // A copy, so that the function stays alive even if the record is replaced during the call.
  const auto send = r->send;
  if (!send(control_frame("wake-asr-stream"_kw, payload)).truthy())
    return action_result::failure("asr-control-send-failed"_kw, "The ASR wake frame could not be sent.");
  return action_result::success(Value::map({{"queued?"_kw, true}}));
}

async::Task<Value> send_wake_hint(Value hint) {
  Value payload = wake_control_payload(hint);
  // Only the value true itself selects the awaited way. Awaited hints share one intent key, so a
  // second one on the same stream fails as in flight until the first is done; hints sent at once
  // have no such limit.
  if (hint.get("await-ack?"_kw) == Value(true)) {
    const async::Task<Value> request = send_control_command("wake-asr-stream"_kw, std::move(payload));
    co_return remember_provider_generation(co_await request);
  }
  co_return send_wake_control_frame(payload);
}

// Keeps the record's number up to date, since a later close sends it as the provider generation to
// end. A reply without one, such as a local failure result, leaves the record as it was.
Value remember_provider_generation(Value reply) {
  const Value generation = reply.get("provider-generation"_kw);
  std::optional<StreamRecord>& r = state().asr_stream;
  if (generation.truthy() && r) {
    StreamRecord next = *r;
    next.provider_generation = generation;
    r = std::move(next);
  }
  return reply;
}

}  // namespace zorva::api::channels::asr_stream
