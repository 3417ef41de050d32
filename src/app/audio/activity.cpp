#include "app/audio/activity.h"

namespace zorva::app::audio::activity {

Slot<Start>& start_slot() {
  static Slot<Start> slot([] {});
  return slot;
}

void start() {
  if (const Start& s = start_slot().get()) s();
}

Slot<NoteInteraction>& note_interaction_slot() {
  static Slot<NoteInteraction> slot([] {});
  return slot;
}

void note_interaction() {
  if (const NoteInteraction& n = note_interaction_slot().get()) n();
}

}  // namespace zorva::app::audio::activity
