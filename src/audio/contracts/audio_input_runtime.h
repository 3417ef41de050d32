// The input runtime's records and interface: what the listening logic hands to it, what it
// publishes, and the operations it offers. Records are plain values: a copy is a new record and
// nobody can change another's copy, so "updating" one is building a new one. Loop thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "audio/contracts/audio_binding.h"
#include "audio/contracts/audio_input.h"
#include "audio/contracts/pcm_transport.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

// Declaration order matters: accepted 0, skipped 1, rejected 2.
enum class PcmSinkResult { accepted, skipped, rejected };

// validatingFormat and awaitingBackend are never published by the runtime; they exist for the
// screens' label table.
enum class ListeningReadiness {
  off,
  requestingPermission,
  resolvingRoute,
  validatingFormat,
  startingCapture,
  connectingTransport,
  awaitingFirstPcm,
  awaitingBackend,
  active,
  recovering,
  endpointLost,
  stopping,
  failed,
};

ZORVA_AUDIO_DECLARE_ENUM_TEXT(PcmSinkResult)
ZORVA_AUDIO_DECLARE_ENUM_TEXT(ListeningReadiness)

// Hands one buffer of 16 kHz mono PCM on; answers (possibly later) whether it was sent.
using SendPcm = std::function<async::Future<bool>(PcmBytes)>;

// What the listening logic asks of the input runtime. An empty function is an absent one.
struct InputStartRequest {
  std::optional<std::string> targetKey;    // the preferred target
  std::optional<std::string> targetLabel;  // its label, for the message of a missing microphone
  CaptureFormat format = CaptureFormat::pcm16Mono16k();
  // When present, the runtime connects a PCM transport sending through it.
  SendPcm sendPcm;
  // Yields (possibly later) a new send function, or none, to recover a failed transport.
  std::function<async::Future<std::optional<SendPcm>>()> reconnect;
  // The consumer of every processed block, given the block and its level (0 to 1); answers a
  // PcmSinkResult, possibly later, possibly none.
  std::function<async::Future<std::optional<PcmSinkResult>>(const PcmChunk&, double)> onPcm;
  std::function<void(double)> onLevel;
  std::function<void(std::exception_ptr)> onError;
  // Capture ended without a stop request (ended, endpoint lost, discarded, failed reopen).
  std::function<void()> onStopped;
  double gainDb = -5.0;
  int maxQueuedChunks = 8;
};

struct InputSession {
  std::int64_t generation = 0;  // the runtime's start generation
  AudioTargetRef target;
};

struct InputRuntimeFailure {
  ListeningReadiness readiness = ListeningReadiness::failed;  // current when it failed
  std::string message;
};

struct EndpointLossDecision {
  std::shared_ptr<const AudioRoute> route;  // the system-default input offered instead, or none
  std::int64_t generation = 0;              // the start generation that lost its endpoint
};

// The input runtime's published state. The default value is the initial snapshot.
struct InputRuntimeSnapshot {
  ListeningReadiness readiness = ListeningReadiness::off;
  std::int64_t generation = 0;
  AudioBindingRef binding;
  AudioTargetRef target;
  std::optional<CaptureFormat> format;
  std::optional<EndpointLossDecision> endpointLoss;
  std::optional<InputRuntimeFailure> failure;
};

class AudioInputRuntime {
 public:
  virtual ~AudioInputRuntime() = default;
  virtual InputRuntimeSnapshot current() const = 0;
  virtual async::Stream<InputRuntimeSnapshot> snapshots() const = 0;
  // Fails with an AudioDeviceError.
  virtual async::Future<InputSession> startListening(InputStartRequest request) = 0;
  virtual async::Future<void> stopListening() = 0;
  virtual async::Future<PcmTransportResult> sendHostedPcm(PcmChunk chunk) = 0;
  virtual bool dismissEndpointLoss(std::int64_t generation) = 0;
  // The gain in dB applied to the next processed block.
  virtual double gainDb() const = 0;
  virtual void setGainDb(double gainDb) = 0;
  virtual async::Future<void> dispose() = 0;
};

}  // namespace zorva::audio
