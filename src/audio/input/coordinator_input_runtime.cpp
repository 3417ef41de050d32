/*
 * Runs microphone listening as numbered captures over one coordinator. A start asks for
 * permission, picks a target and opens the capture, whose blocks pass through a bounded queue and
 * a pump to gain, level and the consumer's callback. The generation number ties session, timers
 * and callbacks together: code that has waited checks it again, since a stop, a loss or a newer
 * start may have taken over. Device, lifecycle and interruption events run one behind another and
 * close the capture, reopen it on the remembered request or publish a loss. After dispose a start
 * throws.
 */
#include "audio/input/coordinator_input_runtime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "audio/audio_input_permission.h"
#include "audio/contracts/audio_error.h"
#include "audio/input/pcm16_samples.h"
#include "audio/lifecycle/audio_recovery.h"
#include "audio/transport/callback_pcm_transport.h"
#include "core/best_effort.h"
#include "core/log.h"

namespace zorva::audio {

// Errors raised to the caller of startListening, all AudioDeviceErrors:
//   microphone-permission-denied  the permission sentence below
//   input-device-unavailable      no target asked for and no system default listed
//   input-endpoint-missing        "<label or 'The selected microphone'> is not connected."
//   input-route-failed            the binding's reason, else a fixed sentence
//   input-endpoint-mismatch       from the coordinator's verification after opening
//   input-no-audio                the start did not finish within the first-audio deadline
//   input-start-cancelled         stopListening came first
//   input-start-failed            the text of any other error
// Errors of the capture engine (pcm-format-unsupported, ...) reach the caller unchanged.

namespace {

// An exception_ptr can be examined by type only by rethrowing it, so the error must not be null.
bool isSoundServerLost(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SoundServerLost&) {
    return true;
  } catch (...) {
    return false;
  }
}

constexpr const char* kPermissionDenied =
    "Microphone permission was denied. Allow Zorva to use the microphone in the system's privacy or sound settings.";
constexpr const char* kNoAudio =
    "The microphone did not start sending audio. Check that it is connected and not in use by another app, then try "
    "again.";
constexpr const char* kStoppedUnexpectedly = "The microphone stopped unexpectedly. Start listening again.";
constexpr const char* kDiscarded = "Listening stopped because the page was discarded. Start listening again.";

std::exception_ptr noAudioError() { return std::make_exception_ptr(AudioDeviceError("input-no-audio", kNoAudio)); }

// Thrown inside a start that a stop request cancelled.
struct StartCancelled {};

void logFailure(const std::string& head, const std::exception_ptr& error) { log::write(head + errorText(error)); }

// True when `work` ends, either way, within `limit`; its failure is not wanted.
async::Task<bool> settlesWithin(async::Future<void> work, async::Duration limit) {
  async::Completer<bool> outcome;
  // The callbacks and the timer hold copies of `settle` that share this flag, so the outcome is
  // completed once, by whichever comes first. Reaching the limit ends the wait but does not cancel
  // `work`.
  auto settled = std::make_shared<bool>(false);
  auto settle = [outcome, settled](bool inTime) mutable {
    if (!std::exchange(*settled, true)) outcome.complete(inTime);
  };
  work.then([settle]() mutable { settle(true); }, [settle](std::exception_ptr) mutable { settle(true); });
  async::Timer limitTimer = async::Timer::once(limit, [settle]() mutable { settle(false); });
  co_return co_await outcome.future();
}

// One link of the event chain. The parameters are taken by value because the coroutine outlives
// the call that made it, and a failed action is logged here so that the links behind it still run.
async::Task<void> runAfter(async::Future<void> previous, std::function<async::Future<void>()> action,
                           std::string failureHead) {
  co_await previous;  // never fails: each link catches its own failure
  try {
    co_await action();
  } catch (...) {
    logFailure(failureHead, std::current_exception());
  }
}

}  // namespace

// The step deadline of one start: when it fires, the step being awaited fails at once.
struct CoordinatorInputRuntime::StartAttempt {
  bool timedOut = false;
  // Fails the step raced last; each new race replaces it, as a start awaits its steps one at a
  // time.
  std::function<void()> abortStep;

  // The flag is set before the step is failed, so a race begun afterwards fails at once instead of
  // waiting without a deadline.
  void expire() {
    timedOut = true;
    if (abortStep) std::exchange(abortStep, nullptr)();
  }

  // `step`, or input-no-audio as soon as the deadline passes, whichever comes first.
  template <class T>
  async::Future<T> race(async::Future<T> step) {
    // The caller has already begun `step` by now; it goes on, but its result is dropped.
    if (timedOut) return async::Future<T>::failed(noAudioError());
    async::Completer<T> winner;
    // Shared by the value, failure and deadline callbacks: the first to arrive decides, and a
    // result that comes after the deadline is ignored.
    auto settled = std::make_shared<bool>(false);
    auto fail = [winner, settled](std::exception_ptr e) mutable {
      if (!std::exchange(*settled, true)) winner.complete_error(std::move(e));
    };
    if constexpr (std::is_void_v<T>) {
      step.then(
          [winner, settled]() mutable {
            if (!std::exchange(*settled, true)) winner.complete();
          },
          fail);
    } else {
      step.then(
          [winner, settled](T value) mutable {
            if (!std::exchange(*settled, true)) winner.complete(std::move(value));
          },
          fail);
    }
    abortStep = [fail]() mutable { fail(noAudioError()); };
    return winner.future();
  }
};

namespace {

// Samples are worked on in runs of a fixed length, which the compiler turns into vector code.
constexpr std::size_t kRun = 16;

// Halves away from zero without a call per sample: |scaled| <= 32768, so its integer part and
// the rest beside it are exact.
inline std::int16_t scaledSample(std::int16_t sample, double factor) {
  // The cast to int cuts toward zero and the rest decides the last step. For sample -3 and factor
  // 0.5, scaled is -1.5, rounded is -1 and rest is -0.5, which gives -2; sample 3 gives 2.
  const double scaled = sample * factor;
  int rounded = static_cast<int>(scaled);
  const double rest = scaled - rounded;
  rounded += static_cast<int>(rest >= 0.5) - static_cast<int>(rest <= -0.5);
  return static_cast<std::int16_t>(std::clamp(rounded, -32768, 32767));
}

// Returns int because the magnitude of -32768 is 32768, which does not fit in int16_t.
inline int magnitude(std::int16_t sample) { return sample < 0 ? -sample : sample; }

}  // namespace

// Decibels to an amplitude factor, attenuating at most: -20 dB gives 0.1, and +6 dB is cut to 0
// dB, which gives 1. NaN is caught first because clamp would let it through.
double InputGainTable::factorOf(double gainDb) {
  const double db = std::isnan(gainDb) ? 0.0 : std::clamp(gainDb, -50.0, 0.0);
  return std::pow(10.0, db / 20.0);
}

// A factor of 1 leaves the table empty, which `apply` reads as "copy unchanged". Otherwise one
// entry per magnitude from 0 to 32768 serves both signs, since rounding is symmetric: at 0.5,
// entry 3 holds 2, so 3 becomes 2 and -3 becomes -2.
InputGainTable::InputGainTable(double factor) : factor_(factor) {
  if (factor == 1.0) return;
  magnitudes_.resize(32769);
  for (int s = 0; s < 32768; ++s)
    magnitudes_[s] = static_cast<std::uint16_t>(scaledSample(static_cast<std::int16_t>(s), factor));
  // 32768 itself only as the magnitude of -32768.
  magnitudes_[32768] = static_cast<std::uint16_t>(-scaledSample(-32768, factor));
}

// Looks up the magnitude of each sample and puts the sign back, with no floating-point work per
// block. A trailing odd byte is not part of a sample and is copied as it is.
PcmBytes InputGainTable::apply(const PcmBytes& bytes) const {
  PcmBytes out = bytes;
  if (magnitudes_.empty()) return out;
  std::uint8_t* p = out.data();
  const std::uint16_t* table = magnitudes_.data();
  const std::size_t samples = out.size() / 2;
  for (std::size_t i = 0; i < samples; ++i) {
    const int s = readPcm16(p + 2 * i);
    writePcm16(p + 2 * i, static_cast<std::int16_t>(s < 0 ? -static_cast<int>(table[-s]) : table[s]));
  }
  return out;
}

// The same scaling without a table, for a single use of a gain; building InputGainTable pays when
// many blocks share one factor.
PcmBytes applyInputGain(const PcmBytes& bytes, double gainDb) {
  const double factor = InputGainTable::factorOf(gainDb);
  PcmBytes out = bytes;
  // A factor of 1 leaves every sample as it is.
  if (factor == 1.0) return out;
  std::uint8_t* p = out.data();
  const std::size_t samples = out.size() / 2;
  std::size_t i = 0;
  // Whole runs first, the remainder one by one: 35 samples make two runs up to index 31, then
  // three single samples.
  for (; i + kRun <= samples; i += kRun) {
    std::int16_t run[kRun];
    for (std::size_t k = 0; k < kRun; ++k) run[k] = scaledSample(readPcm16(p + 2 * (i + k)), factor);
    for (std::size_t k = 0; k < kRun; ++k) writePcm16(p + 2 * (i + k), run[k]);
  }
  for (; i < samples; ++i) writePcm16(p + 2 * i, scaledSample(readPcm16(p + 2 * i), factor));
  return out;
}

// Peak level from 0 to 1, with 0 for an empty block. The clamp matters for a sample of -32768,
// whose 32768 / 32767 would come out just above 1.
double inputLevelOf(const PcmBytes& bytes) {
  const std::uint8_t* p = bytes.data();
  const std::size_t samples = bytes.size() / 2;
  int peak = 0;
  std::size_t i = 0;
  for (; i + kRun <= samples; i += kRun) {
    int runPeak = 0;
    for (std::size_t k = 0; k < kRun; ++k) runPeak = std::max(runPeak, magnitude(readPcm16(p + 2 * (i + k))));
    peak = std::max(peak, runPeak);
  }
  for (; i < samples; ++i) peak = std::max(peak, magnitude(readPcm16(p + 2 * i)));
  return std::clamp(peak / 32767.0, 0.0, 1.0);
}

// Hours, minutes, seconds and microseconds: 5.25 s becomes "0:00:05.250000". The sign is taken off
// first, because % on a negative number would put a minus into the parts. Hours are not wrapped at
// 24.
std::string formatLogDuration(async::Duration duration) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  const char* sign = us < 0 ? "-" : "";
  us = std::abs(us);
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld.%06lld", sign, static_cast<long long>(us / 3'600'000'000LL),
                static_cast<long long>(us / 60'000'000LL % 60), static_cast<long long>(us / 1'000'000LL % 60),
                static_cast<long long>(us % 1'000'000LL));
  return text;
}

// Subscribing waits until the shared_ptr exists: shared_from_this, which subscribe uses, throws
// when called from the constructor.
std::shared_ptr<CoordinatorInputRuntime> CoordinatorInputRuntime::create(Sources sources) {
  auto runtime = std::make_shared<CoordinatorInputRuntime>(std::move(sources));
  runtime->subscribe();
  return runtime;
}

// Permission is the one source given a default here. The catalog and the event streams may be
// absent, but the coordinator is used without a check and must be set.
CoordinatorInputRuntime::CoordinatorInputRuntime(Sources sources) : sources_(std::move(sources)) {
  if (!sources_.requestPermission) {
    sources_.requestPermission = [] { return async::Future<bool>(requestMicrophonePermission()); };
  }
}

CoordinatorInputRuntime::~CoordinatorInputRuntime() = default;

// The listeners hold weak pointers, because the runtime owns the subscriptions and a strong
// pointer in them would keep it alive forever.
void CoordinatorInputRuntime::subscribe() {
  std::weak_ptr<CoordinatorInputRuntime> weak = shared_from_this();
  if (sources_.catalog) {
    topologySubscription_ = sources_.catalog->topologyEvents().listen([weak](const AudioTopologyEvent& e) {
      if (auto self = weak.lock()) self->onTopology(e);
    });
  }
  if (sources_.interruptions.valid()) {
    interruptionSubscription_ = sources_.interruptions.listen([weak](const AudioSessionInterruption& i) {
      if (auto self = weak.lock()) self->onInterruption(i);
    });
  }
  if (sources_.lifecycle.valid()) {
    lifecycleSubscription_ = sources_.lifecycle.listen([weak](const AudioLifecycleEvent& e) {
      if (auto self = weak.lock()) self->onLifecycle(e);
    });
  }
}

// Publishing -----------------------------------------------------------------------------------

void CoordinatorInputRuntime::publish(InputRuntimeSnapshot snapshot) {
  // Nothing goes out once disposed. `current_` is replaced before the listeners hear of it, so a
  // listener that reads it sees the new state.
  if (disposed_) return;
  current_ = std::move(snapshot);
  snapshots_.add(current_);
}

// Starts from an empty snapshot, so binding, target and format go, and so does any failure or
// endpoint loss shown until now.
void CoordinatorInputRuntime::publishPlain(ListeningReadiness readiness, std::int64_t generation) {
  InputRuntimeSnapshot s;
  s.readiness = readiness;
  s.generation = generation;
  publish(std::move(s));
}

// Carries binding, target and format over for a capture that goes on or is about to return; a
// failure or endpoint loss is still dropped.
void CoordinatorInputRuntime::publishKeeping(ListeningReadiness readiness, std::int64_t generation) {
  InputRuntimeSnapshot s;
  s.readiness = readiness;
  s.generation = generation;
  s.binding = current_.binding;
  s.target = current_.target;
  s.format = current_.format;
  publish(std::move(s));
}

// The failure records the readiness that held until now, read from `current_` before it is
// replaced: a deadline missed while awaiting audio is reported with awaitingFirstPcm. The session
// itself is not closed here.
void CoordinatorInputRuntime::failWith(std::string message, std::int64_t generation) {
  InputRuntimeSnapshot s;
  s.readiness = ListeningReadiness::failed;
  s.generation = generation;
  s.failure = InputRuntimeFailure{current_.readiness, std::move(message)};
  publish(std::move(s));
}

// The decision carries the system default route when it is listed. Without it the loss is
// published with no route, and offerReturnedDefault may fill that in when a microphone appears.
void CoordinatorInputRuntime::publishEndpointLoss(const std::vector<AudioTargetRef>& targets, std::int64_t generation) {
  EndpointLossDecision decision;
  decision.generation = generation;
  for (const AudioTargetRef& t : targets) {
    if (auto route = asRoute(t); route && route->key() == kSystemDefaultInputKey) {
      decision.route = route;
      break;
    }
  }
  InputRuntimeSnapshot s;
  s.readiness = ListeningReadiness::endpointLost;
  s.generation = generation;
  s.endpointLoss = decision;
  publish(std::move(s));
}

std::optional<std::int64_t> CoordinatorInputRuntime::sessionGeneration() const {
  if (!session_) return std::nullopt;
  return session_->generation;
}

// True while `generation` owns the open session. It is asked again after waits, during which a
// stop or a reopen may have cleared or replaced the session.
bool CoordinatorInputRuntime::isSession(std::int64_t generation) const {
  return session_ && session_->generation == generation;
}

// Start ----------------------------------------------------------------------------------------

async::Future<InputSession> CoordinatorInputRuntime::startListening(InputStartRequest request) {
  // Read before the request is moved away. The gain travels beside the request because a reopen
  // reuses the request but passes the gain held in `gainDb_`.
  double gain = request.gainDb;
  return startTask(std::make_shared<const InputStartRequest>(std::move(request)), gain);
}

// A missing or empty key asks for the system default. A named key that is not listed publishes the
// endpoint loss before throwing, and startTask leaves that snapshot in place.
AudioTargetRef CoordinatorInputRuntime::resolveTarget(const std::vector<AudioTargetRef>& targets,
                                                      const InputStartRequest& request, std::int64_t generation) {
  if (!request.targetKey || request.targetKey->empty()) {
    for (const AudioTargetRef& t : targets) {
      if (t->key() == kSystemDefaultInputKey) return t;
    }
    throw AudioDeviceError("input-device-unavailable",
                           "No microphone input device is available. Check microphone permission and input devices.");
  }
  for (const AudioTargetRef& t : targets) {
    if (t->key() == *request.targetKey) return t;
  }
  publishEndpointLoss(targets, generation);
  std::string label =
      request.targetLabel && !request.targetLabel->empty() ? *request.targetLabel : "The selected microphone";
  throw AudioDeviceError("input-endpoint-missing", label + " is not connected.");
}

// Armed once per start, so permission, routing and opening use up the same time as the wait for
// the first audio.
void CoordinatorInputRuntime::armFirstAudio(std::int64_t generation) {
  std::weak_ptr<CoordinatorInputRuntime> weak = shared_from_this();
  firstAudioTimer_ = async::Timer::once(kFirstAudioDeadline, [weak, generation] {
    if (auto self = weak.lock()) self->firstAudioDeadline(generation);
  });
}

void CoordinatorInputRuntime::firstAudioDeadline(std::int64_t generation) {
  firstAudioTimer_ = async::Timer();
  // A newer start has its own timer; one left from an earlier generation must not fail it.
  if (disposed_ || startGeneration_ != generation) return;
  // While the start still runs, expiring its current step is enough: the error passes through
  // startTask, which cleans up and publishes. After that nobody awaits the start, so the failure
  // is published here and told through onError, with the session left for stopListening to close.
  if (startDone_) {
    log::write("Input start did not finish within " + formatLogDuration(kFirstAudioDeadline) + ".");
    if (startAttempt_) startAttempt_->expire();
    return;
  }
  if (isSession(generation) && current_.readiness == ListeningReadiness::awaitingFirstPcm) {
    log::write("No microphone audio within " + formatLogDuration(kFirstAudioDeadline) + ".");
    failWith(kNoAudio, generation);
    if (activeRequest_ && activeRequest_->onError) activeRequest_->onError(noAudioError());
  }
}

// Runs the steps one after another, each raced against the deadline and followed by a cancel
// check, because a stop only sets a flag. Cleanup waits outside the try block, as a coroutine
// cannot co_await inside a catch handler.
async::Task<InputSession> CoordinatorInputRuntime::startTask(RequestRef request, double gainDb) {
  // Held through the waits, so that the runtime outlives its own coroutine even when the owner
  // lets go.
  auto self = shared_from_this();
  if (disposed_) throw StateError("CoordinatorInputRuntime has been disposed");
  gainDb_ = gainDb;
  // A running start is cancelled and an open session closed before this start takes its number, so
  // two captures do not compete for the coordinator.
  if (startDone_ || session_) co_await stopListening();
  interruptedRequest_.reset();
  interruptedGeneration_.reset();
  if (pendingClose_) {
    // Copied, because closeCaptureTask resets `pendingClose_` when it ends, which would destroy
    // the future being awaited.
    async::Future<void> closing = *pendingClose_;
    co_await closing;
  }

  // Taking the number makes timers and late openings of earlier starts recognise themselves as
  // outdated. `startDone_` then marks this start as running until it is completed at the end.
  const std::int64_t generation = ++startGeneration_;
  startDone_.emplace();
  startCancelRequested_ = false;
  pcmQueue_.clear();
  droppedSinceAccepted_ = 0;
  auto attempt = std::make_shared<StartAttempt>();
  startAttempt_ = attempt;
  armFirstAudio(generation);
  publishPlain(ListeningReadiness::requestingPermission, generation);

  auto checkCancel = [this] {
    if (startCancelRequested_) throw StartCancelled{};
  };
  bool captureStarted = false;
  // Declared outside the try block so that the failure path can tell whether the capture is still
  // opening.
  std::optional<async::Future<InputCaptureSessionRef>> opening;
  std::exception_ptr failure;
  std::optional<InputSession> started;
  try {
    bool granted = co_await attempt->race(sources_.requestPermission());
    checkCancel();
    if (!granted) throw AudioDeviceError("microphone-permission-denied", kPermissionDenied);

    publishPlain(ListeningReadiness::resolvingRoute, generation);
    std::vector<AudioTargetRef> targets = co_await attempt->race(sources_.coordinator->listDevices(true));
    checkCancel();
    AudioTargetRef target = resolveTarget(targets, *request, generation);
    AudioBindingRef binding = co_await attempt->race(sources_.coordinator->selectInput(target));
    checkCancel();
    if (!binding->isUsable()) {
      throw AudioDeviceError("input-route-failed",
                             binding->reason().value_or("The selected microphone route was not applied."));
    }

    InputRuntimeSnapshot starting;
    starting.readiness = ListeningReadiness::startingCapture;
    starting.generation = generation;
    starting.binding = binding;
    starting.target = target;
    publish(starting);
    // Set before the call, so that an opening that fails or comes too late is stopped by
    // abandonStart as well.
    captureStarted = true;
    opening = sources_.coordinator->startInputCapture(target);
    InputCaptureSessionRef capture = co_await attempt->race(*opening);
    checkCancel();

    const CaptureFormat format = CaptureFormat::pcm16Mono16k();
    // Without sendPcm no transport exists, and sendHostedPcm answers "disconnected".
    if (request->sendPcm) {
      InputRuntimeSnapshot connecting = starting;
      connecting.readiness = ListeningReadiness::connectingTransport;
      connecting.format = format;
      publish(connecting);
      auto transport = std::make_shared<CallbackPcmTransport>(request->sendPcm);
      // Stored before connecting, so that closeTransport disposes of it if the connection fails or
      // the start is cancelled.
      transport_ = transport;
      transportRequest_ = request;
      co_await attempt->race(transport->connect());
      checkCancel();
    }

    // Set before listening, because enqueue drops blocks that arrive while no session of this
    // generation is open.
    session_ = InputSession{generation, target};
    activeRequest_ = request;
    std::weak_ptr<CoordinatorInputRuntime> weak = self;
    pcmSubscription_ = capture->pcm().listen(
        [weak, generation](const PcmChunk& block) {
          if (auto s = weak.lock()) s->enqueue(block, generation);
        },
        [weak, request, generation](std::exception_ptr error) {
          // A server that went away interrupts the capture until it is back: no error of the
          // listening, which goes on once the capture reopens.
          if (isSoundServerLost(error)) {
            // captureEnded reads this mark to tell a lost server from a stream that simply ended.
            if (auto s = weak.lock()) s->serverLostGeneration_ = generation;
            return;
          }
          if (request->onError) request->onError(error);
        },
        [weak, generation] {
          if (auto s = weak.lock()) s->captureEnded(generation);
        });
    InputRuntimeSnapshot awaiting;
    awaiting.readiness = ListeningReadiness::awaitingFirstPcm;
    awaiting.generation = generation;
    // The coordinator's binding after opening goes before the one selectInput returned, which
    // serves when there is none.
    AudioBindingRef active = sources_.coordinator->activeBinding();
    awaiting.binding = active ? active : binding;
    awaiting.target = target;
    awaiting.format = format;
    publish(awaiting);
    started = *session_;
  } catch (...) {
    failure = std::current_exception();
  }
  // A newer attempt may already be stored here and must keep its deadline.
  if (startAttempt_ == attempt) startAttempt_.reset();
  if (!failure) {
    // `startDone_` is emptied before it is completed, so those who waited for the start find none
    // running when they go on.
    std::exchange(startDone_, std::nullopt)->complete();
    co_return *started;
  }

  // A capture that opens only after its start was given up belongs to nobody: it is closed then.
  if (opening && !opening->is_ready()) closeWhenOpened(*opening, generation);
  // Runs before `finish`, so a stop waiting for this start resumes after the cleanup, once the
  // final snapshot is out.
  co_await abandonStart(captureStarted);
  auto finish = [this] {
    if (startDone_) std::exchange(startDone_, std::nullopt)->complete();
  };
  try {
    std::rethrow_exception(failure);
  } catch (const StartCancelled&) {
    // A cancelled start ends as off, not failed: the caller gets an error, but the snapshot shows
    // nothing wrong.
    publishPlain(ListeningReadiness::off, generation);
    finish();
    throw AudioDeviceError("input-start-cancelled", "Listening was stopped before it started.");
  } catch (const AudioDeviceError& error) {
    // resolveTarget has already published the endpoint loss for this code; a failed snapshot would
    // wipe out the offer it carries.
    if (error.code() != "input-endpoint-missing") failWith(error.message(), generation);
    finish();
    throw;
  } catch (...) {
    std::string text = errorText(failure);
    failWith(text, generation);
    finish();
    throw AudioDeviceError("input-start-failed", text);
  }
}

// Undoes what a failed start had set up. The wait for the capture is bounded, since a coordinator
// that hangs would otherwise hold up the caller's error and any stop waiting behind it.
async::Task<void> CoordinatorInputRuntime::abandonStart(bool captureStarted) {
  auto self = shared_from_this();
  co_await closeTransport();
  if (!captureStarted) co_return;
  bool inTime = true;
  try {
    // settlesWithin counts a failed stop as settled, so the catch below is for a stopInputCapture
    // that throws from the call itself.
    inTime = co_await settlesWithin(sources_.coordinator->stopInputCapture(), kStopTimeout);
  } catch (...) {
    best_effort::gave_up("stopping the abandoned capture", "a coordinator that is gone has nothing left to stop",
                         std::current_exception());
  }
  if (!inTime) log::write("Input capture did not stop within " + formatLogDuration(kStopTimeout) + ".");
}

void CoordinatorInputRuntime::closeWhenOpened(async::Future<InputCaptureSessionRef> opening, std::int64_t generation) {
  std::weak_ptr<CoordinatorInputRuntime> weak = weak_from_this();
  opening.then(
      [weak, generation](const InputCaptureSessionRef&) {
        auto self = weak.lock();
        // A newer start owns the coordinator now; opening its own capture closes this one.
        if (!self || self->disposed_ || self->startGeneration_ != generation) return;
        log::write("Closing an input capture that opened after its start was given up.");
        // The stop can fail by throwing from the call or through its future. Nobody awaits it, so
        // both ways end in the log.
        try {
          self->sources_.coordinator->stopInputCapture().then(
              [] {}, [](std::exception_ptr e) { logFailure("Closing a late input capture failed: ", e); });
        } catch (...) {
          logFailure("Closing a late input capture failed: ", std::current_exception());
        }
      },
      [](std::exception_ptr) {
        // The start failed after all: nothing opened.
      });
}

// Stop -----------------------------------------------------------------------------------------

async::Future<void> CoordinatorInputRuntime::stopListening() { return stopTask(); }

// Three states need work: a start still running, an open session, and a capture closed by an
// interruption that waits to be reopened. With none of them, nothing is published.
async::Task<void> CoordinatorInputRuntime::stopTask() {
  auto self = shared_from_this();
  std::optional<std::int64_t> interrupted = std::exchange(interruptedGeneration_, std::nullopt);
  // Forgetting the request keeps a later restore or end of interruption from starting to listen
  // again after the stop.
  interruptedRequest_.reset();
  if (startDone_) {
    // The start sees the flag once its current step settles or the deadline fails that step; it
    // then cleans up and publishes off itself, so there is nothing left to do here after the wait.
    startCancelRequested_ = true;
    async::Future<void> startEnds = startDone_->future();
    co_await startEnds;
    co_return;
  }
  firstAudioTimer_.cancel();
  if (session_) {
    const std::int64_t generation = session_->generation;
    // Taken out of the member first: a captureEnded still under way sees it empty and leaves the
    // closing to this stop.
    std::optional<async::Subscription> subscription = std::exchange(pcmSubscription_, std::nullopt);
    publishKeeping(ListeningReadiness::stopping, generation);
    std::exception_ptr failure;
    try {
      if (subscription) subscription->cancel();
      // The session must still be set here, since the pump works only while it is: cancelling
      // first ends the supply, and draining then lets the consumer take what is queued.
      co_await drain();
      session_.reset();
      activeRequest_.reset();
      co_await sources_.coordinator->stopInputCapture();
      co_await closeTransport();
    } catch (...) {
      failure = std::current_exception();
    }
    // Off is published even when closing failed; the failure is then passed on to the caller.
    publishPlain(ListeningReadiness::off, generation);
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  // The capture is closed or closing already, but the last snapshot may still say recovering, so
  // off is published once the close has ended.
  if (interrupted) {
    if (pendingClose_) {
      async::Future<void> closing = *pendingClose_;
      co_await closing;
    }
    publishPlain(ListeningReadiness::off, *interrupted);
  }
}

// PCM path -------------------------------------------------------------------------------------

void CoordinatorInputRuntime::enqueue(const PcmChunk& block, std::int64_t generation) {
  if (!isSession(generation)) return;
  // When the queue is full the new block is dropped and counted, and the older ones keep their
  // place. The count goes out with the next block handled.
  if (pcmQueue_.size() < kMaxQueuedBlocks) {
    pcmQueue_.push_back(block);
    // A set `pumpDone_` means a pump is at work and will come to this block; a second one could
    // hand blocks over out of order.
    if (!pumpDone_) pump(generation);
  } else {
    ++droppedSinceAccepted_;
  }
}

// Hands over one block at a time and waits for the consumer's answer, so a slow consumer fills the
// queue rather than getting overlapping calls.
async::Task<void> CoordinatorInputRuntime::pump(std::int64_t generation) {
  auto self = shared_from_this();
  auto done = std::make_shared<async::Completer<void>>();
  pumpDone_ = done;
  std::exception_ptr failure;
  try {
    while (isSession(generation) && !pcmQueue_.empty()) {
      // Taken off the queue before the wait, so the queue's size leaves out the block that is with
      // the consumer.
      PcmChunk block = std::move(pcmQueue_.front());
      pcmQueue_.pop_front();
      co_await handle(std::move(block), generation);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // drain may have given up on this pump and another may have begun; that one's marker must stay.
  if (pumpDone_ == done) pumpDone_.reset();
  // A pump that outlived its capture (its block was still with the consumer across a reopen)
  // hands over: blocks of the current capture may be waiting with no pump of their own.
  if (!pumpDone_ && !pcmQueue_.empty()) {
    if (std::optional<std::int64_t> current = sessionGeneration(); current && *current != generation) pump(*current);
  }
  done->complete();
  if (failure) std::rethrow_exception(failure);
}

async::Task<void> CoordinatorInputRuntime::handle(PcmChunk block, std::int64_t generation) {
  auto self = shared_from_this();
  if (!isSession(generation)) co_return;
  // Kept for the whole call, because closing the session resets `activeRequest_` while the
  // consumer may still hold the block.
  RequestRef request = activeRequest_;
  // The count reported with this block. With 3 reported and 2 more dropped during the wait,
  // acceptance takes 5 down to 2, which the next block reports.
  const std::int64_t dropped = droppedSinceAccepted_;
  // The table is rebuilt when the factor changes, not for each block, as it has 32769 entries to
  // fill.
  if (const double factor = InputGainTable::factorOf(gainDb_); factor != gainTable_.factor()) {
    gainTable_ = InputGainTable(factor);
  }
  PcmChunk processed(gainTable_.apply(block.bytes()), CaptureFormat::pcm16Mono16k(), block.captureOffset(),
                     block.sequence(), block.captureGeneration(), dropped + block.droppedBefore());
  // Measured after the gain, so the level shown is that of the audio the consumer gets.
  double level = inputLevelOf(processed.bytes());
  if (request && request->onLevel) request->onLevel(level);

  PcmSinkResult result = PcmSinkResult::accepted;
  try {
    if (request && request->onPcm) {
      async::Future<std::optional<PcmSinkResult>> answer = request->onPcm(processed, level);
      // A consumer that gives no verdict counts as having accepted the block.
      result = (co_await answer).value_or(PcmSinkResult::accepted);
    }
  } catch (...) {
    logFailure("Input PCM sink failed: ", std::current_exception());
    result = PcmSinkResult::rejected;
  }

  if (!isSession(generation)) co_return;
  ListeningReadiness readiness = current_.readiness;
  switch (result) {
    // The refused block joins the dropped count, and what was reported with it stays there to be
    // reported again. A capture still awaiting its first audio keeps that state, so the deadline
    // goes on running.
    case PcmSinkResult::rejected:
      ++droppedSinceAccepted_;
      if (readiness == ListeningReadiness::active) publishKeeping(ListeningReadiness::recovering, generation);
      break;
    // A skipped block proves that audio arrives, which ends the first wait, but it neither clears
    // the dropped count nor ends a recovery.
    case PcmSinkResult::skipped:
      if (readiness == ListeningReadiness::awaitingFirstPcm) publishKeeping(ListeningReadiness::active, generation);
      break;
    case PcmSinkResult::accepted:
      droppedSinceAccepted_ -= dropped;
      if (readiness == ListeningReadiness::awaitingFirstPcm || readiness == ListeningReadiness::recovering) {
        publishKeeping(ListeningReadiness::active, generation);
      }
      break;
  }
  if (current_.readiness == ListeningReadiness::active) firstAudioTimer_.cancel();
}

// Waits for the pump to empty the queue, with a limit on each wait so that a consumer that does
// not answer cannot block a stop.
async::Task<void> CoordinatorInputRuntime::drain() {
  auto self = shared_from_this();
  std::shared_ptr<async::Completer<void>> running = pumpDone_;
  while (running) {
    if (!co_await settlesWithin(running->future(), kStopTimeout)) break;
    // A pump that outlived its capture hands over to the current capture's before it settles.
    running = pumpDone_;
  }
  if (!running) co_return;
  // The added one is the block already with the consumer, which is no longer in the queue.
  log::write("Input PCM sink did not take " + std::to_string(pcmQueue_.size() + 1) + " pending chunks within " +
             formatLogDuration(kStopTimeout) + "; dropping them.");
  pcmQueue_.clear();
  // Letting go of the stuck pump allows a later capture to start its own; the old one sees on its
  // return that it was replaced.
  if (pumpDone_ == running) pumpDone_.reset();
}

// Reached when the stream ends by itself. Queued blocks are delivered first, then the cause
// decides: a lost server waits for its return, an endpoint no longer listed becomes a loss, and
// anything else is an unexpected stop.
async::Task<void> CoordinatorInputRuntime::captureEnded(std::int64_t generation) {
  auto self = shared_from_this();
  co_await drain();
  // An empty subscription means that a stop or a close took over during the drain and will publish
  // the outcome itself.
  if (!isSession(generation) || !pcmSubscription_) co_return;
  // The sound server went away: the capture waits for it, as for a hold, and its return (the
  // lifecycle's restore) opens it again on the same request.
  if (serverLostGeneration_ == generation) {
    interruptedGeneration_ = generation;
    // Saved before closeCapture, which resets `activeRequest_`.
    interruptedRequest_ = activeRequest_;
    async::Future<void> closing = closeCapture();
    publishKeeping(ListeningReadiness::recovering, generation);
    co_await closing;
    co_return;
  }
  // The sound server ends a stream whose microphone was unplugged before the device change
  // reaches the catalog: a capture that ends on an endpoint no longer listed lost its endpoint.
  if (asEndpoint(session_->target)) {
    std::optional<std::vector<AudioTargetRef>> targets;
    try {
      targets = co_await sources_.coordinator->listDevices(true);
    } catch (...) {
      best_effort::gave_up("the device list after the capture ended", "the endpoint counts as still listed",
                           std::current_exception());
      targets.reset();
    }
    if (!isSession(generation) || !pcmSubscription_) co_return;
    const std::string& key = session_->target->key();
    if (targets &&
        std::none_of(targets->begin(), targets->end(), [&key](const AudioTargetRef& t) { return t->key() == key; })) {
      co_await loseEndpoint(generation, std::move(targets));
      co_return;
    }
  }
  RequestRef request = activeRequest_;
  if (request && request->onStopped) request->onStopped();
  session_.reset();
  activeRequest_.reset();
  pcmSubscription_.reset();
  closeTransport();
  failWith(kStoppedUnexpectedly, generation);
}

// Transport ------------------------------------------------------------------------------------

async::Future<PcmTransportResult> CoordinatorInputRuntime::sendHostedPcm(PcmChunk chunk) {
  return sendTask(std::move(chunk));
}

async::Task<PcmTransportResult> CoordinatorInputRuntime::sendTask(PcmChunk chunk) {
  auto self = shared_from_this();
  // The local copy keeps the transport alive through the send, even if `transport_` is replaced or
  // closed meanwhile.
  std::shared_ptr<PcmTransport> transport = transport_;
  if (!transport) co_return PcmTransportResult{false, "disconnected", nullptr};
  PcmTransportResult result = co_await transport->send(std::move(chunk));
  // A refusal from a transport already replaced says nothing about the current one. Recovery is
  // not awaited: the sender gets the refusal, and the chunk is not sent again.
  if (!result.accepted && transport_ == transport) recoverTransport(sessionGeneration());
  co_return result;
}

// The member is emptied before the wait, so a send made during disposal is answered "disconnected"
// and a second close finds nothing to dispose of.
async::Task<void> CoordinatorInputRuntime::closeTransport() {
  auto self = shared_from_this();
  std::shared_ptr<PcmTransport> transport = std::move(transport_);
  transport_.reset();
  transportRequest_.reset();
  if (transport) co_await transport->dispose();
}

async::Task<void> CoordinatorInputRuntime::recoverTransport(std::optional<std::int64_t> generation) {
  auto self = shared_from_this();
  // One recovery at a time, and just for the current session with a request that can reconnect;
  // otherwise the refusal has no further effect.
  if (!generation || transportRecovering_ || !transportRequest_ || !current_.format || !isSession(*generation) ||
      !transportRequest_->reconnect) {
    co_return;
  }
  const std::int64_t g = *generation;
  RequestRef request = transportRequest_;
  transportRecovering_ = true;
  publishKeeping(ListeningReadiness::recovering, g);
  try {
    std::optional<SendPcm> send = co_await request->reconnect();
    // No new function, or an empty one, leaves the old transport in place and the readiness at
    // recovering until a later block is accepted.
    if (send && *send && isSession(g)) {
      auto fresh = std::make_shared<CallbackPcmTransport>(*send);
      co_await fresh->connect();
      // The session ended while connecting. closeTransport could not have seen the new transport,
      // so it is disposed of here.
      if (!isSession(g)) {
        co_await fresh->dispose();
      } else {
        std::shared_ptr<PcmTransport> old = std::exchange(transport_, fresh);
        if (old) old->dispose();
      }
    }
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (isSession(g)) {
      failWith(errorText(error), g);
      if (request->onError) request->onError(error);
    }
  }
  transportRecovering_ = false;
}

// Closing, interrupting and reopening ------------------------------------------------------------

async::Future<void> CoordinatorInputRuntime::closeCapture() {
  // The state is cleared before the first wait, so blocks that still arrive are dropped and a
  // second close finds no session to close again.
  std::optional<async::Subscription> subscription = std::exchange(pcmSubscription_, std::nullopt);
  session_.reset();
  activeRequest_.reset();
  pcmQueue_.clear();
  const std::uint64_t closeId = ++closeCount_;
  async::Future<void> closing = closeCaptureTask(std::move(subscription), closeId);
  // A close that has ended already has done its own reset of `pendingClose_`; storing its future
  // now would leave a finished close listed as pending.
  if (closeCount_ == closeId && !closing.is_ready()) pendingClose_ = closing;
  return closing;
}

async::Task<void> CoordinatorInputRuntime::closeCaptureTask(std::optional<async::Subscription> subscription,
                                                            std::uint64_t closeId) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    if (subscription) subscription->cancel();
    co_await sources_.coordinator->stopInputCapture();
    co_await closeTransport();
  } catch (...) {
    failure = std::current_exception();
  }
  // The latest close alone clears the marker, and does so before rethrowing, so a failed close
  // does not stay pending.
  if (closeCount_ == closeId) pendingClose_.reset();
  if (failure) std::rethrow_exception(failure);
}

// Closes the capture but remembers its request for reopenInterrupted. A running start is left to
// finish first, so that the session it opens is the one interrupted.
async::Task<void> CoordinatorInputRuntime::interruptCapture() {
  auto self = shared_from_this();
  if (disposed_) co_return;
  if (startDone_) {
    async::Future<void> startEnds = startDone_->future();
    co_await startEnds;
  }
  // A second interruption finds no session and returns here, which keeps the request saved by the
  // first.
  if (!session_ || !activeRequest_) co_return;
  const std::int64_t generation = session_->generation;
  interruptedGeneration_ = generation;
  interruptedRequest_ = activeRequest_;
  async::Future<void> closing = closeCapture();
  publishKeeping(ListeningReadiness::recovering, generation);
  co_await closing;
}

async::Task<void> CoordinatorInputRuntime::reopenInterrupted() {
  auto self = shared_from_this();
  // Any cause still standing keeps the capture closed and the request saved. If an interruption
  // ends while suspended is set, the later restore does the reopening.
  if (sessionInterrupted_ || recovery_.suspended || recovery_.engineFailed) co_return;
  // Taken out, so one reopening is tried per interruption; startTask clears the member anyway and
  // needs a request of its own.
  RequestRef request = std::exchange(interruptedRequest_, nullptr);
  interruptedGeneration_.reset();
  if (!request || disposed_) co_return;
  try {
    co_await startTask(request, gainDb_);
  } catch (const AudioDeviceError& error) {
    // A cancelled reopening means that stopListening was called, so the consumer is not told of a
    // stop. After other device errors it is, because it believes listening still goes on.
    if (error.code() == "input-start-cancelled") co_return;
    if (request->onStopped) request->onStopped();
  }
}

// Topology, lifecycle and interruptions ----------------------------------------------------------

void CoordinatorInputRuntime::chain(std::function<async::Future<void>()> action, const char* failureHead) {
  // Each action waits for those queued before it, so a removal, a new default and a restore are
  // handled in the order they came, even though they wait inside.
  eventChain_ = runAfter(eventChain_, std::move(action), failureHead).future();
}

void CoordinatorInputRuntime::onTopology(const AudioTopologyEvent& event) {
  // Sequence numbers must rise: a repeated or older event is ignored. Events for other roles leave
  // the last number untouched.
  if (disposed_ || event.role != AudioRole::input || event.sequence <= lastTopologySequence_) return;
  lastTopologySequence_ = event.sequence;
  // The queued actions hold this strong pointer, so the runtime lives until they have run.
  auto self = shared_from_this();
  if (event.kind == AudioTopologyKind::removed) {
    chain([self, keys = event.keys] { return async::Future<void>(self->closeOnEndpointLoss(keys)); },
          "Input topology handling failed: ");
  } else if (event.kind == AudioTopologyKind::defaultChanged) {
    chain([self] { return async::Future<void>(self->reopenOnNewDefault()); }, "Input topology handling failed: ");
  } else if (event.kind == AudioTopologyKind::added) {
    chain([self] { return async::Future<void>(self->offerReturnedDefault()); }, "Input topology handling failed: ");
  }
}

// Asks for the key and for a real route, the same test as publishEndpointLoss, so a list that
// passes here yields an offer there.
bool CoordinatorInputRuntime::listsDefaultRoute(const std::vector<AudioTargetRef>& targets) {
  return std::any_of(targets.begin(), targets.end(),
                     [](const AudioTargetRef& t) { return t->key() == kSystemDefaultInputKey && asRoute(t); });
}

async::Task<void> CoordinatorInputRuntime::reopenOnNewDefault() {
  auto self = shared_from_this();
  if (disposed_) co_return;
  // A capture on a chosen microphone does not follow the default, but a new default may still
  // answer a loss that has no offer.
  if (!session_ || session_->target->key() != kSystemDefaultInputKey) {
    co_await offerReturnedDefault();
    co_return;
  }
  const std::int64_t generation = session_->generation;
  // The default went with no microphone left to follow it: the microphone in use is lost, as an
  // unplugged endpoint is, rather than a start that cannot find one.
  std::vector<AudioTargetRef> targets;
  try {
    targets = co_await sources_.coordinator->listDevices(true);
  } catch (...) {
    best_effort::gave_up("the device list after the default microphone changed", "the capture is reopened",
                         std::current_exception());
    // Stands in for the list that could not be read, so that the check below passes and the
    // capture is reopened.
    targets = {AudioRoute::inputSystemDefault()};
  }
  if (disposed_ || !isSession(generation)) co_return;
  if (!listsDefaultRoute(targets)) {
    co_await loseEndpoint(generation, std::move(targets));
    co_return;
  }
  co_await interruptCapture();
  // interruptCapture may have found no session, or one from a newer start; the reopening follows
  // only if this generation was interrupted.
  if (interruptedGeneration_ == generation) co_await reopenInterrupted();
}

async::Task<void> CoordinatorInputRuntime::offerReturnedDefault() {
  auto self = shared_from_this();
  // Concerns a loss published without a route; one that already carries an offer is left alone.
  if (disposed_ || !current_.endpointLoss || current_.endpointLoss->route) co_return;
  const std::int64_t generation = current_.endpointLoss->generation;
  std::vector<AudioTargetRef> targets;
  try {
    targets = co_await sources_.coordinator->listDevices(true);
  } catch (...) {
    best_effort::gave_up("the device list after a microphone was added", "the loss stays without an offer",
                         std::current_exception());
    co_return;
  }
  // Still the same unanswered loss: it now offers the microphone that came.
  if (disposed_ || !current_.endpointLoss || current_.endpointLoss->generation != generation ||
      current_.endpointLoss->route || !listsDefaultRoute(targets))
    co_return;
  // Published under the loss's own generation, so that dismissEndpointLoss with that number still
  // matches.
  publishEndpointLoss(targets, generation);
}

async::Task<void> CoordinatorInputRuntime::closeOnEndpointLoss(std::vector<std::string> keys) {
  auto self = shared_from_this();
  if (disposed_) co_return;
  if (startDone_) {
    async::Future<void> startEnds = startDone_->future();
    co_await startEnds;
  }
  // A capture on the system default is not an endpoint; its changes are handled by
  // reopenOnNewDefault.
  if (!session_ || !activeRequest_ || !asEndpoint(session_->target)) co_return;
  if (std::find(keys.begin(), keys.end(), session_->target->key()) == keys.end()) co_return;
  const std::int64_t generation = session_->generation;
  // The removal can reach us after the microphone came back and listening started on it again:
  // only a microphone still missing from the list is lost.
  std::optional<std::vector<AudioTargetRef>> targets;
  try {
    targets = co_await sources_.coordinator->listDevices(true);
  } catch (...) {
    best_effort::gave_up("the device list after a microphone was removed", "the microphone counts as gone",
                         std::current_exception());
    // No list at all differs from an empty one: it skips the check below, and loseEndpoint asks
    // for the devices once more.
    targets.reset();
  }
  if (disposed_ || !isSession(generation) || !activeRequest_) co_return;
  const std::string& key = session_->target->key();
  if (targets &&
      std::any_of(targets->begin(), targets->end(), [&key](const AudioTargetRef& t) { return t->key() == key; }))
    co_return;
  co_await loseEndpoint(generation, std::move(targets));
}

async::Task<void> CoordinatorInputRuntime::loseEndpoint(std::int64_t generation,
                                                        std::optional<std::vector<AudioTargetRef>> targets) {
  auto self = shared_from_this();
  // Kept for onStopped, because closeCapture resets `activeRequest_`.
  RequestRef request = activeRequest_;
  async::Future<void> closing = closeCapture();
  publishKeeping(ListeningReadiness::stopping, generation);
  try {
    co_await closing;
  } catch (...) {
    logFailure("Closing capture on a lost microphone failed: ", std::current_exception());
  }
  if (!targets) {
    try {
      targets = co_await sources_.coordinator->listDevices(true);
    } catch (...) {
      best_effort::gave_up("the device list after the microphone was lost", "no other microphone is taken",
                           std::current_exception());
      // An empty list publishes the loss without a route to offer.
      targets.emplace();
    }
  }
  // closeCapture has cleared the session, so isSession cannot be asked; the start number tells
  // whether a newer start now owns the snapshots.
  if (disposed_ || startGeneration_ != generation) co_return;
  publishEndpointLoss(*targets, generation);
  if (request && request->onStopped) request->onStopped();
}

void CoordinatorInputRuntime::onLifecycle(const AudioLifecycleEvent& event) {
  if (disposed_ || !event.roles.contains(AudioRole::input)) return;
  AudioRecoveryStep step = reduceAudioRecovery(recovery_, event.signal);
  // The state moves on when the signal arrives, while the action waits its turn in the chain
  // together with the generation it belongs to.
  recovery_ = step.state;
  auto self = shared_from_this();
  chain(
      [self, action = step.action, r = step.state.generation] { return async::Future<void>(self->recover(action, r)); },
      "Input lifecycle handling failed: ");
}

async::Task<void> CoordinatorInputRuntime::recover(AudioRecoveryAction action, std::int64_t recoveryGeneration) {
  auto self = shared_from_this();
  // A later signal that moved the generation on makes this action outdated, so a restore queued
  // before a new hold, for example, is skipped.
  if (disposed_ || recovery_.generation != recoveryGeneration) co_return;
  switch (action) {
    case AudioRecoveryAction::hold:
      co_await interruptCapture();
      break;
    case AudioRecoveryAction::restore:
      if (!recovery_.suspended && !recovery_.engineFailed) co_await reopenInterrupted();
      break;
    case AudioRecoveryAction::abandon:
      co_await abandonOnDiscard();
      break;
    case AudioRecoveryAction::none:
      break;
  }
}

async::Task<void> CoordinatorInputRuntime::abandonOnDiscard() {
  auto self = shared_from_this();
  if (startDone_) {
    async::Future<void> startEnds = startDone_->future();
    co_await startEnds;
  }
  ListeningReadiness readiness = current_.readiness;
  // A readiness that the discard would not change has nothing to abandon, and its snapshot is left
  // alone.
  if (listeningReadinessAfter(readiness) == readiness) co_return;
  // After an interruption the request is kept in the second member, and its consumer must hear of
  // the stop too.
  RequestRef request = activeRequest_ ? activeRequest_ : interruptedRequest_;
  std::optional<async::Future<void>> closing;
  if (session_) closing = closeCapture();
  interruptedRequest_.reset();
  // With request and generation gone, a later restore finds nothing to reopen.
  interruptedGeneration_.reset();
  failWith(kDiscarded, current_.generation);
  if (closing) {
    try {
      co_await *closing;
    } catch (...) {
      logFailure("Closing capture on a discard failed: ", std::current_exception());
    }
  }
  if (request && request->onStopped) request->onStopped();
}

void CoordinatorInputRuntime::onInterruption(const AudioSessionInterruption& interruption) {
  if (disposed_) return;
  auto self = shared_from_this();
  bool began = interruption.began;
  chain(
      [self, began] {
        // Set when the link runs rather than when the event arrives, so handlers queued earlier
        // still see the state that held before it.
        self->sessionInterrupted_ = began;
        return began ? async::Future<void>(self->interruptCapture()) : async::Future<void>(self->reopenInterrupted());
      },
      "Input interruption handling failed: ");
}

// Endpoint loss and dispose ----------------------------------------------------------------------

bool CoordinatorInputRuntime::dismissEndpointLoss(std::int64_t generation) {
  // The number guards against an answer to an older loss: dismissing 3 while the loss of 4 is
  // shown returns false and changes nothing.
  if (!current_.endpointLoss || current_.endpointLoss->generation != generation) return false;
  publishPlain(ListeningReadiness::off, generation);
  return true;
}

async::Future<void> CoordinatorInputRuntime::dispose() {
  // Later calls get the future of the first, so the shutdown runs once.
  if (!disposing_) disposing_ = disposeTask().future();
  return *disposing_;
}

async::Task<void> CoordinatorInputRuntime::disposeTask() {
  auto self = shared_from_this();
  // Events are cut off before the stop, so no new ones can reopen the capture while it closes.
  interruptionSubscription_.cancel();
  lifecycleSubscription_.cancel();
  topologySubscription_.cancel();
  co_await stopListening();
  // Set after the stop, because publish ignores snapshots once it is set and the final off must
  // still reach the listeners before the stream closes.
  disposed_ = true;
  snapshots_.close();
}

}  // namespace zorva::audio
