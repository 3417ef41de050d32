// Two members at one table, each with the whole application in a process of its own (see
// member_app.cpp), against one development backend in this process: a request to join by room
// code that the host sees by name and approves, declines or leaves unanswered; a mood, a pause and
// a play of the host reaching the other member; the member leaving. Times are the members' loop
// clocks, which both run on the monotonic clock from the test's start.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "core/edn.h"
#include "member_table.h"
#include "support/value_printing.h"

namespace zorva::app {
namespace two_members_test {

using namespace literals;
using namespace member_table;

constexpr const char* kDeclined = "The host declined your request to join.";
constexpr const char* kUnreachable = "Couldn't reach the server. Check your connection and try again.";

class TwoMembersTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    backend().add_account(user_);
    backend().add_account(bo_);
    table_ = sessions().host_session(user_, "Table");
    // Bo's own session is closed, so the Session tab offers joining another one.
    const std::string den = sessions().host_session(bo_, "Den");
    sessions().answer_intent(bo_, "set-session-open"_kw, Value::map({{"session-id"_kw, den}, {"open?"_kw, false}}));
  }

  // Ada and Bo, each signed in to an app of its own, on its Session tab.
  std::pair<MemberProcess&, MemberProcess&> both_on_their_session_tabs() {
    MemberProcess& a = start_member("ada");
    MemberProcess& b = start_member("bo");
    sign_in(a, user_);
    sign_in(b, bo_);
    act(a, "tap Session");
    act(b, "tap Session");
    return {a, b};
  }

  devbackend::Account bo_{"bo@zorva.test", "bopass", "user-bo", false};
  std::string table_;
};

TEST_F(TwoMembersTest, AJoinByCodeThenTheHostsMoodPauseAndPlayReachTheOtherMember) {
  auto [a, b] = both_on_their_session_tabs();

  // Bo asks to join by the room code; Ada sees Bo's name among the requests.
  act(b, "tap Join Session");
  act_when_taken(b, "type Enter 4-letter session code|" + sessions().code(table_));
  act_when_taken(b, "enter Enter 4-letter session code");
  look_for_text(a, "Waiting for approval:");
  const Value asked = look_for_text(a, "Approve");
  EXPECT_TRUE(shows(asked, "bo")) << to_edn(asked.get("texts"_kw));
  EXPECT_FALSE(shows(asked, "Unknown member"));

  // Ada approves: Bo is in Ada's session within 2 s, and sees Ada among its members.
  const Value approved = ask(a, "tap Approve");
  const Value joined = look_until(
      b, [&](const Value& l) { return l.get("session-id"_kw) == Value(table_) && shows(l, "ada"); }, "Ada's session");
  ASSERT_FALSE(joined.is_nil());
  const std::int64_t entered_at = first_change(joined, "sessions", [&](const Value& v) { return v == Value(table_); });
  EXPECT_GE(entered_at, now_of(approved));
  EXPECT_LE(entered_at - now_of(approved), join_reach()) << "Bo entered the session too late";

  // Ada chooses a mood; Bo's store has it (its screen shows it at the next frame).
  act(a, "tap Mood");
  EXPECT_EQ(shown_after(ask(b, "look"), "Mood"), "Calm");
  const Value chose = tap_when_shown(a, "Tense");
  const Value marked = look_until(
      b, [&](const Value& l) { return shown_after(l, "Mood") == "Tense"; }, "Tense chosen");
  if (marked.is_nil())
    ADD_FAILURE() << "the backend's mood: " << to_edn(sessions().snapshot(table_).get("session-context/mood"_kw))
                  << "; Ada's screen: " << to_edn(ask(a, "look").get("texts"_kw)) << "\n"
                  << a.report();
  ASSERT_FALSE(marked.is_nil());
  const std::int64_t mood_at =
      first_change(marked, "moods", [](const Value& v) { return to_text(v).find("ense") != std::string::npos; });
  EXPECT_GE(mood_at, now_of(chose));
  EXPECT_LE(mood_at - now_of(chose), reach()) << "the mood reached Bo too late: " << to_edn(marked.get("moods"_kw));
  EXPECT_EQ(to_text(sessions().snapshot(table_).get("session-context/mood"_kw)), "mood/tense");

  // Ada pauses: Bo's music begins its pause. Ada plays while the fades are still under way: Bo's
  // music comes back at once, and both end playing (a pause given up does not pause later).
  const Value paused = tap_when_shown(a, "pause");
  const Value quieting = look_until(
      b, [&](const Value& l) { return first_call(l, "music", now_of(paused), pausing) >= 0; }, "its music pausing");
  ASSERT_FALSE(quieting.is_nil());
  EXPECT_LE(first_call(quieting, "music", now_of(paused), pausing) - now_of(paused), reach())
      << "Bo's music went on too long: " << to_edn(quieting.get("calls"_kw));
  const Value played = tap_when_shown(a, "play_arrow");
  const Value resumed = look_until(
      b, [&](const Value& l) { return first_call(l, "music", now_of(played), resuming) >= 0; },
      "its music playing again");
  ASSERT_FALSE(resumed.is_nil());
  EXPECT_LE(first_call(resumed, "music", now_of(played), resuming) - now_of(played), reach())
      << to_edn(resumed.get("calls"_kw));
  serve(kFade + std::chrono::milliseconds(500));
  for (MemberProcess* m : {&a, &b}) {
    const Value look = ask(*m, "look");
    std::string last;
    for (const Value& c : look.get("calls"_kw).items()) {
      const std::string call(c.nth(2).as_string());
      if (c.nth(1) != Value("music")) continue;
      if (pausing(call) || resuming(call)) last = call;
      // Back from a pause by fading, never at full level at once.
      if (c.nth(0).as_int() >= now_of(played))
        EXPECT_TRUE(!starts(call, "set_volume") || starts(call, "set_volume 0.0")) << m->name() << ": " << call;
    }
    EXPECT_TRUE(resuming(last)) << m->name() << "'s music ended with " << last << ": " << to_edn(look.get("calls"_kw));
  }

  // Bo leaves; Ada's member list no longer holds Bo.
  act(b, "tap Session");
  act(b, "tap Leave Session");
  act(a, "tap Session");
  look_until(
      a, [](const Value& l) { return !shows(l, "bo") && shows(l, "Members:"); }, "the members without Bo");
  EXPECT_EQ(sessions().placement_of(bo_.user_id), "");
}

// A request the host declines and one the host's app lets run out (10 s on the host's clock)
// each end with their text on the asking member's screen; neither turns later into a text of an
// unreachable server (35 s on the member's clock).
TEST_F(TwoMembersTest, ADeclinedAndATimedOutRequestShowTheirTextsOnTheAskingMembersScreen) {
  auto [a, b] = both_on_their_session_tabs();
  const std::string code = sessions().code(table_);

  struct Case {
    const char* what;
    std::function<void()> answer;
  } cases[] = {
      {"declined", [&] { act(a, "tap Reject"); }},
      {"timed out", [&] { act(a, "skip 10000"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The form stays open after a decline; before the first request it is opened.
    const std::string type_code = "type Enter 4-letter session code|" + code;
    const Value typed = ask(b, type_code);
    if (typed.get("ok"_kw) != Value(true)) {
      if (typed.contains("missing"_kw)) act(b, "tap Join Session");
      act_when_taken(b, type_code);
    }
    act_when_taken(b, "enter Enter 4-letter session code");
    look_for_text(a, "Approve");
    c.answer();
    look_for_text(b, kDeclined);
    // Long after the request ended, the text is still the one it ended with.
    act(b, "skip 40000");
    const Value later = look_for_text(b, "Join Session");
    EXPECT_FALSE(shows(later, kUnreachable)) << to_edn(later.get("texts"_kw));
    EXPECT_TRUE(shows(later, kDeclined)) << to_edn(later.get("texts"_kw));
    EXPECT_NE(later.get("session-id"_kw), Value(table_));
  }
}

}  // namespace two_members_test
}  // namespace zorva::app
