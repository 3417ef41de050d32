// The session history's content: the current session's transcripts, their analysis change lines
// and the session's history events merged into one ordered list of entries, the styled spans the
// history screen shows, and the plain text it exports. Pure functions of their arguments. Loop
// thread only (they read Values).
//
// A history entry is {:id :kind :text :at} with :kind :transcript, :change or :event; transcript
// entries add :name :color :suffix :stable-prefix :provisional?. Options are
// {:include-session-events? :include-timestamps?}: an absent key (or absent options) counts as
// true, a present nil or false as false.
//
// Times: an instant (UTC), an ISO 8601 text (without a zone, in the process's local zone), a
// number of epoch milliseconds, or absent. Unreadable texts, non-finite or out-of-range numbers
// and other values count as millisecond 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"

namespace zorva::ui::views::session {

// Entries in history order: by millisecond, then transcripts, change lines, events, then by id
// (UTF-16 units). Events are left out, unread, when :include-session-events? is off.
Value session_history_entries(const Value& transcripts, const Value& events, const Value& options);
// The spans of the history view (a line feed ends every entry).
Value session_history_spans(const Value& transcripts, const Value& events, const Value& options);
// The export: one line per entry joined by line feeds, no trailing line feed; "" for no entries.
std::string session_history_text(const Value& transcripts, const Value& events, const Value& options);

// The transcript's entry with :change-line (only a final transcript has one), or nil for a blank
// text.
Value history_transcript_message(const Value& transcript);
std::string session_history_event_text(const Value& event);
std::int64_t history_at_ms(const Value& time);
// "[<time>] ", or nothing when `include` is nil or false. Instants read "2025-03-14 19:05:02.250Z"
// (microsecond digits only when not zero), texts unchanged, numbers in decimal, absent
// "unknown time".
std::optional<std::string> history_timestamp_prefix(const Value& time, const Value& include);

}  // namespace zorva::ui::views::session
