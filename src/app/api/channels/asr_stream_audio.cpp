// Audio frames on the speech stream: one binary frame of raw 16-bit little-endian mono PCM per
// frame, directly or through the microphone's PCM transport.
#include <exception>
#include <utility>

#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "core/best_effort.h"
#include "core/log.h"

namespace zorva::api::channels::asr_stream {

namespace {

Value dropped(Value code, std::string message) {
  return action_result::failure(std::move(code), std::move(message)).assoc("dropped?"_kw, true);
}

// The stream of `generation` could not take a frame. The failure is recorded on the current
// record only while it is still that stream (a newer one keeps its phase); the run controller
// hears of it either way and drops it when the generation is old.
Value fail_send(std::int64_t generation, std::string message) {
  std::optional<StreamRecord>& r = state().asr_stream;
  if (r && r->generation == generation) {
    StreamRecord next = *r;
    next.phase = "failed"_kw;
    r = std::move(next);
  }
  const Value error = Value::map({{"code"_kw, "asr-stream-send-failed"_kw}, {"message"_kw, message}});
  run_controller().handle_stream_event(Value::map({{"event-type"_kw, "failed"_kw},
                                                   {"error"_kw, error},
                                                   {"recoverable?"_kw, true},
                                                   {"transport-generation"_kw, generation}}));
  return dropped("asr-stream-send-failed"_kw, std::move(message));
}

}  // namespace

async::Task<Value> send_audio_chunk(Value frame) {
  const bool is_map = frame.is_map();
  const Value bytes = is_map ? frame.get("audio-bytes"_kw) : frame;
  const std::optional<StreamRecord>& r = state().asr_stream;
  if (!r) co_return dropped("asr-stream-not-connected"_kw, "ASR stream is not connected.");
  if (r->phase != "active"_kw)
    co_return dropped("asr-stream-not-active"_kw, "Audio chunk dropped because the ASR stream is not active.");
  const std::int64_t generation = r->generation;
  const Value chunk = is_map ? frame.get("pcm-chunk"_kw) : Value();

  if (chunk.is_nil()) {
    const auto send = r->send;
    if (send(bytes).truthy()) co_return action_result::success();
    co_return fail_send(generation, "ASR audio could not be sent to the backend.");
  }
  if (!state().pcm_sender)
    co_return dropped("pcm-transport-unavailable"_kw, "Audio chunk dropped because no PCM transport is registered.");

  const PcmSender sender = state().pcm_sender;
  PcmTransportResult result;
  try {
    const async::Future<PcmTransportResult> answer = sender(chunk);
    result = co_await answer;
  } catch (...) {
    result = PcmTransportResult{false, log::describe(std::current_exception())};
  }
  if (result.accepted) co_return action_result::success(Value::map({{"delivered?"_kw, true}}));
  co_return fail_send(generation, "PCM transport rejected audio: " + result.reason.value_or("unknown"));
}

bool pcm_frame_sender(std::span<const std::uint8_t> bytes) {
  try {
    const std::optional<StreamRecord>& r = state().asr_stream;
    if (!r || r->phase != "active"_kw) return false;
    const auto send = r->send;
    return send(Value::bytes(bytes)).truthy();
  } catch (...) {
    best_effort::gave_up("a speech frame", "the sender reports it unsent and the stream's own events say why",
                         std::current_exception());
    return false;
  }
}

PcmSender register_pcm_sender(PcmSender sender) {
  state().pcm_sender = sender;
  return sender;
}

void unregister_pcm_sender() { state().pcm_sender = nullptr; }

}  // namespace zorva::api::channels::asr_stream
