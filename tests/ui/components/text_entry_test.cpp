// Text entry through the bottom sheet: opening from a pressed part, confirming in order, every
// way out without a result, the multiline form, read-only fields, and the boxed input field.
#include "ui/components/text_entry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::components::general {
namespace text_entry_test {

using namespace literals;
namespace tokens = app::styles::themes;

// Drives text entry as a user would: a test shows a page, opens the bottom sheet by pressing an
// opener or by calling show_text_input_overlay, types into the native Qt editor, and leaves by
// some way out. The outcome is read from the returned future, from the log of callbacks and from
// the shared controller. Time is a fake clock that moves only when frames runs, and Qt's queued
// events run only when deliver pumps them. settle does both, so it has to come between an action
// and the check of its effect.
const QColor kPage(0, 0, 0);
const QPointF kChild(100, 20);  // inside the opener placed at the top left

// Members are set up in this order: the application comes first because Qt allows no widget
// without one, and the loop exists before the canvas. Destruction runs backwards, so the canvas is
// gone before the loop.
struct TextEntryTest : ::testing::Test {
  QApplication& app = testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  Canvas canvas;
  // Set each time the page builder runs and null until the first show, so a test has to call show
  // before it passes *page as the place to open a sheet from.
  RenderNode* page = nullptr;
  std::vector<std::string> log;
  TextControllerPtr controller = make_text_controller();

  TextEntryTest() {
    canvas.resize(800, 600);
    canvas.show();
    // Qt gives keyboard focus only to widgets in the active window, so without this the hasFocus
    // checks would fail.
    QApplication::setActiveWindow(&canvas);
  }
  // The page: `child` at the top left, over black.
  void show(Element child) {
    canvas.set_root(overlay_host(builder([this, child](RenderNode& ctx) {
      page = &ctx;
      return colored_box(kPage, align(Alignment::top_left(), child));
    })));
    // One frame builds the tree, so page can be used as soon as show returns.
    frames(1);
  }
  // Runs `n` frames, which the window then shows.
  void frames(int n) {
    // The clock advances one interval at a time so that an animation passes through each frame
    // instead of jumping to its end.
    for (int i = 0; i < n; ++i) loop.advance(Surface::kFrameInterval);
    canvas.repaint();
  }
  // Queued events go first, so that an animation they start gets the 40 frames that follow. The
  // tests count on the sheet having finished its rise or its closing afterwards.
  void settle() {
    deliver();
    frames(40);
  }
  // Delivers what Qt queued (field signals reach their callbacks through the loop).
  void deliver() {
    // Several passes, because a handler run in one pass can queue an event for the next. The frame
    // then lets the fake loop run what was handed to it.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    frames(1);
  }
  // `held` is the button state after the event, as Qt defines it: the left button for a press or a
  // drag move, none for a release.
  void mouse(QEvent::Type type, QPointF p, Qt::MouseButtons held) {
    QMouseEvent e(type, p, canvas.mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &e);
  }
  void press(QPointF p) {
    mouse(QEvent::MouseButtonPress, p, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, p, Qt::NoButton);
    settle();
  }
  void drag_down(QPointF from, double by) {
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Ten equal moves, so a drag by 200 goes in steps of 20 and the last move already reaches the
    // release point. No fake time passes between them.
    for (int i = 1; i <= 10; ++i) mouse(QEvent::MouseMove, from + QPointF(0, by * i / 10), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, from + QPointF(0, by), Qt::NoButton);
    settle();
  }
  // The key goes to the canvas and not to the editor, so it tests what the window does with it.
  // Typing uses QTest on the editor itself.
  void key(int k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &e);
    settle();
  }
  // Logs each call with its text and what the controller held then.
  Value record(std::string what) {
    return make_fn(what, [this, what](std::span<const Value> args) {
      // A line reads like "changed [new] controller [new]". The controller is read during the
      // call, so the log also proves that it was updated before the callback ran. A call without
      // arguments shows "?" for the text.
      log.push_back(what + " [" + (args.empty() ? std::string("?") : std::string(args[0].as_string())) +
                    "] controller [" + controller->text() + "]");
      return Value();
    });
  }
  // Walks depth first, a parent before its children, so results come in tree order; front, back
  // and at(1) in the tests depend on that. The pointers are good only until the tree is rebuilt,
  // so search again after a redraw.
  std::vector<RenderNode*> all(const Value& kind) {
    std::vector<RenderNode*> found;
    std::function<void(RenderNode&)> walk = [&](RenderNode& n) {
      if (n.element().kind_name() == kind) found.push_back(&n);
      for (std::size_t i = 0; i < n.child_count(); ++i) walk(n.child(i));
    };
    if (RenderNode* r = canvas.surface().root_node()) walk(*r);
    return found;
  }
  RenderNode* field() {
    auto f = all("text-field"_kw);
    return f.empty() ? nullptr : f.front();
  }
  QLineEdit* edit() { return field() != nullptr ? text_field_widget(*field()) : nullptr; }
  QPlainTextEdit* area() { return field() != nullptr ? text_area_widget(*field()) : nullptr; }
  // Confirm and Cancel: the last two press areas.
  std::vector<RenderNode*> sheet_buttons() {
    auto wells = all("ink-well"_kw);
    // Too few press areas give an empty list, so check the size before indexing where the sheet
    // may not be open.
    if (wells.size() < 2) return {};
    // Braces with two iterators choose the range constructor here, since an iterator is not a
    // RenderNode*. The result is Confirm at 0 and Cancel at 1.
    return {wells.end() - 2, wells.end()};
  }
  // The texts drawn, in tree order.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (RenderNode* n : all("text"_kw)) out.emplace_back(n->element().prop("text"_kw).as_string());
    return out;
  }
  // Keeps three outcomes apart: nullopt while the sheet is open, "nil" when it closed without a
  // result, and otherwise the confirmed text, which may be empty. A confirmed text of "nil" would
  // look like a cancel, so don't type that in a test.
  static std::optional<std::string> result(const async::Future<Value>& f) {
    if (!f.is_ready()) return std::nullopt;
    return f.get().is_nil() ? std::string("nil") : std::string(f.get().as_string());
  }
  QColor pixel(QPointF p) { return canvas.surface().image().pixelColor(p.toPoint()); }
  // A plain white 200 by 40 box, so kChild is its centre and any dimming over the black page can
  // be read straight from a pixel value.
  Element opener(Value props) {
    return text_input_overlay(std::move(props), sized_box(200, 40, colored_box(Qt::white)));
  }
  Value callbacks() {
    return Value::map(
        {{"controller"_kw, box(controller)}, {"on-changed"_kw, record("changed")}, {"on-submit"_kw, record("submit")}});
  }
  // Replaces the text by key presses, so the editor's own change signals fire as for a user. An
  // empty text leaves the field cleared. It works on the one-line editor only.
  void retype(const char* text) {
    QTest::keyClick(edit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit(), Qt::Key_Backspace);
    QTest::keyClicks(edit(), text);
    deliver();
  }
};

TEST_F(TextEntryTest, APressOnTheChildOpensTheSheetWithTheValueAndATitleLine) {
  struct Case {
    Value title, hint;
    std::string line;
  };
  // Kept across the cases so that each field position is compared with that of the case before.
  std::optional<double> field_top;
  for (const Case& c :
       {Case{"Room code", "ABCD", "Room code"}, Case{Value(), "ABCD", "ABCD"}, Case{Value(), Value(), ""}}) {
    SCOPED_TRACE(c.line);
    show(opener(Value::map({{"value"_kw, 42}, {"title"_kw, c.title}, {"hint"_kw, c.hint}})));
    EXPECT_EQ(field(), nullptr);
    press(kChild);
    ASSERT_NE(edit(), nullptr);
    EXPECT_EQ(edit()->text(), "42") << "a number starts as its text";
    EXPECT_TRUE(edit()->hasFocus());
    EXPECT_EQ(texts(), std::vector<std::string>{c.line});
    // Every title line, the empty one too, keeps the field at one place under it.
    const double top = field()->window_rect().top();
    if (field_top) {
      EXPECT_EQ(top, *field_top);
    }
    field_top = top;
    const double sheet_top = all("text"_kw).front()->window_rect().top() - 16;
    // The sheet's top is taken as 16 above the title text. The field must start more than 38 below
    // that, which fails if an empty title line collapses to no height.
    EXPECT_GT(top - sheet_top, 16 + 12 + 10);
    key(Qt::Key_Escape);
    EXPECT_EQ(field(), nullptr);
  }
}

TEST_F(TextEntryTest, EnterConfirmsTheControllerThenTheCallbacksAndCompletesWithTheText) {
  show(sized_box(10, 10));
  // The controller and the initial value differ on purpose: the editor must start with "old", and
  // the controller must keep "before" until the confirm.
  controller->set_text("before");
  auto f = show_text_input_overlay(*page, callbacks().assoc("initial-value"_kw, "old"));
  settle();
  ASSERT_NE(edit(), nullptr);
  EXPECT_EQ(edit()->text(), "old");
  retype("new");
  EXPECT_TRUE(log.empty()) << "typing calls nothing";
  EXPECT_EQ(controller->text(), "before");
  QTest::keyClick(edit(), Qt::Key_Return);
  settle();
  EXPECT_EQ(log, (std::vector<std::string>{"changed [new] controller [new]", "submit [new] controller [new]"}));
  EXPECT_EQ(result(f), "new");
  EXPECT_EQ(field(), nullptr);

  log.clear();
  // Confirming an empty text is a real result: both callbacks run and the future holds "", not
  // nil.
  auto g = show_text_input_overlay(*page, callbacks().assoc("initial-value"_kw, "old"));
  settle();
  retype("");
  QTest::keyClick(edit(), Qt::Key_Return);
  settle();
  EXPECT_EQ(log, (std::vector<std::string>{"changed [] controller []", "submit [] controller []"}));
  EXPECT_EQ(result(g), "");
}

TEST_F(TextEntryTest, EveryOtherWayOutClosesWithNothingAndCallsNothing) {
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  // The actions look their nodes up only when called, as the sheet is not open yet at this point.
  // Each ends in settle, so the result can be read right after act.
  const std::vector<Case> cases = {
      {"title", [&] { press(all("text"_kw).front()->window_rect().center()); }},
      {"padding", [&] { press(field()->window_rect().bottomLeft() + QPointF(-4, 8)); }},
      {"backdrop",
       [&] {
         press({400, 50});
       }},
      {"drag", [&] { drag_down(all("text"_kw).front()->window_rect().center(), 200); }},
      {"escape", [&] { key(Qt::Key_Escape); }},
  };
  show(sized_box(10, 10));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->set_text("kept");
    auto f = show_text_input_overlay(*page, callbacks().assoc("initial-value"_kw, "kept").assoc("title"_kw, "Name"));
    settle();
    ASSERT_NE(edit(), nullptr);
    // The field now holds "typed" while the controller holds "kept", so a way out that confirmed
    // by mistake would show in the result, the log and the controller.
    retype("typed");
    press(field()->window_rect().center());
    EXPECT_EQ(result(f), std::nullopt) << "a press on the field keeps the sheet";
    c.act();
    EXPECT_EQ(result(f), "nil");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(controller->text(), "kept");
    EXPECT_EQ(field(), nullptr);
  }
}

TEST_F(TextEntryTest, TheMultilineFormBreaksLinesOnEnterAndConfirmsOnlyWithConfirm) {
  show(sized_box(10, 10));
  auto f = show_text_input_overlay(*page, callbacks().assoc("initial-value"_kw, "a").assoc("multiline?"_kw, true));
  settle();
  ASSERT_NE(area(), nullptr);
  EXPECT_TRUE(area()->hasFocus());
  EXPECT_EQ(field()->window_rect().left(), 0) << "the sheet spans the window";
  EXPECT_EQ(field()->window_rect().width(), 800 - 48);
  // End puts the cursor behind the "a", so Return and "b" give "a\nb" wherever the cursor started.
  QTest::keyClick(area(), Qt::Key_End);
  QTest::keyClick(area(), Qt::Key_Return);
  QTest::keyClicks(area(), "b");
  settle();
  EXPECT_EQ(area()->toPlainText(), "a\nb");
  EXPECT_EQ(result(f), std::nullopt);
  const auto buttons = sheet_buttons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_LT(buttons[0]->window_rect().top(), buttons[1]->window_rect().top()) << "Confirm above Cancel";
  press(buttons[0]->window_rect().center());
  EXPECT_EQ(result(f), "a\nb");
  EXPECT_EQ(log, (std::vector<std::string>{"changed [a\nb] controller [a\nb]", "submit [a\nb] controller [a\nb]"}));

  log.clear();
  auto g = show_text_input_overlay(*page, callbacks().assoc("initial-value"_kw, "a").assoc("multiline?"_kw, true));
  settle();
  QTest::keyClicks(area(), "zzz");
  settle();
  // Cancel drops the typed "zzz": the future completes with nil and no callback runs.
  press(sheet_buttons()[1]->window_rect().center());
  EXPECT_EQ(result(g), "nil");
  EXPECT_TRUE(log.empty());
}

TEST_F(TextEntryTest, APastedMegabyteIsConfirmedWhole) {
  show(sized_box(10, 10));
  // Without a controller or callbacks, the future alone carries the text.
  auto f = show_text_input_overlay(*page, Value::map({{"multiline?"_kw, true}}));
  settle();
  ASSERT_NE(area(), nullptr);
  QString pasted;
  // Each line is 63 letters and a newline, 64 characters; 16384 of them make 1048576. The letter
  // changes from line to line, so lost or swapped lines show up, and the final newline has to
  // survive too.
  for (int i = 0; i < 16384; ++i) pasted += QString(63, QChar('a' + i % 26)) + '\n';
  QGuiApplication::clipboard()->setText(pasted);
  area()->paste();
  settle();
  press(sheet_buttons()[0]->window_rect().center());
  ASSERT_TRUE(f.is_ready());
  EXPECT_EQ(f.get().as_string(), pasted.toStdString());
}

// Regression: the sheet's field took a new identity on every redraw of the sheet (each frame of
// its rise, a resize), so the native field under the cursor was swapped out between keystrokes.
TEST_F(TextEntryTest, TheFieldKeepsItsWidgetCursorAndFocusWhileTheSheetRedraws) {
  for (const bool multiline : {false, true}) {
    SCOPED_TRACE(multiline ? "multiline" : "one line");
    // The first pass leaves the window at 700 by 560, so the size is put back for the second.
    canvas.resize(800, 600);
    show(sized_box(10, 10));
    auto f =
        show_text_input_overlay(*page, callbacks().assoc("initial-value"_kw, "ab").assoc("multiline?"_kw, multiline));
    // Only as long as the field takes to show and take the focus: the sheet is still rising.
    for (int i = 0; i < 5 && !(field() != nullptr && (multiline ? static_cast<QWidget*>(area()) : edit())->hasFocus());
         ++i)
      frames(1);
    ASSERT_NE(field(), nullptr);
    // A QPointer turns null when its widget is deleted, so a replaced field is reported below
    // instead of leaving a dangling pointer.
    const QPointer<QWidget> widget = multiline ? static_cast<QWidget*>(area()) : static_cast<QWidget*>(edit());
    ASSERT_TRUE(widget->hasFocus());
    // With the cursor before "ab", the typing must end as "xyzab". A cursor that jumped to the end
    // on a redraw would scatter the letters.
    QTest::keyClick(widget, Qt::Key_Home);
    int step = 0;
    for (const char c : std::string("xyz")) {
      QTest::keyClicks(widget, QString(QChar(c)));
      deliver();
      frames(2);  // the rise redraws the sheet
      if (++step == 2) {
        canvas.resize(700, 560);  // and so does a new window size
        deliver();
      }
      ASSERT_FALSE(widget.isNull()) << "the field was replaced after '" << c << "'";
      // The old widget being alive is not enough: the tree must still use that very one.
      ASSERT_EQ(static_cast<QWidget*>(multiline ? static_cast<QWidget*>(area()) : edit()), widget.data());
      EXPECT_TRUE(widget->hasFocus());
    }
    settle();
    if (multiline) {
      press(sheet_buttons()[0]->window_rect().center());
    } else {
      QTest::keyClick(widget, Qt::Key_Return);
      settle();
    }
    EXPECT_EQ(result(f), "xyzab") << "the cursor stayed where the typing began";
    log.clear();
  }
}

TEST_F(TextEntryTest, ADisabledOpenerIsDimmedAndItsFieldReadOnly) {
  show(opener(callbacks().assoc("value"_kw, "v").assoc("enabled?"_kw, false)));
  // White at 55 % over black gives 0.55 * 255, about 140.
  EXPECT_NEAR(pixel(kChild).red(), 0.55 * 255, 2);
  // Disabled does not mean closed: the press still opens the sheet, so the value can be looked at
  // but not edited.
  press(kChild);
  ASSERT_NE(edit(), nullptr);
  EXPECT_TRUE(edit()->isReadOnly());
  QTest::keyClicks(edit(), "x");
  QTest::keyClick(edit(), Qt::Key_Return);
  settle();
  EXPECT_EQ(edit()->text(), "v");
  EXPECT_TRUE(log.empty()) << "a read-only line confirms nothing";
  key(Qt::Key_Escape);
  EXPECT_EQ(field(), nullptr);

  show(opener(callbacks().assoc("value"_kw, "v").assoc("enabled?"_kw, false).assoc("multiline?"_kw, true)));
  press(kChild);
  ASSERT_NE(area(), nullptr);
  EXPECT_TRUE(area()->isReadOnly());
  // Unlike Return in the read-only line, the Confirm button still confirms here, and hands on the
  // unchanged "v".
  press(sheet_buttons()[0]->window_rect().center());
  EXPECT_EQ(log, (std::vector<std::string>{"changed [v] controller [v]", "submit [v] controller [v]"}));
  EXPECT_EQ(field(), nullptr);

  log.clear();
  show(opener(callbacks().assoc("value"_kw, "v")));
  EXPECT_EQ(pixel(kChild).red(), 255) << "enabled: fully opaque";
}

TEST_F(TextEntryTest, TheBoxedFieldShowsItsValueHintOrStars) {
  const QColor text = app::styles::qcolor(tokens::text_primary);
  const QColor muted = app::styles::qcolor(tokens::text_muted);
  // Makes a fresh controller for each case, so no text carries over from one to the next.
  auto with = [](const char* s) {
    auto c = make_text_controller();
    c->set_text(s);
    return box(c);
  };
  struct Case {
    const char* name;
    Value props;
    std::string shown;
    QColor color;
  };
  // The order is controller, initial value, hint, label. A controller wins even when empty, so
  // "xyz" is ignored and the muted hint shows. Stars count UTF-16 units: one letter plus an emoji
  // of two units gives three. The flag need not be a real boolean, as "yes" hides the text too.
  const std::vector<Case> cases = {
      {"controller over initial value", Value::map({{"controller"_kw, with("abc")}, {"initial-value"_kw, "xyz"}}),
       "abc", text},
      {"empty controller still wins",
       Value::map({{"controller"_kw, with("")}, {"initial-value"_kw, "xyz"}, {"hint"_kw, "Hint"}}), "Hint", muted},
      {"initial value", Value::map({{"initial-value"_kw, "xyz"}}), "xyz", text},
      {"a number", Value::map({{"initial-value"_kw, 42}}), "42", text},
      {"hint before label", Value::map({{"hint"_kw, "Hint"}, {"label"_kw, "Label"}}), "Hint", muted},
      {"label alone", Value::map({{"label"_kw, "Label"}}), "Label", muted},
      {"nothing", Value::map({}), "", muted},
      {"stars", Value::map({{"controller"_kw, with("abc")}, {"obscure-text?"_kw, true}}), "***", text},
      {"an emoji is two units", Value::map({{"initial-value"_kw, "a\xF0\x9F\x98\x80"}, {"obscure-text?"_kw, "yes"}}),
       "***", text},
  };
  std::optional<double> height;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(text_input(c.props));
    ASSERT_EQ(texts(), std::vector<std::string>{c.shown});
    RenderNode* t = all("text"_kw).front();
    EXPECT_EQ(color_from(t->element().prop("style"_kw).get("color"_kw)), c.color);
    const double h = all("decorated-box"_kw).at(1)->window_rect().height();
    // Compares with the case before, so one box of another height fails whatever the usual height
    // is.
    if (height) {
      EXPECT_EQ(h, *height) << "every box, the empty one too, has one height";
    }
    height = h;
  }
}

TEST_F(TextEntryTest, TheBoxedFieldOpensTheSheetAndHandsBackTheConfirmedText) {
  controller->set_text("");
  const Value props = Value::map({{"controller"_kw, box(controller)},
                                  {"label"_kw, "Room code"},
                                  {"hint"_kw, "ABCD"},
                                  {"on-changed"_kw, record("changed")},
                                  {"on-submitted"_kw, record("submitted")}});
  show(text_input(props));
  // Remembered for the later presses too: the box is shown at the same place each time, and an
  // open sheet adds decorated boxes of its own to the search.
  const QRectF box_rect = all("decorated-box"_kw).at(1)->window_rect();
  press(box_rect.center());
  ASSERT_NE(edit(), nullptr);
  // The page's boxed field draws a text as well, so the title is looked for as the last one in
  // tree order.
  EXPECT_EQ(texts().back(), "Room code") << "the title";
  EXPECT_EQ(field()->element().prop("hint"_kw), Value("ABCD"));
  QTest::keyClick(edit(), Qt::Key_Return);
  settle();
  // Confirming without a change still runs both callbacks.
  EXPECT_EQ(log, (std::vector<std::string>{"changed [] controller []", "submitted [] controller []"}));

  log.clear();
  show(text_input(props.dissoc("label"_kw)));
  press(box_rect.center());
  EXPECT_EQ(texts().back(), "ABCD") << "the hint is the title without a label";
  retype("WXYZ");
  QTest::keyClick(edit(), Qt::Key_Return);
  settle();
  EXPECT_EQ(controller->text(), "WXYZ");
  EXPECT_EQ(log, (std::vector<std::string>{"changed [WXYZ] controller [WXYZ]", "submitted [WXYZ] controller [WXYZ]"}));

  show(text_input(props.assoc("enabled?"_kw, false).assoc("obscure-text?"_kw, true)));
  // The controller still holds "WXYZ" from the confirm above, hence four stars.
  EXPECT_EQ(texts(), std::vector<std::string>{"****"});
  const QColor fill = app::styles::qcolor(tokens::bg_elevated);
  // The last press left the pointer over the box, and a hover tint would spoil the colour sampled
  // next.
  mouse(QEvent::MouseMove, {700, 500}, Qt::NoButton);  // no hover tint
  settle();
  const QColor dimmed = pixel(box_rect.center() + QPointF(0, 12));
  EXPECT_NEAR(dimmed.blue(), 0.55 * fill.blue(), 2) << "the box at 55 % over black";
  press(box_rect.center());
  ASSERT_NE(edit(), nullptr);
  EXPECT_TRUE(edit()->isReadOnly());
  // Hiding the text carries over into the sheet's native editor, which would otherwise show what
  // the box conceals.
  EXPECT_EQ(edit()->echoMode(), QLineEdit::Password);
}

}  // namespace text_entry_test
}  // namespace zorva::ui::components::general
