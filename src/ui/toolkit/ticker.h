// A ticker calls its function once per frame with the time elapsed since it was started, on the
// frame clock (the loop's clock, read once per frame). It belongs to a node: when the node leaves
// the tree the ticker stops for good. Loop thread only. Neither copyable nor movable (the surface
// holds its address while it is active).
#pragma once

#include <functional>

#include "core/async_clock.h"

namespace zorva::ui {

class RenderNode;
class Surface;

class Ticker {
 public:
  using Tick = std::function<void(async::Duration elapsed)>;

  // REQUIRES: `owner` is mounted.
  Ticker(RenderNode& owner, Tick tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Starts counting from now (the loop's clock) and asks for frames until stopped. Does nothing
  // once the owner has left the tree.
  void start();
  void stop();
  bool is_active() const { return active_; }
  // Nothing this ticker shows changes before `elapsed` (since start): it is not called, and asks
  // for no frame, until then. Frames drawn for other reasons pass it by.
  void idle_until(async::Duration elapsed) { due_ = start_ + elapsed; }
  // When it next wants a frame (a time already passed while it ticks every frame).
  async::TimePoint due() const { return due_; }
  RenderNode* owner() const { return owner_; }

  // Called by the surface at each frame.
  void tick(async::TimePoint frame_time);
  // Called by the surface when the owner unmounts: stops and forgets the surface.
  void detach();

 private:
  RenderNode* owner_;
  Surface* surface_;
  Tick tick_;
  async::TimePoint start_{};
  async::TimePoint due_{};
  bool active_ = false;
};

}  // namespace zorva::ui
