// RecordInputSession: one capture of the RecordInputEngine. Turns the converted stream of the
// recorder into numbered PcmChunks with capture offsets, and checks once that the stream really
// delivers the 16 kHz mono byte rate. Loop thread only; hold it in a shared_ptr (create()).
//
// Invariants:
// (1) Chunk sequence numbers start at 0 and grow by one per chunk; offsets are measured on the
//     engine's clock from the session's creation.
// (2) The byte-rate check runs once: the first buffer only marks the start; once 2 s have passed
//     since it, the bytes after it must arrive at 32 000 B/s ± 10 %, else the session fails.
// (3) Once stopped or failed, no buffer becomes a chunk, and the pcm stream is closed.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "audio/contracts/audio_input.h"
#include "core/async_loop.h"
#include "core/async_stream.h"

namespace zorva::audio {

class RecordInputSession final : public InputCaptureSession, public std::enable_shared_from_this<RecordInputSession> {
 public:
  static constexpr std::chrono::microseconds kRateWindow{2'000'000};
  static constexpr int kBytesPerSecond = 32'000;

  // The engine's view of a session's end: each is called with the session that ended.
  struct Callbacks {
    std::function<void(const RecordInputSession&)> ended;
    std::function<void(const RecordInputSession&, std::exception_ptr)> error;
    std::function<void(const RecordInputSession&, std::exception_ptr)> failed;
  };
  // The engine's stopwatch: time since the engine was made.
  using Clock = std::function<std::chrono::microseconds()>;

  // Subscribes to `source` at once. `convert` maps every buffer (identity when empty).
  static std::shared_ptr<RecordInputSession> create(async::Stream<PcmBytes> source,
                                                    std::function<PcmBytes(const PcmBytes&)> convert, Clock clock,
                                                    AudioTargetRef target, std::int64_t captureGeneration,
                                                    Callbacks callbacks);

  async::Stream<PcmChunk> pcm() const override { return pcm_.stream(); }
  async::Future<void> stop() override;

  const AudioTargetRef& target() const { return target_; }
  std::int64_t captureGeneration() const { return generation_; }

  // Use create().
  RecordInputSession(std::function<PcmBytes(const PcmBytes&)> convert, Clock clock, AudioTargetRef target,
                     std::int64_t captureGeneration, Callbacks callbacks);

 private:
  void onBuffer(const PcmBytes& buffer);
  void onSourceError(std::exception_ptr error);
  void onSourceDone();
  // True when the check failed the session.
  bool checkByteRate(std::size_t length, std::chrono::microseconds offset);
  void fail();

  std::function<PcmBytes(const PcmBytes&)> convert_;
  async::StreamController<PcmChunk> pcm_;
  Clock clock_;
  std::chrono::microseconds startedAt_;
  AudioTargetRef target_;
  std::int64_t generation_;
  Callbacks callbacks_;
  async::Subscription source_;
  std::int64_t sequence_ = 0;
  std::optional<std::chrono::microseconds> firstBlockOffset_;
  std::int64_t bytesSinceFirstBlock_ = 0;
  bool rateChecked_ = false;
  bool stopped_ = false;
};

// Capture errors as the engine reports them: a platform error whose text says access was
// refused ("NotAllowedError", "Permission denied") becomes AudioDeviceError
// "microphone-permission-denied"; every other error passes unchanged.
std::exception_ptr translateCaptureError(std::exception_ptr error);

}  // namespace zorva::audio
