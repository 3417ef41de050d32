#include "host/kit_loop_port.h"

namespace zorva::host {

LoopPort::TimerId KitLoopPort::startTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
  TimerId id = ++next_;
  timers_.emplace(id, loop_.start_timer(delay, [this, id, fn = std::move(fn)] {
    auto run = fn;  // the handle goes first; the callback must not outlive its own use
    timers_.erase(id);
    run();
  }));
  return id;
}

}  // namespace zorva::host
