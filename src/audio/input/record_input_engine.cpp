/*
 * Runs a single microphone capture at a time on top of a recorder and delivers it as 16 kHz mono.
 * A start first stops the capture before it, declares the recording need, opens the recorder
 * stream and wraps it with its converters in a session, which becomes captureSession_. The session
 * reports its end, errors and failure through callbacks, and these count only while it is still
 * captureSession_. Start, stop and the callbacks publish to states_ and give back the Bluetooth
 * link and the recording need.
 */
#include "audio/input/record_input_engine.h"

#include <algorithm>
#include <cstdlib>

#include "audio/contracts/audio_error.h"
#include "audio/input/pcm16_channel_mixer.h"
#include "audio/input/pcm16_decimator.h"
#include "core/async_loop.h"
#include "core/best_effort.h"
#include "core/log.h"

namespace zorva::audio {

namespace {

void logFailure(const char* head, std::exception_ptr error) { log::write(std::string(head) + errorText(error)); }

// A background stop whose outcome nobody waits for: a failure is only logged.
async::Task<void> settle(async::Future<void> stop) {
  try {
    co_await stop;
  } catch (...) {
    best_effort::gave_up("a background stop of the capture", "nobody waits for its outcome", std::current_exception());
  }
}

}  // namespace

std::shared_ptr<RecordInputEngine> RecordInputEngine::create(std::shared_ptr<AudioSessionOwner> sessionOwner,
                                                             std::shared_ptr<Recorder> recorder, Options options) {
  return std::make_shared<RecordInputEngine>(std::move(sessionOwner), std::move(recorder), std::move(options));
}

RecordInputEngine::RecordInputEngine(std::shared_ptr<AudioSessionOwner> sessionOwner,
                                     std::shared_ptr<Recorder> recorder, Options options)
    : sessionOwner_(std::move(sessionOwner)),
      recorder_(std::move(recorder)),
      options_(std::move(options)),
      createdAt_(async::Loop::current().now()) {}

// Serves as the clock of every session, so captures of one engine share a time base that starts at
// its construction.
std::chrono::microseconds RecordInputEngine::elapsed() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(async::Loop::current().now() - createdAt_);
}

// Picks the count nearest to mono and ignores more than two channels: {2, 1} gives 1, {2} gives 2,
// and {4, 8} or an empty list falls back to 1.
int RecordInputEngine::chooseChannelCount(const std::vector<int>& counts) {
  std::optional<int> best;
  for (int c : counts) {
    if (c > 2) continue;
    if (!best || std::abs(c - 1) < std::abs(*best - 1)) best = c;
  }
  return best.value_or(1);
}

void RecordInputEngine::publish(AudioTargetRef target, std::optional<CaptureFormat> format, std::exception_ptr error) {
  // Once dispose has closed the stream, later states are dropped.
  if (!states_.is_closed()) states_.add(InputCaptureState{std::move(target), format, std::move(error)});
}

// The session callbacks cannot await, so the declaration runs on its own and settle logs its
// failure.
void RecordInputEngine::declareNotRecordingInBackground() {
  settle(sessionOwner_->declareNeeds(AudioSessionNeeds{std::nullopt, false}));
}

async::Future<InputCaptureSessionRef> RecordInputEngine::start(AudioTargetRef target, CaptureFormat format) {
  return startTask(std::move(target), format);
}

async::Future<void> RecordInputEngine::stop() { return stopTask(); }

async::Future<void> RecordInputEngine::dispose() {
  // Later calls get the future of the first one, so the teardown runs once.
  if (!disposing_) disposing_ = disposeTask().future();
  return *disposing_;
}

namespace {

// The platform hooks never stop a capture: their failures are logged and read as "nothing".
async::Task<void> clearPreferredInputQuietly(std::function<async::Future<void>()> clear) {
  try {
    co_await clear();
  } catch (...) {
    logFailure("The earlier input choice could not be cleared: ", std::current_exception());
  }
}

// A failure reads as "not opened", which makes openCapture set manageBluetooth for the recorder
// instead. The callable and the id are taken by value so that they live as long as the suspended
// coroutine.
async::Task<bool> openBluetoothLinkQuietly(std::function<async::Future<bool>(std::string)> open, std::string id) {
  bool opened = false;
  try {
    opened = co_await open(std::move(id));
  } catch (...) {
    logFailure("The Bluetooth headset link could not be opened: ", std::current_exception());
  }
  co_return opened;
}

async::Task<int> channelCountQuietly(std::function<async::Future<std::vector<int>>(std::string)> read, std::string id) {
  std::vector<int> counts;
  bool readOk = true;
  try {
    counts = co_await read(std::move(id));
  } catch (...) {
    logFailure("The input channel counts could not be read: ", std::current_exception());
    readOk = false;
  }
  co_return readOk ? RecordInputEngine::chooseChannelCount(counts) : 1;
}

}  // namespace

async::Task<RecordConfig> RecordInputEngine::configFor(AudioTargetRef target, bool usesDefault, int captureRate) {
  // Keeps the engine alive across the awaits, as in the other member coroutines; this requires
  // that a shared_ptr owns it.
  auto self = shared_from_this();
  RecordConfig config;
  if (usesDefault) {
    if (options_.defaultInputResolver) {
      std::optional<std::string> id = co_await options_.defaultInputResolver();
      // Without a usable id no device is named, and the channel count below then stays at 1
      // without being queried.
      if (id && !id->empty()) config.device = RecordDevice{*id, target->label()};
    }
  } else {
    config.device = RecordDevice{target->nativeId().value_or(""), target->label()};
  }
  // The decimator only divides by whole factors: 48000 Hz gives 3, while 44100 Hz and 8000 Hz are
  // refused.
  if (captureRate < kOutputRate || captureRate % kOutputRate != 0) {
    throw AudioDeviceError("pcm-format-unsupported",
                           "Capture at " + std::to_string(captureRate) + " Hz cannot be decimated to 16000 Hz.");
  }
  config.sampleRate = captureRate;
  config.numChannels = 1;
  if (options_.readChannelCounts && config.device) {
    config.numChannels = co_await channelCountQuietly(options_.readChannelCounts, config.device->id);
  }
  co_return config;
}

async::Task<std::shared_ptr<RecordInputSession>> RecordInputEngine::openCapture(AudioTargetRef target) {
  auto self = shared_from_this();
  if (!co_await recorder_->hasPermission()) {
    throw AudioDeviceError("microphone-permission-denied", "Microphone permission was denied.");
  }
  const std::optional<std::string>& nativeId = target->nativeId();
  bool usesDefault = !nativeId || *nativeId == "default" || asRoute(target) != nullptr;
  // Must come before configFor, so that the default is resolved after the earlier choice is gone.
  if (usesDefault && options_.clearPreferredInput) co_await clearPreferredInputQuietly(options_.clearPreferredInput);
  RecordConfig config = co_await configFor(target, usesDefault, options_.captureRate.value_or(kOutputRate));
  const int factor = config.sampleRate / kOutputRate;
  // Both converters are new for each capture, so no filter history, phase or partial frame of an
  // earlier stream gets into this one.
  auto decimator = std::make_shared<Pcm16Decimator>(config.numChannels, factor);
  auto mixer = std::make_shared<Pcm16ChannelMixer>(config.numChannels);

  auto endpoint = asEndpoint(target);
  // Excluding the default also guarantees that nativeId holds a value when it is dereferenced
  // below.
  bool bluetooth = endpoint && endpoint->isBluetooth() && !usesDefault;
  if (bluetooth && options_.openBluetoothLink) {
    // Recorded before the stream opens, so that startTask can close the link again if startStream
    // fails.
    bluetoothLinkOpen_ = co_await openBluetoothLinkQuietly(options_.openBluetoothLink, *nativeId);
  }
  config.manageBluetooth = bluetooth && !bluetoothLinkOpen_;

  async::Stream<PcmBytes> source = co_await recorder_->startStream(config);

  // Decimation first, mixing second; a 16 kHz mono stream is taken as it comes.
  std::function<PcmBytes(const PcmBytes&)> convert;
  if (factor != 1 || config.numChannels != 1) {
    // At 48 kHz stereo, 3840 bytes are 960 frames; decimation leaves 320 stereo frames and mixing
    // 640 bytes. With factor 1 the decimator passes its input through and only the mixer works.
    convert = [decimator, mixer](const PcmBytes& b) { return mixer->process(decimator->process(b)); };
  }
  std::int64_t generation = captureGeneration_++;
  // The engine owns the session through captureSession_; a strong pointer in the callbacks would
  // form a cycle and keep both alive.
  std::weak_ptr<RecordInputEngine> weak = self;
  RecordInputSession::Callbacks callbacks{
      [weak](const RecordInputSession& s) {
        if (auto e = weak.lock()) e->sessionEnded(s);
      },
      [weak](const RecordInputSession& s, std::exception_ptr error) {
        if (auto e = weak.lock()) e->sessionError(s, error);
      },
      [weak](const RecordInputSession& s, std::exception_ptr error) {
        if (auto e = weak.lock()) e->sessionFailed(s, error);
      },
  };
  auto clock = [weak] {
    auto engine = weak.lock();
    return engine ? engine->elapsed() : std::chrono::microseconds(0);
  };
  co_return RecordInputSession::create(source, std::move(convert), clock, target, generation, std::move(callbacks));
}

// The requested format is not used: the output is 16 kHz mono whatever the caller asks for.
async::Task<InputCaptureSessionRef> RecordInputEngine::startTask(AudioTargetRef target, CaptureFormat) {
  auto self = shared_from_this();
  if (disposed_) throw StateError("RecordInputEngine has been disposed.");
  // A failure to stop the earlier capture ends this start before anything new is declared or
  // opened.
  co_await stop();
  // The desktop recorder has no audio session of its own to hand off: nothing to wait for here.
  co_await sessionOwner_->declareNeeds(AudioSessionNeeds{std::nullopt, true});
  const CaptureFormat format = CaptureFormat::pcm16Mono16k();
  publish(target, format);

  std::shared_ptr<RecordInputSession> session;
  std::exception_ptr failure;
  try {
    session = co_await openCapture(target);
  } catch (...) {
    // Only stored here, because co_await is not allowed inside a catch block and the cleanup below
    // has to await.
    failure = std::current_exception();
  }
  if (!failure) {
    captureSession_ = session;
    publish(target, format);
    co_return session;
  }

  std::exception_ptr translated = translateCaptureError(failure);
  std::exception_ptr stopFailure;
  try {
    co_await recorder_->stop();
  } catch (...) {
    stopFailure = std::current_exception();
  }
  co_await closeBluetoothLink();
  co_await sessionOwner_->declareNeeds(AudioSessionNeeds{std::nullopt, false});
  publish(target, format, translated);
  // The published state carries the translated opening error, but a failure of the recorder's stop
  // takes precedence in what the caller receives.
  std::rethrow_exception(stopFailure ? stopFailure : translated);
}

async::Task<void> RecordInputEngine::stopTask() {
  auto self = shared_from_this();
  // Taking the session out first makes its callbacks stale, so an end or error it reports while
  // stopping is not published a second time.
  std::shared_ptr<RecordInputSession> session = std::move(captureSession_);
  captureSession_.reset();
  if (!session) {
    // After a failed session the recorder may still be stopping in the background. Waiting here
    // keeps the next start, which always stops first, from overlapping with that stop.
    if (settling_) {
      async::Future<void> settling = *settling_;
      settling_.reset();
      co_await settling;
    }
    co_await closeBluetoothLink();
    co_await sessionOwner_->declareNeeds(AudioSessionNeeds{std::nullopt, false});
    co_return;
  }
  publish(session->target(), CaptureFormat::pcm16Mono16k());
  std::exception_ptr failure;
  try {
    co_await session->stop();
    co_await recorder_->stop();
  } catch (...) {
    // Kept until the link is closed and the recording need withdrawn, so a failing stop cannot
    // leave either behind.
    failure = std::current_exception();
  }
  co_await closeBluetoothLink();
  co_await sessionOwner_->declareNeeds(AudioSessionNeeds{std::nullopt, false});
  if (failure) std::rethrow_exception(failure);
  publish(nullptr, std::nullopt);
}

async::Task<void> RecordInputEngine::disposeTask() {
  auto self = shared_from_this();
  // Set before the first await, so a start that arrives during the teardown is refused. The state
  // stream closes last and can still deliver the final state of the stop.
  disposed_ = true;
  co_await stop();
  co_await recorder_->dispose();
  states_.close();
}

async::Task<void> RecordInputEngine::closeBluetoothLink() {
  auto self = shared_from_this();
  if (!bluetoothLinkOpen_) co_return;
  // Cleared before the await, so overlapping calls, such as a session's end followed by a stop,
  // run the close hook only once.
  bluetoothLinkOpen_ = false;
  if (!options_.closeBluetoothLink) co_return;
  try {
    co_await options_.closeBluetoothLink();
  } catch (...) {
    logFailure("The Bluetooth headset link could not be closed: ", std::current_exception());
  }
}

void RecordInputEngine::sessionEnded(const RecordInputSession& session) {
  // A session that was already stopped or replaced must not clear or publish over the current one.
  if (captureSession_.get() != &session) return;
  captureSession_.reset();
  closeBluetoothLink();
  declareNotRecordingInBackground();
  publish(nullptr, std::nullopt);
}

// An error alone does not end the capture: captureSession_ stays, and the error is published with
// its target.
void RecordInputEngine::sessionError(const RecordInputSession& session, std::exception_ptr error) {
  if (captureSession_.get() != &session) return;
  publish(session.target(), CaptureFormat::pcm16Mono16k(), error);
}

void RecordInputEngine::sessionFailed(const RecordInputSession& session, std::exception_ptr error) {
  if (captureSession_.get() != &session) return;
  // Copied before the reset, which may release the last reference to the session and leave
  // `session` dangling.
  AudioTargetRef target = session.target();
  captureSession_.reset();
  closeBluetoothLink();
  declareNotRecordingInBackground();
  publish(target, CaptureFormat::pcm16Mono16k(), error);
  // Remembered so that the next stop, and with it the next start, waits for the recorder.
  settling_ = settle(recorder_->stop()).future();
}

}  // namespace zorva::audio
