// Selectable text: a pointer selection copied with Ctrl+C or the context menu's "Copy" onto the
// clipboard, one selection per window.
#include "ui/toolkit/selectable_text.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include "support/fake_clipboard.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/flex.h"

namespace zorva::ui {
namespace selectable_text_test {

using namespace literals;

// Sends synthetic mouse, key and context-menu events to an offscreen canvas and checks what is
// selected and what reaches the fake clipboard. The fixture stacks two paragraphs with a 40-pixel
// spacer between them, and the tests aim by fixed coordinates: y = 8 lands on the first, y = 70 on
// the second, and x = 390 lies near the right edge of the 400-pixel canvas, beyond the text. After
// a new root is set, the fake clock is moved on by one frame before input is sent. The line-height
// test needs no input and measures a harness-mounted element instead.
struct SelectionTest : ::testing::Test {
  QApplication& app = testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  zorva::testing::ClipboardScope clipboard;
  Canvas canvas;

  SelectionTest() {
    canvas.resize(400, 200);
    canvas.show();
    canvas.set_root(
        align(Alignment::top_left(),
              column({selectable_text(Value::vector(
                          {Value::map({{"text"_kw, "Hello "}}),
                           Value::map({{"text"_kw, "<b>world</b>"}, {"style"_kw, Value::map({{"weight"_kw, 700}})}})})),
                      sized_box(0, 40), selectable_text(std::string("Second paragraph"))},
                     Value::map({{"cross-align"_kw, "start"_kw}}))));
    loop.advance(Surface::kFrameInterval);
  }
  // `buttons` is the state left after the event, which is why a release passes NoButton. sendEvent
  // delivers before it returns, so a test can check the result on the next line.
  void mouse(QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
    QMouseEvent e(type, p, canvas.mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &e);
  }
  void drag(QPointF from, QPointF to) {
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
  }
};

TEST_F(SelectionTest, ADraggedSelectionIsCopiedWithCtrlCAsPlainText) {
  drag({0, 8}, {390, 8});
  EXPECT_EQ(selected_text(canvas.surface()), "Hello <b>world</b>");
  QTest::keyClick(&canvas, Qt::Key_C, Qt::ControlModifier);
  // The two differently styled spans join with nothing between them, and the tags come through as
  // literal characters.
  EXPECT_EQ(clipboard->copies, std::vector<std::string>{"Hello <b>world</b>"});

  drag({0, 70}, {390, 70});  // the other paragraph takes the selection
  EXPECT_EQ(selected_text(canvas.surface()), "Second paragraph");
  // The press lands on the first paragraph yet must also drop the second one's selection. The
  // count of 1 below is the copy made earlier, so this Ctrl+C must add none.
  mouse(QEvent::MouseButtonPress, {0, 8}, Qt::LeftButton);  // a bare press selects nothing
  mouse(QEvent::MouseButtonRelease, {0, 8}, Qt::NoButton);
  QTest::keyClick(&canvas, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->copies.size(), 1u) << "nothing selected, nothing copied";
}

TEST_F(SelectionTest, TheContextMenuCopiesTheSelection) {
  drag({0, 70}, {390, 70});
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(20, 70), canvas.mapToGlobal(QPoint(20, 70)));
  QCoreApplication::sendEvent(&canvas, &e);
  // The menu is found as a child of the canvas, so the lookup depends on it being parented there.
  QMenu* menu = canvas.findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy");
  menu->actions()[0]->trigger();
  menu->close();
  // Lets events posted by the action and the closing menu run before the clipboard is read.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(clipboard->copies, std::vector<std::string>{"Second paragraph"});
}

// Regression: a line feed drew as nothing; it breaks the line and is copied as a line feed.
TEST_F(SelectionTest, LineFeedsBreakLinesAndAreCopiedBack) {
  canvas.set_root(align(Alignment::top_left(), selectable_text(std::string("first\nsecond"))));
  loop.advance(Surface::kFrameInterval);
  drag({0, 8}, {390, 8});
  EXPECT_EQ(selected_text(canvas.surface()), "first") << "the first line alone";
  // Ending at y = 30 reaches the second line, so the selection spans the line feed, unlike the
  // drag that stayed at y = 8.
  drag({0, 8}, {390, 30});
  EXPECT_EQ(selected_text(canvas.surface()), "first\nsecond");
}

TEST(SelectableText, LinesTakeTheStylesLineHeight) {
  testing::UiHarness h({300, 300});
  h.mount(align(Alignment::top_left(),
                selectable_text(std::string("one\ntwo\n\nfour"),
                                Value::map({{"style"_kw, Value::map({{"size"_kw, 10}, {"line-height"_kw, 2.0}})}}))));
  // Four lines, the empty one included, at 10 * 2.0 = 20 pixels each make 80.
  EXPECT_EQ(testing::UiHarness::rect(h.find("selectable-text"_kw)).height(), 80);
}

}  // namespace selectable_text_test
}  // namespace zorva::ui
