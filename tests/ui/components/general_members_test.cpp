// The member rows: the label's fallbacks, the end control each member map calls for, the name in
// the member's colour on one clipped line, the editor under it, the pending row's words, and the
// manage menu on a real canvas (entries per flag, a choice, a dismissal).
#include "ui/components/general_members.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "ui/basics/general.h"
#include "ui/components/general_controls_support.h"
#include "ui/components/general_display_colors.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/icon.h"

namespace zorva::ui::components::general {
namespace general_members_test {

using namespace testing;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;
using app::styles::qcolor;

// Icons are drawn as text nodes, so tests find one by the string it shows. The name must be a
// known icon, as the lookup's result is dereferenced directly. Going through UCS-4 keeps a code
// point above 0xFFFF whole, where a single QChar could not hold it.
std::string glyph(const char* name) {
  const char32_t cp = *icon_code_point(name);
  return QString::fromUcs4(&cp, 1).toStdString();
}

// The text node showing `content`, or nullptr.
RenderNode* text_node(const ControlHarness& h, const std::string& content) {
  // The match is exact, and the first hit in the order of all() is returned.
  for (RenderNode* n : h.all("text"))
    if (text_of(n) == content) return n;
  return nullptr;
}

// The base member is someone else whom the viewer can manage, so its row ends in the gear menu.
// Tests override single flags with assoc, which leaves this shared value unchanged.
const Value kMember = edn::read(
    "{:id \"m-7\" :user-id \"u-7\" :display-name \"Mira\" :status :present :host? false :self? false :can-manage? true"
    " :collaborative-control? false :display-color {:hue 120.0 :saturation 0.9 :brightness 0.9}}");

// Nil and false are passed over, but an empty text is not: {:display-name false :name "Nox"} gives
// "Nox", while {:display-name ""} gives "". The user id takes no part, as the third case shows by
// yielding "m-1" and not "u-1".
TEST(MemberLabel, FallsBackThroughDisplayNameNameAndIdAndReturnsTheValueAsItIs) {
  struct Case {
    const char* member;
    Value label;
  };
  const std::vector<Case> cases = {
      {"{:display-name \"Mira\" :name \"M\" :id \"m-1\"}", "Mira"},
      {"{:display-name \"\" :id \"m-1\"}", ""},  // an empty name counts as present
      {"{:id \"m-1\" :user-id \"u-1\"}", "m-1"},
      {"{:display-name false :name \"Nox\" :id \"m-1\"}", "Nox"},
      {"{:display-name nil :name nil :id 17}", 17},  // not turned into text
      {"{}", "Unknown member"},
      {"nil", "Unknown member"},
      {"{:id false}", "Unknown member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const Value got = member_label(edn::read(c.member));
    EXPECT_EQ(got, c.label);
    // The type is compared as well, so that the id 17 cannot come back as the text "17".
    EXPECT_EQ(got.is_string(), c.label.is_string());
  }
}

// The rules run in order: a truthy :self? gives the edit button even if :can-manage? is true too,
// then a truthy :can-manage? gives the menu, and whatever is left gets the plain person icon.
// Collaborative control does not affect the choice.
TEST(MemberListRow, TheEndControlIsChosenByTheFirstRuleThatHolds) {
  enum class End { edit, person, menu };
  struct Case {
    const char* flags;
    End end;
  };
  const std::vector<Case> cases = {
      {"{:self? true :can-manage? true}", End::edit},  // the host's own row
      {"{:self? true :can-manage? false}", End::edit},
      {"{:self? \"\" :can-manage? nil}", End::edit},  // an empty text is truthy
      {"{:self? false :can-manage? false :collaborative-control? true}", End::person},
      {"{:self? nil :can-manage? nil}", End::person},
      {"{:self? false :can-manage? true}", End::menu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ControlHarness h;
    Value member = kMember;
    // Flags a case leaves out keep their value from kMember, while a nil in the case overwrites
    // it, so nil is tested as a present key.
    for (const MapEntry& e : edn::read(c.flags).entries()) member = member.assoc(e.key, e.val);
    h.show(member_list_row(Value::map({{"member"_kw, member}, {"label"_kw, "Mira"}})), 400);
    // Checking each icon against the expected end also proves that the other two are absent.
    EXPECT_EQ(text_node(h, glyph("edit")) != nullptr, c.end == End::edit);
    EXPECT_EQ(text_node(h, glyph("person")) != nullptr, c.end == End::person);
    EXPECT_EQ(text_node(h, glyph("settings")) != nullptr, c.end == End::menu);
    EXPECT_EQ(h.find("popup-menu-button") != nullptr, c.end == End::menu);
    // Only the icon that was found is checked, so one loop covers whichever control the case
    // draws.
    for (const char* name : {"edit", "person", "settings"})
      if (RenderNode* icon = text_node(h, glyph(name))) {
        EXPECT_EQ(color_from(text_style_of(icon).get("color"_kw)), qcolor(themes::text_secondary));
        EXPECT_EQ(text_style_of(icon).get("size"_kw), Value(24.0));
      }
  }
}

TEST(MemberListRow, TheNameInTheMembersColourOnOneClippedLineBesideAFixedSlot) {
  struct Case {
    const char* name;
    Value label;
    Value color;
  };
  // 120 wide letters cannot fit into a row of 400, so this name has to be clipped.
  const std::string long_name(120, 'W');
  for (const Case& c : {Case{"short", "Mira", edn::read("{:hue 220.0 :saturation 0.9 :brightness 0.95}")},
                        Case{"long", Value(long_name), edn::read("{:hue 315.0 :saturation 0.35 :brightness 1.0}")},
                        Case{"no colour, no label", Value(), Value()}}) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    h.show(
        member_list_row(Value::map({{"member"_kw, kMember.assoc("display-color"_kw, c.color)}, {"label"_kw, c.label}})),
        400);
    // The name comes before the end control's icon in the tree, so the first text node is the
    // name.
    const RenderNode* name = h.find("text");
    // The row does not look up a name itself: with a nil label it shows an empty text although
    // kMember has a display name. Callers must pass the result of member_label.
    EXPECT_EQ(text_of(name), c.label.is_string() ? std::string(c.label.as_string()) : "");
    const Value style = text_style_of(name);
    // The expected colour goes through the same conversion for a nil colour, so the row must use
    // that function's default and not one of its own.
    EXPECT_EQ(color_from(style.get("color"_kw)), QColor::fromRgba(hsv_to_color(c.color).argb));
    EXPECT_EQ(style.get("weight"_kw), Value(600));
    EXPECT_EQ(style.get("size"_kw), Value()) << "the size comes from the surrounding text";
    // The slot: 48 × 48 at the row's right end, whatever the name's length.
    const RenderNode* slot = h.find("popup-menu-button");
    while (slot != nullptr && ControlHarness::rect(slot).size() != QSizeF(48, 48)) slot = slot->parent();
    // The search climbs from the menu button to the first ancestor of exactly 48 × 48 and ends in
    // null if there is none.
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(ControlHarness::rect(slot), QRectF(352, 0, 48, 48));
    const QRectF clip = ControlHarness::rect(h.find("clip"));
    // The slot starts at 400 − 48 = 352, and a long name must end before it instead of pushing it
    // out.
    EXPECT_LE(clip.right(), 352);
    EXPECT_LT(clip.height(), 48) << "one line";
    EXPECT_EQ(ControlHarness::rect(h.find("padding")).height(), 48 + 8) << "a gap of 8 below";
  }
}

TEST(MemberListRow, AnEditorIsShownUnderTheNameAtTheRowsWidthOnlyWhenTruthy) {
  for (const Value& editor : {Value(), Value(false), colored_box(Qt::red, sized_box(50, 30)).value()}) {
    // An element is named by a word in the trace, the other values are printed as they are.
    SCOPED_TRACE(edn::print(editor.is_object() ? Value("element") : editor));
    ControlHarness h;
    h.show(member_list_row(Value::map({{"member"_kw, kMember}, {"label"_kw, "Mira"}, {"editor"_kw, editor}})), 400);
    const QRectF column = ControlHarness::rect(h.find("padding"));  // the row with its gap below
    if (editor.truthy()) {
      // The row's 48, the editor's own height of 30 and the gap of 8 make 86.
      EXPECT_EQ(column.height(), 48 + 30 + 8);
      // The editor asks for a width of 50 and lies between y = 48 and 78. At x = 390 the pixel is
      // red only if the row stretched it.
      EXPECT_EQ(h.h.pixel({390, 60}), QColor(Qt::red)) << "stretched to the row's width";
    } else {
      EXPECT_EQ(column.height(), 48 + 8);
    }
  }
}

TEST(MemberListRow, TheEditButtonReportsTheWholeMemberAndThePersonIconNothing) {
  ControlHarness h;
  const Value self = kMember.assoc("self?"_kw, true);
  h.show(member_list_row(Value::map({{"member"_kw, self},
                                     {"label"_kw, "Mira"},
                                     {"on-begin-edit"_kw, h.record("edit")},
                                     {"on-kick-member"_kw, h.record("kick")}})),
         400);
  // This is the centre of the slot, which spans 352 to 400 across and 0 to 48 down.
  h.tap(QPointF(376, 24));
  // The log entry is the callback's name and its printed argument, so this proves that the whole
  // map was passed and that the kick callback stayed silent.
  EXPECT_EQ(h.log, std::vector<std::string>{"edit " + edn::print(self)});

  h.log.clear();
  h.show(member_list_row(Value::map({{"member"_kw, self}, {"label"_kw, "Mira"}})), 400);
  h.tap(QPointF(376, 24));  // no callback: nothing happens, nothing fails
  EXPECT_EQ(ControlHarness::rect(h.find("ink-well")).size(), QSizeF(48, 48)) << "still drawn as an active button";
  EXPECT_EQ(color_from(text_style_of(text_node(h, glyph("edit"))).get("color"_kw)), qcolor(themes::text_secondary))
      << "not faded";

  // With :self? and :can-manage? both false the row ends in the person icon, which has no ink well
  // and so ignores the tap even though an edit callback is given.
  const Value other = kMember.assoc("can-manage?"_kw, false);
  h.show(
      member_list_row(Value::map({{"member"_kw, other}, {"label"_kw, "Mira"}, {"on-begin-edit"_kw, h.record("edit")}})),
      400);
  EXPECT_EQ(h.find("ink-well"), nullptr);
  h.tap(QPointF(376, 24));
  EXPECT_TRUE(h.log.empty());
}

// Unlike member_label, the pending row looks only at :display-name: a request with the name "Nox"
// or just an id is still shown as "Unknown member".
TEST(PendingMemberListRow, NameWordsAndTapsThatAlwaysReport) {
  struct Case {
    const char* request;
    std::string name;
  };
  for (const Case& c : {Case{"{:display-name \"Ash\" :id \"jr-1\" :user-id \"u-2\"}", "Ash"},
                        Case{"{:id \"jr-1\" :name \"Nox\"}", "Unknown member"},
                        Case{"{:display-name false :id \"jr-1\"}", "Unknown member"}, Case{"nil", "Unknown member"}}) {
    SCOPED_TRACE(c.request);
    ControlHarness h;
    const Value request = edn::read(c.request);
    h.show(pending_member_list_row(Value::map(
               {{"member"_kw, request}, {"on-approve"_kw, h.record("approve")}, {"on-reject"_kw, h.record("reject")}})),
           400);
    const std::vector<RenderNode*> texts = h.all("text");
    // The texts are read by position below, so a wrong count has to stop the test here.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(text_of(texts[0]), c.name);
    EXPECT_EQ(color_from(text_style_of(texts[0]).get("color"_kw)), qcolor(themes::text_primary));
    EXPECT_EQ(text_of(texts[1]), "Approve");
    EXPECT_EQ(color_from(text_style_of(texts[1]).get("color"_kw)), qcolor(visual_style::frame_primary()));
    EXPECT_EQ(text_of(texts[2]), "Reject");
    EXPECT_EQ(color_from(text_style_of(texts[2]).get("color"_kw)), qcolor(themes::error_color));
    for (const RenderNode* word : {texts[1], texts[2]}) EXPECT_EQ(text_style_of(word).get("weight"_kw), Value(600));
    // The words end the row, 5 of room on each side, 6 between them.
    const std::vector<RenderNode*> areas = h.all("tap-region");
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(ControlHarness::rect(areas[1]).right(), 400);
    EXPECT_EQ(ControlHarness::rect(areas[1]).left() - ControlHarness::rect(areas[0]).right(), 6);
    // The tap area is wider than its word by the room of 5 and the outline's inset, each counted
    // once per side.
    EXPECT_EQ(ControlHarness::rect(areas[0]).width() - ControlHarness::rect(texts[1]).width(),
              2 * 5 + 2 * ui::basics::general::kOutlinedLabelInset);

    // Two quick taps: two calls, with no frame between them.
    const QPointF approve = ControlHarness::rect(areas[0]).center();
    // The router is driven directly, both times at the same point. A row that disabled itself
    // after the first press would log one approval here instead of two.
    for (int i = 0; i < 2; ++i) {
      h.router.press(approve);
      h.router.release(approve);
    }
    h.tap(areas[1]);
    // The callbacks get the request exactly as it came in, so for the nil case the log reads
    // "approve nil".
    const std::string printed = edn::print(request);
    EXPECT_EQ(h.log, (std::vector<std::string>{"approve " + printed, "approve " + printed, "reject " + printed}));
  }
  // Without callbacks the words are inert.
  ControlHarness h;
  // One callback is a number and the other is absent; neither may be called, and neither may make
  // the tap fail.
  h.show(
      pending_member_list_row(Value::map({{"member"_kw, edn::read("{:display-name \"Ash\"}")}, {"on-approve"_kw, 3}})),
      400);
  for (RenderNode* area : h.all("tap-region")) h.tap(area);
  EXPECT_TRUE(h.log.empty());
}

// The manage menu on a window, where the toolkit's popup menu opens.
struct MemberMenuTest : ::testing::Test, WindowHarness {
  // The callbacks have distinct names, and the edit one is included although the menu has no entry
  // for it, so a wrongly wired entry would show in the log.
  Value row_options(const Value& member) {
    return Value::map({{"member"_kw, member},
                       {"label"_kw, member_label(member)},
                       {"on-grant-collaborative-control"_kw, record("grant")},
                       {"on-revoke-collaborative-control"_kw, record("revoke")},
                       {"on-kick-member"_kw, record("kick")},
                       {"on-begin-edit"_kw, record("edit")}});
  }
  // Clicks the gear at the end of a 400-wide row and returns the menu that opened.
  QMenu* open() {
    // The row must be shown at a width of 400 first, since the click goes to a fixed point. Tests
    // check the result for null before using it.
    click(QPointF(376, 24));
    return open_menu();
  }
  void close(QMenu* menu) {
    menu->close();
    // The log is read only after the closed menu has settled, so a late report from closing would
    // still be caught.
    settle();
  }
  static std::vector<std::string> entries(QMenu* menu) {
    std::vector<std::string> out;
    // A disabled entry gets a suffix, so comparing with the plain texts also proves that the
    // entries are enabled.
    for (QAction* a : menu->actions()) out.push_back(a->text().toStdString() + (a->isEnabled() ? "" : " (disabled)"));
    return out;
  }
};

TEST_F(MemberMenuTest, EntriesFollowTheFlagAtEachOpeningAndAChoiceCallsOneCallbackWithTheMember) {
  struct Case {
    bool control;
    std::vector<std::string> entries;
    std::string first;
  };
  for (const Case& c : {Case{true, {"Revoke collaborative control", "Kick member"}, "revoke"},
                        Case{false, {"Grant collaborative control", "Kick member"}, "grant"}}) {
    SCOPED_TRACE(c.first);
    const Value member = kMember.assoc("collaborative-control?"_kw, c.control);
    // Each entry is tried in a freshly shown row and a newly opened menu. Index 0 is grant or
    // revoke, depending on the flag, and index 1 is kick.
    for (int entry = 0; entry < 2; ++entry) {
      log.clear();
      show(member_list_row(row_options(member)), 400);
      QMenu* menu = open();
      ASSERT_NE(menu, nullptr);
      EXPECT_EQ(entries(menu), c.entries);
      // Triggering an action does not close its menu, so close() follows; the log must still hold
      // exactly one report after it.
      menu->actions()[entry]->trigger();
      close(menu);
      EXPECT_EQ(log, std::vector<std::string>{(entry == 0 ? c.first : std::string("kick")) + " " + edn::print(member)});
    }
  }
}

// Closing without a choice is tested first with all callbacks present, so the empty log comes from
// the dismissal and not from a lack of callbacks.
TEST_F(MemberMenuTest, ADismissedMenuReportsNothingAndAbsentCallbacksLeaveEntriesInert) {
  show(member_list_row(row_options(kMember)), 400);
  QMenu* menu = open();
  ASSERT_NE(menu, nullptr);
  close(menu);
  EXPECT_TRUE(log.empty());

  show(member_list_row(
           Value::map({{"member"_kw, kMember}, {"label"_kw, "Mira"}, {"on-kick-member"_kw, "not a function"}})),
       400);
  menu = open();
  ASSERT_NE(menu, nullptr);
  // The first entry has no callback and the second has a text in its place; triggering both must
  // be harmless.
  for (QAction* a : menu->actions()) a->trigger();
  close(menu);
  EXPECT_TRUE(log.empty());
}

TEST_F(MemberMenuTest, TheMenuReadsTheMemberOfTheLatestBuild) {
  show(member_list_row(row_options(kMember)), 400);
  // The second build replaces the options in the same place while the flag turns from false to
  // true. A menu that held on to the first build would still offer to grant control.
  show(member_list_row(row_options(kMember.assoc("collaborative-control?"_kw, true))), 400);
  QMenu* menu = open();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(entries(menu).front(), "Revoke collaborative control");
  close(menu);
}

}  // namespace general_members_test
}  // namespace zorva::ui::components::general
