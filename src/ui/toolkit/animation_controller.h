// An animation controller: a value driven along the frame clock (the loop's clock) towards a
// target over a duration and a curve. Owned by a state; its ticker belongs to the state's node,
// so it stops for good when the node leaves the tree. Loop thread only.
//
// Invariants:
// (1) Listeners hear every change of the value; status listeners hear each change of status,
//     except that a run cut short (stop(), a new run, the node leaving) ends silently.
// (2) At a frame `e` after a run starts (e measured from the call that started it), the value is
//     from + (to - from) * curve(min(1, e / duration)); the frame that reaches 1 ends the run.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "core/async_clock.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/ticker.h"

namespace zorva::ui {

enum class AnimationStatus { dismissed, forward, reverse, completed };

class AnimationController {
 public:
  // REQUIRES: `owner` is mounted.
  AnimationController(RenderNode& owner, async::Duration duration, double value = 0, double lower = 0,
                      double upper = 1);
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  double value() const { return value_; }
  AnimationStatus status() const { return status_; }
  bool is_animating() const { return ticker_.is_active(); }
  async::Duration duration() const { return duration_; }
  void set_duration(async::Duration d) { duration_ = d; }

  // Stops any run and jumps to `v` (clamped to the bounds).
  void set_value(double v);
  // Runs to the upper bound (from `from` when given); the time is the duration scaled by the
  // distance left.
  void forward(std::optional<double> from = std::nullopt);
  void reverse(std::optional<double> from = std::nullopt);
  // Runs to `target` over `duration` (default: the controller's, scaled by the distance).
  void animate_to(double target, std::optional<async::Duration> duration = std::nullopt,
                  Curve curve = curves::linear());
  // Ends a run where it is, silently.
  void stop();

  void add_listener(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }
  void add_status_listener(std::function<void(AnimationStatus)> fn) { status_listeners_.push_back(std::move(fn)); }

 private:
  void run(double target, async::Duration d, Curve curve, AnimationStatus direction);
  void on_tick(async::Duration elapsed);
  void set_status(AnimationStatus s);
  void notify();

  async::Duration duration_;
  double lower_, upper_;
  double value_;
  AnimationStatus status_;
  double from_ = 0, to_ = 0;
  async::Duration run_duration_{0};
  Curve curve_;
  AnimationStatus direction_ = AnimationStatus::forward;
  std::vector<std::function<void()>> listeners_;
  std::vector<std::function<void(AnimationStatus)>> status_listeners_;
  Ticker ticker_;
};

}  // namespace zorva::ui
