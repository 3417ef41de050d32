// The location transition host: wraps the session screen's body and owns the progress of the 3 s
// transition that comes with a change of location, scene or mood (a value from 0 to 1, resting at
// 1). It draws its child only; the audio side drives the progress through the three operations at
// the bottom, and the backdrop's cross-fade looks the host up with maybe_of(). Loop thread only.
//
// Invariants:
// (1) The host started last is the current one; a host's disposal clears the current host only
//     when it is that host, so a newer host survives an older one's disposal.
// (2) A host is idle while its progress is not animating. begin_full and begin_first_half act
//     only on an idle host; begin_second_half always takes over.
// (3) Every run is linear: a full run 0 → 1 over 3 s, a first half 0 → 0.5 over 1.5 s, a second
//     half from wherever the value is to 1 over 1.5 s.
#pragma once

#include <chrono>
#include <memory>

#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui::widgets {

class LocationTransitionHostState final : public State {
 public:
  static constexpr std::chrono::milliseconds kDuration{3000};

  void init() override;
  void dispose() override;
  Element build() override;

  // The nearest host above `context`, or nullptr.
  static LocationTransitionHostState* maybe_of(const RenderNode& context);
  // The host started last and not yet disposed, or nullptr.
  static LocationTransitionHostState* current();

  bool idle() const;
  double value() const;

  // From 0 to 1 over 3 s, when idle.
  void begin_full();
  // From 0 to 0.5 over 1.5 s, when idle.
  void begin_first_half();
  // From the value now to 1 over 1.5 s, taking over any run.
  void begin_second_half();

 private:
  std::unique_ptr<AnimationController> controller_;
};

// The host around `child`.
Element location_transition_host(Element child);

// The host's side of the three application-wide transition calls (what they do once the audio
// side has dealt with its pending flag): nothing without a current host.
// A full transition only from a value left below 1 (after a lone first half).
void begin_location_transition_full();
void begin_location_transition_first_half();
void begin_location_transition_second_half();

}  // namespace zorva::ui::widgets
