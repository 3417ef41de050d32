// The speech stream's state, shared by its parts and by tests. Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/api/channels/asr_stream.h"
#include "app/api/transport/websocket.h"
#include "core/async_future.h"
#include "core/value.h"

namespace zorva::api::channels::asr_stream {

// The stream of one connection. Intentionally copyable: a change copies the record and stores
// the copy in place of the old one.
struct StreamRecord {
  std::shared_ptr<transport::websocket::Connection> channel;
  std::string url;  // without the credential query
  // Puts one frame on the socket (text as a text frame, bytes as a binary one); truthy when the
  // socket took it.
  std::function<Value(const Value& frame)> send;
  // Closes the socket once; later calls and its own errors are ignored.
  std::function<void()> close;
  std::int64_t generation = 0;
  Value phase;  // :authenticating :starting :active :failed
  bool authenticated = false;
  Value pending_start_payload;                             // the start message as EDN text, until the acknowledgement
  std::optional<async::Completer<Value>> start_completer;  // until the start ends
  Value stream_id;
  Value provider_generation;
};

// A request waiting for its reply, under [generation intent-key], [generation close-request-id]
// or [generation :submit-transcript-event request-id].
struct PendingRequest {
  async::Completer<Value> completer;
  std::uint64_t token = 0;  // tells this request from a later one under the same key
};

// A close in progress, under its stream generation.
struct CloseOperation {
  Value close_request_id;
  std::int64_t generation = 0;
  Value phase;                  // the stream's phase when the close began
  std::function<void()> close;  // the old socket's close; keeps the socket until then
};

// Pending-request keys are vectors, which have equality and a hash but no order.
struct ValueHash {
  std::size_t operator()(const Value& v) const { return static_cast<std::size_t>(v.hash()); }
};

struct State {
  std::optional<StreamRecord> asr_stream;
  std::int64_t asr_stream_generation = 0;
  std::unordered_map<Value, PendingRequest, ValueHash> pending_control_requests;
  std::uint64_t next_request_token = 0;
  std::map<std::int64_t, CloseOperation> close_operations;
  PcmSender pcm_sender;
};

State& state();
RunController& run_controller();

// The record when it carries `generation`, else nothing.
std::optional<StreamRecord> current_stream(std::int64_t generation);
// Completes the record's start once; a later completion changes nothing.
void complete_start(const StreamRecord& record, const Value& result);

// Completes with `f`'s value when it arrives within `limit`; fails with a zorva::Error whose
// message is `timeout_text` at the limit. A failure of `f` within the limit fails it too.
async::Task<Value> within(async::Future<Value> f, async::Duration limit, std::string timeout_text);

// The text of an error value: its [:error :message], else its :message, else its printed form.
std::string error_text(const Value& error);

// Forgets every stream, request, close and sender (tests).
void reset_for_testing();

}  // namespace zorva::api::channels::asr_stream
