// Letting the screen draw and take input between steps of long work. Loop thread only.
//
// The namespace is async_ui rather than async::ui: a namespace zorva::app::async would hide the
// kit's zorva::async from every name lookup made inside zorva::app.
//
// Frames come from a frame scheduler. The UI installs the one of its window; until it does (and in
// tests) a hand-pumped scheduler holds the callbacks until someone reports a drawn frame.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/async_future.h"
#include "core/slot.h"

namespace zorva::app::async_ui {

// The toolkit's frame scheduler, as far as this layer needs it.
class FrameScheduler {
 public:
  virtual ~FrameScheduler() = default;
  // Registers `fn` to run once, after the next frame has been drawn. Never requests a frame.
  virtual void add_post_frame_callback(std::function<void()> fn) = 0;
  // Asks for a frame to be drawn soon, whether or not anything changed. The manual scheduler
  // ignores it: its frames are drawn by hand.
  virtual void schedule_frame() {}
};

// A scheduler driven by hand: callbacks wait until frame_drawn() is called. Intentionally not
// copyable.
class ManualFrameScheduler final : public FrameScheduler {
 public:
  ManualFrameScheduler() = default;
  ManualFrameScheduler(const ManualFrameScheduler&) = delete;
  ManualFrameScheduler& operator=(const ManualFrameScheduler&) = delete;

  void add_post_frame_callback(std::function<void()> fn) override;
  // Runs the callbacks registered before this call, oldest first; those they register wait for
  // the frame after.
  void frame_drawn();
  std::size_t pending() const { return callbacks_.size(); }

 private:
  std::vector<std::function<void()>> callbacks_;
};

// The scheduler in force. Default: a process-wide ManualFrameScheduler. An installed one is not
// owned by the slot and must outlive its installation.
Slot<FrameScheduler*>& frame_scheduler_slot();
FrameScheduler& frame_scheduler();
ManualFrameScheduler& default_frame_scheduler();

// Completes after a kit timer of zero duration, so that everything already queued (events,
// frames, input) runs before the caller goes on.
async::Future<void> yield();

// Completes once the next frame has been drawn. Does not request a frame.
async::Future<void> after_next_frame();

}  // namespace zorva::app::async_ui
