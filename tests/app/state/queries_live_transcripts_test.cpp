/*
 * Checks how lines still being spoken are laid over the stored transcript rows of the current
 * session. The overlay takes the stored rows, the signed-in user's own lines and the lines of
 * other speakers, and decides for each line whether a stored row already covers it, whether it
 * replaces a provisional row or whether it is appended. Small builders make the three inputs, and
 * most cases compare just the resulting row ids in order. The last tests cover the helpers for
 * start times, epoch milliseconds and text overlap.
 */
#include "app/state/queries_live_transcripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time.h"
#include "session_fixture.h"

namespace zorva::app::state::queries {
namespace queries_live_transcripts_test {

using testing::at_s;
using testing::edn;

// Session s1 with Ada (u1, member m1, signed in here) and Bo (u2, member m2); Cy (u3) is in no
// session.
class LiveTranscripts : public testing::StateTest {
 protected:
  // Ada's membership has no colour and Bo's has a hue, and the speaker maps expected of live rows
  // differ accordingly. Placing u1 in s1 gives the overlay a current user and session to compare
  // lines with.
  void SetUp() override {
    StateTest::SetUp();
    testing::import_session(
        "{:session/id \"s1\" :session/host \"u1\""
        " :session/members [{:session-membership/id \"m1\" :session-membership/user {:user/id \"u1\"}"
        "                    :session-membership/display-name \"Ada\" :session-membership/status :present}"
        "                   {:session-membership/id \"m2\" :session-membership/user {:user/id \"u2\"}"
        "                    :session-membership/display-name \"Bo\" :session-membership/display-color-h 120.0"
        "                    :session-membership/status :present}]}");
    testing::place("u1", "s1");
  }
};

Value speaker(const char* member_id, const char* user_id) {
  return Value::map(
      {{"session-membership/id"_kw, member_id}, {"session-membership/user"_kw, Value::map({{"user/id"_kw, user_id}})}});
}

// Starts are in seconds after 2024-01-01T00:00:00Z, the base that at_s adds, so starts in rows and
// lines can be subtracted directly: a row at 9 began 1 s before a line at 10.
Value row(const char* id, const char* text, double start_s, bool final, Value member) {
  return Value::map({{"session-transcript/id"_kw, id},
                     {"session-transcript/text"_kw, text},
                     {"session-transcript/started-at"_kw, at_s(start_s)},
                     {"session-transcript/final?"_kw, final},
                     {"session-transcript/speaker-member"_kw, std::move(member)}});
}

// With the default nil server id a line can be matched to a stored row by speaker, text and start
// alone. The server-final? flag stays false, so a final live row has to come from local_final.
Value own_line(const char* text, double start_s, Value server_id = Value(), bool local_final = false) {
  return Value::map({{"text"_kw, text},
                     {"started-at"_kw, at_s(start_s)},
                     {"server-transcript-id"_kw, std::move(server_id)},
                     {"local-final?"_kw, local_final},
                     {"server-final?"_kw, false}});
}

Value remote_line(const char* user_id, const char* segment, const char* text, double start_s, bool final = false) {
  return Value::map({{"text"_kw, text},
                     {"started-at"_kw, at_s(start_s)},
                     {"user-id"_kw, user_id},
                     {"segment-id"_kw, segment},
                     {"final?"_kw, final}});
}

// The session id may be nil, which the overlay treats differently for own and remote lines. Own
// lines are keyed by segment, and key seg1 gives the row id live-seg1.
Value state(Value session_id, std::initializer_list<std::pair<Value, Value>> lines) {
  return Value::map({{"session-id"_kw, std::move(session_id)}, {"lines"_kw, Value::map(lines)}});
}

// Keeps the order of the rows, so the cases that use it check position as well as presence.
std::vector<std::string> ids(const Value& rows) {
  std::vector<std::string> out;
  for (const Value& r : rows.items()) out.push_back(to_text(r.get("session-transcript/id"_kw)));
  return out;
}

const Value kNoRemote = initial_live_line_state();

TEST_F(LiveTranscripts, OwnLinesAreRetiredReplacedOrShown) {
  const Value ada = speaker("m1", "u1");
  // Has no membership id, so a row with this speaker can be recognised as Ada's by the nested user
  // id alone.
  const Value ada_by_user = Value::map({{"session-membership/user"_kw, Value::map({{"user/id"_kw, "u1"}})}});
  const Value bo = speaker("m2", "u2");
  struct Case {
    const char* what;
    Value rows;
    Value own;
    std::vector<std::string> expected;
  };
  // Starts at 10 s. A final own row with overlapping text retires it if the row starts from 2 s
  // before to 45 s after, both ends included: rows at 8 and 55 hide the line, rows at 7.5 and
  // 55.001 do not.
  const Value cave = own_line("we enter the cave", 10);
  // A server id that names an own final row decides before text and time are looked at, so the
  // first case hides the line despite different words and a gap of 490 s. A provisional row works
  // the other way round: the stored row is dropped and the longer live line stays. Speaker and
  // letter case must match in both situations, otherwise row and line appear side by side.
  const std::vector<Case> cases = {
      {"a server id naming an own final row hides the line, whatever the texts",
       Value::vector({row("t1", "completely different", 500, true, ada)}),
       state("s1", {{"seg1", own_line("we enter", 10, "t1")}}),
       {"t1"}},
      {"a server id naming a row of someone else hides nothing",
       Value::vector({row("t1", "completely different", 500, true, bo)}),
       state("s1", {{"seg1", own_line("we enter", 10, "t1")}}),
       {"t1", "live-seg1"}},
      {"own final row, prefix overlap, started 1 s before: retired",
       Value::vector({row("t1", "we enter the cave now", 9, true, ada)}),
       state("s1", {{"seg1", cave}}),
       {"t1"}},
      {"the same row started 2.5 s before: shown",
       Value::vector({row("t1", "we enter the cave now", 7.5, true, ada)}),
       state("s1", {{"seg1", cave}}),
       {"t1", "live-seg1"}},
      {"started exactly 2 s before: retired",
       Value::vector({row("t1", "we enter the cave", 8, true, ada)}),
       state("s1", {{"seg1", cave}}),
       {"t1"}},
      {"started 45 s after: retired",
       Value::vector({row("t1", "we enter the cave", 55, true, ada)}),
       state("s1", {{"seg1", cave}}),
       {"t1"}},
      {"started 45.001 s after: shown",
       Value::vector({row("t1", "we enter the cave", 55.001, true, ada)}),
       state("s1", {{"seg1", cave}}),
       {"t1", "live-seg1"}},
      {"own by user id alone counts as own",
       Value::vector({row("t1", "we enter the cave", 10, true, ada_by_user)}),
       state("s1", {{"seg1", cave}}),
       {"t1"}},
      {"a final row of another speaker retires nothing",
       Value::vector({row("t1", "we enter the cave", 10, true, bo)}),
       state("s1", {{"seg1", cave}}),
       {"t1", "live-seg1"}},
      {"an own provisional row that the line continues gives way to it",
       Value::vector({row("t0", "earlier", 1, true, ada), row("t1", "we enter the", 9, false, ada)}),
       state("s1", {{"seg1", cave}}),
       {"t0", "live-seg1"}},
      {"another speaker's provisional row stays",
       Value::vector({row("t1", "we enter the", 9, false, bo)}),
       state("s1", {{"seg1", cave}}),
       {"t1", "live-seg1"}},
      {"overlap is case-sensitive",
       Value::vector({row("t1", "Hello there", 9, false, ada)}),
       state("s1", {{"seg1", own_line("hello there", 10)}}),
       {"t1", "live-seg1"}},
      {"a line of white space only yields no row",
       Value::vector({row("t1", "x", 9, false, ada)}),
       state("s1", {{"seg1", own_line(" \t\u3000 ", 10)}}),
       {"t1"}},
      {"a state without a session joins the current one",
       Value::vector(),
       state(Value(), {{"seg1", cave}}),
       {"live-seg1"}},
      {"a state of another session is not shown", Value::vector(), state("s2", {{"seg1", cave}}), {}},
  };
  // Each case runs even after another has failed, and the text in what tells which one it was.
  for (const Case& c : cases) {
    EXPECT_EQ(ids(overlay_live_transcripts(c.rows, c.own, kNoRemote)), c.expected) << c.what;
  }
}

// Whole maps are compared, so an extra key in a live row fails as surely as a missing one. Own
// text keeps its leading spaces, while remote text is trimmed.
TEST_F(LiveTranscripts, LiveRowsCarryExactlyTheirSixKeys) {
  const Value rows = overlay_live_transcripts(
      Value::vector(), state("s1", {{"seg1", own_line("  we enter the cave", 10, Value(), true)}}),
      state("s1", {{"u2:r1", remote_line("u2", "r1", " the door creaks ", 11, true)},
                   {"u3:r9", remote_line("u3", "r9", "who goes there", 12)}}));
  // A fatal check, because the nth calls below need three rows.
  ASSERT_EQ(rows.count(), 3u);
  // The line is final locally but not on the server, and the row is final all the same. Ada's
  // speaker map holds the membership id and name, without the user that remote speakers carry.
  EXPECT_EQ(rows.nth(0),
            Value::map({{"session-transcript/id"_kw, "live-seg1"},
                        {"session-transcript/text"_kw, "  we enter the cave"},
                        {"session-transcript/stable-prefix"_kw, "  we enter the cave"},
                        {"session-transcript/started-at"_kw, at_s(10)},
                        {"session-transcript/final?"_kw, true},
                        {"session-transcript/speaker-member"_kw,
                         edn("{:session-membership/id \"m1\" :session-membership/display-name \"Ada\"}")}}));
  // The row id is built from the user id and segment of the line, and Bo's name and hue come from
  // the membership in the store.
  EXPECT_EQ(
      rows.nth(1),
      Value::map({{"session-transcript/id"_kw, "remote-u2-r1"},
                  {"session-transcript/text"_kw, "the door creaks"},
                  {"session-transcript/stable-prefix"_kw, "the door creaks"},
                  {"session-transcript/started-at"_kw, at_s(11)},
                  {"session-transcript/final?"_kw, true},
                  {"session-transcript/speaker-member"_kw,
                   edn("{:session-membership/id \"m2\" :session-membership/display-name \"Bo\""
                       " :session-membership/display-color-h 120.0 :session-membership/user {:user/id \"u2\"}}")}}));
  // u3 has no membership in s1, so the speaker falls back to the name Guest and keeps just the
  // user id, with no membership id.
  EXPECT_EQ(rows.nth(2).get("session-transcript/speaker-member"_kw),
            edn("{:session-membership/display-name \"Guest\" :session-membership/user {:user/id \"u3\"}}"));
  EXPECT_EQ(rows.nth(2).get("session-transcript/final?"_kw), false);
}

TEST_F(LiveTranscripts, RemoteLinesAreShownOnlyForOthersUntilAStoredRowCoversThem) {
  const Value bo = speaker("m2", "u2");
  const Value door = remote_line("u2", "r1", "the door creaks", 11);
  struct Case {
    const char* what;
    Value rows;
    Value remote;
    std::vector<std::string> expected;
  };
  // No time window applies to remote lines: a stored row at 500 s hides a line at 11 s if speaker
  // and text match, and it may still be provisional. A missing session id also counts differently
  // here. Own lines without one join the current session, but remote lines without one are
  // dropped.
  const std::vector<Case> cases = {
      {"another member's line", Value::vector(), state("s1", {{"u2:r1", door}}), {"remote-u2-r1"}},
      {"the current user's own line never comes from here",
       Value::vector(),
       state("s1", {{"u1:r1", remote_line("u1", "r1", "mine", 11)}}),
       {}},
      {"a line without a speaker", Value::vector(), state("s1", {{"x:r1", door.dissoc("user-id"_kw)}}), {}},
      {"a stored row of the speaker overlapping it, final or not, hides it",
       Value::vector({row("t1", "the door", 500, false, bo)}),
       state("s1", {{"u2:r1", door}}),
       {"t1"}},
      {"a stored row of someone else does not",
       Value::vector({row("t1", "the door", 500, false, speaker("m1", "u1"))}),
       state("s1", {{"u2:r1", door}}),
       {"t1", "remote-u2-r1"}},
      {"a state without a session is ignored", Value::vector(), state(Value(), {{"u2:r1", door}}), {}},
      {"a state of another session is ignored", Value::vector(), state("s2", {{"u2:r1", door}}), {}},
      {"an empty text yields no row", Value::vector(), state("s1", {{"u2:r1", door.assoc("text"_kw, "  ")}}), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(overlay_live_transcripts(c.rows, initial_live_line_state(), c.remote)), c.expected) << c.what;
  }
}

TEST_F(LiveTranscripts, StoredRowsThenOwnThenRemote) {
  // The later row stands first on purpose of the check: the overlay must keep the given order and
  // not sort by start time, even though t1 began before t2.
  const Value rows =
      Value::vector({row("t2", "b", 2, true, speaker("m2", "u2")), row("t1", "a", 1, true, speaker("m1", "u1"))});
  const Value result = overlay_live_transcripts(rows, state("s1", {{"seg1", own_line("mine", 3)}}),
                                                state("s1", {{"u2:r1", remote_line("u2", "r1", "theirs", 4)}}));
  EXPECT_EQ(ids(result), (std::vector<std::string>{"t2", "t1", "live-seg1", "remote-u2-r1"}));
}

TEST_F(LiveTranscripts, WithoutACurrentSessionTheRowsPassUnchanged) {
  const Value rows = Value::vector({row("t1", "we enter the", 9, false, speaker("m1", "u1"))});
  // This line would replace the provisional row t1 if there were a current session, since a nil
  // session id joins it and the texts overlap. Without a session even that row must come back
  // untouched.
  const Value own = state(Value(), {{"seg1", own_line("we enter the cave", 10)}});
  const Value remote = state("s1", {{"u2:r1", remote_line("u2", "r1", "door", 11)}});
  testing::place("u1", Value());
  EXPECT_EQ(overlay_live_transcripts(rows, own, remote), rows);
  // The cells are never touched by the overlay.
  publish_live_user_transcripts(own);
  testing::place("u1", "s1");
  // The result is dropped because just the published state matters here: it must equal own after
  // the overlay has read it.
  overlay_live_transcripts(rows, live_user_transcripts(), remote);
  EXPECT_EQ(live_user_transcripts(), own);
  // Publishing nil resets the cell to the initial state, so readers do not get nil.
  publish_live_user_transcripts(Value());
  EXPECT_EQ(live_user_transcripts(), initial_live_line_state());
}

TEST(LiveTranscriptTimes, LiveStartsTakeTheFormOfTheFirstStoredStart) {
  // Has microseconds, so the cases show where precision is lost: the text form keeps .123456,
  // while the numeric form ends in 123 milliseconds.
  const Value t = Value(*parse_iso8601("2024-03-01T12:30:05.123456Z"));
  auto with_start = [](Value start) { return Value::map({{"session-transcript/started-at"_kw, std::move(start)}}); };
  const Value no_start = Value::map({{"session-transcript/id"_kw, "t0"}});
  struct Case {
    Value rows;
    Value expected;
  };
  // Rows without a start are skipped and the first start found sets the form, so in the first case
  // the text wins over the later 5. Integers and doubles both lead to integer milliseconds,
  // whatever their size. With an instant, or with no start at all, the value stays an instant.
  const std::vector<Case> cases = {
      {Value::vector({no_start, with_start("2024-01-01T00:00:00Z"), with_start(5)}), "2024-03-01T12:30:05.123456Z"},
      {Value::vector({with_start(1709296205000LL)}), Value(std::int64_t{1709296205123})},
      {Value::vector({with_start(1.5)}), Value(std::int64_t{1709296205123})},
      {Value::vector({with_start(at_s(1))}), t},
      {Value::vector({no_start}), t},
      {Value::vector(), t},
  };
  for (const Case& c : cases) EXPECT_EQ(live_started_at(t, c.rows), c.expected) << to_edn(c.rows);
  // A start that cannot be parsed is handed back as it came, although the stored start is a
  // number.
  EXPECT_EQ(live_started_at("not a time", Value::vector({with_start(5)})), "not a time");
}

TEST(LiveTranscriptTimes, EpochMillisecondsOfEachForm) {
  // A number counts as milliseconds only above 100000000000; that value itself gives nil and the
  // next integer passes. Fractions are cut, not rounded, so 1700000000123.9 ends in 123 and an
  // instant at 2.0009 s gives 2000 ms past the base. 1e300 would not fit in 64 bits and gives nil.
  const std::vector<std::pair<Value, Value>> cases = {
      {Value(), Value()},
      {Value(std::int64_t{100000000000}), Value()},
      {Value(std::int64_t{100000000001}), Value(std::int64_t{100000000001})},
      {Value(1700000000123.9), Value(std::int64_t{1700000000123})},
      {Value(99999999999.5), Value()},
      {Value(1e300), Value()},
      {Value(std::int64_t{5}), Value()},
      {Value("2024-01-01T00:00:01.5Z"), Value(std::int64_t{1704067201500})},
      {Value("yesterday"), Value()},
      {at_s(2.0009), Value(std::int64_t{1704067202000})},
      {"started"_kw, Value()},
  };
  for (const auto& [v, expected] : cases) EXPECT_EQ(epoch_ms(v), expected) << to_edn(v);
}

TEST(LiveTranscriptTexts, OverlapIsATrimmedExactPrefixEitherWay) {
  // One trimmed text must begin the other, so "the cave" inside "we enter the cave" does not
  // count. Empty texts overlap with nothing; otherwise a blank one, being a prefix of every
  // string, would match any line.
  const std::vector<std::tuple<Value, Value, bool>> cases = {
      {"we enter the cave", "we enter the cave now", true},
      {"we enter the cave now", "  we enter the cave\n", true},
      {"same", "same", true},
      {"Hello there", "hello there", false},
      {"", "", false},
      {Value(), "x", false},
      {"   ", " ", false},
      {"the cave", "we enter the cave", false},
  };
  for (const auto& [a, b, expected] : cases) EXPECT_EQ(is_overlapping_text(a, b), expected) << to_edn(a) << to_edn(b);
  EXPECT_EQ(normalized_transcript_text(Value()), "");
  // Trimming covers Unicode spaces such as the no-break space, but the double space between the
  // words remains.
  EXPECT_EQ(normalized_transcript_text("\u00a0 inner  space \u2003"), "inner  space");
}

}  // namespace queries_live_transcripts_test
}  // namespace zorva::app::state::queries
