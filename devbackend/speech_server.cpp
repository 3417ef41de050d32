#include "devbackend/speech_server.h"

#include <string>
#include <utility>

#include "devbackend/dev_backend.h"

namespace zorva::devbackend {

namespace {

Value reply(const Value& intent, const Value& tx_result) {
  return Value::map({{"intent-key"_kw, intent},
                     {"success"_kw, true},
                     {"action-result"_kw, Value::map({{"data"_kw, Value::map({{"tx-result"_kw, tx_result}})}})}});
}

}  // namespace

void SpeechServer::on_text(StreamConnection& c, const Value& message) {
  const Value intent = message.get("intent-key"_kw);
  if (intent == "start-asr-stream"_kw) {
    if (script_.start == SpeechScript::Start::none) return;
    const bool refused = script_.refused_providers.is_set() &&
                         script_.refused_providers.contains(message.get("asr-provider"_kw));
    if (script_.start == SpeechScript::Start::failure || refused) {
      c.send_edn(Value::map(
          {{"intent-key"_kw, intent},
           {"success"_kw, false},
           {"error"_kw, Value::map({{"code"_kw, "asr-provider-unavailable"_kw},
                                    {"message"_kw, "The speech service could not start a stream."},
                                    {"details"_kw, Value::map({{"intent-key"_kw, intent}})}})}}));
      return;
    }
    Value data = Value::map({{"stream-id"_kw, "dev-asr-stream-" + std::to_string(++streams_started_)},
                             {"provider-generation"_kw, 1},
                             {"asr-provider"_kw, "soniox"_kw}});
    if (script_.start_data.is_map())
      for (const MapEntry& e : script_.start_data.entries()) data = std::move(data).assoc(e.key, e.val);
    c.send_edn(reply(intent, data));
    return;
  }
  if (intent == "close-asr-stream"_kw) {
    if (!script_.answer_close) return;
    const Value id = message.get("close-request-id"_kw);
    c.send_edn(reply(intent, Value::map({{"fence-status"_kw, "fenced"_kw},
                                         {"close-request-id"_kw, id},
                                         {"stream-id"_kw, message.get("stream-id"_kw)}}))
                   .assoc("close-request-id"_kw, id));
    return;
  }
  if (!intent.is_keyword() || !message.contains("payload"_kw) || !script_.answer_controls) return;
  // A wake hands the stream to a fresh provider instance: its generation follows the start's.
  Value data = Value::map({{"accepted?"_kw, true}});
  if (intent == "wake-asr-stream"_kw) data = std::move(data).assoc("provider-generation"_kw, 2);
  c.send_edn(reply(intent, data));
}

}  // namespace zorva::devbackend
