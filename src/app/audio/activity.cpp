#include "app/audio/activity.h"

namespace zorva::app::audio::activity {

Slot<Start>& start_slot() {
  static Slot<Start> slot([] {});
  return slot;
}

void start() {
  if (const Start& s = start_slot().get()) s();
}

}  // namespace zorva::app::audio::activity
