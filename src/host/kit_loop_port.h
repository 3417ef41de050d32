// KitLoopPort: the host's LoopPort on the async kit's loop. Loop thread only,
// except post(), which any thread may call.
#pragma once

#include <map>

#include "core/async_loop.h"
#include "host/loop_port.h"

namespace zorva::host {

class KitLoopPort final : public LoopPort {
 public:
  // `loop` must outlive the port.
  explicit KitLoopPort(async::Loop& loop) : loop_(loop), poster_(loop.poster()) {}

  void post(std::function<void()> fn) override { poster_.post(std::move(fn)); }
  TimerId startTimer(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancelTimer(TimerId id) override { timers_.erase(id); }

 private:
  async::Loop& loop_;
  async::Poster poster_;
  TimerId next_ = 0;
  std::map<TimerId, async::Timer> timers_;  // dropping a handle cancels its timer
};

}  // namespace zorva::host
