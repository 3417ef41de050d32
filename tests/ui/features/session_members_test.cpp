// The members list: each row's slot by who the member is to the viewer, the order kept, one
// editor or none, the waiting heading only with requests, the handlers wired through, and the
// manage menu's entries by collaborative control on a real canvas.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <string>
#include <vector>

#include "core/edn.h"
#include "core/fn.h"
#include "ui/components/general_controls_support.h"
#include "ui/features/session_context_members.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::features::session_context {
namespace session_members_test {

using namespace literals;
using components::general::testing::ControlHarness;
using components::general::testing::text_of;
using components::general::testing::WindowHarness;

// The pointer is dereferenced unchecked, so the name must be one the icon table knows. The code
// point becomes a one-character UTF-8 string, which can be compared directly with what text_of
// returns for an icon.
std::string glyph(const char* name) {
  const char32_t cp = *icon_code_point(name);
  return QString::fromUcs4(&cp, 1).toStdString();
}

// One member for each kind of slot: the viewer, one with collaborative control, one without it,
// and one the viewer can't manage. Zed stands before Amy, so a list sorted by name would fail the
// order checks. Bob has just :name and m-4 no name at all, which exercises the fallbacks from
// :display-name to :name to the id.
const Value kMembers = edn::read(
    "[{:id \"m-1\" :user-id \"u-1\" :display-name \"Zed\" :self? true}"
    " {:id \"m-2\" :user-id \"u-2\" :display-name \"Amy\" :can-manage? true :collaborative-control? true}"
    " {:id \"m-3\" :user-id \"u-3\" :name \"Bob\" :can-manage? true}"
    " {:id \"m-4\" :user-id \"u-4\"}]");
// The second request has no name. Its row is expected to read "Unknown member", not the id, unlike
// the nameless member m-4 above.
const Value kRequests =
    edn::read("[{:id \"r-1\" :user-id \"u-8\" :display-name \"Pia\"} {:id \"r-2\" :user-id \"u-9\"}]");

// The texts of the list in tree order, icons named by their glyphs.
std::vector<std::string> texts(const ControlHarness& h) {
  std::vector<std::string> out;
  for (RenderNode* n : h.all("text")) {
    std::string t = text_of(n);
    for (const char* g : {"edit", "settings", "person"})
      if (t == glyph(g)) t = std::string("<") + g + ">";
    out.push_back(t);
  }
  return out;
}

// Takes the place of the real editor and writes the id of the member it was called with, so the
// expected texts show both where the editor stands and whom it was given.
Value editor_fn() {
  return make_fn("editor", [](std::span<const Value> args) {
    return ui::text("editor of " + to_text(args[0].get("id"_kw))).value();
  });
}

TEST(MembersList, RowsInOrderWithOneSlotEachAndTheHeadingOnlyWithRequests) {
  struct Case {
    const char* what;
    // A nil Value means the key is present with no value. The cases mix nil and empty vectors for
    // "no members" and "no requests", and both must give the same list.
    Value members, requests, editing;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing", Value::vector({}), Value(), Value(), {}},
      {"members only: no heading",
       kMembers,
       Value::vector({}),
       Value(),
       {"Zed", "<edit>", "Amy", "<settings>", "Bob", "<settings>", "m-4", "<person>"}},
      {"requests only: the heading and the rows",
       Value(),
       kRequests,
       Value(),
       {"Waiting for approval:", "Pia", "Approve", "Reject", "Unknown member", "Approve", "Reject"}},
      {"an editor under the matching row only",
       kMembers,
       Value(),
       Value("m-3"),
       {"Zed", "<edit>", "Amy", "<settings>", "Bob", "<settings>", "editor of m-3", "m-4", "<person>"}},
      {"an editing id no member has: no editor",
       kMembers,
       Value(),
       Value("m-99"),
       {"Zed", "<edit>", "Amy", "<settings>", "Bob", "<settings>", "m-4", "<person>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh harness for each case, so no row or editor of the previous list can be counted in
    // this one.
    ControlHarness h;
    h.show(members_list(Value::map({{"members"_kw, c.members},
                                    {"pending-members"_kw, c.requests},
                                    {"editing-member-id"_kw, c.editing},
                                    {"editor"_kw, editor_fn()}})),
           400);
    std::vector<std::string> got = texts(h);
    EXPECT_EQ(got, c.expected);
    // Stays null in the cases without requests. The comparison above has already settled whether
    // the heading belongs there, so the checks below concern just its place and weight.
    const RenderNode* heading = nullptr;
    for (RenderNode* n : h.all("text"))
      if (text_of(n) == kWaitingForApproval) heading = n;
    if (heading != nullptr) {
      // The list is shown 400 wide, which puts the middle at 200.
      const QRectF r = ControlHarness::rect(heading);
      EXPECT_NEAR(r.center().x(), 200, 1) << "centred across the list";
      EXPECT_EQ(heading->element().prop("style"_kw).get("weight"_kw), Value(700));
    }
  }
}

// Taps one control of each kind in turn and compares the whole log at the end, so a missing call,
// an extra call, a wrong order and a wrong argument all fail in the same place.
TEST(MembersList, HandlersReceiveTheMemberOrTheRequest) {
  ControlHarness h;
  h.show(members_list(Value::map({{"members"_kw, kMembers},
                                  {"pending-members"_kw, kRequests},
                                  {"on-begin-edit"_kw, h.record("edit")},
                                  {"on-approve-pending"_kw, h.record("approve")},
                                  {"on-reject-pending"_kw, h.record("reject")}})),
         400);
  // The log below expects member 0 here, so Zed's edit button has to be the first ink-well in the
  // tree.
  h.tap(h.find("ink-well"));  // the own row's edit button
  for (RenderNode* n : h.all("text")) {
    // Stops at the first match, which is Pia's button, so the approval must carry request 0.
    if (text_of(n) == "Approve") {
      h.tap(n);
      break;
    }
  }
  // The second Reject is tapped while the first Approve was, so handlers bound to one fixed
  // request could not satisfy both. at(1) throws if the second row is missing.
  std::vector<RenderNode*> rejects;
  for (RenderNode* n : h.all("text"))
    if (text_of(n) == "Reject") rejects.push_back(n);
  h.tap(rejects.at(1));
  // Each entry is the recorded name, a space and the printed argument. Comparing the full printed
  // map shows that the handler gets the member or request itself and not just its id.
  EXPECT_EQ(h.log,
            (std::vector<std::string>{"edit " + edn::print(kMembers.nth(0)), "approve " + edn::print(kRequests.nth(0)),
                                      "reject " + edn::print(kRequests.nth(1))}));
}

TEST(MembersListWindow, MenuEntriesFollowCollaborativeControl) {
  struct Case {
    // The member's position in kMembers, where 1 is Amy, who has collaborative control, and 2 is
    // Bob, who does not.
    int index;
    std::vector<std::string> entries;
    const char* chosen_log;
  };
  for (const Case& c : std::vector<Case>{{1, {"Revoke collaborative control", "Kick member"}, "revoke"},
                                         {2, {"Grant collaborative control", "Kick member"}, "grant"}}) {
    SCOPED_TRACE(c.index);
    WindowHarness w({500, 400});
    w.show(members_list(Value::map({{"members"_kw, kMembers},
                                    {"on-grant-collaborative-control"_kw, w.record("grant")},
                                    {"on-revoke-collaborative-control"_kw, w.record("revoke")},
                                    {"on-kick-member"_kw, w.record("kick")}})),
           400);
    const auto buttons = w.all("popup-menu-button");
    // An assertion that stops the test, because the next line indexes into the buttons.
    ASSERT_EQ(buttons.size(), 2u) << "the two members the viewer manages";
    // Zed is member 0 and has an edit button in place of a menu, so the menu buttons start at
    // member 1. Amy, index 1, is button 0 and Bob, index 2, is button 1.
    w.click(buttons[c.index - 1]->window_rect().center());
    w.settle();
    QMenu* menu = w.open_menu();
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> got;
    for (QAction* a : menu->actions()) got.push_back(a->text().toStdString());
    EXPECT_EQ(got, c.entries);
    // Triggers the first entry, the one that differs between the two cases. The kick handler is
    // connected too, so an entry wired to the wrong handler would show in the log.
    menu->actions().front()->trigger();
    w.settle();
    EXPECT_EQ(w.log, std::vector<std::string>{std::string(c.chosen_log) + " " + edn::print(kMembers.nth(c.index))});
  }
}

}  // namespace session_members_test
}  // namespace zorva::ui::features::session_context
