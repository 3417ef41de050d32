// The member display editor: the marked dot for a colour, unavailable dots, the two text buttons
// with and without their callbacks, the panel, and on a real window the desktop name field (focus,
// every edit reported, typed text kept over a new draft) and the mobile box confirming through the
// text-entry sheet.
#include "ui/components/general_display_editor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "ui/components/general_controls_support.h"
#include "ui/components/general_display_colors.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::components::general {
namespace general_display_editor_test {

using namespace testing;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;
using app::styles::qcolor;

// Takes doubles so that the expected choices are stored as the table stores them, since dot_of
// looks them up with ==.
Value hsv(double h, double s, double b) {
  return Value::map({{"hue"_kw, h}, {"saturation"_kw, s}, {"brightness"_kw, b}});
}

// The choice drawn by the n-th dot: the columns left to right, each top to bottom.
Value choice_at(std::size_t n) {
  // Three choices to a column: n = 13 gives column 13 / 3 = 4 and choice 13 % 3 = 1, the middle
  // dot of the fifth column.
  return display_color_columns()
      .nth(static_cast<std::int64_t>(n / 3))
      .get("choices"_kw)
      .nth(static_cast<std::int64_t>(n % 3));
}

// The order of the result is the order of the tree, which must agree with choice_at for the
// indexes used in these tests to mean the same dot.
std::vector<RenderNode*> dots(const ControlHarness& h) {
  std::vector<RenderNode*> out;
  for (RenderNode* n : h.all("decorated-box"))
    if (decoration_of(n).circle) out.push_back(n);
  return out;
}

// Dot indexes as choice_at counts them, in rising order because marks() walks the dots from the
// first to the last. Expected lists must be written in that order too.
struct Marks {
  std::vector<std::size_t> marked, dimmed;
};
Marks marks(const ControlHarness& h) {
  Marks m;
  const std::vector<RenderNode*> all = dots(h);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  EXPECT_EQ(all.size(), 21u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (decoration_of(all[i]).borders[0].width == 3) m.marked.push_back(i);
    // The opacity node sits somewhere above the circle, so the search climbs through the parents.
    // It stops at the first that dims, so a dot is listed once even under several, and a node
    // without a number counts as opaque.
    for (const RenderNode* p = all[i]; p != nullptr; p = p->parent())
      if (p->element().kind_name() == "opacity"_kw && p->element().number("opacity"_kw, 1) < 1) {
        m.dimmed.push_back(i);
        break;
      }
  }
  return m;
}

// The index of `choice` among the dots.
std::size_t dot_of(const Value& choice) {
  for (std::size_t i = 0; i < 21; ++i)
    if (choice_at(i) == choice) return i;
  ADD_FAILURE() << "no such choice " << edn::print(choice);
  // No dot has index 99, so a comparison with the indexes found on the page fails as well as the
  // lookup.
  return 99;
}

// The callbacks write into the harness's log by reference, so the harness must outlive the editor
// built from these options. There is no colour here; tests add one with assoc. The last key is one
// the editor is expected to pay no heed to.
Value editor_options(ControlHarness& h) {
  return Value::map({{"draft"_kw, "Mira"},
                     {"on-draft-change"_kw, h.record("draft")},
                     {"on-color-change"_kw, h.record("color")},
                     {"on-submit"_kw, h.record("submit")},
                     {"on-cancel"_kw, h.record("cancel")},
                     {"member"_kw, "ignored"}});
}

// The choice is made in two steps: first the column whose hue is nearest, by hue alone, then the
// closest choice within it. Hue 340 is 20 from both 320 and 0, and the column of 320 wins as the
// later one. For hue 200, saturation 0.5, brightness 0.9, the column of 210 is 10 away, and its
// tint of hue 200 differs by 0.1 + 0.1 = 0.2.
TEST(MemberDisplayEditor, MarksTheClosestChoiceOfTheNearestColumnLaterColumnsWinningTies) {
  struct Case {
    const char* name;
    Value color;
    Value marked;
  };
  const std::vector<Case> cases = {
      {"no colour: hue 0's pale tint", Value(), hsv(0, 0.45, 1.0)},
      {"hue 340 lies 20 from both 320 and 0: 320's column", hsv(340, 0.8, 0.8), hsv(340, 0.8, 0.8)},
      {"hue 15: the column of 30", hsv(15, 0.9, 0.85), hsv(15, 0.9, 0.85)},
      {"hue 45: the column of 60", hsv(45, 0.9, 0.85), hsv(45, 0.9, 0.85)},
      {"hue 200, 0.5, 0.9: distance 0.2 to the tint of 210's column", hsv(200, 0.5, 0.9), hsv(200, 0.4, 1.0)},
      {"integers mark the same dot", edn::read("{:hue 200 :saturation 0.5 :brightness 0.9}"), hsv(200, 0.4, 1.0)},
      {"a hue that is no number counts as 0", edn::read("{:hue \"teal\" :saturation 0.95 :brightness 0.95}"),
       hsv(0, 0.95, 0.95)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    h.show(member_display_editor(editor_options(h).assoc("color"_kw, c.color)));
    // Comparing with a list of one also proves that no second dot is marked.
    EXPECT_EQ(marks(h).marked, std::vector<std::size_t>{dot_of(c.marked)});
    EXPECT_TRUE(marks(h).dimmed.empty());
  }
  // Every choice, given as the colour, marks its own dot.
  for (std::size_t i = 0; i < 21; ++i) {
    SCOPED_TRACE(edn::print(choice_at(i)));
    ControlHarness h;
    h.show(member_display_editor(editor_options(h).assoc("color"_kw, choice_at(i))));
    EXPECT_EQ(marks(h).marked, std::vector<std::size_t>{i});
  }
}

// A dot can be marked and unavailable at once: the mark still shows the current colour, but the
// dot is dimmed and cannot be chosen again. Once it is available, the marked dot reports like the
// others.
TEST(MemberDisplayEditor, UnavailableDotsAreDimmedAndIgnoreTapsWhileAvailableOnesReportEvenWhenMarked) {
  ControlHarness h;
  const Value own = hsv(220, 0.9, 0.95);
  const Value taken = hsv(120, 0.9, 0.9);
  h.show(member_display_editor(
      editor_options(h).assoc("color"_kw, own).assoc("unavailable-colors"_kw, Value::set({own, taken}))));
  const Marks m = marks(h);
  EXPECT_EQ(m.marked, std::vector<std::size_t>{dot_of(own)});
  // The taken colour comes first because its column, 120, stands left of the column of 210 that
  // holds the current one.
  EXPECT_EQ(m.dimmed, (std::vector<std::size_t>{dot_of(taken), dot_of(own)}));
  const std::vector<RenderNode*> all = dots(h);
  h.tap(all[dot_of(own)]);
  h.tap(all[dot_of(taken)]);
  EXPECT_TRUE(h.log.empty());

  h.show(member_display_editor(editor_options(h).assoc("color"_kw, own)));
  // The dots are looked up again after show(), since the earlier pointers belong to the page shown
  // before.
  h.tap(dots(h)[dot_of(own)]);
  h.tap(dots(h)[0]);
  EXPECT_EQ(h.log, (std::vector<std::string>{"color " + edn::print(own), "color " + edn::print(choice_at(0))}));
}

// The recorder appends every argument it is given, so a bare "cancel" or "submit" in the log
// proves that the callback was called with none.
TEST(MemberDisplayEditor, SaveAndCancelAreDisabledWithoutTheirCallbacksAndReportNoArguments) {
  struct Case {
    const char* name;
    bool submit, cancel;
    std::vector<std::string> log;
  };
  for (const Case& c :
       {Case{"both", true, true, {"cancel", "submit", "submit"}}, Case{"no :on-submit", false, true, {"cancel"}},
        Case{"no :on-cancel", true, false, {"submit", "submit"}}, Case{"neither", false, false, {}}}) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    Value o = editor_options(h);
    // One callback is removed and the other set to nil, so both ways of leaving a callback out are
    // covered.
    if (!c.submit) o = o.dissoc("on-submit"_kw);
    if (!c.cancel) o = o.assoc("on-cancel"_kw, Value());
    h.show(member_display_editor(o));
    RenderNode* cancel = nullptr;
    RenderNode* save = nullptr;
    // The buttons are found by the label of their semantics node, whose enabled state is then
    // checked against the callbacks given.
    for (RenderNode* n : h.all("semantics")) {
      const Value label = n->element().prop("label"_kw);
      if (label == Value("Cancel")) cancel = n;
      if (label == Value("Save")) save = n;
    }
    ASSERT_NE(cancel, nullptr);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(cancel->element().prop("enabled"_kw), Value(c.cancel));
    EXPECT_EQ(save->element().prop("enabled"_kw), Value(c.submit));
    // The 1 allows the two buttons to touch or overlap by less than a pixel.
    EXPECT_LT(ControlHarness::rect(cancel).right(), ControlHarness::rect(save).left() + 1) << "Cancel, then Save";
    // Disabled buttons are tapped as well; they must add nothing to the log.
    h.tap(cancel);
    h.tap(save);
    h.tap(save);  // no busy state: every press reports
    EXPECT_EQ(h.log, c.log);
  }
}

// The two widths cover both sides of the limit: with room for 800 the panel stops at 360, and with
// 300 it fills what it is given.
TEST(MemberDisplayEditor, ThePanelAtMost360WideUnderAMarginOf12) {
  for (double room : {800.0, 300.0}) {
    SCOPED_TRACE(room);
    ControlHarness h;
    h.show(member_display_editor(editor_options(h).assoc("mobile?"_kw, true)), room);  // given exactly `room`
    // Picked by its place in the tree: another decorated box comes before the panel, so adding one
    // ahead of it would shift this index.
    RenderNode* panel = h.all("decorated-box").at(1);
    const Decoration d = decoration_of(panel);
    EXPECT_EQ(d.fill, qcolor(themes::bg_primary));
    for (const BorderSide& side : d.borders) EXPECT_EQ(side, (BorderSide{1, qcolor(themes::border_strong)}));
    EXPECT_EQ(d.radii, (std::array<double, 4>{12, 12, 12, 12}));
    const QRectF r = ControlHarness::rect(panel);
    EXPECT_EQ(r.top(), 12);
    EXPECT_EQ(r.width(), std::min(room, 360.0));
    // The title at the panel's padding, and the columns spread over its width.
    EXPECT_EQ(ControlHarness::rect(h.find("text")).topLeft(), r.topLeft() + QPointF(16 + 2, 16 + 2));
    const std::vector<RenderNode*> all = dots(h);
    // Measures the free space between the padding and the outer columns. Dot 0 is in the first
    // column and dot 20 in the last, and the 7 added on the right is that dot's own padding. Equal
    // space on both sides means the columns are centred as a group, and a positive one that seven
    // columns of 33, 231 in all, fit even in the narrow panel.
    const double left_room = ControlHarness::rect(all[0]).left() - (r.left() + 16);
    const double right_room = (r.right() - 16) - (ControlHarness::rect(all[20]).right() + 7);
    EXPECT_NEAR(left_room, right_room, 0.01);
    EXPECT_GT(left_room, 0);
    // Dot 3 is the first of the second column.
    EXPECT_EQ(ControlHarness::rect(all[0]).top(), ControlHarness::rect(all[3]).top()) << "columns aligned at the top";
  }
}

// The editor on a window the size of the mobile canvas, where its field is native and the
// text-entry sheet opens.
struct EditorWindowTest : ::testing::Test, WindowHarness {
  EditorWindowTest() : WindowHarness({914, 411}) {}
  // Has no :on-cancel, so a test that needs it adds it. The draft is a Value so that nil can be
  // passed as well as a string.
  Value options(const Value& draft) {
    return Value::map({{"draft"_kw, draft},
                       {"on-draft-change"_kw, record("draft")},
                       {"on-submit"_kw, record("submit")},
                       {"on-color-change"_kw, record("color")}});
  }
  // Returns the first native field in the tree, or null when there is none, which the tests use to
  // tell whether a field or the sheet is showing. The search covers the overlay too, so the
  // sheet's field is found the same way. Ask again after each change instead of keeping the
  // pointer.
  QLineEdit* edit() {
    const auto fields = all("text-field");
    return fields.empty() ? nullptr : text_field_widget(*fields.front());
  }
  void press(QPointF p) {
    // click() only sends the events; settle() then runs the loop and the frames, without which a
    // sheet opened by the press would not be on the page yet.
    click(p);
    settle();
  }
};

// Escape in the name field cancels as "Cancel" does, and saves nothing.
TEST_F(EditorWindowTest, EscapeInTheDesktopFieldCancels) {
  show(member_display_editor(options("Mira").assoc("on-cancel"_kw, record("cancel"))));
  ASSERT_NE(edit(), nullptr);
  ASSERT_TRUE(edit()->hasFocus());
  QTest::keyClick(edit(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(log, std::vector<std::string>{"cancel"});
}

// The draft only seeds the field. From then on the field owns its text and reports it, so a caller
// may pass any draft back on each rebuild without disturbing what is being typed.
TEST_F(EditorWindowTest, TheDesktopFieldTakesFocusReportsEveryEditAndKeepsTypedTextOverANewDraft) {
  show(member_display_editor(options("Mira")));
  ASSERT_NE(edit(), nullptr);
  EXPECT_EQ(edit()->text(), "Mira");
  EXPECT_TRUE(edit()->hasFocus());
  const Element& field = all("text-field").front()->element();
  EXPECT_EQ(field.prop("label"_kw), Value("Display name"));
  // The outline is thin and subtle at rest, then thicker and in the frame's primary colour once
  // focused. The label takes the colour of the input hint style.
  EXPECT_EQ(color_from(field.prop("outline-color"_kw)), qcolor(themes::border_subtle));
  EXPECT_EQ(field.prop("outline-width"_kw), Value(1));
  EXPECT_EQ(color_from(field.prop("focused-outline-color"_kw)), qcolor(visual_style::frame_primary()));
  EXPECT_EQ(field.prop("focused-outline-width"_kw), Value(1.5));
  EXPECT_EQ(color_from(field.prop("label-color"_kw)),
            color_from(app::styles::styles::input_hint_text().get("color"_kw)));

  // Typing starts at the end of the draft, so the first key adds to the text instead of replacing
  // it.
  QTest::keyClicks(edit(), "n");
  QTest::keyClick(edit(), Qt::Key_Backspace);
  QTest::keyClicks(edit(), "ah");
  settle();
  // Four keys give four reports, each with the field's whole text after that key, the deletion
  // included.
  EXPECT_EQ(log,
            (std::vector<std::string>{"draft \"Miran\"", "draft \"Mira\"", "draft \"Miraa\"", "draft \"Miraah\""}));

  show(member_display_editor(options("Someone else")));
  EXPECT_EQ(edit()->text(), "Miraah") << "the draft is taken only when the field is first shown";

  // No draft: an empty field; no :on-draft-change: edits go nowhere.
  log.clear();
  // Showing something else first removes the old field. Without this the next editor would keep
  // it, along with its typed text, and the empty draft would not be seen.
  show(sized_box(10, 10));
  show(member_display_editor(Value::map({{"draft"_kw, Value()}})));
  ASSERT_NE(edit(), nullptr);
  EXPECT_EQ(edit()->text(), "");
  QTest::keyClicks(edit(), "x");
  settle();
  EXPECT_TRUE(log.empty());
}

// Three drafts differ here: nil shows the hint in the box, an empty string shows an empty line,
// and a name shows itself. Confirming must report the draft before the submit, so that the caller
// already holds the new text when it is told to save.
TEST_F(EditorWindowTest, TheMobileBoxConfirmsThroughTheSheetAsAnEditThenASubmit) {
  struct Case {
    Value draft;
    std::string shown;
  };
  for (const Case& c : {Case{Value(), "Display name"}, Case{"", ""}, Case{"Mira", "Mira"}}) {
    SCOPED_TRACE(c.shown);
    // The log belongs to the fixture and is shared by the loop's cases, so each one starts by
    // emptying it.
    log.clear();
    show(member_display_editor(options(c.draft).assoc("mobile?"_kw, true)));
    EXPECT_EQ(edit(), nullptr) << "no field in place";
    RenderNode* box_text = all("text").at(1);  // after the title
    EXPECT_EQ(std::string(box_text->element().prop("text"_kw).as_string()), c.shown);
    EXPECT_GT(box_text->window_rect().height(), 10) << "an empty box keeps a line's height";
    press(box_text->window_rect().center());
    ASSERT_NE(edit(), nullptr) << "the sheet opened";
    // With a nil draft the sheet opens empty: the hint shown in the box must not become text to
    // edit.
    EXPECT_EQ(edit()->text().toStdString(), c.draft.is_nil() ? "" : c.shown);
    QTest::keyClicks(edit(), "!");
    settle();
    EXPECT_TRUE(log.empty()) << "typing in the sheet reports nothing";
    QTest::keyClick(edit(), Qt::Key_Return);
    settle();
    // For nil and for the empty string the confirmed text is just "!", while an existing name gets
    // it at the end.
    const std::string typed = (c.draft.is_nil() ? "" : c.shown) + "!";
    EXPECT_EQ(log, (std::vector<std::string>{"draft " + edn::print(Value(typed)), "submit"}));
    EXPECT_EQ(edit(), nullptr) << "the sheet closed";
  }
  // Closing the sheet without confirming reports nothing.
  log.clear();
  show(member_display_editor(options("Mira").assoc("mobile?"_kw, true)));
  press(all("text").at(1)->window_rect().center());
  ASSERT_NE(edit(), nullptr);
  // Escape goes to the canvas and not to the field, so this covers closing the sheet by the
  // window's own key handling.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&canvas, &escape);
  settle();
  EXPECT_EQ(edit(), nullptr);
  // Neither a draft nor a submit may be reported, so the caller's text stays as it was.
  EXPECT_TRUE(log.empty());
}

}  // namespace general_display_editor_test
}  // namespace zorva::ui::components::general
