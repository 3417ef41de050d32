// CallbackPcmTransport: the PcmTransport over a send function (one buffer of 16 kHz mono PCM in,
// "was it sent" out, possibly later). Loop thread only.
//
// Invariants:
// (1) Exactly one call of the send function is outstanding at any time; chunks reach it in the
//     order of their send calls, and each chunk's result completes once it was handed over (or
//     at once when the chunk is refused).
// (2) At most kMaxPending chunks wait behind the one being sent; a further chunk is refused
//     with "backpressure" instead of growing the queue.
// (3) A send answering false or raising fails the transport: that chunk and every chunk queued
//     behind it complete with "send-failed", in queue order, and every later send is refused
//     with "failed". A failed transport is replaced, never repaired.
// (4) A chunk of a capture generation below the last accepted one is refused with
//     "stale-generation"; the last accepted generation is never reset.
// (5) After each sent chunk the delivery yields to the event loop before sending the next, so
//     capture and screens run in between.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "audio/contracts/audio_input_runtime.h"
#include "audio/contracts/pcm_transport.h"

namespace zorva::audio {

class CallbackPcmTransport final : public PcmTransport {
 public:
  static constexpr std::size_t kMaxPending = 8;

  explicit CallbackPcmTransport(SendPcm send);
  ~CallbackPcmTransport() override;
  CallbackPcmTransport(const CallbackPcmTransport&) = delete;
  CallbackPcmTransport& operator=(const CallbackPcmTransport&) = delete;

  // Each raises StateError "CallbackPcmTransport has been disposed." once disposed (dispose
  // itself excepted: a second dispose returns the first one's future).
  async::Future<void> connect() override;
  async::Future<PcmTransportResult> send(PcmChunk chunk) override;
  // Refuses what waits with "disconnected", then waits for the chunk in flight.
  async::Future<void> close() override;
  async::Future<void> dispose() override;

  PcmTransportStatus status() const;
  // The 16 kHz mono format while connected, none otherwise.
  std::optional<CaptureFormat> format() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace zorva::audio
