// Names shared by the files of the playback coordinator.
#pragma once

#include "core/value.h"

namespace zorva::app::audio::playback::coordinator {

inline const Value kMusic = Value::keyword("music");
inline const Value kAmbience = Value::keyword("ambience");

// The current session's id; nil while no database is open.
Value current_session();

}  // namespace zorva::app::audio::playback::coordinator

namespace zorva::app::audio::playback {

// The attributes of `entity` written to the UI entity in one transaction (nil retracts one):
// playback's own flags and lines on screen.
void transact_ui(Value entity);

}  // namespace zorva::app::audio::playback
