// A whole evening at one table: three members, each with the whole application in a process of
// its own (see member_app.cpp), against one development backend in this process. Two ask to join
// at once and are let in; the host hands control to one of them, who then chooses, pauses, skips
// and changes a setting for everyone, while the third has no such controls; a change refused
// after the host took control back shows the session's value again; a member leaves and comes
// back; a provisional line of the host's reaches the others; the host deletes the session.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/edn.h"
#include "member_table.h"
#include "support/value_printing.h"

namespace zorva::app {
namespace table_test {

using namespace literals;
using namespace member_table;

constexpr const char* kCodeField = "Enter 4-letter session code";
constexpr const char* kNoControl = "Some session controls are disabled without host or collaborative control.";
constexpr const char* kSettingsRefused = "Only the host and members with control can change the session's settings.";
constexpr const char* kLocationPrompt = "Prompt location changes";

class TableOfThreeTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // As the development program runs: one who leaves goes back to a session of their own.
    sessions().set_home_sessions(true);
    for (const devbackend::Account* a : {&user_, &bo_, &cy_}) backend().add_account(*a);
    table_ = sessions().host_session(user_, "Table");
    // The others' own sessions are closed, so their Session tabs offer joining another one.
    for (const devbackend::Account* a : {&bo_, &cy_}) {
      const std::string own = sessions().host_session(*a, "Own");
      sessions().answer_intent(*a, "set-session-open"_kw, Value::map({{"session-id"_kw, own}, {"open?"_kw, false}}));
    }
  }

  // The switch of that label as the member's screen shows it: [label on? enabled?], nil when none.
  static Value switch_of(const Value& look, const char* label) {
    for (const Value& s : look.get("switches"_kw).items())
      if (s.nth(0) == Value(label)) return s;
    return Value();
  }
  static bool can_press(const Value& look, const char* label) {
    for (const Value& p : look.get("pressable"_kw).items())
      if (p == Value(label)) return true;
    return false;
  }
  bool lists_everyone(const Value& look) const {
    return shows(look, "Members:") && shows(look, "ada") && shows(look, "bo") && shows(look, "cy");
  }
  // Asks the member to join the table by its code.
  void request_join(MemberProcess& m) {
    tap_when_shown(m, "Join Session");
    const std::string type = std::string("type ") + kCodeField + "|" + sessions().code(table_);
    act_when_taken(m, type);
    act_when_taken(m, std::string("enter ") + kCodeField);
  }
  // Each of `others` noted `series` becoming what `is` holds within the reach of `from`.
  void each_follows(std::vector<MemberProcess*> others, const char* series, std::int64_t from,
                    const std::function<bool(const Value&)>& is, const std::string& what) {
    auto changed_at = [&](const Value& look) {
      for (const Value& c : look.get(Value::keyword(series)).items())
        if (c.nth(0).as_int() >= from && is(c.nth(1))) return c.nth(0).as_int();
      return std::int64_t{-1};
    };
    for (MemberProcess* m : others) {
      const Value seen = look_until(
          *m, [&](const Value& l) { return changed_at(l) >= 0; }, what);
      if (seen.is_nil()) continue;
      EXPECT_LE(changed_at(seen) - from, reach())
          << m->name() << " followed " << what << " too late: " << to_edn(seen.get(Value::keyword(series)));
    }
  }
  // The first music call of the member from `from` on that `is`, waited for.
  void music_follows(std::vector<MemberProcess*> members, std::int64_t from,
                     const std::function<bool(const std::string&)>& is, const std::string& what) {
    for (MemberProcess* m : members) {
      const Value seen = look_until(
          *m, [&](const Value& l) { return first_call(l, "music", from, is) >= 0; }, what);
      if (seen.is_nil()) continue;
      EXPECT_LE(first_call(seen, "music", from, is) - from, reach())
          << m->name() << "'s music followed " << what << " too late: " << to_edn(seen.get("calls"_kw));
    }
  }
  // Opens the Session Management panel of the Settings tab.
  void open_session_settings(MemberProcess& m) {
    act(m, "tap Settings");
    tap_when_shown(m, "Session Management");
    look_for_text(m, kLocationPrompt);
  }

  devbackend::Account bo_{"bo@zorva.test", "bopass", "user-bo", false};
  devbackend::Account cy_{"cy@zorva.test", "cypass", "user-cy", false};
  std::string table_;
};

bool is_mood(const Value& v, const char* part) { return to_text(v).find(part) != std::string::npos; }

TEST_F(TableOfThreeTest, AnEveningOfThreeMembers) {
  MemberProcess& a = start_member("ada");
  MemberProcess& b = start_member("bo");
  MemberProcess& c = start_member("cy");
  sign_in(a, user_);
  sign_in(b, bo_);
  sign_in(c, cy_);
  for (MemberProcess* m : {&a, &b, &c}) act(*m, "tap Session");
  std::vector<MemberProcess*> everyone{&a, &b, &c};

  // Two requests at once; the host approves both, and every list shows the three.
  request_join(b);
  request_join(c);
  look_until(
      a, [](const Value& l) { return shows(l, "bo") && shows(l, "cy") && shows(l, "Approve"); }, "both requests");
  act(a, "taprow bo|Approve");
  act(a, "taprow cy|Approve");
  for (MemberProcess* m : everyone)
    look_until(
        *m, [&](const Value& l) { return l.get("session-id"_kw) == Value(table_) && lists_everyone(l); },
        "the three members");

  // The host grants control to Bo.
  act(a, "taprow bo|Show menu");
  act(a, "choose Grant collaborative control");
  look_until(
      b, [](const Value& l) { return can_press(l, "Mood"); }, "the mood controls");

  // Bo chooses a mood: everyone follows within the reach.
  act(b, "tap Mood");
  const Value chose = tap_when_shown(b, "Tense");
  each_follows(
      {&a, &c}, "moods", now_of(chose), [](const Value& v) { return is_mood(v, "ense"); }, "the mood");

  // Bo pauses: the music of every member goes quiet; Bo presses next: every member's song moves.
  act(b, "tap Session");
  const Value paused = tap_when_shown(b, "pause");
  music_follows({&a, &c}, now_of(paused), pausing, "the pause");
  const Value song = sessions().snapshot(table_).get("session-playback/current-song-asset"_kw).get("asset/id"_kw);
  const Value skipped = tap_when_shown(b, "skip_next");
  each_follows(
      {&a, &c}, "songs", now_of(skipped), [&](const Value& v) { return !v.is_nil() && v != song; }, "the next song");

  // Bo changes a session setting: everyone follows.
  for (MemberProcess* m : everyone) open_session_settings(*m);
  const Value turned = ask(b, std::string("toggle ") + kLocationPrompt);
  ASSERT_EQ(turned.get("ok"_kw), Value(true)) << to_edn(ask(b, "look").get("switches"_kw));
  each_follows(
      {&a, &c}, "location-prompts", now_of(turned), [](const Value& v) { return v == Value(true); },
      "the location prompt");

  // Cy has none of these controls.
  // (Cy's screen shows the session's value at its next frame.)
  const Value cy = look_until(
      c, [](const Value& l) { return shows(l, kNoControl) && switch_of(l, kLocationPrompt).nth(1) == Value(true); },
      "the notice of no control and the session's value");
  EXPECT_GE(cy.get("switches"_kw).count(), 6u) << to_edn(cy.get("switches"_kw));
  for (const Value& s : cy.get("switches"_kw).items()) EXPECT_EQ(s.nth(2), Value(false)) << "Cy: " << to_edn(s);
  EXPECT_FALSE(can_press(cy, "Mood")) << to_edn(cy.get("pressable"_kw));
  EXPECT_FALSE(shows(look_for_text(b, kLocationPrompt), kNoControl));

  // The host takes control back while Bo's app has not heard of it yet: Bo's next change is
  // refused, and Bo's switch shows the session's value again with the refusal's text.
  std::vector<devbackend::Push> held;
  sessions().intercept_pushes([&](devbackend::Push p) {
    const auto to = p.to.lock();
    if (to && to->account() && to->account()->user_id == bo_.user_id) {
      held.push_back(std::move(p));
    } else {
      p.deliver();
    }
  });
  act(a, "tap Session");
  act(a, "taprow bo|Show menu");
  act(a, "choose Revoke collaborative control");
  // Until the backend has taken it back.
  const Steady::time_point until = Steady::now() + kAnswerCap;
  while (devbackend::may_control(sessions().snapshot(table_), bo_.user_id) && Steady::now() < until)
    serve(std::chrono::milliseconds(20));
  ASSERT_FALSE(devbackend::may_control(sessions().snapshot(table_), bo_.user_id));
  act(b, std::string("toggle ") + kLocationPrompt);
  const Value refused = look_until(
      b, [](const Value& l) { return shows(l, kSettingsRefused); }, "the refusal");
  EXPECT_EQ(switch_of(refused, kLocationPrompt).nth(1), Value(true)) << to_edn(refused.get("switches"_kw));
  serve(std::chrono::milliseconds(300));
  EXPECT_EQ(switch_of(ask(b, "look"), kLocationPrompt).nth(1), Value(true)) << "it stays on";
  EXPECT_EQ(sessions().snapshot(table_).get("session-settings/prompt-location-changes?"_kw), Value(true));
  sessions().intercept_pushes(nullptr);
  for (const devbackend::Push& p : held) p.deliver();
  look_until(
      b, [](const Value& l) { return shows(l, kNoControl); }, "control taken back");
  act(c, "tap Session");

  // Bo leaves and joins again: every member lists Bo, and Bo follows the host's next mood.
  act(b, "tap Session");
  act(b, "tap Leave Session");
  look_until(
      a, [](const Value& l) { return !shows(l, "bo") && shows(l, "Members:"); }, "the members without Bo");
  look_until(
      b, [&](const Value& l) { return l.get("session-id"_kw).is_string() && l.get("session-id"_kw) != Value(table_); },
      "Bo back in a session of Bo's own");
  request_join(b);
  tap_when_shown(a, "Approve");
  for (MemberProcess* m : everyone)
    look_until(
        *m, [&](const Value& l) { return l.get("session-id"_kw) == Value(table_) && lists_everyone(l); },
        "Bo back among the members");
  act(a, "tap Mood");
  const Value calm = tap_when_shown(a, "Calm");
  each_follows(
      {&b, &c}, "moods", now_of(calm), [](const Value& v) { return is_mood(v, "alm"); }, "the host's mood");

  // A provisional line of the host's reaches the others.
  act(a, "tap Session");
  act(a, "say The door creaks open");
  for (MemberProcess* m : {&b, &c})
    look_until(
        *m,
        [](const Value& l) {
          for (const Value& t : l.get("texts"_kw).items())
            if (to_text(t).find("ada: The door creaks open") != std::string::npos) return true;
          return false;
        },
        "the host's provisional line");

  // The host closes the session and deletes it: every member leaves it, with its music silent
  // within 4 s.
  act(a, "tap Session");
  tap_when_shown(a, "Close Session");
  tap_when_shown(a, "Confirm");
  tap_when_shown(a, "Delete Table");
  const Value deleting = tap_when_shown(a, "Press again to permanently delete Table");
  for (MemberProcess* m : everyone) {
    const Value gone = look_until(
        *m,
        [&](const Value& l) {
          return l.get("session-id"_kw) != Value(table_) && l.get("ui"_kw).get("moving"_kw).is_nil();
        },
        "the session gone");
    if (gone.is_nil()) continue;
    serve(std::chrono::milliseconds(4000));
    const Value later = ask(*m, "look");
    std::string last;
    std::int64_t last_at = -1;
    for (const Value& call : later.get("calls"_kw).items()) {
      if (call.nth(1) != Value("music")) continue;
      const std::string text(call.nth(2).as_string());
      if (pausing(text) || resuming(text) || starts(text, "stop")) last = text, last_at = call.nth(0).as_int();
    }
    EXPECT_TRUE(pausing(last) || starts(last, "stop")) << m->name() << "'s music ended with " << last;
    // A fade-out is silent when it ends. The deletion reaches each member as any change does:
    // within a fade and a change's reach (4 s in all, stretched as the reach is on a crowded machine).
    const std::int64_t silent_at = last_at + (starts(last, "fade_to_volume") ? kFade.count() : 0);
    EXPECT_LE(silent_at - now_of(deleting), kFade.count() + reach())
        << m->name() << ": " << to_edn(later.get("calls"_kw));
  }
}

}  // namespace table_test
}  // namespace zorva::app
