/*
 * Drives the session heartbeat in both directions: user interactions and a periodic audibility
 * poll request one, and the registered provider supplies its fields. Both paths meet in the
 * cells() singleton, whose state decides whether a request is needed. install() has to run before
 * start(), which otherwise calls an empty default.
 */
#include "app/audio/activity.h"

#include "app/api/channels/session_sync.h"
#include "app/audio/playback_state.h"
#include "app/state/queries.h"

namespace zorva::app::audio::activity {

namespace session_sync = api::channels::session_sync;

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

Cells& cells() {
  static Cells c;
  return c;
}

void reset_for_testing() {
  Cells& c = cells();
  c.poll_timer.cancel();
  c.interacted = false;
  c.last_audible.reset();
}

void start_tracking() {
  session_sync::set_heartbeat_fields_provider(heartbeat_fields);
  Cells& c = cells();
  c.poll_timer.cancel();
  c.poll_timer = async::Timer::periodic(std::chrono::duration_cast<async::Duration>(kPollInterval), check_audibility);
}

void note_interaction_now() {
  Cells& c = cells();
  if (c.interacted) return;
  // Set before the send, so fields built during that call already carry the interaction.
  c.interacted = true;
  session_sync::send_heartbeat();
}

void check_audibility() {
  const bool audible = playback::is_audible();
  Cells& c = cells();
  // An empty optional equals neither bool, so a silent first poll still counts as a change.
  if (c.last_audible == audible) return;
  c.last_audible = audible;
  session_sync::send_heartbeat();
}

Value heartbeat_fields() { return heartbeat_fields_for(playback::is_audible(), state::queries::is_listening()); }

Value heartbeat_fields_for(bool audible, const Value& listening) {
  Cells& c = cells();
  const bool interacted = c.interacted;
  c.interacted = false;
  // Keeps the next poll from requesting another heartbeat for a change this one carries.
  c.last_audible = audible;
  return Value::map(
      {{"playback-active?"_kw, audible}, {"listening?"_kw, listening == Value(true)}, {"interacted?"_kw, interacted}});
}

void install() {
  start_slot().install(start_tracking);
  note_interaction_slot().install(note_interaction_now);
}

}  // namespace zorva::app::audio::activity
