/*
 * Builds one ordered list of history entries and renders it in two forms, styled spans for display
 * and plain text for export. Both renderers go through session_history_entries, so they agree on
 * which entries appear and in what order. That function turns transcripts into entries with
 * history_transcript_message, words events with session_history_event_text, and sorts on the
 * millisecond that history_at_ms reads from an entry's time. The renderers add the optional
 * timestamp prefix themselves, from the original time value and not from the sort key.
 */
#include "ui/views/session_history.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/data/util/text_forms.h"
#include "app/styles/themes.h"
#include "core/text.h"
#include "core/time.h"
#include "ui/components/general_display_colors.h"
#include "ui/styles/qcolor.h"
#include "ui/views/analysis_labels.h"
#include "ui/views/transcript_lines.h"

namespace zorva::ui::views::session {

using namespace literals;
namespace themes = app::styles::themes;
using app::styles::color_int;

namespace {

bool present(const Value& v) { return v.truthy(); }

// Strings are copied unchanged; other values go through util::str, so an id or label that is not a
// string can still be shown and sorted.
std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : util::str(v); }

// An option: absent (or absent options) is on; present nil or false is off.
bool option_on(const Value& options, const char* key) {
  if (!options.is_map()) return true;
  // The pointer separates a key that is absent, which means on, from one that is there but holds
  // nil, which means off.
  const Value* v = options.find(Value::keyword(key));
  return v == nullptr || v->truthy();
}

// Breaks ties between entries of the same millisecond, lower rank first. A kind not named here
// shares rank 2 with events.
int kind_rank(const Value& kind) {
  if (kind == "transcript"_kw) return 0;
  if (kind == "change"_kw) return 1;
  return 2;
}

// Whether the time part of an ISO 8601 text carries "Z" or an offset.
bool has_zone(std::string_view s) {
  // The search for a sign starts at the separator between date and time, because the hyphens of
  // the date would otherwise pass for an offset. In "2025-03-14T19:05" both hyphens come before
  // the T, so the answer is false. A date alone has no zone.
  const std::size_t t = s.find_first_of("Tt ");
  if (t == std::string_view::npos) return false;
  return s.find_first_of("Zz+-", t) != std::string_view::npos;
}

// The instant of a local wall-clock reading given as if it were UTC.
std::optional<std::int64_t> local_to_epoch_ms(Instant wall) {
  const std::int64_t ms = wall.millis();
  // Rounds down, not toward zero, so that the millisecond part is never negative before 1970:
  // -1500 ms gives -(2499 / 1000) = -2 seconds and 500 ms.
  const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const std::int64_t millis = ms - seconds * 1000;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (gmtime_r(&t, &fields) == nullptr) return std::nullopt;
  // With -1, mktime works out whether daylight saving time applies on that date. The 0 that
  // gmtime_r leaves here would declare standard time, an hour off in summer for many zones.
  fields.tm_isdst = -1;
  tzset();
  const std::time_t local = std::mktime(&fields);
  // mktime works in whole seconds, so the milliseconds split off above are added back.
  return static_cast<std::int64_t>(local) * 1000 + millis;
}

// Formats in UTC by hand, with a space between date and time and three or six digits of fraction.
std::string instant_text(Instant t) {
  const std::int64_t micros = t.micros;
  // Rounds down as well: -1 microsecond becomes second -1 with a fraction of 999999, which prints
  // as 23:59:59.999999 on the last day of 1969.
  const std::int64_t seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
  const std::int64_t fraction = micros - seconds * 1000000;
  const std::time_t s = static_cast<std::time_t>(seconds);
  std::tm f{};
  // gmtime_r fails when the year does not fit its field; the general formatter then supplies the
  // text.
  if (gmtime_r(&s, &f) == nullptr) return format_iso8601(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                f.tm_hour, f.tm_min, f.tm_sec, static_cast<int>(fraction / 1000));
  std::string out = buf;
  // The last three digits are appended directly after the milliseconds: a fraction of 2250 prints
  // "002" and then "250", giving ".002250".
  if (fraction % 1000 != 0) {
    std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(fraction % 1000));
    out += buf;
  }
  return out + "Z";
}

Value muted_span(std::string text) {
  return Value::map(
      {{"text"_kw, std::move(text)}, {"style"_kw, Value::map({{"color"_kw, color_int(themes::text_muted)}})}});
}

}  // namespace

// Gives the sort key of an entry. A time that cannot be read becomes 0, so the entry stays in the
// list and sorts at the epoch instead of being dropped.
std::int64_t history_at_ms(const Value& time) {
  if (time.is_instant()) return time.as_instant().millis();
  if (time.is_int()) return time.as_int();
  if (time.is_double()) {
    const double d = std::trunc(time.as_double());
    // Converting a double outside the range of int64 is undefined in C++, so the bounds are
    // checked before the cast. They lie slightly inside the real limits of about 9.22e18.
    return std::isfinite(d) && d > -9.2e18 && d < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
  }
  if (time.is_string()) {
    const std::string_view s = time.as_string();
    const std::optional<Instant> read = parse_iso8601(s);
    if (!read) return 0;
    // A text without a zone has been read as if it were UTC and still has to be moved to local
    // time: in a zone two hours ahead, 19:05 becomes the instant 17:05 UTC.
    if (has_zone(s)) return read->millis();
    return local_to_epoch_ms(*read).value_or(0);
  }
  return 0;
}

std::optional<std::string> history_timestamp_prefix(const Value& time, const Value& include) {
  if (!include.truthy()) return std::nullopt;
  std::string body;
  if (!present(time))
    body = "unknown time";
  else if (time.is_instant())
    body = instant_text(time.as_instant());
  else
    body = text_of(time);
  return "[" + body + "] ";
}

std::string session_history_event_text(const Value& event) {
  const Value name = event.get("session-history-event/actor-display-name"_kw);
  const Value user = event.get("session-history-event/actor-user-id"_kw);
  // The display name wins over the user id, and "Someone" stands in when neither is there.
  const std::string actor = present(name) ? text_of(name) : present(user) ? text_of(user) : "Someone";
  const Value label = event.get("session-history-event/label"_kw);
  const Value detail = event.get("session-history-event/detail"_kw);
  const auto or_else = [](const Value& v, const char* fallback) {
    return present(v) ? text_of(v) : std::string(fallback);
  };
  const Value type = event.get("session-history-event/type"_kw);
  // Only a keyword without a namespace can match the known types below. A namespaced one leaves t
  // empty and takes the generic wording at the end, where its name part is still used if there is
  // no label.
  const bool plain = type.is_keyword() && type.ns().empty();
  const std::string_view t = plain ? type.name() : std::string_view();
  if (t == "scene-changed") return actor + " changed Scene to " + or_else(label, "Unknown");
  if (t == "mood-changed") return actor + " changed Mood to " + or_else(label, "Unknown");
  if (t == "location-changed") return actor + " changed Location to " + or_else(label, "Unknown");
  if (t == "player-joined") return actor + " joined the session";
  if (t == "player-left") return actor + " left the session";
  if (t == "song-started")
    return "Now playing: " + or_else(label, "Unknown song") + " | " + or_else(detail, "Unknown Artist");
  if (t == "stream-safe-toggled") return "Stream-safe music turned " + or_else(label, "off");
  if (t == "session-closed-inactive") return or_else(label, "Session closed due to inactivity and no audio playback.");
  // An event without a type still says that something happened.
  const std::string type_name = type.is_keyword() ? std::string(type.name()) : present(type) ? text_of(type) : "event";
  return actor + ": " + (present(label) ? text_of(label) : type_name);
}

Value history_transcript_message(const Value& transcript) {
  const Value raw = transcript.get("session-transcript/text"_kw);
  const std::string text(util::trim_unicode_white_space(raw.is_string() ? raw.as_string() : std::string_view()));
  if (text.empty()) return Value();
  // Only the value true itself marks a final transcript; any other value, or none, makes the entry
  // provisional.
  const bool is_final = transcript.get("session-transcript/final?"_kw) == Value(true);
  const Value member = transcript.get("session-transcript/speaker-member"_kw);
  // Without a member map each lookup gives nil, so the name falls back to "Unknown" and the colour
  // parts stay nil.
  const auto from_member = [&](const char* k) { return member.is_map() ? member.get(Value::keyword(k)) : Value(); };
  const Value name = from_member("session-membership/display-name");
  Value change_line;
  if (is_final) {
    if (auto c = history_analysis_change_text(transcript.get("session-transcript/history-analysis-view-model"_kw)))
      change_line = Value(*c);
  }
  return Value::map({{"id"_kw, transcript.get("session-transcript/id"_kw)},
                     {"kind"_kw, "transcript"_kw},
                     {"text"_kw, text},
                     {"at"_kw, transcript.get("session-transcript/started-at"_kw)},
                     {"name"_kw, present(name) ? Value(text_of(name)) : Value("Unknown")},
                     {"color"_kw, Value::map({{"hue"_kw, from_member("session-membership/display-color-h")},
                                              {"saturation"_kw, from_member("session-membership/display-color-s")},
                                              {"brightness"_kw, from_member("session-membership/display-color-v")}})},
                     {"suffix"_kw, provisional_suffix(text, !is_final)},
                     {"stable-prefix"_kw, transcript.get("session-transcript/stable-prefix"_kw)},
                     {"provisional?"_kw, !is_final},
                     {"change-line"_kw, change_line}});
}

// Change lines follow the same option as events: with it off, only transcripts remain.
Value session_history_entries(const Value& transcripts, const Value& events, const Value& options) {
  const bool with_events = option_on(options, "include-session-events?");
  struct Keyed {
    std::int64_t ms;
    int rank;
    std::string id;
    Value entry;
  };
  std::vector<Keyed> entries;
  const auto add = [&](Value entry) {
    const Value id = entry.get("id"_kw);
    // The braces evaluate from left to right, so the time and kind are read before the last
    // element moves the entry away. A nil id becomes an empty sort text.
    entries.push_back({history_at_ms(entry.get("at"_kw)), kind_rank(entry.get("kind"_kw)),
                       id.is_nil() ? std::string() : text_of(id), std::move(entry)});
  };
  if (transcripts.is_sequential()) {
    for (const Value& t : transcripts.items()) {
      Value entry = history_transcript_message(t);
      if (entry.is_nil()) continue;
      // These three values are taken out now because the entry is moved in the add call below, and
      // the change line needs them afterwards.
      const Value change_line = entry.get("change-line"_kw);
      const Value id = entry.get("id"_kw);
      const Value at = entry.get("at"_kw);
      add(std::move(entry).dissoc("change-line"_kw));
      // The change line becomes an entry of its own at the transcript's time. Rank then puts it
      // after all transcripts of that millisecond, not directly after its own: a and b at 5000 ms,
      // with a change on a, come out as a, b, a-change.
      if (with_events && change_line.is_string() && !change_line.as_string().empty())
        add(Value::map({{"id"_kw, (id.is_nil() ? std::string() : text_of(id)) + "-change"},
                        {"kind"_kw, "change"_kw},
                        {"text"_kw, change_line},
                        {"at"_kw, at}}));
    }
  }
  if (with_events && events.is_sequential()) {
    for (const Value& e : events.items())
      add(Value::map({{"id"_kw, e.get("session-history-event/id"_kw)},
                      {"kind"_kw, "event"_kw},
                      {"text"_kw, session_history_event_text(e)},
                      {"at"_kw, e.get("session-history-event/at"_kw)}}));
  }
  // Entries equal in time, rank and id keep the order in which they were added, so the same input
  // gives the same list each time.
  std::stable_sort(entries.begin(), entries.end(), [](const Keyed& a, const Keyed& b) {
    if (a.ms != b.ms) return a.ms < b.ms;
    if (a.rank != b.rank) return a.rank < b.rank;
    return text::utf16_compare(a.id, b.id) < 0;
  });
  VectorBuilder out(entries.size());
  for (Keyed& k : entries) out.conj(std::move(k.entry));
  return std::move(out).build();
}

Value session_history_spans(const Value& transcripts, const Value& events, const Value& options) {
  const Value stamps = Value(option_on(options, "include-timestamps?"));
  // The option is resolved first and passed on as a plain true or false, so the default for an
  // absent key is already applied.
  const Value entries = session_history_entries(
      transcripts, events, Value::map({{"include-session-events?"_kw, option_on(options, "include-session-events?")}}));
  VectorBuilder out;
  for (const Value& e : entries.items()) {
    if (auto prefix = history_timestamp_prefix(e.get("at"_kw), stamps)) out.conj(muted_span(*prefix));
    if (e.get("kind"_kw) == "transcript"_kw) {
      const Value name_color = color_int(components::general::hsv_to_color(e.get("color"_kw)));
      out.conj(Value::map({{"text"_kw, text_of(e.get("name"_kw)) + ": "},
                           {"style"_kw, Value::map({{"weight"_kw, 700}, {"color"_kw, name_color}})}}));
      // The text is split into a confirmed and a reprocessed part, which are joined again here
      // into one span with the suffix, in the default style.
      const Value parts = transcript_text_parts(text_of(e.get("text"_kw)), e.get("provisional?"_kw).truthy(),
                                                e.get("stable-prefix"_kw));
      const Value suffix = e.get("suffix"_kw);
      out.conj(
          Value::map({{"text"_kw, text_of(parts.get("confirmed-text"_kw)) + text_of(parts.get("reprocessed-text"_kw)) +
                                      (suffix.is_string() ? text_of(suffix) : std::string())}}));
      out.conj(Value::map({{"text"_kw, "\n"}}));
    } else {
      out.conj(Value::map({{"text"_kw, text_of(e.get("text"_kw)) + "\n"},
                           {"style"_kw, Value::map({{"color"_kw, color_int(themes::text_secondary)}})}}));
    }
  }
  return std::move(out).build();
}

std::string session_history_text(const Value& transcripts, const Value& events, const Value& options) {
  const Value stamps = Value(option_on(options, "include-timestamps?"));
  const Value entries = session_history_entries(
      transcripts, events, Value::map({{"include-session-events?"_kw, option_on(options, "include-session-events?")}}));
  std::string out;
  bool first = true;
  for (const Value& e : entries.items()) {
    // The line feed goes before each entry except the first, which leaves none at the end.
    if (!first) out += '\n';
    first = false;
    out += history_timestamp_prefix(e.get("at"_kw), stamps).value_or("");
    if (e.get("kind"_kw) == "transcript"_kw) {
      const Value suffix = e.get("suffix"_kw);
      out += text_of(e.get("name"_kw)) + ": " + text_of(e.get("text"_kw)) +
             (suffix.is_string() ? text_of(suffix) : std::string());
    } else {
      out += text_of(e.get("text"_kw));
    }
  }
  return out;
}

}  // namespace zorva::ui::views::session
