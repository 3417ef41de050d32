// Spans text_field.cpp and popup_menu.cpp.
// Native widgets over the render tree: text fields placed over their nodes (typing, Enter,
// controllers, identity keys, digits only, select all, scrolling) and popup menus.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/popup_menu.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui {
namespace native_test {

using namespace literals;

// Drives real Qt line edits, plain text edits and menus on a shown 400 by 300 canvas and compares
// them with the render nodes they belong to. show() mounts a tree and runs one frame of a fake
// clock, so layout and widget placement follow when a test advances time. field() finds the nth
// text field node, and edit() or area() turns it into its widget. Callbacks made by record()
// append to the shared log; typing and menu choices reach them through Qt's event queue, so a test
// calls deliver() between that input and its check of the log.
struct NativeTest : ::testing::Test {
  QApplication& app = testing::offscreen_app();
  // Members are destroyed in reverse order, so the canvas goes while the loop and the application
  // still exist. Keep it declared after both.
  async::QtLoop loop{async::QtLoop::Time::fake};
  Canvas canvas;
  std::vector<std::string> log;

  NativeTest() {
    canvas.resize(400, 300);
    canvas.show();
    // Qt reports hasFocus() as true only inside the active window, so the focus checks need the
    // canvas to be active.
    QApplication::setActiveWindow(&canvas);
  }
  void show(Element e) {
    // Aligned to the top left, the element keeps its own size instead of filling the canvas, and
    // its coordinates equal the canvas's. The tests rely on this for literal positions such as
    // (12, 0).
    canvas.set_root(align(Alignment::top_left(), std::move(e)));
    frame();
  }
  void frame() { loop.advance(Surface::kFrameInterval); }
  // Delivers what Qt queued (signals reach their callbacks through the loop).
  void deliver() {
    // Handling one queued event can queue another, so several rounds run before the log is read.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Builds a callback that logs its name and first argument: record("changed") called with "ok"
  // logs "changed ok", a call without arguments logs "changed", and a first argument that is no
  // string shows as "?". The name is captured by copy because the callback outlives this call; the
  // fixture is captured by pointer.
  Value record(std::string what) {
    return make_fn(what, [this, what](std::span<const Value> args) {
      log.push_back(args.empty() ? what : what + " " + (args[0].is_string() ? std::string(args[0].as_string()) : "?"));
      return Value();
    });
  }
  // Collects the text field nodes in depth-first order, a parent before its children, so nth
  // counts in tree order. Returns null when there are fewer fields or no root yet. The result
  // belongs to the tree and is best looked up again after each show().
  RenderNode* field(std::size_t nth = 0) const {
    std::vector<RenderNode*> found;
    // A std::function, because the lambda calls itself by name.
    std::function<void(RenderNode&)> walk = [&](RenderNode& n) {
      if (n.element().kind_name() == "text-field"_kw) found.push_back(&n);
      for (std::size_t i = 0; i < n.child_count(); ++i) walk(n.child(i));
    };
    if (RenderNode* r = const_cast<Canvas&>(canvas).surface().root_node()) walk(*r);
    return nth < found.size() ? found[nth] : nullptr;
  }
  // Null for a missing field and also for a field of several lines, whose widget is a
  // QPlainTextEdit; area() serves those.
  QLineEdit* edit(std::size_t nth = 0) const {
    RenderNode* n = field(nth);
    return n ? text_field_widget(*n) : nullptr;
  }
  QPlainTextEdit* area(std::size_t nth = 0) const {
    RenderNode* n = field(nth);
    return n ? text_area_widget(*n) : nullptr;
  }
  // Goes through the real clipboard and the widget's own paste, so the filters and limits of the
  // field apply. The two casts pick the kind of widget; for any other kind, only the clipboard
  // changes.
  static void paste(QWidget* w, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->paste();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) e->paste();
  }
};

TEST_F(NativeTest, TypingReachesTheCallbacksAfterTheKeyEventReturns) {
  show(sized_box(
      300, 56,
      text_field(Value::map(
          {{"on-changed"_kw, record("changed")}, {"on-submit"_kw, record("submit")}, {"autofocus"_kw, true}}))));
  QLineEdit* e = edit();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->isVisible());
  // 12 px at each side leave 300 - 24 = 276 for the widget, which takes the full height of 56.
  EXPECT_EQ(e->geometry(), QRect(12, 0, 276, 56));
  QTest::keyClicks(e, "ok");
  EXPECT_EQ(e->text(), "ok");
  EXPECT_TRUE(log.empty()) << "nothing is called from inside the key event";
  QTest::keyClick(e, Qt::Key_Return);
  EXPECT_TRUE(log.empty());
  deliver();
  // Each callback carries the text as it was at its own key, so "changed o" is still reported
  // although the field already held "ok" when the queue ran. The submit keeps its place after the
  // changes.
  EXPECT_EQ(log, (std::vector<std::string>{"changed o", "changed ok", "submit ok"}));
}

// Where a one-line field's text sits for each form: the default 56 high with 12 at the sides,
// the dense one line high with 10 above and below and 8 at the sides, a label's space on top.
TEST_F(NativeTest, TheFormsOfAOneLineFieldPlaceItsText) {
  struct Case {
    const char* name;
    Value props;
    double label_space, side, above_below;  // above_below < 0: the default height
  };
  const Case cases[] = {
      {"default", Value::map({}), 0, 12, -1},
      {"dense", Value::map({{"dense"_kw, true}}), 0, 8, 10},
      {"dense with a label", Value::map({{"dense"_kw, true}, {"label"_kw, "Name"}}), 10, 8, 10},
  };
  for (const Case& c : cases) {
    // Without a height the sized box leaves the field to choose its own, which is what the cases
    // measure.
    show(sized_box(300, std::nullopt, text_field(c.props)));
    RenderNode* node = field();
    ASSERT_NE(node, nullptr) << c.name;
    ASSERT_NE(edit(), nullptr) << c.name;
    const QRectF box = node->window_rect();
    const QRect text = edit()->geometry();
    // Widgets sit on whole pixels while nodes have fractional positions, hence the tolerance of
    // one pixel.
    EXPECT_NEAR(text.left() - box.left(), c.side, 1) << c.name;
    // QRect::right() is the last pixel inside, one less than the edge, so 1 is added before
    // comparing with the QRectF; bottom() below needs the same.
    EXPECT_NEAR(box.right() - (text.right() + 1), c.side, 1) << c.name;
    // The -1 is a marker and no distance, so the default form stops here after its height check.
    if (c.above_below < 0) {
      EXPECT_EQ(box.height(), 56) << c.name;
      continue;
    }
    // With a label the text starts 10 + 10 = 20 below the top, while the space under it stays 10.
    EXPECT_NEAR(text.top() - box.top(), c.label_space + c.above_below, 1) << c.name;
    EXPECT_NEAR(box.bottom() - (text.bottom() + 1), c.above_below, 1) << c.name;
    // A dense field has to be clearly lower than the default: under 46 without a label, under 56
    // with one.
    EXPECT_LT(box.height(), 56 - 10 + c.label_space) << c.name;
  }
}

TEST_F(NativeTest, AControllerSetFromCodeShowsInTheFieldAndTypingReachesIt) {
  auto c = make_text_controller();
  c->set_text("before");
  // When both are given, the controller's text wins over the initial text.
  show(sized_box(300, 56, text_field(Value::map({{"controller"_kw, box(c)}, {"initial-text"_kw, "ignored"}}))));
  ASSERT_NE(edit(), nullptr);
  EXPECT_EQ(edit()->text(), "before");
  // This direction is immediate: the widget shows the new text with neither a frame nor a
  // deliver(). Typing goes the other way through the queue, so the controller is read after
  // deliver().
  c->set_text("from code");
  EXPECT_EQ(edit()->text(), "from code");
  edit()->setFocus();
  // Moves the cursor behind the text first, so the result does not depend on where set_text left
  // it.
  QTest::keyClick(edit(), Qt::Key_End);
  QTest::keyClicks(edit(), "!");
  deliver();
  EXPECT_EQ(c->text(), "from code!");
}

TEST_F(NativeTest, AControllersSelectionFollowsTheFieldBothWays) {
  for (const bool multiline : {false, true}) {
    SCOPED_TRACE(multiline ? "several lines" : "one line");
    auto c = make_text_controller();
    c->set_text("hello");
    int heard = 0;
    c->add_listener([&] { ++heard; });
    // The width is fixed at 300 and the height is free. The key differs between the two passes, so
    // the second builds a new field instead of updating the first one into another kind.
    show(constrained_box(
        {300, 300, 0, kInfinity},
        text_field(Value::map({{"controller"_kw, box(c)}, {"multiline"_kw, multiline}, {"autofocus"_kw, true}}))
            .with_key(Value(multiline))));
    QWidget* w = multiline ? static_cast<QWidget*>(area()) : edit();
    ASSERT_NE(w, nullptr);
    auto selected = [&] { return multiline ? area()->textCursor().selectedText() : edit()->selectedText(); };
    // Positions lie between characters and the end is exclusive: 1 to 3 of "hello" is "el".
    c->set_selection(1, 3);
    EXPECT_EQ(selected(), "el");
    c->set_selection(-5, 99);
    EXPECT_EQ(std::pair(c->selection_start(), c->selection_end()), std::pair(0, 5)) << "clamped to the text";
    EXPECT_EQ(selected(), "hello");
    // Empties the queue before the counter is reset, so that notifications caused by the calls
    // above are not taken for those of the keys below.
    deliver();
    heard = 0;
    QTest::keyClick(w, Qt::Key_End);
    QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier);
    deliver();
    // End puts the cursor at 5, and Shift+Left moves it to 4 with the anchor left at 5. The
    // controller reports the lower position as the start, although the cursor is on that side.
    EXPECT_EQ(std::pair(c->selection_start(), c->selection_end()), std::pair(4, 5));
    EXPECT_GE(heard, 1);
    QTest::keyClicks(w, "p!");  // replaces the "o"
    deliver();
    EXPECT_EQ(c->text(), "hellp!");
    // "hell" and "p!" make six characters; an empty selection at the cursor reads as start equal
    // to end.
    EXPECT_EQ(std::pair(c->selection_start(), c->selection_end()), std::pair(6, 6));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);  // the cursor stays at the end
    deliver();
    EXPECT_EQ(std::pair(c->selection_start(), c->selection_end()), std::pair(0, 6));
  }
}

TEST_F(NativeTest, ANewKeyMakesANewFieldWithItsInitialTextAndFocus) {
  // Mounts the same tree shape each time, so the key alone decides whether the existing field is
  // updated or a new one is made.
  auto at = [&](const char* key, const char* initial) {
    show(sized_box(
        300, 56, text_field(Value::map({{"initial-text"_kw, initial}, {"autofocus"_kw, true}})).with_key(Value(key))));
  };
  at("a", "first");
  QLineEdit* first = edit();
  ASSERT_NE(first, nullptr);
  QTest::keyClicks(first, "+");
  at("a", "changed initial text");  // same key: the same field keeps what was typed
  EXPECT_EQ(edit(), first);
  EXPECT_EQ(edit()->text(), "first+");
  // The field under key "a" leaves the tree here, so its pointer in first must not be used any
  // more; the checks below fetch the widget again.
  at("b", "second");
  ASSERT_NE(edit(), nullptr);
  EXPECT_EQ(edit()->text(), "second");
  // Autofocus acts when a field is made, so the new field has the focus without a click.
  EXPECT_TRUE(edit()->hasFocus());
}

// A press elsewhere takes the focus from a field; a new :focus-request gives it back, a repeated
// one does not, and a hidden field takes it as it shows.
TEST_F(NativeTest, AFieldTakesTheFocusWhenItsFocusRequestChanges) {
  // The key stays the same on every page, so one field lives through all the rebuilds and can
  // compare a request with the one before.
  auto page = [&](Value request, bool shown = true) {
    return sized_box(
        300, 56, offstage(!shown, text_field(Value::map({{"focus-request"_kw, std::move(request)}})).with_key("f"_kw)));
  };
  show(page(Value()));
  ASSERT_NE(edit(), nullptr);
  EXPECT_FALSE(edit()->hasFocus()) << "nil asks for nothing";
  show(page(Value(1)));
  EXPECT_TRUE(edit()->hasFocus());
  // Takes the focus away without a pointer event, so that the next rebuild could only give it back
  // through the request.
  canvas.setFocus();
  show(page(Value(1)));
  EXPECT_FALSE(edit()->hasFocus()) << "the same request again is no new request";
  // The request changes from 1 to 2 while the field is offstage. It has to be kept until the field
  // shows: the next page repeats 2, which counts as no new request by itself.
  show(page(Value(2), false));
  EXPECT_FALSE(edit()->hasFocus()) << "hidden";
  show(page(Value(2)));
  EXPECT_TRUE(edit()->hasFocus()) << "taken as it shows";
}

// Regression: every rebuild of a one-line field set its length limit again, which Qt answers by
// setting the text anew with the cursor at the end, so typing inside a rebuilt field jumped.
TEST_F(NativeTest, ARebuiltFieldKeepsTheCursorWhereTheUserPutIt) {
  for (const bool multiline : {false, true}) {
    SCOPED_TRACE(multiline ? "several lines" : "one line");
    auto at = [&](const char* initial) {
      show(constrained_box(
          {300, 300, 0, kInfinity},
          text_field(Value::map({{"initial-text"_kw, initial}, {"multiline"_kw, multiline}, {"autofocus"_kw, true}}))
              .with_key(Value(multiline))));
    };
    at("abcd");
    QWidget* w = multiline ? static_cast<QWidget*>(area()) : edit();
    ASSERT_NE(w, nullptr);
    auto text = [&] { return multiline ? area()->toPlainText() : edit()->text(); };
    // Home and two steps right put the cursor between "b" and "c".
    QTest::keyClick(w, Qt::Key_Home);
    QTest::keyClick(w, Qt::Key_Right);
    QTest::keyClick(w, Qt::Key_Right);
    // Two letters are needed: the first is typed before any rebuild and would pass regardless. "x"
    // gives "abxcd"; after the rebuild "y" must land behind it, where a cursor thrown to the end
    // would give "abxcdy".
    for (const char* typed : {"x", "y"}) {
      QTest::keyClicks(w, typed);
      deliver();
      // The temporary byte array lives until the call returns, so its pointer is valid throughout
      // at().
      at(text().toUtf8().constData());  // a rebuild with what was typed, as screens do on each change
      frame();
    }
    EXPECT_EQ(text(), "abxycd");
  }
}

TEST_F(NativeTest, DigitsOnlyRefusesAPasteWithOtherCharacters) {
  show(sized_box(300, 56, text_field(Value::map({{"digits-only"_kw, true}, {"autofocus"_kw, true}}))));
  // A paste holding any other character is refused whole; "12" is not picked out of "12a".
  QGuiApplication::clipboard()->setText("12a");
  edit()->paste();
  EXPECT_EQ(edit()->text(), "");
  QGuiApplication::clipboard()->setText("123");
  edit()->paste();
  // Typed keys are judged one by one, so "x" is dropped and "4" still follows.
  QTest::keyClicks(edit(), "x4");
  EXPECT_EQ(edit()->text(), "1234");
}

TEST_F(NativeTest, SelectAllOnFocusAndAPressOutsideIsReported) {
  // The field covers y 0 to 56 and the grey box 56 to 156, so the press at y 120 below lies
  // outside the field but still on content.
  show(column({sized_box(300, 56,
                         text_field(Value::map({{"initial-text"_kw, "all of it"},
                                                {"select-all-on-focus"_kw, true},
                                                {"on-tap-outside"_kw, record("outside")}}))),
               sized_box(300, 100, colored_box(Qt::gray))}));
  edit()->setFocus();
  EXPECT_EQ(edit()->selectedText(), "all of it");
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(50, 120), canvas.mapToGlobal(QPointF(50, 120)), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&canvas, &down);
  // Read without deliver(): unlike the typing callbacks, this one runs while the press is being
  // handled.
  EXPECT_EQ(log, std::vector<std::string>{"outside"});
}

TEST_F(NativeTest, AFieldFollowsItsNodeWhenAViewScrollsAndHidesWhenScrolledAway) {
  auto controller = make_scroll_controller();
  std::vector<Element> rows;
  // The content is 100 + 56 + 400 = 556 high in a view of 200, so it can scroll by up to 356 and
  // none of the jumps below is cut short.
  rows.push_back(sized_box(kInfinity, 100));
  rows.push_back(sized_box(kInfinity, 56, text_field(Value::map({}))));
  rows.push_back(sized_box(kInfinity, 400));
  show(sized_box(300, 200, scroll_view(Value::map({{"controller"_kw, box(controller)}}), column(rows))));
  ASSERT_NE(edit(), nullptr);
  EXPECT_EQ(edit()->geometry().top(), 100);
  controller->jump_to(80);
  frame();
  // The node lies at 100 in the content, so scrolled by 80 it shows at 20. The widget moves with
  // the next frame, not inside jump_to.
  EXPECT_EQ(edit()->geometry().top(), 20);
  EXPECT_TRUE(edit()->isVisible());
  // An empty mask is how Qt says that a widget is not clipped at all, not that nothing of it
  // shows.
  EXPECT_TRUE(edit()->mask().isEmpty()) << "wholly shown";
  controller->jump_to(130);  // the top 30 px are scrolled away
  frame();
  EXPECT_TRUE(edit()->isVisible());
  // Masks are in the widget's own coordinates: 130 - 100 = 30 rows are gone, leaving 26 of 56
  // across the full width of 276.
  EXPECT_EQ(edit()->mask().boundingRect(), QRect(0, 30, 276, 26));
  // The field now ends at 156 - 300 = -144, wholly above the view, so the widget is hidden instead
  // of masked.
  controller->jump_to(300);
  frame();
  EXPECT_FALSE(edit()->isVisible());
}

TEST_F(NativeTest, AMultiLineFieldGrowsFromThreeToTenLinesThenScrolls) {
  show(constrained_box({300, 300, 0, kInfinity}, text_field(Value::map({{"multiline"_kw, true},
                                                                        {"autofocus"_kw, true},
                                                                        {"on-changed"_kw, record("changed")},
                                                                        {"on-submit"_kw, record("submit")}}))));
  QPlainTextEdit* e = area();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(edit(), nullptr);
  EXPECT_TRUE(e->hasFocus());
  // Measured while empty, as the base for all heights below; no line height is written down
  // because it depends on the font.
  const double three = field()->size().height();
  QTest::keyClicks(e, "one");
  for (int i = 0; i < 4; ++i) QTest::keyClick(e, Qt::Key_Return);
  deliver();
  frame();
  EXPECT_EQ(e->toPlainText(), "one\n\n\n\n");
  const double five = field()->size().height();
  const double line = (five - three) / 2;
  EXPECT_GT(line, 10) << "five lines are two lines taller than three";
  // 12 px of padding above and below account for the 24.
  EXPECT_EQ(e->geometry().height(), qRound(five - 24)) << "the widget follows its node";
  EXPECT_EQ(e->verticalScrollBar()->maximum(), 0) << "every line shows";
  EXPECT_EQ(std::count(log.begin(), log.end(), "submit one"), 0) << "Enter starts a line, it submits nothing";

  // Far more than ten lines' worth at this width, so the limit on the height is reached with text
  // left over.
  QTest::keyClicks(e, QString(400, 'w'));  // one long line wraps over several
  deliver();
  frame();
  // Ten lines are the three measured first plus seven more.
  EXPECT_NEAR(field()->size().height(), three + 7 * line, 0.01) << "at most ten lines";
  EXPECT_GT(e->verticalScrollBar()->maximum(), 0) << "the rest scrolls";
  // rfind with position 0 can match only at the start, so this tests the prefix: no entry but a
  // change was logged.
  for (const std::string& entry : log) EXPECT_EQ(entry.rfind("changed", 0), 0u) << entry;

  e->clear();
  deliver();
  frame();
  EXPECT_EQ(field()->size().height(), three) << "and shrinks back";
}

TEST_F(NativeTest, FixedLineCountsAndTheLooksOfAMultiLineField) {
  show(constrained_box({300, 300, 0, kInfinity}, text_field(Value::map({{"multiline"_kw, true},
                                                                        {"min-lines"_kw, 3},
                                                                        {"max-lines"_kw, 3},
                                                                        {"initial-text"_kw, "a\nb\nc\nd\ne"},
                                                                        {"fill-color"_kw, "#102030"},
                                                                        {"outline-color"_kw, "#ff0000"},
                                                                        {"outline-width"_kw, 2},
                                                                        {"radius"_kw, 12}}))));
  // Five lines of text with both limits at three: the height must be that of three lines, and stay
  // so when the text is cleared.
  const double three = field()->size().height();
  area()->clear();
  deliver();
  frame();
  EXPECT_EQ(field()->size().height(), three);
  // The surface's image holds what the canvas paints itself, without child widgets, so the fill
  // can be read at a point the widget covers.
  const QImage& image = canvas.surface().image();
  EXPECT_EQ(QColor(image.pixel(150, 1)), QColor(255, 0, 0)) << "the outline";
  EXPECT_EQ(QColor(image.pixel(150, 20)), QColor(0x10, 0x20, 0x30)) << "the fill";
  // With a radius of 12 the corner's centre is (12, 12). The pixel at (1, 1) is about 14.8 away
  // from it, outside the arc, so the outline does not reach it.
  EXPECT_NE(QColor(image.pixel(1, 1)), QColor(255, 0, 0)) << "round corners";
}

TEST_F(NativeTest, AFocusedOutlineWidthOfItsOwnAndALabelColour) {
  show(sized_box(300, 56,
                 text_field(Value::map({{"label"_kw, "Name"},
                                        {"initial-text"_kw, "x"},
                                        {"autofocus"_kw, true},
                                        {"fill-color"_kw, "#0000ff"},
                                        {"outline-color"_kw, "#ff0000"},
                                        {"focused-outline-color"_kw, "#00ff00"},
                                        {"outline-width"_kw, 1},
                                        {"focused-outline-width"_kw, 6},
                                        {"label-color"_kw, "#ff00ff"},
                                        {"radius"_kw, 0}}))));
  ASSERT_TRUE(edit()->hasFocus());
  // One more frame, so the image is painted with the focus that the field took while being shown.
  frame();
  // Searches the strip at the field's top left for one pixel near the colour. The tolerance is
  // wide because the edges of glyphs are blended with what lies behind them.
  const auto label_drawn_in = [&](QColor c) {
    const QImage& image = canvas.surface().image();
    for (int y = 4; y < 20; ++y)
      for (int x = 12; x < 60; ++x)
        if (testing::near(QColor(image.pixel(x, y)), c, 40)) return true;
    return false;
  };
  // Row 4 tells the widths apart: an outline 6 wide covers rows 0 to 5, one that is 1 wide covers
  // row 0 alone and leaves row 4 to the blue fill.
  EXPECT_EQ(QColor(canvas.surface().image().pixel(150, 4)), QColor(0, 255, 0)) << "6 wide while focused";
  EXPECT_TRUE(label_drawn_in(QColor(255, 0, 255))) << "the floating label in its colour";
  edit()->clearFocus();
  deliver();
  frame();
  EXPECT_EQ(QColor(canvas.surface().image().pixel(150, 0)), QColor(255, 0, 0));
  EXPECT_EQ(QColor(canvas.surface().image().pixel(150, 4)), QColor(0, 0, 255)) << "1 wide otherwise";
  EXPECT_TRUE(label_drawn_in(QColor(255, 0, 255)));
}

// Off a canvas (the screenshot program's bare surface) a field has no widget, yet its height.
TEST(TextFieldOffCanvas, AMultiLineFieldIsAsTallAsItsLeastLines) {
  testing::UiHarness h({400, 600});
  h.mount(align(Alignment::top_left(),
                column({constrained_box({300, 300, 0, kInfinity}, text_field(Value::map({{"multiline"_kw, true}}))),
                        constrained_box({300, 300, 0, kInfinity},
                                        text_field(Value::map({{"multiline"_kw, true}, {"min-lines"_kw, 5}})))},
                       Value::map({{"main-size"_kw, "min"_kw}}))));
  const double three = h.rect(h.find("text-field"_kw, 0)).height();
  const double five = h.rect(h.find("text-field"_kw, 1)).height();
  // The difference between five and three lines cancels the padding and the extra pixel, which
  // leaves two pure line heights.
  const double line = (five - three) / 2;
  EXPECT_GT(line, 10);
  EXPECT_EQ(three, 24 + 3 * line + 1) << "padding above and below, and a pixel that keeps the widget from scrolling";
}

// One line keeps to the line edit's own limit (it shapes the whole line at every key); several
// lines take the megabyte whole.
TEST_F(NativeTest, APastedMegabyteIsTakenAtOnce) {
  QString big(1 << 20, 'a');
  // Marks every 61st character: a new line where the index divides by 5 (0, 305, 610), a space
  // otherwise (61, 122). This gives several lines places to wrap and many real line breaks.
  for (qsizetype i = 0; i < big.size(); i += 61) big[i] = i % 5 == 0 ? QChar('\n') : QChar(' ');
  for (const bool multiline : {false, true}) {
    SCOPED_TRACE(multiline ? "several lines" : "one line");
    auto c = make_text_controller();
    int changes = 0;
    // Added before the field is mounted, so a change reported by mounting would count as well and
    // break the expected total of one.
    c->add_listener([&] { ++changes; });
    show(constrained_box(
        {300, 300, 0, kInfinity},
        text_field(Value::map({{"multiline"_kw, multiline}, {"autofocus"_kw, true}, {"controller"_kw, box(c)}}))
            .with_key(Value(multiline))));
    QWidget* w = multiline ? static_cast<QWidget*>(area()) : edit();
    ASSERT_NE(w, nullptr);
    paste(w, big);
    deliver();
    frame();
    // 32767 is the default maximum length of a QLineEdit, which cuts a longer paste. The line
    // breaks within that part are kept as characters.
    const QString expected = multiline ? big : big.left(32767);
    EXPECT_EQ(c->text().size(), static_cast<std::size_t>(expected.size()));
    // Compared inside EXPECT_TRUE, so a failure does not print a megabyte of text.
    EXPECT_TRUE(c->text() == expected.toStdString());
    // A paste is one change however many lines it brings; a notification per line would make large
    // pastes slow.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(w->isVisible());
  }
}

TEST_F(NativeTest, AMultiLineFieldFiltersTypedAndPastedText) {
  show(constrained_box(
      {300, 300, 0, kInfinity},
      text_field(Value::map(
          {{"multiline"_kw, true}, {"digits-only"_kw, true}, {"max-length"_kw, 6}, {"autofocus"_kw, true}}))));
  QPlainTextEdit* e = area();
  ASSERT_NE(e, nullptr);
  paste(e, "12a");
  EXPECT_EQ(e->toPlainText(), "");
  QTest::keyClicks(e, "1x2");
  QTest::keyClick(e, Qt::Key_Return);
  EXPECT_EQ(e->toPlainText(), "12") << "letters and new lines are no digits";
  // Two of six places are taken, so "3456" goes in and "78" is cut. A paste that is too long is
  // shortened, whereas one with a forbidden character is refused.
  paste(e, "345678");
  EXPECT_EQ(e->toPlainText(), "123456") << "as much as fits";
  QTest::keyClicks(e, "7");
  EXPECT_EQ(e->toPlainText(), "123456");

  // A new key, so the digits rule and the text of the first field do not carry over.
  show(constrained_box({300, 300, 0, kInfinity},
                       text_field(Value::map({{"multiline"_kw, true}, {"max-length"_kw, 3}, {"autofocus"_kw, true}}))
                           .with_key(Value("limited"))));
  // The four bytes are one character that takes two UTF-16 units, so the text needs 2 + 2 = 4 of 3
  // places. Cutting at 3 would leave half a pair; the whole character is dropped instead.
  paste(area(), QString::fromUtf8("ab\xF0\x9F\x98\x80"));
  EXPECT_EQ(area()->toPlainText(), "ab") << "lengths count UTF-16 units, and half a pair is never kept";
}

TEST_F(NativeTest, AFieldUnderAStackedCardIsCutToWhatShows) {
  auto page = [&](bool card) {
    std::vector<Element> layers{align(Alignment::top_left(), sized_box(300, 56, text_field(Value::map({}))))};
    if (card) layers.push_back(positioned(Edges{150, 0, {}, {}, 200, 200}, colored_box(Qt::darkGray)));
    return sized_box(400, 300, stack(layers));
  };
  show(page(false));
  ASSERT_NE(edit(), nullptr);
  EXPECT_TRUE(edit()->isVisible());
  EXPECT_TRUE(edit()->mask().isEmpty());
  show(page(true));
  EXPECT_TRUE(edit()->isVisible());
  // The card starts at x 150 and the widget at 12, so 150 - 12 = 138 columns remain, in the
  // widget's own coordinates.
  EXPECT_EQ(edit()->mask().boundingRect(), QRect(0, 0, 138, 56)) << "left of the card";
}

// A translucent layer over a field (a dimming popup) shows the field's text dimmed with the rest:
// the widget, cut away under the layer, leaves its text to the canvas there, and only there.
TEST_F(NativeTest, AFieldUnderATranslucentLayerShowsItsTextDimmed) {
  struct Case {
    const char* name;
    bool multiline;
    double layer_left;   // the layer spans the page from here to its right side
    bool covered_first;  // the layer is there when the field is made: its widget has never shown
    double fade = 1;     // the field is drawn in a fading layer of its own
  };
  for (const Case& c :
       {Case{"one line, whole", false, 0, false}, Case{"several lines, whole", true, 0, false},
        Case{"one line, right half", false, 150, false}, Case{"one line, from the start", false, 0, true},
        Case{"several lines, from the start", true, 0, true}, Case{"several lines, fading", true, 0, false, 0.99}}) {
    SCOPED_TRACE(c.name);
    auto page = [&](bool scrim) {
      const Value props = Value::map({{"initial-text"_kw, "Harbour at dusk, rain on the quay"},
                                      {"multiline"_kw, c.multiline},
                                      {"fill-color"_kw, "#FFFFFF"},
                                      {"style"_kw, Value::map({{"color"_kw, "#000000"}})}});
      std::vector<Element> layers{padding(
          Insets::all(40), opacity(c.fade, sized_box(300, c.multiline ? std::nullopt : std::optional<double>(56),
                                                     text_field(props).with_key(Value(c.name)))))};
      // Black at alpha 153 is 60 percent opaque, so the white fill under it becomes 255 * 0.4 =
      // 102. That is the fill level passed to ink() while the layer is there.
      if (scrim) layers.push_back(positioned(Edges{c.layer_left, 0, 0, 0, {}, {}}, colored_box(QColor(0, 0, 0, 153))));
      return sized_box(400, 300, stack(layers));
    };
    const int split = static_cast<int>(c.layer_left);
    // The boxes of the canvas's own pixels darker than the field's fill within its text box (clear
    // of the outline), left and right of the layer's edge.
    auto ink = [&](int fill_level, const QImage& image) {
      QRect left, right;
      // The field starts at (40, 40) with its text 12 further in, so x runs from 52 over the
      // widget's 276 columns; starting at y 42 skips the outline.
      const QRect box(52, 42, 276, c.multiline ? 60 : 52);
      for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
          if (qGray(image.pixel(x, y)) < fill_level - 40) (x < split ? left : right) |= QRect(x, y, 1, 1);
      return std::pair(left, right);
    };
    auto widget = [&]() -> QWidget* { return c.multiline ? static_cast<QWidget*>(area()) : edit(); };
    // Skipped for the covered cases, whose field is first mounted under the layer: its text has to
    // be painted although the widget was never on screen.
    if (!c.covered_first) {
      show(page(false));
      ASSERT_NE(widget(), nullptr);
      EXPECT_TRUE(widget()->isVisible());
      const auto [left, right] = ink(255, canvas.surface().image());
      EXPECT_TRUE(left.isEmpty() && right.isEmpty()) << "the widget shows the text; the canvas draws none under it";
    }
    show(page(true));
    ASSERT_NE(widget(), nullptr);
    // With the layer from 0 nothing of the widget shows and it is hidden; from 150 its left part
    // still shows, so it stays visible under a mask.
    EXPECT_EQ(widget()->isVisible(), split > 0) << "hidden only when wholly covered";
    auto [left, right] = ink(102, canvas.surface().image());
    EXPECT_TRUE(left.isEmpty()) << "where the widget shows, the canvas draws no text";
    EXPECT_GE(right.width(), 60) << "the text shows under the layer, not a speck of it";
    const QRect dimmed = right;
    show(page(false));
    EXPECT_TRUE(widget()->isVisible());
    std::tie(left, right) = ink(255, canvas.surface().image());
    EXPECT_TRUE(left.isEmpty() && right.isEmpty()) << "uncovered again: drawn once, by the widget";
    // grab() renders the canvas together with its child widgets, so this is the ink of the widget
    // itself, unlike the canvas-only image used above.
    const QRect shown = ink(255, canvas.grab().toImage()).second;
    // The four edges of the painted text must match the widget's within 2 px, or the text would
    // jump when a layer comes or goes.
    for (const auto& [a, b] : {std::pair(dimmed.left(), shown.left()), std::pair(dimmed.top(), shown.top()),
                               std::pair(dimmed.right(), shown.right()), std::pair(dimmed.bottom(), shown.bottom())})
      EXPECT_NEAR(a, b, 2) << "where the widget shows it";
  }
}

TEST_F(NativeTest, APopupMenuReportsAChosenEntryOnceAndADismissalNot) {
  int built = 0;
  show(sized_box(100, 40,
                 popup_menu_button(
                     [&] {
                       ++built;
                       return std::vector<MenuEntry>{{"Rename", record("rename")}, {"Delete & go", record("delete")}};
                     },
                     colored_box(Qt::gray))));
  EXPECT_EQ(built, 0) << "entries are built when the menu opens";
  // Presses and releases inside the 100 by 40 button and returns the menu that this opened, or
  // null. Menus are children of the canvas and a closed one may still be among them, so visibility
  // picks the open one.
  auto click = [&] {
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(20, 20), canvas.mapToGlobal(QPointF(20, 20)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(20, 20), canvas.mapToGlobal(QPointF(20, 20)), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &down);
    QCoreApplication::sendEvent(&canvas, &up);
    QMenu* open = nullptr;
    for (QMenu* m : canvas.findChildren<QMenu*>())
      if (m->isVisible()) open = m;
    return open;
  };
  QMenu* menu = click();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(built, 1);
  EXPECT_TRUE(menu->isVisible());
  ASSERT_EQ(menu->actions().size(), 2);
  // Qt reads a single "&" in an action's text as the mark of a shortcut letter, so it is doubled
  // to show as itself.
  EXPECT_EQ(menu->actions()[1]->text(), "Delete && go");
  menu->actions()[1]->trigger();
  EXPECT_TRUE(log.empty()) << "reported through the loop";
  // Closing follows the choice, as when a user clicks an entry. It must add neither a second
  // report nor a dismissal.
  menu->close();
  deliver();
  EXPECT_EQ(log, std::vector<std::string>{"delete"});

  menu = click();
  ASSERT_NE(menu, nullptr);
  // The entries are built anew at each opening, so a menu shows the state of that moment.
  EXPECT_EQ(built, 2);
  menu->close();
  deliver();
  // Still the single entry from the first menu: closing without a choice calls no callback.
  EXPECT_EQ(log, std::vector<std::string>{"delete"});
}

}  // namespace native_test
}  // namespace zorva::ui
