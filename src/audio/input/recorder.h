// Recorder: what the capture engine needs of the platform's audio capture service — whether the
// microphone may be used, a PCM stream with a configuration, stop, dispose — and the input
// devices it knows. Loop thread only; an implementation that captures on another thread posts
// its buffers to the loop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_input.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

// The device a stream is opened on: its native id and label (type unspecified, no sample rates).
struct RecordDevice {
  std::string id;
  std::string label;
  friend bool operator==(const RecordDevice&, const RecordDevice&) = default;
};

// How a PCM stream is asked for. Intentionally copyable.
struct RecordConfig {
  PcmEncoding encoding = PcmEncoding::pcm16;
  int bitRate = 128000;
  int sampleRate = 16000;  // Hz
  int numChannels = 1;
  std::optional<RecordDevice> device;  // none: the service's default input
  bool autoGain = false;
  bool echoCancel = false;
  bool noiseSuppress = false;
  int streamBufferSize = 4096;  // bytes per delivered buffer
  bool pauseOnInterruption = true;
  // The service manages a Bluetooth headset's link itself (used where the engine opens none).
  bool manageBluetooth = false;
};

// One input device as the service lists it.
struct RecordInputDevice {
  std::string id;     // native id, stable across restarts
  std::string label;  // what the user sees
  bool bluetooth = false;
  friend bool operator==(const RecordInputDevice&, const RecordInputDevice&) = default;
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual async::Future<bool> hasPermission() = 0;
  // Starts the stream: buffers of interleaved 16-bit PCM in order, errors as stream errors, and
  // the stream closed when the service ends it. Fails when the stream cannot be opened.
  virtual async::Future<async::Stream<PcmBytes>> startStream(RecordConfig config) = 0;
  // Ends the running stream, if any: no buffer follows it.
  virtual async::Future<void> stop() = 0;
  virtual async::Future<void> dispose() = 0;
  virtual async::Future<std::vector<RecordInputDevice>> listInputDevices() = 0;
};

}  // namespace zorva::audio
