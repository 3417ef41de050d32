// RecordInputEngine: the AudioInputEngine over the platform's capture service (a Recorder).
// Opens the chosen microphone, converts what the service delivers to the 16 kHz mono format,
// and runs at most one RecordInputSession at a time. Loop thread only; hold it in a shared_ptr
// (create()). Its single caller serialises starts and stops.
//
// Invariants:
// (1) declareNeeds(recording: true) is sent before every start and (recording: false) at every
//     end of a capture: a stop, a failed start, the source ending, the byte-rate check failing.
// (2) The capture generation grows by one per stream started and never goes back; callbacks of a
//     session that is no longer the current one do nothing.
// (3) A recorder stop begun in the background after a byte-rate failure is awaited by the next
//     stop, so the next capture never overlaps it.
// (4) Failures of the optional platform hooks are logged and never stop a capture.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_input.h"
#include "audio/contracts/audio_session_owner.h"
#include "audio/input/record_input_session.h"
#include "audio/input/recorder.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

class RecordInputEngine final : public AudioInputEngine, public std::enable_shared_from_this<RecordInputEngine> {
 public:
  static constexpr int kOutputRate = 16000;

  // The optional platform hooks; the desktop gives none of them.
  struct Options {
    // The capture rate in Hz; none means 16 000 (the service resamples).
    std::optional<int> captureRate;
    // The native id of the platform's default input, or none.
    std::function<async::Future<std::optional<std::string>>()> defaultInputResolver;
    // Clears an earlier preferred-input choice of a mobile audio session.
    std::function<async::Future<void>()> clearPreferredInput;
    // Opens (native id → whether it opened) and closes a Bluetooth headset's microphone link.
    std::function<async::Future<bool>(std::string)> openBluetoothLink;
    std::function<async::Future<void>()> closeBluetoothLink;
    // The channel counts a device offers.
    std::function<async::Future<std::vector<int>>(std::string)> readChannelCounts;
  };

  static std::shared_ptr<RecordInputEngine> create(std::shared_ptr<AudioSessionOwner> sessionOwner,
                                                   std::shared_ptr<Recorder> recorder, Options options = {});

  // Fails with StateError "RecordInputEngine has been disposed." once disposed, with
  // AudioDeviceError "microphone-permission-denied" or "pcm-format-unsupported", or with the
  // recorder's own error.
  async::Future<InputCaptureSessionRef> start(AudioTargetRef target, CaptureFormat format) override;
  async::Future<void> stop() override;
  async::Future<void> dispose() override;

  // The engine's notices of what it captures (nothing in the system consumes them).
  async::Stream<InputCaptureState> states() const { return states_.stream(); }
  std::int64_t captureGeneration() const { return captureGeneration_; }
  bool isCapturing() const { return captureSession_ != nullptr; }

  // The channel count to capture with, from the counts a device offers: those above 2 are
  // dropped; of the rest the one closest to 1, the earliest of equals; 1 when none remain.
  static int chooseChannelCount(const std::vector<int>& counts);

  // Use create().
  RecordInputEngine(std::shared_ptr<AudioSessionOwner> sessionOwner, std::shared_ptr<Recorder> recorder,
                    Options options);

 private:
  async::Task<InputCaptureSessionRef> startTask(AudioTargetRef target, CaptureFormat format);
  // Steps of a start up to a running session; fails without cleaning up (startTask does).
  async::Task<std::shared_ptr<RecordInputSession>> openCapture(AudioTargetRef target);
  async::Task<void> stopTask();
  async::Task<void> disposeTask();
  async::Task<void> closeBluetoothLink();
  async::Task<RecordConfig> configFor(AudioTargetRef target, bool usesDefault, int captureRate);
  void publish(AudioTargetRef target, std::optional<CaptureFormat> format, std::exception_ptr error = nullptr);
  void declareNotRecordingInBackground();
  std::chrono::microseconds elapsed() const;

  void sessionEnded(const RecordInputSession& session);
  void sessionError(const RecordInputSession& session, std::exception_ptr error);
  void sessionFailed(const RecordInputSession& session, std::exception_ptr error);

  std::shared_ptr<AudioSessionOwner> sessionOwner_;
  std::shared_ptr<Recorder> recorder_;
  Options options_;
  async::TimePoint createdAt_;
  async::StreamController<InputCaptureState> states_;
  bool bluetoothLinkOpen_ = false;
  std::shared_ptr<RecordInputSession> captureSession_;
  std::int64_t captureGeneration_ = 0;
  std::optional<async::Future<void>> settling_;
  bool disposed_ = false;
  std::optional<async::Future<void>> disposing_;
};

}  // namespace zorva::audio
