// The PCM transport's records and interface: ordered, bounded, one-at-a-time delivery of captured
// blocks to the hosted speech stream. Records are plain values. Loop thread only.
#pragma once

#include <exception>
#include <string>

#include "audio/contracts/audio_input.h"
#include "core/async_future.h"

namespace zorva::audio {

enum class PcmTransportStatus { connected, disconnected, failed };
ZORVA_AUDIO_DECLARE_ENUM_TEXT(PcmTransportStatus)

// The outcome of one send. Reasons: "sent", "disconnected", "failed", "stale-generation",
// "backpressure", "send-failed"; `error` only for a send function that raised.
struct PcmTransportResult {
  bool accepted = false;
  std::string reason;
  std::exception_ptr error;
};

class PcmTransport {
 public:
  virtual ~PcmTransport() = default;
  virtual async::Future<void> connect() = 0;
  // Completes when the chunk was handed to the send function, or at once when it is refused.
  virtual async::Future<PcmTransportResult> send(PcmChunk chunk) = 0;
  virtual async::Future<void> close() = 0;
  virtual async::Future<void> dispose() = 0;
};

}  // namespace zorva::audio
