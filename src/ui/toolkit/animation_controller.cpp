/*
 * Moves a bounded number towards a target as frame ticks arrive and tells listeners about it. The
 * calls that start a run work out a target, a time and a direction and hand them to run(), which
 * records them and starts the ticker. From then on on_tick() derives the value from the elapsed
 * time alone, so late or skipped frames add no drift. Value listeners are called before status
 * listeners, so a status listener already sees the new value.
 */
#include "ui/toolkit/animation_controller.h"

#include <algorithm>
#include <cmath>

namespace zorva::ui {

// A start strictly between the bounds counts as dismissed. The tick callback holds `this`, so the
// controller must stay at one address.
AnimationController::AnimationController(RenderNode& owner, async::Duration duration, double value, double lower,
                                         double upper)
    : duration_(duration),
      lower_(lower),
      upper_(upper),
      value_(std::clamp(value, lower, upper)),
      status_(value_ >= upper ? AnimationStatus::completed : AnimationStatus::dismissed),
      ticker_(owner, [this](async::Duration e) { on_tick(e); }) {}

void AnimationController::set_value(double v) {
  ticker_.stop();
  value_ = std::clamp(v, lower_, upper_);
  notify();
  // Strictly between the bounds the old status stays, even though the run has stopped.
  set_status(value_ >= upper_ ? AnimationStatus::completed : value_ <= lower_ ? AnimationStatus::dismissed : status_);
}

void AnimationController::forward(std::optional<double> from) {
  // The jump is clamped and heard by listeners before the remaining distance is measured.
  if (from) set_value(*from);
  const double range = upper_ - lower_;
  const double left = range > 0 ? (upper_ - value_) / range : 0;
  // From 0.25 in 0..1 with a 200 ms duration, 0.75 is left, so the run takes 150 ms.
  run(upper_, std::chrono::duration_cast<async::Duration>(duration_ * left), curves::linear(),
      AnimationStatus::forward);
}

void AnimationController::reverse(std::optional<double> from) {
  if (from) set_value(*from);
  const double range = upper_ - lower_;
  const double left = range > 0 ? (value_ - lower_) / range : 0;
  run(lower_, std::chrono::duration_cast<async::Duration>(duration_ * left), curves::linear(),
      AnimationStatus::reverse);
}

void AnimationController::animate_to(double target, std::optional<async::Duration> duration, Curve curve) {
  target = std::clamp(target, lower_, upper_);
  async::Duration d;
  if (duration) {
    // A duration given by the caller is used whole, not scaled by distance.
    d = *duration;
  } else {
    const double range = upper_ - lower_;
    d = std::chrono::duration_cast<async::Duration>(duration_ * (range > 0 ? std::abs(target - value_) / range : 0));
  }
  // The direction also picks the final status: a run up to 0.5 in 0..1 ends as completed.
  run(target, d, std::move(curve), target >= value_ ? AnimationStatus::forward : AnimationStatus::reverse);
}

void AnimationController::stop() { ticker_.stop(); }

void AnimationController::run(double target, async::Duration d, Curve curve, AnimationStatus direction) {
  ticker_.stop();
  from_ = value_;
  to_ = target;
  run_duration_ = d;
  curve_ = std::move(curve);
  direction_ = direction;
  // Nothing to animate: the value lands at once and the ticker never starts, which also keeps a
  // zero duration out of the division in on_tick().
  if (d <= async::Duration::zero() || from_ == to_) {
    value_ = to_;
    notify();
    set_status(direction == AnimationStatus::forward ? AnimationStatus::completed : AnimationStatus::dismissed);
    return;
  }
  set_status(direction);
  ticker_.start();
}

void AnimationController::on_tick(async::Duration elapsed) {
  const double t =
      std::clamp(static_cast<double>(elapsed.count()) / static_cast<double>(run_duration_.count()), 0.0, 1.0);
  // The last frame takes the target itself, so neither rounding nor the curve's end value can
  // leave it slightly off.
  value_ = t >= 1 ? to_ : from_ + (to_ - from_) * curve_(t);
  if (t >= 1) ticker_.stop();
  notify();
  if (t >= 1)
    set_status(direction_ == AnimationStatus::forward ? AnimationStatus::completed : AnimationStatus::dismissed);
}

void AnimationController::set_status(AnimationStatus s) {
  if (s == status_) return;
  status_ = s;
  // Iterates over a copy, so a listener may add another without invalidating the loop; the new one
  // is first called at the next change.
  for (auto& fn : std::vector<std::function<void(AnimationStatus)>>(status_listeners_)) fn(s);
}

void AnimationController::notify() {
  for (auto& fn : std::vector<std::function<void()>>(listeners_)) fn();
}

}  // namespace zorva::ui
