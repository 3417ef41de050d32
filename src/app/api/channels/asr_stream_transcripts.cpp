// On-device transcript events and voice-activity reports of a listening run, sent to the backend
// over the session stream. Nothing is queued or retried: what cannot be sent now is lost, and the
// caller decides what follows.
#include <utility>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/session_sync.h"
#include "app/data/util/uuid.h"
#include "core/edn.h"

namespace zorva::api::channels::asr_stream {

namespace {

// The version of the transcript event contract the backend reads.
constexpr std::int64_t kTranscriptContractVersion = 1;

// Sent only while the session stream is authenticated.
bool send_on_session_stream(const Value& frame) { return session_sync::send_frame(edn::print(frame)); }

}  // namespace

async::Future<Value> submit_transcript_candidate(Value event) {
  Value id = event.get("event-id"_kw);
  if (!id.truthy()) id = "local-transcript-" + util::uuid::v4();
  Value payload = event.is_map() ? event : Value::map();
  payload = std::move(payload)
                .dissoc("event-type"_kw)
                .dissoc("final?"_kw)
                .assoc("event"_kw, event.get("event-type"_kw))
                .assoc("event-id"_kw, id)
                .assoc("contract-version"_kw, kTranscriptContractVersion)
                .assoc("provider"_kw, "local"_kw);
  const bool sent = send_on_session_stream(Value::map({{"intent-key"_kw, "submit-transcript-event"_kw},
                                                       {"request-id"_kw, id},
                                                       {"correlation-id"_kw, id},
                                                       {"payload"_kw, std::move(payload)}}));
  if (sent) return async::Future<Value>::ready(action_result::success(Value::map({{"request-id"_kw, id}})));
  return async::Future<Value>::ready(action_result::failure(
      "session-stream-not-active"_kw, "Local transcript was not sent because the session connection is not open.",
      Value::map({{"request-id"_kw, id}, {"dropped?"_kw, true}})));
}

Value report_vad_activity(const Value& report) {
  Value id = report.get("event-id"_kw);
  if (!id.truthy()) id = (report.get("speech-active?"_kw).truthy() ? "vad-start-" : "vad-end-") + util::uuid::v4();
  Value frame = Value::map({{"intent-key"_kw, "report-asr-vad-activity"_kw},
                            {"event-id"_kw, id},
                            {"speech-active?"_kw, report.get("speech-active?"_kw) == Value(true)}});
  const Value probability = report.get("speech-probability"_kw);
  if (!probability.is_nil()) frame = std::move(frame).assoc("speech-probability"_kw, probability);
  if (send_on_session_stream(frame)) return action_result::success(Value::map({{"event-id"_kw, id}}));
  return action_result::failure("session-stream-not-active"_kw,
                                "VAD activity was not sent because the session connection is not open.");
}

}  // namespace zorva::api::channels::asr_stream
