// The listen control of the session screen: the listening indicator, which condenses the
// microphone's readiness, the recognition run and the listening error into one small map, and
// the stateful button that watches those values and hands them to the listen-button drawing.
// Loop thread only.
//
// The readiness arrives as the store keeps it: {:readiness <keyword> :failure {:stage <keyword>
// :message <text>} ...}; readiness_of() and failure_of() are the only readers of that form.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session {

// Readiness keyword -> lower-case stage phrase; nine entries (none for :off, :endpointLost,
// :stopping, :failed).
const Value& readiness_stage_labels();
// #{:awaitingFirstPcm :active :recovering}: the microphone is already open.
const Value& open_capture_readiness();

// The snapshot's readiness keyword; nil without a snapshot.
Value readiness_of(const Value& readiness_snapshot);
// The snapshot's failure {:stage :message}; nil when it has none.
Value failure_of(const Value& readiness_snapshot);

// The text with its first UTF-16 code unit upper-cased.
std::string capitalized(const std::string& text);

// The run's :connection-failure when truthy, else true when the hosted stream is reconnecting
// (exactly true) or the run's error speaks of a lost speech connection; false otherwise.
Value connection_problem(const Value& run_snapshot);
// What explains the connection problem: the connection failure's message of the run, else of its
// error, else "Speech recognition is reconnecting.".
Value connection_problem_tooltip(const Value& run_snapshot);

// {:state :animated? [:label | :tooltip]} by the first rule that holds: a connection problem while
// the microphone is open, the missing microphone permission, active, recovering, failed, starting
// (a stage label), off.
Value listening_indicator(const Value& readiness_snapshot, const Value& run_snapshot = Value(),
                          const Value& error_text = Value());

// Presses toggle listening unless the indicator says the microphone may not be used.
bool is_listen_button_accepts_toggle(const Value& indicator);

// The control, {:size} (the drawing's 200 when absent). Watches the audio-ready flag, the
// readiness, the run, the listening error and the transition flag, each subscribed when first
// shown.
Element listen_button(const Value& options = Value());

}  // namespace zorva::ui::features::session
