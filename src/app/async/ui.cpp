/*
 * Defers work to the next drawn frame or a later loop turn.
 */
#include "app/async/ui.h"

#include <utility>

namespace zorva::app::async_ui {

void ManualFrameScheduler::add_post_frame_callback(std::function<void()> fn) { callbacks_.push_back(std::move(fn)); }

void ManualFrameScheduler::frame_drawn() {
  // Emptying the list first lets a callback register another without disturbing this loop.
  std::vector<std::function<void()>> due = std::exchange(callbacks_, {});
  for (auto& fn : due) fn();
}

ManualFrameScheduler& default_frame_scheduler() {
  // Never deleted, so it remains usable during static destruction.
  static ManualFrameScheduler* scheduler = new ManualFrameScheduler();
  return *scheduler;
}

Slot<FrameScheduler*>& frame_scheduler_slot() {
  static Slot<FrameScheduler*> slot(&default_frame_scheduler());
  return slot;
}

FrameScheduler& frame_scheduler() { return *frame_scheduler_slot().get(); }

async::Future<void> yield() { return async::delay(async::Duration{0}); }

// Uses the scheduler installed at the time of the call; replacing it later does not move the
// callback.
async::Future<void> after_next_frame() {
  async::Completer<void> drawn;
  async::Future<void> f = drawn.future();
  frame_scheduler().add_post_frame_callback([drawn]() mutable {
    if (!drawn.is_completed()) drawn.complete();
  });
  return f;
}

}  // namespace zorva::app::async_ui
