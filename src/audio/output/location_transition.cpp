/*
 * Keeps a single pending flag and a single slot of host callbacks, and runs each callback through
 * a wrapper that turns whatever it throws into a log entry.
 */
#include "audio/output/location_transition.h"

#include <exception>

#include "core/log.h"

namespace zorva::audio {

namespace {

bool pending = false;

// By value: a host call may install another host while it runs.
void runHostCall(std::function<void()> call, const char* where) {
  if (!call) return;
  try {
    call();
  } catch (...) {
    log::failure("The location transition failed.", where, std::current_exception());
  }
}

}  // namespace

Slot<LocationTransitionHost>& locationTransitionHostSlot() {
  static Slot<LocationTransitionHost> slot;
  return slot;
}

bool locationTransitionPending() { return pending; }

void setLocationTransitionPending(bool value) { pending = value; }

void beginLocationTransitionFull() {
  // Lowered before the host runs, so a host that reads the flag sees false, and one that raises it
  // again is not overwritten.
  pending = false;
  runHostCall(locationTransitionHostSlot().get().full, "full");
}

void beginLocationTransitionFirstHalf() {
  pending = false;
  runHostCall(locationTransitionHostSlot().get().firstHalf, "first half");
}

void beginLocationTransitionSecondHalf() { runHostCall(locationTransitionHostSlot().get().secondHalf, "second half"); }

}  // namespace zorva::audio
