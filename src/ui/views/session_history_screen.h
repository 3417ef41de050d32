// The full-screen session history: the current session's transcripts (stored and live), analysis
// change lines and session events as one selectable, scrollable text over the session backdrop,
// with two filters, deletion of the stored history and export of the text into the downloads
// folder. Loop thread only.
//
// The four cells live for the whole run and outlive the screen: reopening it shows the last
// switch states and the last message while it lasts. Deletes and exports that complete after the
// screen closed still update the cells; only a panel on screen redraws for them. An export names
// the file it wrote and never writes over an earlier one; its message goes after a while, at a
// sign-out, and is not given when the account changed while it ran.
//
// Invariants:
// (1) At most one export runs: a press while the exporting flag is set does nothing.
// (2) The view and the export read the same two switches at the time they run.
// (3) Deletion names only stored transcripts; live lines are shown and exported, never deleted.
#pragma once

#include <chrono>
#include <string>

#include "app/state/cell.h"
#include "core/async_future.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr const char* kHistoryExportName = "zorva-session-history";
// How long a delete or export message stays.
inline constexpr std::chrono::seconds kHistoryMessageLifetime{20};

// "Include Session Change Events", initially true.
const Ref<app::state::Cell>& is_session_history_include_events();
// "Show timestamps", initially true.
const Ref<app::state::Cell>& is_session_history_include_timestamps();
// An export is running, initially false.
const Ref<app::state::Cell>& is_transcript_history_exporting();
// The last delete or export result, initially "".
const Ref<app::state::Cell>& transcript_history_export_message();
// Puts the four cells back to their initial values (tests).
void reset_transcript_history_cells();

// `props` is accepted and not read.
Element transcript_history_screen(const Value& props);

// The flows behind the Delete and Export buttons, given what the panel shows: the stored
// transcripts, the events and the transcripts with live lines merged in.
async::Task<void> delete_session_history(Value stored_transcripts, Value events);
async::Task<void> export_session_history(Value transcripts, Value events);
// Shows a delete or export outcome for kHistoryMessageLifetime (a newer one replaces it).
void show_history_message(std::string message);
// The message goes at once (a sign-out).
void forget_history_message();
// The path as the user knows it: the home folder as "~".
std::string shown_path(const std::string& path);

}  // namespace zorva::ui::views::session
