// CoordinatorInputRuntime: the input runtime. It turns a listening request into a running
// microphone capture and keeps it running: permission, route resolution against the current
// device list, selection and capture through the audio coordinator, an optional PCM transport to
// the hosted speech stream, then gain, level and a bounded queue in front of the request's
// consumer. It publishes its progress as InputRuntimeSnapshots and reacts to removed
// microphones, a new system default, sleep, wake, engine failures, discards and audio-session
// interruptions. Loop thread only; hold it in a shared_ptr (create()).
//
// Invariants:
// (1) Overlap is prevented by generations, not locks: a new start first stops (or cancels) the
//     one before; every continuation re-checks the session generation or the start generation
//     and does nothing when it is stale.
// (2) Every awaited step of a start races the start's step deadline (10 s from its beginning)
//     and checks for a stop request after it returns.
// (3) One block is with the consumer at a time, in arrival order; at most kMaxQueuedBlocks more
//     wait, newer ones are dropped and counted into the next handed-over block's droppedBefore.
// (4) Topology, lifecycle and interruption actions run one after another on one chain; a failing
//     action is logged and the chain goes on.
// (5) Gain works on a copy of each block: the capture layer's buffers are never changed.
// (6) Nothing is published after dispose.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_coordinator.h"
#include "audio/contracts/audio_input_runtime.h"
#include "audio/contracts/audio_lifecycle.h"
#include "audio/contracts/audio_session_owner.h"
#include "audio/contracts/audio_topology.h"
#include "audio/contracts/pcm_transport.h"
#include "core/async_clock.h"
#include "core/async_future.h"
#include "core/async_loop.h"
#include "core/async_stream.h"

namespace zorva::audio {

// applyInputGain for one factor as a table: the result of every sample, worked out once. The
// gain is odd (a sample's negation gives the negated result), so the table holds the results of
// 0 … 32768. Intentionally copyable.
class InputGainTable {
 public:
  // The factor of a gain in dB as applyInputGain takes it (clamped, NaN as 0 dB).
  static double factorOf(double gainDb);
  explicit InputGainTable(double factor = 1.0);
  double factor() const { return factor_; }
  // The same bytes as applyInputGain(bytes, gain) for a gain of this factor.
  PcmBytes apply(const PcmBytes& bytes) const;

 private:
  double factor_;
  std::vector<std::uint16_t> magnitudes_;  // empty for the factor 1, which changes nothing
};

class CoordinatorInputRuntime final : public AudioInputRuntime,
                                      public std::enable_shared_from_this<CoordinatorInputRuntime> {
 public:
  static constexpr std::chrono::seconds kStopTimeout{2};
  static constexpr std::chrono::seconds kFirstAudioDeadline{10};
  static constexpr std::size_t kMaxQueuedBlocks = 8;
  static constexpr const char* kSystemDefaultInputKey = "route:input:default";

  // Answers (possibly later) whether the microphone may be used, asking where a platform asks.
  using PermissionRequest = std::function<async::Future<bool>()>;

  struct Sources {
    std::shared_ptr<AudioCoordinator> coordinator;
    // Its topology events are followed.
    std::shared_ptr<AudioDeviceCatalog> catalog;
    async::Stream<AudioSessionInterruption> interruptions;
    async::Stream<AudioLifecycleEvent> lifecycle;
    // Empty: requestMicrophonePermission over the installed capture service.
    PermissionRequest requestPermission;
  };

  // Subscribes to the topology, interruption and lifecycle streams at once.
  static std::shared_ptr<CoordinatorInputRuntime> create(Sources sources);

  InputRuntimeSnapshot current() const override { return current_; }
  async::Stream<InputRuntimeSnapshot> snapshots() const override { return snapshots_.stream(); }
  // Fails with AudioDeviceError (see the failure table in the implementation), or StateError
  // "CoordinatorInputRuntime has been disposed".
  async::Future<InputSession> startListening(InputStartRequest request) override;
  async::Future<void> stopListening() override;
  async::Future<PcmTransportResult> sendHostedPcm(PcmChunk chunk) override;
  bool dismissEndpointLoss(std::int64_t generation) override;
  double gainDb() const override { return gainDb_; }
  // Takes effect with the next handled block, also while a capture runs.
  void setGainDb(double gainDb) override { gainDb_ = gainDb; }
  async::Future<void> dispose() override;

  // Use create().
  explicit CoordinatorInputRuntime(Sources sources);
  ~CoordinatorInputRuntime() override;
  CoordinatorInputRuntime(const CoordinatorInputRuntime&) = delete;
  CoordinatorInputRuntime& operator=(const CoordinatorInputRuntime&) = delete;

  struct StartAttempt;
  using RequestRef = std::shared_ptr<const InputStartRequest>;

 private:
  void subscribe();
  // Publishing: plain (readiness and generation only), keeping current_'s binding, target and
  // format, or a failure with the readiness current now.
  void publish(InputRuntimeSnapshot snapshot);
  void publishPlain(ListeningReadiness readiness, std::int64_t generation);
  void publishKeeping(ListeningReadiness readiness, std::int64_t generation);
  void failWith(std::string message, std::int64_t generation);
  void publishEndpointLoss(const std::vector<AudioTargetRef>& targets, std::int64_t generation);
  std::optional<std::int64_t> sessionGeneration() const;
  bool isSession(std::int64_t generation) const;

  async::Task<InputSession> startTask(RequestRef request, double gainDb);
  AudioTargetRef resolveTarget(const std::vector<AudioTargetRef>& targets, const InputStartRequest& request,
                               std::int64_t generation);
  async::Task<void> abandonStart(bool captureStarted);
  // Closes the capture `opening` brings when it opens after start `generation` was given up,
  // unless a newer start came meanwhile.
  void closeWhenOpened(async::Future<InputCaptureSessionRef> opening, std::int64_t generation);
  void armFirstAudio(std::int64_t generation);
  void firstAudioDeadline(std::int64_t generation);
  async::Task<void> stopTask();

  void enqueue(const PcmChunk& block, std::int64_t generation);
  async::Task<void> pump(std::int64_t generation);
  async::Task<void> handle(PcmChunk block, std::int64_t generation);
  async::Task<void> drain();
  async::Task<void> captureEnded(std::int64_t generation);

  async::Task<PcmTransportResult> sendTask(PcmChunk chunk);
  async::Task<void> closeTransport();
  async::Task<void> recoverTransport(std::optional<std::int64_t> generation);

  async::Future<void> closeCapture();
  async::Task<void> closeCaptureTask(std::optional<async::Subscription> subscription, std::uint64_t closeId);
  async::Task<void> interruptCapture();
  async::Task<void> reopenInterrupted();
  void onTopology(const AudioTopologyEvent& event);
  void onLifecycle(const AudioLifecycleEvent& event);
  void onInterruption(const AudioSessionInterruption& interruption);
  void chain(std::function<async::Future<void>()> action, const char* failureHead);
  async::Task<void> reopenOnNewDefault();
  // An unanswered loss that offered no microphone offers the default once one is listed again.
  async::Task<void> offerReturnedDefault();
  static bool listsDefaultRoute(const std::vector<AudioTargetRef>& targets);
  async::Task<void> closeOnEndpointLoss(std::vector<std::string> keys);
  // Closes the running capture of `generation`, whose endpoint is gone, and publishes the loss
  // with `targets` (listed afresh when none are given).
  async::Task<void> loseEndpoint(std::int64_t generation, std::optional<std::vector<AudioTargetRef>> targets);
  async::Task<void> recover(AudioRecoveryAction action, std::int64_t recoveryGeneration);
  async::Task<void> abandonOnDiscard();
  async::Task<void> disposeTask();

  Sources sources_;
  InputRuntimeSnapshot current_;
  async::StreamController<InputRuntimeSnapshot> snapshots_;
  std::optional<InputSession> session_;
  std::optional<async::Subscription> pcmSubscription_;
  std::shared_ptr<PcmTransport> transport_;
  RequestRef transportRequest_;
  RequestRef activeRequest_;
  async::Subscription topologySubscription_;
  async::Subscription interruptionSubscription_;
  async::Subscription lifecycleSubscription_;
  std::int64_t lastTopologySequence_ = 0;
  AudioRecoveryState recovery_;
  async::Future<void> eventChain_ = async::Future<void>::ready();
  std::optional<async::Future<void>> pendingClose_;
  std::uint64_t closeCount_ = 0;
  RequestRef interruptedRequest_;
  std::optional<std::int64_t> interruptedGeneration_;
  // The session whose capture's sound server went away (its stream said so before it ended).
  std::optional<std::int64_t> serverLostGeneration_;
  bool sessionInterrupted_ = false;
  bool transportRecovering_ = false;
  std::deque<PcmChunk> pcmQueue_;
  std::shared_ptr<async::Completer<void>> pumpDone_;
  std::int64_t droppedSinceAccepted_ = 0;
  double gainDb_ = -5.0;
  InputGainTable gainTable_;  // for the factor of the last handled block's gain
  async::Timer firstAudioTimer_;
  std::int64_t startGeneration_ = 0;
  std::optional<async::Completer<void>> startDone_;
  std::shared_ptr<StartAttempt> startAttempt_;
  bool startCancelRequested_ = false;
  bool disposed_ = false;
  std::optional<async::Future<void>> disposing_;
};

// The processing of one block, shared with the benchmark: the gain in dB (clamped to −50 … 0;
// NaN reads as 0) applied to every whole 16-bit little-endian sample of a copy, rounded half away
// from zero and clamped; a trailing odd byte is copied unchanged.
PcmBytes applyInputGain(const PcmBytes& bytes, double gainDb);
// The peak of the absolute whole-sample values / 32767, clamped to 0 … 1; 0 for an empty block.
double inputLevelOf(const PcmBytes& bytes);
// A duration as hours, minutes, seconds and microseconds: 2 s is "0:00:02.000000".
std::string formatLogDuration(async::Duration duration);

}  // namespace zorva::audio
