// The keyboard on a canvas: Tab and Shift+Tab through the stops with a visible mark, Enter and
// Space on the focused stop, modal entries keeping the keys, Escape for the topmost scope, and
// stops scrolled out of view or gone from the tree. Keys go to whatever widget has Qt's focus,
// as a person's would.
#include "ui/toolkit/keys.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/keys_support.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui {
namespace keys_test {

using namespace literals;

// Every enabled field and button, in the order the page lays them out, once each; disabled
// controls, subtrees no press reaches and offstage ones are passed over.
TEST_F(KeysTest, TabAndShiftTabVisitEveryEnabledStopInReadingOrderWithAMark) {
  // (The offstage button is laid out where the next row is: its place shows nothing.)
  const std::vector<const char*> names{"a", "b", "off", "ignored", "d", "e", "c"};
  show(
      column({sized_box(200, 56, text_field(Value::map({{"autofocus"_kw, true}})).with_key("a"_kw)), button("b"),
              ink_well(Value::map({{"on-tap"_kw, Value()}}), sized_box(120, 30, colored_box(kFace))).with_key("off"_kw),
              gesture_detector(Value::map({{"behavior"_kw, "ignore"_kw}}), button("ignored")),
              offstage(true, button("hidden")),
              row({tap_region(record("d"), sized_box(80, 30, colored_box(kFace))).with_key("d"_kw), sized_box(20, 10),
                   switch_control(Value::map({{"value"_kw, false}, {"on-changed"_kw, record("e")}})).with_key("e"_kw)},
                  Value::map({{"main-size"_kw, "min"_kw}})),
              sized_box(200, 100, text_field(Value::map({{"multiline"_kw, true}})).with_key("c"_kw))},
             Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}})));
  ASSERT_EQ(focus(names), "a") << "the autofocus field";
  for (const char* expected : {"b", "d", "e", "c", "a", "b"}) {
    key(Qt::Key_Tab);
    EXPECT_EQ(focus(names), expected) << "Tab";
  }
  for (const char* expected : {"a", "c", "e", "d", "b", "a"}) {
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focus(names), expected) << "Shift+Tab";
  }
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focus(names), "c") << "Backtab as some keyboards send it";
  EXPECT_TRUE(log.empty()) << "moving presses nothing";
}

// A field that leaves with the focus (a form replaced by the screen it led to) leaves the keys
// with the window: the next Tab lands on a stop.
TEST_F(KeysTest, AFieldThatLeavesWithTheFocusLeavesTheKeysWithTheWindow) {
  // As in the application: the canvas inside a window of its own.
  QWidget window;
  window.resize(400, 400);
  auto* inner = new Canvas(&window);
  inner->resize(400, 400);
  window.show();
  QApplication::setActiveWindow(&window);
  inner->set_root(sized_box(200, 56, text_field(Value::map({{"autofocus"_kw, true}}))));
  settle();
  ASSERT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
  inner->set_root(align(Alignment::top_left(), button("next-screen")));
  settle();
  QWidget* w = QApplication::focusWidget();
  QTest::keyClick(w != nullptr ? w : &window, Qt::Key_Tab);
  settle();
  EXPECT_EQ(QApplication::focusWidget(), inner);
  EXPECT_NE(inner->keys().focused(), nullptr) << "the first Tab lands on the button";
}

TEST_F(KeysTest, EnterAndSpacePressTheMarkedControlAndAPointerPressTakesTheMarkAway) {
  const std::vector<const char*> names{"one", "two", "toggle"};
  show(column(
      {button("one"), button("two"),
       switch_control(Value::map({{"value"_kw, false}, {"on-changed"_kw, record("toggle")}})).with_key("toggle"_kw)},
      Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}})));
  canvas.setFocus();
  settle();
  EXPECT_EQ(focus(names), "canvas") << "no mark before a key";
  key(Qt::Key_Return);
  EXPECT_TRUE(log.empty()) << "Enter with nothing marked presses nothing";

  key(Qt::Key_Tab);
  ASSERT_EQ(focus(names), "one");
  key(Qt::Key_Return);
  key(Qt::Key_Tab);
  key(Qt::Key_Space);
  key(Qt::Key_Tab);
  key(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(log, (std::vector<std::string>{"one", "two", "toggle"}));

  // A press elsewhere: no mark; Tab goes on from where the focus was.
  click(QPointF(300, 300));
  EXPECT_EQ(focus(names), "canvas");
  key(Qt::Key_Space);
  EXPECT_EQ(log.size(), 3u) << "Space with the mark gone presses nothing";
  key(Qt::Key_Tab);
  EXPECT_EQ(focus(names), "one") << "after the last, round to the first";
}

// A press that rebuilds the control in another form (a tile that shows it is chosen) keeps the
// mark on it.
TEST_F(KeysTest, TheMarkStaysOnAControlRebuiltInThePlaceItWas) {
  bool chosen = false;
  std::function<void()> redraw;
  const Value choose = make_fn("choose", [&](std::span<const Value>) {
    chosen = true;
    redraw();
    return Value();
  });
  const auto tile = [&] {
    Element face = sized_box(120, 30, colored_box(kFace));
    if (chosen) face = padding(Insets::all(0), face);  // another tree under the same box
    return column(
        {button("first"),
         ink_well(Value::map({{"on-tap"_kw, choose}}), face).with_key(Value::keyword(chosen ? "tile-chosen" : "tile"))},
        Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
  };
  redraw = [&] { show(tile()); };
  show(tile());
  canvas.setFocus();
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  ASSERT_EQ(focus({"first", "tile"}), "tile");
  key(Qt::Key_Space);
  ASSERT_TRUE(chosen);
  ASSERT_NE(keyed("tile-chosen"), nullptr);
  EXPECT_EQ(focus({"first", "tile-chosen"}), "tile-chosen") << "the new node in the same place has the mark";
  key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(focus({"first", "tile-chosen"}), "first");
}

// An open dialog keeps Tab among its own buttons; Escape closes it as a backdrop tap does, the
// keys go on from the button that opened it, and the next Escape reaches the page's scope.
TEST_F(KeysTest, AModalEntryKeepsTheKeysAndEscapeClosesTheTopmostScopeFirst) {
  std::optional<async::Future<Value>> dialog;
  const Value open = make_fn("open", [this, &dialog](std::span<const Value>) {
    dialog = show_dialog(*page, "Leave?", "", {{"Keep", Value("keep")}, {"Drop", Value("drop")}});
    return Value();
  });
  show(escape_scope(
      record("page escape"),
      column({button("before"),
              ink_well(Value::map({{"on-tap"_kw, open}}), sized_box(120, 30, colored_box(kFace))).with_key("open"_kw),
              button("after")},
             Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}))));
  const std::vector<const char*> page_names{"before", "open", "after"};
  key(Qt::Key_Tab);
  key(Qt::Key_Tab);
  ASSERT_EQ(focus(page_names), "open");
  key(Qt::Key_Return);
  ASSERT_TRUE(dialog.has_value());

  // The dialog's buttons, found by their labels.
  const auto action = [this](const char* label) -> RenderNode* {
    RenderNode* text_node = testing::UiHarness::find_in(canvas.surface().root_node(), [label](const RenderNode& n) {
      return n.element().kind_name() == "text"_kw && n.element().prop("text"_kw) == Value(label);
    });
    for (RenderNode* n = text_node; n != nullptr; n = n->parent())
      if (n->element().kind_name() == "tap-region"_kw) return n;
    return nullptr;
  };
  ASSERT_NE(action("Keep"), nullptr);
  std::vector<std::string> visited;
  for (int i = 0; i < 4; ++i) {
    key(Qt::Key_Tab);
    std::string at = marked(action("Keep")) ? "Keep" : marked(action("Drop")) ? "Drop" : focus(page_names);
    visited.push_back(at);
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"Keep", "Drop", "Keep", "Drop"})) << "Tab stays in the dialog";

  key(Qt::Key_Escape);
  ASSERT_TRUE(dialog->is_ready()) << "Escape closes the dialog";
  EXPECT_TRUE(dialog->get().is_nil()) << "as a backdrop tap does: no result";
  EXPECT_TRUE(log.empty()) << "the page's scope waits";
  key(Qt::Key_Tab);
  EXPECT_EQ(focus(page_names), "after") << "the keys go on from the button that opened the dialog";

  key(Qt::Key_Escape);
  EXPECT_EQ(log, std::vector<std::string>{"page escape"});
}

// A field in a sheet passes Escape on: the sheet closes without a result.
TEST_F(KeysTest, EscapeInASheetsFieldClosesTheSheet) {
  show(button("page"));
  auto sheet = show_bottom_sheet(*page, [](RenderNode&) {
    return padding(Insets::all(16), text_field(Value::map({{"autofocus"_kw, true}})).with_key("sheet-field"_kw));
  });
  settle();
  const RenderNode* field = keyed("sheet-field");
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(QApplication::focusWidget(), text_field_widget(*field));
  key(Qt::Key_Escape);
  ASSERT_TRUE(sheet.is_ready());
  EXPECT_TRUE(sheet.get().is_nil());
}

// A stop below the fold scrolls into view as Tab reaches it; a stop that leaves the tree hands
// the mark to the one that takes its place.
TEST_F(KeysTest, TabScrollsAStopIntoViewAndGoesOnFromOneThatLeft) {
  const std::vector<const char*> names{"r0", "r1", "r2", "r3", "r4", "r5"};
  const auto list = [&](bool with_r3) {
    std::vector<Element> rows;
    for (const char* n : names)
      if (with_r3 || std::string(n) != "r3") rows.push_back(button(n, 120, 40));
    return sized_box(
        200, 100,
        scroll_view(Value::map(),
                    column(std::move(rows), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}))));
  };
  show(list(true));
  canvas.setFocus();
  for (int i = 0; i < 4; ++i) key(Qt::Key_Tab);
  const RenderNode* r3 = keyed("r3");
  ASSERT_NE(r3, nullptr);
  EXPECT_EQ(focus(names), "r3");
  EXPECT_GE(r3->window_rect().top(), 0);
  EXPECT_LE(r3->window_rect().bottom(), 100) << "scrolled into the 100 px view";

  // r3 leaves: the stop that moves into its place takes the mark, and Tab goes on after it.
  show(list(false));
  EXPECT_EQ(focus(names), "r4");
  key(Qt::Key_Tab);
  EXPECT_EQ(focus(names), "r5");
}

}  // namespace keys_test
}  // namespace zorva::ui
