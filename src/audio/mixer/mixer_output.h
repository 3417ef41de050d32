// MixerOutput: where the mixer's sound goes — a stream of interleaved stereo float frames that
// calls back for more on its own audio thread — and the devices it can play on. The PulseAudio
// playback stream is the real one; tests drive a fake by hand. Loop thread only, except the
// render callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/contracts/playback_engine.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio::mixer {

class MixerOutput {
 public:
  // Fills `frames` frames at `out`. Called on the output's audio thread (one at a time) from
  // open until isRendering() turns false.
  using Render = std::function<void(float* out, std::int64_t frames)>;

  virtual ~MixerOutput() = default;

  // Opens the stream at `sampleRate` on the chosen device (the system default until one is
  // chosen). Fails with the reason (the server's words) within the output's time limit.
  virtual async::Future<void> open(int sampleRate, Render render) = 0;
  // Closes the stream; once it returns, render is not called again until the next open.
  virtual void close() = 0;
  // The render callback may run now (between open and close or a failure's teardown, and not
  // while held).
  virtual bool isRendering() const = 0;
  // Held: the stream stays open on its device but asks for no frames, so an idle output costs
  // neither process anything; once hold(true) returns, render is not called until hold(false).
  // Only the caller knows that nothing is audible, and it holds only after the last audible
  // frames have been rendered. An output that cannot pause keeps rendering.
  virtual void hold(bool /*held*/) {}
  // One reason for each failure of an open stream (server gone, device lost). The stream is
  // closed when it is published.
  virtual async::Stream<std::string> failures() const = 0;

  virtual async::Future<std::vector<PlaybackDevice>> devices() = 0;
  // Plays on the device named `sinkName` from now on; fails when it is gone.
  virtual async::Future<void> useDevice(std::string sinkName) = 0;
  // Plays on the system default device and follows it.
  virtual async::Future<void> useSystemDefault() = 0;
};

}  // namespace zorva::audio::mixer
