// The desktop transport controls: previous, play or pause and next as round buttons above the
// credits of the current song and artwork. A press starts its playback transaction and waits for
// nothing; the transaction's progress comes back through the store, where a playback transition
// dims the row, blocks it and runs a loader round its buttons; a press on the blocked row, or the
// pointer resting on it, says why (kTransportBusyMessage) until the transition is over. A user who
// may not control the session sees the credits only; the row keeps its place. Loop thread only.
//
// desktop_playback_controls: the authority map with :raised? added; reads :can-control? (only
// false hides and blocks the row) and :raised? (only false leaves the row where it is laid out,
// else it is drawn 18 higher). It watches, outermost first: the visual style, the session's
// playback state, the effective paused flag, the transitioning flag, the loading action and the
// frame fill, each from its first showing to its removal.
#pragma once

#include <chrono>
#include <string>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session {

inline constexpr double kTransportPlaySize = 80;
inline constexpr double kTransportPlayIconSize = 40;
inline constexpr double kTransportSideSize = 44;
inline constexpr double kTransportGap = 8;
inline constexpr double kTransportLift = 18;
inline constexpr double kTransportRowWidth = 2 * kTransportSideSize + kTransportPlaySize + 2 * kTransportGap;
// What a press on the row says while a playback transition blocks it, and how long it shows
// after the press (it goes sooner when the transition ends).
inline constexpr const char* kTransportBusyMessage = "The music is changing. Press again when it is done.";
inline constexpr std::chrono::milliseconds kTransportBusyMessageTime{5000};

// "<name> | <artist>" with "Unknown Track" / "Unknown Artist" for a missing half, or
// "<song title> | <artist>" when the playback state names neither.
std::string track_line(const Value& playback_state);
// "Art: " and the image's artist, or "Art: <artist name>".
std::string art_line(const Value& playback_state);
// A transitioning flag that is set, or a loading action that is a playback transition.
bool is_playback_transitioning(const Value& transitioning, const Value& loading_action);

Element desktop_playback_controls(const Value& authority);

}  // namespace zorva::ui::features::session
