// The speech stream: the WebSocket over which a hosted listening run sends microphone audio,
// control requests and wake hints to the backend's speech service, and receives its replies.
// Loop thread only.
//
// One stream record at a time. Each connection gets the next stream generation; a connect, a
// close and a discard advance the generation, and every socket callback, waiter and stream event
// carries the generation of its connection, so work of a superseded connection touches nothing
// of a newer one. The stream never reconnects by itself: the run controller decides.
//
// Transcript candidates and voice-activity reports of the run travel on the session stream, not
// on this one; their builders live here because the run controller reaches them through the same
// adapter.
//
// Invariants:
// (1) The record is replaced as a whole on every change; nobody keeps a reference into it.
// (2) Audio, control requests and wake frames are sent only while the record's phase is :active.
// (3) At most one control request per stream generation and intent key is pending; each pending
//     request is completed exactly once (reply, fence or its own time limit) and then removed.
// (4) A close advances the generation, fences the pending requests and clears the record in one
//     turn, before it sends anything.
// (5) None of the operations below throws to its caller: failures are returned action results.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/data/action_result.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::api::channels::asr_stream {

inline constexpr std::chrono::seconds kStartTimeout{30};
inline constexpr std::chrono::seconds kControlTimeout{5};
inline constexpr std::chrono::seconds kCloseTimeout{15};

// --- the run controller, as the stream sees it ------------------------------------------------------
// The speech-recognition run controller installs itself at start-up; tests install a recording
// fake. Until one is installed the stream reports to nobody and reads an empty run snapshot.
class RunController {
 public:
  virtual ~RunController() = default;
  // Makes `generation` the transport generation of the current run; older stream events are
  // ignored from then on.
  virtual Value register_transport_generation(std::int64_t generation) = 0;
  // A stream event {:event-type :transport-generation ...}; the result is not used.
  virtual Value handle_stream_event(const Value& event) = 0;
  virtual Value report_backend_recovery(const Value& recovery_state) = 0;
  // The run snapshot; read here: :active-provider, :target-provider, :provider-generation.
  virtual Value snapshot() = 0;
};

// The controller the stream reports to. Default: one that ignores everything. Never empty.
Slot<std::shared_ptr<RunController>>& run_controller_slot();

// --- the microphone's PCM transport ------------------------------------------------------------------
// What the PCM transport answers for one chunk: accepted, and why ("sent", "disconnected",
// "failed", "format-mismatch", "stale-generation", "backpressure", "send-failed"; may be absent).
struct PcmTransportResult {
  bool accepted = false;
  std::optional<std::string> reason;
};

// Hands one captured chunk (the :pcm-chunk of an audio frame, opaque here) to the microphone's PCM
// transport and answers later.
using PcmSender = std::function<async::Future<PcmTransportResult>(Value pcm_chunk)>;

// --- state -------------------------------------------------------------------------------------------
// A record exists and is in phase :active.
bool is_asr_stream_active();
// A record exists, whatever its phase.
bool is_asr_stream_connected();

// --- inbound messages --------------------------------------------------------------------------------
// The connect caller's handler of decoded inbound messages.
using MessageHandler = std::function<void(const Value& message)>;

// Handles one inbound frame of the connection of stream generation `generation`, opened under
// auth generation `auth_generation`. Frames that are not EDN maps, heartbeats and frames of an
// earlier sign-in have no effect.
void handle_message(std::int64_t generation, std::int64_t auth_generation, const MessageHandler& on_message,
                    const Value& text);

// Reply readers; pure.
Value response_data(const Value& m);
Value message_intent_key(const Value& m);
Value message_request_id(const Value& m);
Value message_close_request_id(const Value& m);
bool is_response_failed(const Value& m);
Value response_active_provider(const Value& m);
bool is_terminal_wake_failure(const Value& m);
Value normalized_control_result(const Value& m);

// Completes the pending request that the reply answers, if any.
void complete_control_request(std::int64_t generation, const Value& m);
// Hands the run controller the stream event of `event_type` built from the reply.
Value emit_stream_event(std::int64_t generation, const Value& event_type, const Value& m);
// Fails and removes every pending request of the generation; others stay.
void fence_pending_requests(std::int64_t generation);
// Drops the connection without a close request: {:success true :discarded? true :stream-id ...},
// or {:success true :already-closed? true} without a record.
Value discard_asr_socket();

// --- control requests and wake hints -----------------------------------------------------------------
// Sends {:intent-key K :payload P} and waits up to kControlTimeout for the reply to K.
async::Task<Value> send_control_command(Value intent_key, Value payload);
// Sends a wake hint: as a control request when its :await-ack? is exactly true, else at once.
async::Task<Value> send_wake_hint(Value hint);
// {:success true :queued? true}, or a failure when the frame could not go out.
Value send_wake_control_frame(const Value& payload);
Value wake_control_payload(const Value& hint);
// {:duration-ms :audio-bytes [<byte> ...] :wake-sequence}
Value wire_wake_chunk(const Value& frame);
// Keeps the reply's :provider-generation on the record; returns the reply.
Value remember_provider_generation(Value reply);

// --- audio -------------------------------------------------------------------------------------------
// One audio frame (bytes, or {:audio-bytes :pcm-chunk ...}) as one binary frame: directly, or
// through the registered PCM sender when the frame carries its chunk.
async::Task<Value> send_audio_chunk(Value frame);
// The frame sink of the microphone's PCM transport: true when the bytes went onto an active
// stream's socket. Never throws and never fails the stream itself.
bool pcm_frame_sender(std::span<const std::uint8_t> bytes);
PcmSender register_pcm_sender(PcmSender sender);
void unregister_pcm_sender();

// --- transcript candidates and voice-activity reports (on the session stream) ------------------------
async::Future<Value> submit_transcript_candidate(Value event);
Value report_vad_activity(const Value& report);

// --- close -------------------------------------------------------------------------------------------
// Fences and closes the current stream, asking the backend to acknowledge within kCloseTimeout.
// Options: :discard-socket? :close-request-id :reason :discard? :stream-id, others sent along.
async::Task<Value> close_asr_stream(Value options = Value());

// --- connection and adapter --------------------------------------------------------------------------
struct ConnectOptions {
  // The start keys: :session-id :participant-id :language :asr-provider :wake-vad-available?
  // and optionally :asr-fallback-reason :asr-fallback-message :stream-id :request-id, plus the
  // audio format when it differs from the microphone's. Other keys stay out of the start message.
  Value payload;
  MessageHandler on_message;
  std::function<void(const Value& error)> on_error;
  std::function<void()> on_done;
};

// Ends the previous stream, opens a new one and waits up to kStartTimeout for its start reply.
// The start reply on success; a failure result otherwise.
async::Task<Value> connect_asr_stream(ConnectOptions options);

// The stream operations the run controller calls, looked up by name. Built fresh on each call.
struct Adapter {
  std::function<async::Future<Value>(ConnectOptions)> connect;
  std::function<async::Future<Value>(Value options)> close;
  std::function<async::Future<Value>(Value frame)> send_audio;
  std::function<async::Future<Value>(Value intent_key, Value payload)> send_control;
  std::function<async::Future<Value>(Value hint)> send_wake_hint;
  std::function<async::Future<Value>(Value event)> send_transcript_candidate;
  std::function<async::Future<Value>(Value event)> send_local_event;  // the same operation
  std::function<Value(const Value& report)> report_vad_activity;
  std::function<bool()> is_active;
  std::function<bool()> is_connected;
};
Adapter adapter();

}  // namespace zorva::api::channels::asr_stream
