/*
 * Holds one animated value for a subtree and makes it reachable in two ways: through the tree with
 * maybe_of, and through a process-wide pointer set in init() and cleared in dispose(). The free
 * functions at the end go through that pointer, so code outside the tree can start a run without
 * holding a host. They do nothing while it is null.
 */
#include "ui/widgets/location_transition_host.h"

#include "ui/toolkit/curves.h"

namespace zorva::ui::widgets {

using namespace literals;

namespace {

LocationTransitionHostState*& current_host() {
  // A borrowed pointer: the tree owns the host, and dispose() has to clear this before the state
  // goes away.
  static LocationTransitionHostState* host = nullptr;
  return host;
}

const StateKind<LocationTransitionHostState> kHost("location-transition-host");

}  // namespace

void LocationTransitionHostState::init() {
  controller_ = std::make_unique<AnimationController>(context(), kDuration, 1.0);
  current_host() = this;
}

void LocationTransitionHostState::dispose() {
  if (current_host() == this) current_host() = nullptr;
  controller_.reset();
}

Element LocationTransitionHostState::build() {
  return element().children().empty() ? Element() : element().children().front();
}

LocationTransitionHostState* LocationTransitionHostState::maybe_of(const RenderNode& context) {
  return context.ancestor_state<LocationTransitionHostState>();
}

LocationTransitionHostState* LocationTransitionHostState::current() { return current_host(); }

// Without a controller a host reads as idle and, below, as standing at 1, the same as one at rest.
bool LocationTransitionHostState::idle() const { return !controller_ || !controller_->is_animating(); }

double LocationTransitionHostState::value() const { return controller_ ? controller_->value() : 1.0; }

void LocationTransitionHostState::begin_full() {
  if (!controller_ || !idle()) return;
  controller_->set_duration(kDuration);
  controller_->forward(0.0);
}

void LocationTransitionHostState::begin_first_half() {
  if (!controller_ || !idle()) return;
  controller_->stop();
  // The value goes back to 0 before the run, so a first half that follows a finished transition
  // climbs from 0 to 0.5 instead of falling from 1.
  controller_->set_value(0.0);
  controller_->animate_to(0.5, kDuration / 2, curves::linear());
}

void LocationTransitionHostState::begin_second_half() {
  if (!controller_) return;
  controller_->animate_to(1.0, kDuration / 2, curves::linear());
}

Element location_transition_host(Element child) { return Element(kHost, Value(), one_child(std::move(child))); }

void begin_location_transition_full() {
  LocationTransitionHostState* host = current_host();
  // A finished run rests at 1 and is turned away here; a lone first half rests at 0.5 and gets
  // through, and begin_full() then starts again from 0.
  if (!host || !host->idle() || host->value() >= 1.0) return;
  host->begin_full();
}

void begin_location_transition_first_half() {
  if (LocationTransitionHostState* host = current_host()) host->begin_first_half();
}

void begin_location_transition_second_half() {
  if (LocationTransitionHostState* host = current_host()) host->begin_second_half();
}

}  // namespace zorva::ui::widgets
