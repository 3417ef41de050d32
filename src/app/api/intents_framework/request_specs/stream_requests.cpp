// The request specs of the six intents that travel only on a socket, and the speech stream's
// start message. Each of these messages carries its intent keyword itself, under :intent-key.
#include <utility>

#include "app/api/intents_framework/request_specs/requests.h"
#include "app/api/intents_framework/request_specs/requests_internal.h"

namespace zorva::intents_framework::specs::requests {

using namespace checks;

// The base brings only :optional and the literal only :required, so the merged spec holds both
// maps and a resync message may carry a :request-id beside its keyword.
const Value& session_resync_request() {
  return once([] {
    return merge_specs({intent_message_base(),
                        Value::map({{"required"_kw, Value::map({{"intent-key"_kw, intent_key_eq("resync"_kw)}})}})});
  });
}

// Built without the base, so :request-id is not among its keys. The flag must be present; the
// probability may be missing and passes as an integer or a real number alike.
const Value& asr_vad_activity_request() {
  return once([] {
    return Value::map(
        {{"required"_kw, Value::map({{"intent-key"_kw, intent_key_eq("report-asr-vad-activity"_kw)},
                                     {"speech-active?"_kw, boolean()}})},
         {"optional"_kw, Value::map({{"speech-probability"_kw, number()}, {"event-id"_kw, non_blank_text()}})}});
  });
}

// The check on :payload goes no deeper than its being a map. As the spec does not pass through
// merge_specs, it has no :optional map at all.
const Value& asr_transcript_ingress_request() {
  return once([] {
    return Value::map({{"required"_kw, Value::map({{"intent-key"_kw, intent_key_eq("submit-transcript-event"_kw)},
                                                   {"payload"_kw, map()}})}});
  });
}

// The keys listed here also decide what asr_stream_wire_body lets through: a key added to either
// map starts to reach the start message, and a key removed is dropped from it without notice.
const Value& asr_stream_subscribe_request() {
  return once([] {
    return merge_specs({Value::map({{"required"_kw, Value::map({{"intent-key"_kw, intent_key_eq("start-asr-stream"_kw)},
                                                                {"session-id"_kw, uuid_text()},
                                                                {"participant-id"_kw, non_blank_text()}})},
                                    {"optional"_kw, Value::map({{"encoding"_kw, keyword()},
                                                                {"sample-rate-hz"_kw, integer()},
                                                                {"channels"_kw, integer()},
                                                                {"audio-format"_kw, non_blank_text()},
                                                                {"language"_kw, non_blank_text()},
                                                                {"asr-provider"_kw, keyword()},
                                                                {"asr-fallback-reason"_kw, keyword()},
                                                                {"asr-fallback-message"_kw, non_blank_text()},
                                                                {"wake-vad-available?"_kw, boolean()},
                                                                {"stream-id"_kw, uuid_text()},
                                                                {"request-id"_kw, uuid_text()},
                                                                {"transport-generation"_kw, integer()}})}})});
  });
}

const Value& asr_stream_wake_request() {
  return once([] {
    return Value::map(
        {{"required"_kw, Value::map({{"intent-key"_kw, intent_key_eq("wake-asr-stream"_kw)}, {"payload"_kw, map()}})}});
  });
}

// Only the keyword is required, so {:intent-key :close-asr-stream} alone meets the spec. The
// :stream-id check takes any non-blank text here, while the start spec wants UUID text.
const Value& asr_stream_close_request() {
  return once([] {
    return Value::map({{"required"_kw, Value::map({{"intent-key"_kw, intent_key_eq("close-asr-stream"_kw)}})},
                       {"optional"_kw, Value::map({{"close-request-id"_kw, non_blank_text()},
                                                   {"stream-id"_kw, non_blank_text()},
                                                   {"provider-generation"_kw, integer()},
                                                   {"transport-generation"_kw, integer()},
                                                   {"reason"_kw, keyword()},
                                                   {"discard?"_kw, boolean()},
                                                   {"request-id"_kw, uuid_text()}})}});
  });
}

// The start spec is built inside this value's own first-time construction. That works as long as
// the start spec never reads this set in turn, since a static may not be re-entered while it is
// being initialised.
const Value& asr_stream_wire_keys() {
  return once([] {
    SetBuilder keys;
    const Value& s = asr_stream_subscribe_request();
    for (const MapEntry& e : s.get("required"_kw).entries()) keys.conj(e.key);
    for (const MapEntry& e : s.get("optional"_kw).entries()) keys.conj(e.key);
    return std::move(keys).build();
  });
}

// Each entry suits its check in the start spec: :encoding is a keyword, :audio-format is text, and
// the other two are integers.
const Value& default_asr_stream_options() {
  return once([] {
    return Value::map(
        {{"encoding"_kw, "pcm16"_kw}, {"sample-rate-hz"_kw, 16000}, {"channels"_kw, 1}, {"audio-format"_kw, "pcm16"}});
  });
}

// For {:channels 2 :language "en" :colour 1} the body takes 2 in place of the default 1, gains
// :language and drops :colour, which is not a wire key.
Value asr_stream_wire_body(const Value& options) {
  Value body = default_asr_stream_options();
  const Value& keys = asr_stream_wire_keys();
  // Options that are not a map, nil included, leave the defaults as the whole body apart from the
  // keyword.
  if (options.is_map()) {
    for (const MapEntry& e : options.entries())
      if (keys.contains(e.key)) body = std::move(body).assoc(e.key, e.val);
  }
  // Set last on purpose: :intent-key is itself a wire key, so an entry for it in the options
  // passes the filter above and has to be overwritten here.
  return std::move(body).assoc("intent-key"_kw, "start-asr-stream"_kw);
}

}  // namespace zorva::intents_framework::specs::requests
