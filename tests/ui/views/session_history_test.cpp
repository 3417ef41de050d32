// The session history's entries, event texts, times, timestamp prefixes, spans and export text.
#include "ui/views/session_history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "core/edn.h"
#include "support/value_printing.h"
#include "ui/styles/qcolor.h"

namespace zorva::ui::views::session {
namespace session_history_test {

// Fixtures and expected values both go through the EDN reader, so an expectation can be written in
// the same notation as the entry it is compared with.
Value v(const std::string& edn) { return edn::read(edn); }

// The process's zone for the test's lifetime.
class ZoneScope {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv need
  // not survive a change of the variable. tzset then makes the C library take up the new zone,
  // since changing the variable alone need not affect local time conversions.
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    // An unset TZ and an empty one mean different things to the C library, so the optional
    // remembers which it was and an unset variable is removed again instead of being set to "".
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The numbers are given as 0.8 and 0.5 so that the change line has to format them: the tests below
// expect "0.80" and "0.50". The string is spliced into larger EDN by transcript(), so it has to
// stay one complete map.
const std::string kAnalysis =
    "{:status :complete :changes [{:display-status :automatic-applied :type :mood :predicted {:label \"Calm\"}"
    " :guess-confidence 0.8 :change-threshold 0.5}]}";

// The arguments are pasted into EDN source without escaping. A line break inside the text is
// therefore passed as "\\n", which the reader turns into a newline, and `at` must be a whole EDN
// form such as kAt, without quotes around it. No speaker is given, so these transcripts come out
// under the name "Unknown".
std::string transcript(const std::string& id, const std::string& text, const std::string& at, bool final,
                       bool analysed) {
  return "{:session-transcript/id \"" + id + "\" :session-transcript/text \"" + text +
         "\" :session-transcript/started-at " + at + " :session-transcript/final? " + (final ? "true" : "false") +
         (analysed ? " :session-transcript/history-analysis-view-model " + kAnalysis : "") + "}";
}

// Reduces the entries to their ids in list order, so that a test can check order and selection
// without spelling out whole entries.
std::vector<std::string> ids(const Value& entries) {
  std::vector<std::string> out;
  for (const Value& e : entries.items()) out.emplace_back(e.get("id"_kw).as_string());
  return out;
}

// Most fixtures share this instant on purpose: with equal times, the order in the result has to
// come from the tie-break rules.
const char* const kAt = "#inst \"2025-03-14T19:05:02.250Z\"";

TEST(SessionHistory, MergeAndSort) {
  // B is given before A at the same instant, yet A comes out first, so input order does not settle
  // ties. Sorting ties by id alone would put "A-change" before "B"; the expected list has
  // transcripts first, then change lines, then events. The blank transcript yields no entry, and
  // the provisional P yields no "P-change" although it carries an analysis.
  const Value transcripts = v("[" + transcript("B", "second speaker", kAt, true, true) +
                              transcript("A", "first", kAt, true, true) + transcript("blank", "  ", kAt, true, true) +
                              transcript("P", "still talking", "#inst \"2025-03-14T19:05:01Z\"", false, true) + "]");
  // e0 has no time and still has to appear: it sorts ahead of P, whose time is the earliest one
  // given. e1 shares kAt with A and B and so ends up behind their change lines.
  const Value events =
      v("[{:session-history-event/id \"e1\" :session-history-event/type :player-joined"
        "  :session-history-event/at #inst \"2025-03-14T19:05:02.250Z\"}"
        " {:session-history-event/id \"e0\" :session-history-event/type :player-left}]");
  EXPECT_EQ(ids(session_history_entries(transcripts, events, Value())),
            (std::vector<std::string>{"e0", "P", "A", "B", "A-change", "B-change", "e1"}));
  const Value entries = session_history_entries(transcripts, events, Value());
  // Counting from 0, entry 4 is "A-change". Its id is built from the transcript's id, and it takes
  // over the transcript's time, which is what keeps it beside the transcript in the sorted list.
  EXPECT_EQ(entries.nth(4),
            v("{:id \"A-change\" :kind :change :text \"Changed Mood to Calm (Zorva Guess Confidence: 0.80, "
              "Mood Change Threshold: 0.50)\" :at " +
              std::string(kAt) + "}"));
  // Entry 2 is A. history_transcript_message puts a :change-line key on its result, and the merge
  // has to remove it once the line has become an entry of its own, or the change would be carried
  // twice.
  EXPECT_FALSE(entries.nth(2).contains("change-line"_kw));

  // Events switched off: only transcripts, and the events are never read.
  EXPECT_EQ(ids(session_history_entries(transcripts, Value("not a list"), v("{:include-session-events? nil}"))),
            (std::vector<std::string>{"P", "A", "B"}));
  // A nil or false stored under the key switches the events off, while missing options leave them
  // on, as the first expectation shows. The change lines disappear together with the events,
  // although they derive from transcripts.
  EXPECT_EQ(ids(session_history_entries(transcripts, events, v("{:include-session-events? false}"))),
            (std::vector<std::string>{"P", "A", "B"}));
  // With nothing to show, the result is an empty vector and not nil, so callers can iterate it
  // without a check.
  EXPECT_EQ(session_history_entries(Value(), Value(), Value()), Value::vector());
}

TEST(SessionHistory, TranscriptEntry) {
  // No :final? key counts as not final. That gives the "..." suffix and :provisional? true, and it
  // keeps :change-line nil despite the analysis. The outer spaces of the text are trimmed, and a
  // hue without saturation or brightness still gives a colour map, with nil for the two others.
  const Value entry =
      history_transcript_message(v("{:session-transcript/id \"t\" :session-transcript/text \" hello there \" "
                                   ":session-transcript/stable-prefix \"hello\""
                                   " :session-transcript/speaker-member {:session-membership/display-name \"Ada\" "
                                   ":session-membership/display-color-h 10}"
                                   " :session-transcript/history-analysis-view-model " +
                                   kAnalysis + "}"));
  EXPECT_EQ(entry, v("{:id \"t\" :kind :transcript :text \"hello there\" :at nil :name \"Ada\""
                     " :color {:hue 10 :saturation nil :brightness nil} :suffix \"...\" :stable-prefix \"hello\""
                     " :provisional? true :change-line nil}"));
  // Being final does not help a transcript without text: the result is nil instead of an entry
  // with empty text.
  EXPECT_EQ(history_transcript_message(v("{:session-transcript/id \"t\" :session-transcript/final? true}")), Value());
  EXPECT_EQ(
      history_transcript_message(v("{:session-transcript/text \"x\" :session-transcript/final? true}")).get("name"_kw),
      Value("Unknown"));
}

TEST(SessionHistory, EventTexts) {
  struct Case {
    const char* event;
    const char* text;
  };
  // The actor is the display name, else the user id, else "Someone". An empty string counts as
  // present, hence " changed Scene to Unknown" and "u9 changed Mood to ". An unknown type falls
  // back to its label, then to its own name without the namespace, then to "event". The namespace
  // still matters for matching: :game/scene-changed is not treated as :scene-changed and gives
  // "Someone: X". A label on :session-closed-inactive replaces the whole sentence, actor included.
  const Case cases[] = {
      {"{:session-history-event/type :scene-changed :session-history-event/actor-display-name \"Ada\""
       " :session-history-event/label \"Duel\"}",
       "Ada changed Scene to Duel"},
      {"{:session-history-event/type :scene-changed}", "Someone changed Scene to Unknown"},
      {"{:session-history-event/type :scene-changed :session-history-event/actor-display-name \"\"}",
       " changed Scene to Unknown"},
      {"{:session-history-event/type :mood-changed :session-history-event/actor-user-id \"u9\" "
       ":session-history-event/label \"\"}",
       "u9 changed Mood to "},
      {"{:session-history-event/type :location-changed :session-history-event/label \"Cave\"}",
       "Someone changed Location to Cave"},
      {"{:session-history-event/type :player-joined :session-history-event/actor-display-name \"Bo\"}",
       "Bo joined the session"},
      {"{:session-history-event/type :player-left}", "Someone left the session"},
      {"{:session-history-event/type :song-started}", "Now playing: Unknown song | Unknown Artist"},
      {"{:session-history-event/type :song-started :session-history-event/label \"Tide\" :session-history-event/detail "
       "\"Ora\"}",
       "Now playing: Tide | Ora"},
      {"{:session-history-event/type :stream-safe-toggled}", "Stream-safe music turned off"},
      {"{:session-history-event/type :stream-safe-toggled :session-history-event/label \"on\"}",
       "Stream-safe music turned on"},
      {"{:session-history-event/type :session-closed-inactive}",
       "Session closed due to inactivity and no audio playback."},
      {"{:session-history-event/type :session-closed-inactive :session-history-event/label \"Closed.\""
       " :session-history-event/actor-display-name \"Ada\"}",
       "Closed."},
      {"{:session-history-event/type :dice-rolled :session-history-event/actor-display-name \"Ada\""
       " :session-history-event/label \"a six\"}",
       "Ada: a six"},
      {"{:session-history-event/type :dice-rolled}", "Someone: dice-rolled"},
      {"{:session-history-event/type :game/scene-changed :session-history-event/label \"X\"}", "Someone: X"},
      {"{:session-history-event/type :game/scene-changed}", "Someone: scene-changed"},
      {"{}", "Someone: event"},
  };
  for (const Case& c : cases) EXPECT_EQ(session_history_event_text(v(c.event)), c.text) << c.event;
}

TEST(SessionHistory, MillisecondsOfTimes) {
  ZoneScope zone("UTC+2");  // POSIX: two hours west of Greenwich
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value time;
    std::int64_t ms;
  };
  // Instants count microseconds, so -1500 is -1.5 ms and rounds down to -2, whereas the plain
  // number -1500.9 is already in milliseconds and loses its fraction towards zero, giving -1500.
  // The offset form 02:00:01+02:00 is 00:00:01 in UTC, so 1000. Of these cases, the string without
  // an offset is the one that depends on the zone set above. Values that are no time, including
  // NaN and a number too large for 64 bits, give 0.
  const Case cases[] = {
      {v("#inst \"1970-01-01T00:00:01.500Z\""), 1500},
      {Value(Instant{-1500}), -2},  // towards the earlier time
      {Value(1741979102250), 1741979102250},
      {Value(1500.9), 1500},
      {Value(-1500.9), -1500},
      {Value("1970-01-01T00:00:01.500Z"), 1500},
      {Value("1970-01-01T02:00:01+02:00"), 1000},
      {Value("1970-01-01T00:00:01"), 1000 + 2 * 3600 * 1000},  // local time, two hours behind
      {Value("not a time"), 0},
      {Value(""), 0},
      {Value(nan), 0},
      {Value(1e300), 0},
      {Value(), 0},
      {Value("x"_kw), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(history_at_ms(c.time), c.ms) << edn::print(c.time);
}

TEST(SessionHistory, TimestampPrefixes) {
  struct Case {
    Value time;
    Value include;
    std::optional<std::string> prefix;
  };
  // Instants show three decimals, or six when there are microseconds below the millisecond: .250,
  // .123456 and .000. The year is padded to four digits. A string is printed as it stands, without
  // a Z or any conversion, and a number as its digits. The include flag follows truthiness, so 1
  // switches the prefix on, while false and nil give no prefix at all, which differs from
  // "[unknown time] ".
  const Case cases[] = {
      {v("#inst \"2025-03-14T19:05:02.250Z\""), Value(true), "[2025-03-14 19:05:02.250Z] "},
      {Value(Instant{1741979107123456}), Value(true), "[2025-03-14 19:05:07.123456Z] "},
      {Value(Instant{1741979107000000}), Value(true), "[2025-03-14 19:05:07.000Z] "},
      {v("#inst \"0900-01-02T03:04:05Z\""), Value(true), "[0900-01-02 03:04:05.000Z] "},
      {Value("2025-03-14 20:05:07.123456"), Value(true), "[2025-03-14 20:05:07.123456] "},
      {Value(1741979102250), Value(true), "[1741979102250] "},
      {Value(), Value(true), "[unknown time] "},
      {Value(), Value(1), "[unknown time] "},
      {Value("x"), Value(false), std::nullopt},
      {Value("x"), Value(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(history_timestamp_prefix(c.time, c.include), c.prefix) << edn::print(c.time);
}

TEST(SessionHistory, ExportText) {
  // N has no time and is listed last, yet it is exported first, just as the untimed event leads
  // the merged list. P is not final, so it gets the "..." ending.
  const Value transcripts =
      v("[" + transcript("A", "we\\nleave", kAt, true, true) + transcript("P", "  still  talking ", kAt, false, false) +
        "{:session-transcript/id \"N\" :session-transcript/text \"no time\" :session-transcript/final? true}]");
  const Value events =
      v("[{:session-history-event/id \"e\" :session-history-event/type :player-left"
        " :session-history-event/actor-display-name \"Bo\" :session-history-event/at " +
        std::string(kAt) + "}]");
  // The export trims the ends of a text but keeps the double space and the line break inside it,
  // so one entry may cover two lines. Entries are joined by newlines, with none after the last.
  EXPECT_EQ(
      session_history_text(transcripts, events, Value()),
      "[unknown time] Unknown: no time\n"
      "[2025-03-14 19:05:02.250Z] Unknown: we\nleave\n"
      "[2025-03-14 19:05:02.250Z] Unknown: still  talking...\n"
      "[2025-03-14 19:05:02.250Z] Changed Mood to Calm (Zorva Guess Confidence: 0.80, Mood Change Threshold: 0.50)\n"
      "[2025-03-14 19:05:02.250Z] Bo left the session");
  // Without timestamps the lines keep their time order, so N still comes first. Switching the
  // events off removes A's change line as well as Bo's leaving.
  EXPECT_EQ(session_history_text(transcripts, events, v("{:include-timestamps? false :include-session-events? false}")),
            "Unknown: no time\nUnknown: we\nleave\nUnknown: still  talking...");
  EXPECT_EQ(session_history_text(Value::vector(), Value::vector(), Value()), "");
}

TEST(SessionHistory, Spans) {
  const Value transcripts = v("[" + transcript("P", "  still  talking ", kAt, false, false) + "]");
  const Value events =
      v("[{:session-history-event/id \"e\" :session-history-event/type :player-left :session-history-event/at " +
        std::string(kAt) + "}]");
  // The expected colours are taken from the theme constants, so a change of theme does not break
  // this test.
  const Value muted = Value::map({{"color"_kw, app::styles::color_int(app::styles::themes::text_muted)}});
  const Value secondary = Value::map({{"color"_kw, app::styles::color_int(app::styles::themes::text_secondary)}});
  // A transcript becomes separate spans for timestamp, bold name, text and line break, while an
  // event's text and its line break share one span. Unlike the export text, the last entry here
  // does end in a newline.
  EXPECT_EQ(session_history_spans(transcripts, events, Value()),
            Value::vector({Value::map({{"text"_kw, "[2025-03-14 19:05:02.250Z] "}, {"style"_kw, muted}}),
                           v("{:text \"Unknown: \" :style {:weight 700 :color " + std::to_string(0xFF4495E5u) + "}}"),
                           // The view shows the text parts: white space between words comes out single.
                           Value::map({{"text"_kw, "still talking..."}}), Value::map({{"text"_kw, "\n"}}),
                           Value::map({{"text"_kw, "[2025-03-14 19:05:02.250Z] "}, {"style"_kw, muted}}),
                           Value::map({{"text"_kw, "Someone left the session\n"}, {"style"_kw, secondary}})}));
  // What remains is the name, the text and the line break of the one transcript, hence 3.
  EXPECT_EQ(session_history_spans(transcripts, events, v("{:include-timestamps? false :include-session-events? false}"))
                .count(),
            3u);
  EXPECT_EQ(session_history_spans(Value(), Value(), Value()), Value::vector());
}

}  // namespace session_history_test
}  // namespace zorva::ui::views::session
