// The input path's records and the capture engine's interfaces. Records are pure and immutable;
// the interfaces run on the loop thread.
//
// The only PCM format of the system is CaptureFormat::pcm16Mono16k(): signed 16-bit little-endian
// mono samples at 16 000 Hz, 32 bytes a millisecond.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "audio/contracts/audio_device.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

enum class PcmEncoding { pcm16 };
ZORVA_AUDIO_DECLARE_ENUM_TEXT(PcmEncoding)

using PcmBytes = std::vector<std::uint8_t>;

// Intentionally copyable; compares by value.
struct CaptureFormat {
  PcmEncoding encoding = PcmEncoding::pcm16;
  int sampleRate = 16000;  // Hz
  int channels = 1;
  int bytesPerSample = 2;

  // pcm16, 16 000 Hz, one channel, two bytes a sample.
  static constexpr CaptureFormat pcm16Mono16k() { return CaptureFormat{}; }
  friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

// One block of captured audio. Intentionally copyable (a record; copies are whole blocks).
class PcmChunk {
 public:
  PcmChunk(PcmBytes bytes, CaptureFormat format, std::chrono::microseconds captureOffset, std::int64_t sequence,
           std::int64_t captureGeneration, std::int64_t droppedBefore = 0);

  // Signed 16-bit little-endian mono samples at 16 kHz.
  const PcmBytes& bytes() const { return bytes_; }
  const CaptureFormat& format() const { return format_; }
  // From the start of the capture session to the arrival of the block.
  std::chrono::microseconds captureOffset() const { return captureOffset_; }
  // 0 for the first block of a capture session, then +1 per block.
  std::int64_t sequence() const { return sequence_; }
  // byte count × 1 000 000 / 32 000 µs, in integer division (1 byte → 31 µs).
  std::chrono::microseconds duration() const { return duration_; }
  std::int64_t captureGeneration() const { return captureGeneration_; }
  // Blocks the input runtime dropped since its consumer last accepted one (0 from capture).
  std::int64_t droppedBefore() const { return droppedBefore_; }

  // The same block with another droppedBefore.
  PcmChunk withDroppedBefore(std::int64_t droppedBefore) const;

  // The duration of `byteCount` bytes of the 16 kHz mono format.
  static std::chrono::microseconds durationOf(std::size_t byteCount);

 private:
  PcmBytes bytes_;
  CaptureFormat format_;
  std::chrono::microseconds captureOffset_;
  std::int64_t sequence_;
  std::chrono::microseconds duration_;
  std::int64_t captureGeneration_;
  std::int64_t droppedBefore_;
};

// The capture engine's own notice of what it captures. All absent: nothing is captured.
// Intentionally copyable.
struct InputCaptureState {
  AudioTargetRef target;
  std::optional<CaptureFormat> format;
  std::exception_ptr error;

  bool isEmpty() const { return !target && !format && !error; }
};

// One running capture. Loop thread only.
class InputCaptureSession {
 public:
  virtual ~InputCaptureSession() = default;
  // Blocks in order; errors arrive as stream errors; the stream closes when the capture ends.
  virtual async::Stream<PcmChunk> pcm() const = 0;
  virtual async::Future<void> stop() = 0;
};

using InputCaptureSessionRef = std::shared_ptr<InputCaptureSession>;

// Opens microphones; at most one capture at a time. Loop thread only.
class AudioInputEngine {
 public:
  virtual ~AudioInputEngine() = default;
  // Fails with an AudioDeviceError.
  virtual async::Future<InputCaptureSessionRef> start(AudioTargetRef target, CaptureFormat format) = 0;
  virtual async::Future<void> stop() = 0;
  virtual async::Future<void> dispose() = 0;
};

}  // namespace zorva::audio
