// LoopPort: what the host's sources need of the event loop. post() may be
// called from any thread (the PulseAudio thread posts its events through it);
// timers are started, fire and are cancelled on the loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace zorva::host {

class LoopPort {
 public:
  using TimerId = std::uint64_t;

  virtual ~LoopPort() = default;
  // Any thread. Runs `fn` on the loop thread later, in posting order.
  virtual void post(std::function<void()> fn) = 0;
  // Loop thread. Runs `fn` once after `delay` unless cancelled first.
  virtual TimerId startTimer(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Loop thread. Cancelling a fired or unknown timer does nothing.
  virtual void cancelTimer(TimerId id) = 0;
};

}  // namespace zorva::host
