// Runs what was posted to a test's loop before now. Header only, for any loop with post() and
// pump_until() (QtLoop, ManualLoop).
#pragma once

#include <chrono>
#include <memory>

namespace zorva::testing {

// Pumps `loop` until a marker posted now has run, so everything posted before it has run too; for
// at most `cap` of real time. Returns whether the marker ran. The marker is shared: when the pump
// gives up on a starved machine, the post that runs later writes to no dead stack frame.
template <class Loop>
bool run_posted(Loop& loop, std::chrono::milliseconds cap) {
  auto marker = std::make_shared<bool>(false);
  loop.post([marker] { *marker = true; });
  return loop.pump_until([&] { return *marker; }, cap);
}

}  // namespace zorva::testing
