// What the engine recovery needs of the playback engine: its reports that the audio device could
// not be started (or stopped working), and a way to start the device again. The mixer implements
// it. Loop thread only.
#pragma once

#include <string>

#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

struct AudioDeviceStartFailure {
  std::string reason;  // the sound server's or the engine's reason, for the log
};

class RestartableAudioEngine {
 public:
  virtual ~RestartableAudioEngine() = default;
  // One event per failure; events arrive on the loop.
  virtual async::Stream<AudioDeviceStartFailure> deviceStartFailures() const = 0;
  // Starts the audio device again; fails with the reason when it cannot.
  virtual async::Future<void> restartAudioDevice() = 0;
};

}  // namespace zorva::audio
