// The platform's audio session: what the engines declare they need, and interruptions by other
// sound. On the desktop nothing manages a session (UnmanagedAudioSession). Loop thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

struct AudioSessionInterruption {
  std::int64_t id = 0;
  bool began = false;         // true when it starts, false when it ends
  bool shouldResume = false;  // meaningful when it ends
};

// What an engine needs of the session; an absent flag leaves that need as it is.
struct AudioSessionNeeds {
  std::optional<bool> playback;
  std::optional<bool> recording;
};

class AudioSessionOwner {
 public:
  virtual ~AudioSessionOwner() = default;
  virtual async::Future<void> declareNeeds(AudioSessionNeeds needs) = 0;
  virtual async::Stream<AudioSessionInterruption> interruptions() const = 0;
};

// The desktop's session: declaring needs does nothing and completes at once; no interruption
// ever arrives.
class UnmanagedAudioSession final : public AudioSessionOwner {
 public:
  async::Future<void> declareNeeds(AudioSessionNeeds) override { return async::Future<void>::ready(); }
  async::Stream<AudioSessionInterruption> interruptions() const override { return interruptions_.stream(); }

 private:
  async::StreamController<AudioSessionInterruption> interruptions_;
};

}  // namespace zorva::audio
