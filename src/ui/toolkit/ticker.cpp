/*
 * Passes the time since start() to a callback on each due frame, registered with the owner's
 * surface from construction until destruction or detach().
 */
#include "ui/toolkit/ticker.h"

#include "core/async_loop.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

Ticker::Ticker(RenderNode& owner, Tick tick) : owner_(&owner), surface_(owner.surface()), tick_(std::move(tick)) {
  if (surface_ != nullptr) surface_->add_ticker(this);
}

Ticker::~Ticker() {
  if (surface_ != nullptr) surface_->remove_ticker(this);
}

void Ticker::start() {
  if (surface_ == nullptr) return;
  start_ = async::Loop::current().now();
  // Clears any idle_until() delay left from an earlier run.
  due_ = start_;
  active_ = true;
  surface_->request_frame();
}

void Ticker::stop() { active_ = false; }

void Ticker::tick(async::TimePoint frame_time) {
  if (!active_ || frame_time < due_) return;
  tick_(frame_time - start_);
}

// With the surface forgotten, start() and the destructor do nothing.
void Ticker::detach() {
  active_ = false;
  surface_ = nullptr;
  owner_ = nullptr;
}

}  // namespace zorva::ui
