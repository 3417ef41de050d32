// The location transition of the session screen, as the playback side sees it: a pending flag
// that playback control raises when a track change comes with a change of location or mood, and
// the three calls that start the screen's overlay. The screen's transition host installs what
// the calls do; without one, they only clear the flag. Loop thread only.
//
// Invariants:
// (1) The flag is false at start; it is set only by setLocationTransitionPending and cleared by
//     that, by beginLocationTransitionFirstHalf and by beginLocationTransitionFull.
// (2) The three calls never throw: what a host call throws is logged and dropped.
#pragma once

#include <functional>

#include "core/slot.h"

namespace zorva::audio {

// What the screen's transition host does for each call. An empty function does nothing.
struct LocationTransitionHost {
  std::function<void()> full;        // the whole overlay, for playback control
  std::function<void()> firstHalf;   // up to its middle, while the old track fades out
  std::function<void()> secondHalf;  // to its end, while the new track fades in
};

// Empty until the screens install their host.
Slot<LocationTransitionHost>& locationTransitionHostSlot();

bool locationTransitionPending();
void setLocationTransitionPending(bool pending);

// Clears the pending flag, then runs the host's full transition.
void beginLocationTransitionFull();
// Clears the pending flag, then runs the host's first half.
void beginLocationTransitionFirstHalf();
// Runs the host's second half; the flag is left alone.
void beginLocationTransitionSecondHalf();

}  // namespace zorva::audio
