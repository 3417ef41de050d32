// The overlay layer: bottom sheets and dialogs completing their futures, tooltips on hover and on
// a tap, and native fields hidden under what later entries paint.
#include "ui/toolkit/overlay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <optional>
#include <string>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui {
namespace overlay_test {

using namespace literals;
using std::chrono::milliseconds;

// Shows sheets, dialogs and tooltips over a page inside an overlay_host and checks where they lie,
// what their futures return and when they go. In the first fixture a harness holds the surface and
// a pointer router feeds it presses and moves. Sheets and dialogs open from the node that the
// page's builder stores, so the tree has to be mounted first; closing one completes its future,
// which result_of() reads after a step. The second fixture uses a real canvas, which native line
// edits need. Time moves as the tests advance it, and with it tooltip delays and animations.
const QColor kPage(200, 200, 200);

struct OverlayTest : ::testing::Test {
  testing::UiHarness h{{400, 600}};
  // Built on the harness's surface, so it has to be declared after h.
  PointerRouter router{h.surface()};
  RenderNode* page = nullptr;  // a node inside the page, the context overlays are shown from

  void SetUp() override {
    // The builder hands out its own node, which lies below the overlay host. Tests that mount
    // another tree replace this one and do not use page afterwards.
    h.mount(overlay_host(builder([this](RenderNode& ctx) {
      page = &ctx;
      return colored_box(kPage);
    })));
  }
  // Records a future's result once it completes ("nil" for none).
  std::optional<std::string> result_of(const async::Future<Value>& f) {
    h.step();  // completions are delivered as microtasks
    if (!f.is_ready()) return std::nullopt;
    const Value v = f.get();
    return v.is_nil() ? std::string("nil") : v.is_string() ? std::string(v.as_string()) : std::string("?");
  }
  void tap(QPointF p) {
    router.press(p);
    router.release(p);
  }
  // A sheet 200 high across the full width, so on this surface of 600 it rests with its top at
  // 400. Its tap region is both the button that picks and the node by which tests find the sheet,
  // as the plain page has none.
  Element sheet_content() {
    return sized_box(kInfinity, 200,
                     tap_region(make_fn("pick",
                                        [this](std::span<const Value>) {
                                          // Closes through a node inside the sheet and passes the
                                          // value that its future then returns.
                                          close_overlay(*h.find("tap-region"_kw), Value("picked"));
                                          return Value();
                                        }),
                                colored_box(Qt::white)));
  }
};

TEST_F(OverlayTest, ABottomSheetRisesAndClosesWithoutAResultOnABackdropTap) {
  auto f = show_bottom_sheet(*page, [this](RenderNode&) { return sheet_content(); });
  // One step shows the sheet at the start of its way up; settle() below then brings it to rest.
  h.step();
  const double rising = h.rect(h.find("tap-region"_kw)).top();
  h.settle();
  const QRectF sheet = h.rect(h.find("tap-region"_kw));
  EXPECT_GT(rising, sheet.top()) << "it rises on the frame clock";
  EXPECT_EQ(sheet, QRectF(0, 400, 400, 200));
  // This point lies on the page above the sheet, so a changed colour can come from the backdrop
  // alone.
  EXPECT_NE(h.pixel({200, 100}), kPage) << "the backdrop dims the page";
  EXPECT_EQ(result_of(f), std::nullopt);
  tap({200, 100});
  EXPECT_EQ(result_of(f), "nil");
  // The future is already complete at this point; settling lets the sheet finish leaving before
  // the tree and the pixels are checked.
  h.settle();
  EXPECT_EQ(h.find("tap-region"_kw), nullptr);
  EXPECT_EQ(h.pixel({200, 100}), kPage);
}

TEST_F(OverlayTest, ABottomSheetClosesWithItsOwnResultOrOnEscape) {
  auto picked = show_bottom_sheet(*page, [this](RenderNode&) { return sheet_content(); });
  h.settle();
  tap({200, 500});
  EXPECT_EQ(result_of(picked), "picked");

  auto escaped = show_bottom_sheet(*page, [this](RenderNode&) { return sheet_content(); });
  h.settle();
  // Returns whether there was an overlay to close, so a caller can tell if Escape was used up.
  EXPECT_TRUE(dismiss_top_overlay(h.surface()));
  EXPECT_EQ(result_of(escaped), "nil");
  // Asked without settling first: a sheet whose future is complete no longer counts as open.
  EXPECT_FALSE(dismiss_top_overlay(h.surface())) << "nothing left to close";
}

TEST_F(OverlayTest, ADownwardDragClosesTheSheetOnlyPastAQuarterOfItsHeight) {
  auto f = show_bottom_sheet(*page, [this](RenderNode&) { return sheet_content(); });
  h.settle();
  router.press({200, 450});
  // The limit is a quarter of 200, so 50 px: this drag of 30 stays below it and the later one of
  // 70 passes it. The flag says that the button is held; the hovering moves in the tooltip tests
  // pass false.
  router.move({200, 480}, true);  // 30 px: springs back
  router.release({200, 480});
  // The spring back takes time, so the position is checked after it has come to rest.
  h.settle();
  EXPECT_EQ(result_of(f), std::nullopt);
  EXPECT_EQ(h.rect(h.find("tap-region"_kw)).top(), 400);
  router.press({200, 450});
  router.move({200, 470}, true);
  router.move({200, 520}, true);  // 70 px of 200
  h.step();
  // The drag counts from the press at 450, not from the move that started it: 520 - 450 = 70, and
  // 400 + 70 = 470.
  EXPECT_EQ(h.rect(h.find("tap-region"_kw)).top(), 470) << "the sheet follows the drag";
  router.release({200, 520});
  EXPECT_EQ(result_of(f), "nil");
}

TEST_F(OverlayTest, ADialogCompletesWithTheChosenActionAndEscapeWithNothing) {
  auto f = show_dialog(*page, "Leave session?", "The table keeps playing.",
                       {{"Stay", Value("stay")}, {"Leave", Value("leave")}});
  h.settle();
  // Tap regions come in the order of the actions, so index 1 is "Leave".
  RenderNode* leave = h.find("tap-region"_kw, 1);
  ASSERT_NE(leave, nullptr);
  tap(h.rect(leave).center());
  EXPECT_EQ(result_of(f), "leave");

  auto g = show_dialog(*page, "Again?", "", {{"OK", Value("ok")}});
  h.settle();
  // A corner far from the centred dialog.
  tap({5, 5});  // the backdrop
  EXPECT_EQ(result_of(g), "nil");
}

TEST_F(OverlayTest, TooltipsShowOnHoverAfterADelayAndForAWhileAfterATap) {
  // The two anchors lie side by side: "Hovered" at x 0 to 100 and "Listening" at 100 to 200, both
  // 40 high.
  h.mount(overlay_host(align(Alignment::top_left(), row({tooltip("Hovered", sized_box(100, 40, colored_box(Qt::gray))),
                                                         tooltip("Listening", sized_box(100, 40, colored_box(Qt::gray)),
                                                                 milliseconds(8000))}))));
  // The anchors hold no text, so a text node in the tree belongs to a shown tip, and none means
  // that no tip shows.
  auto tip_text = [&]() -> std::string {
    RenderNode* t = h.find("text"_kw);
    return t ? std::string(t->element().prop("text"_kw).as_string()) : "";
  };
  router.move({50, 20}, false);
  // Hidden after 400 ms and shown after 600 ms in total, which places the delay between the two
  // without fixing its exact value.
  h.loop().advance(milliseconds(400));
  EXPECT_EQ(tip_text(), "");
  h.loop().advance(milliseconds(200));
  h.step();
  EXPECT_EQ(tip_text(), "Hovered");
  // The anchor ends at 40, the tip keeps a gap of 4, and its padding moves the text down by 4
  // more, to 48.
  EXPECT_EQ(h.rect(h.find("text"_kw)).top(), 40 + 4 + 4);
  router.move({150, 200}, false);  // away from both
  h.step();
  EXPECT_EQ(tip_text(), "");

  router.press({150, 20});
  router.release({150, 20});
  router.move({150, 200}, false);  // a tapped tooltip stays while its time runs
  h.step();
  EXPECT_EQ(tip_text(), "Listening");
  // 7900 ms is just short of the 8000 given to this tooltip, and the 200 added below bring it to
  // 8100, just past.
  h.loop().advance(milliseconds(7900));
  EXPECT_EQ(tip_text(), "Listening");
  h.loop().advance(milliseconds(200));
  h.step();
  EXPECT_EQ(tip_text(), "");
}

// A tip once kept the text it was shown with ("Save display name" over the pencil after saving)
// and stayed after a press changed what lay under the pointer ("Add trigger"). A shown tip says
// what its element says now, says nothing without a text, and a press takes it away until the
// pointer comes back.
TEST_F(OverlayTest, ATipFollowsItsTextAndGoesOnAPressUntilThePointerComesBack) {
  // Mounts the same tree shape with another text, so the tooltip is updated in place and stays
  // hovered.
  auto mount = [&](const char* text) {
    h.mount(overlay_host(align(Alignment::top_left(), tooltip(text, sized_box(100, 40, colored_box(Qt::gray))))));
    h.step();
  };
  auto tip_text = [&]() -> std::string {
    RenderNode* t = h.find("text"_kw);
    return t ? std::string(t->element().prop("text"_kw).as_string()) : "";
  };
  // Waits 600 ms, which the test above shows to be longer than the delay.
  auto hover = [&] {
    router.move({50, 20}, false);
    h.loop().advance(milliseconds(600));
    h.step();
  };
  mount("Save display name");
  hover();
  EXPECT_EQ(tip_text(), "Save display name");
  // The pointer does not move here, so the new text can only come through the tip already shown.
  mount("Edit display name");
  EXPECT_EQ(tip_text(), "Edit display name") << "the shown tip took the new text";
  mount("");
  EXPECT_EQ(tip_text(), "");
  router.move({150, 200}, false);
  hover();
  EXPECT_EQ(tip_text(), "") << "nothing to say, nothing shown";

  mount("Add trigger");
  // Leaves first, so that the hover below enters the anchor anew and starts a fresh delay.
  router.move({150, 200}, false);
  hover();
  ASSERT_EQ(tip_text(), "Add trigger");
  router.press({50, 20});
  router.release({50, 20});
  h.step();
  EXPECT_EQ(tip_text(), "") << "the press took it away";
  // Much longer than the delay, so a timer started again by the press would have shown the tip by
  // now.
  h.loop().advance(milliseconds(2000));
  h.step();
  EXPECT_EQ(tip_text(), "") << "and it does not come back while the pointer stays";
  router.move({150, 200}, false);
  hover();
  EXPECT_EQ(tip_text(), "Add trigger");
}

// Tooltips were once placed below their anchor from its left edge whatever the room, so one near
// the window's right edge or bottom was cut off. Each tip now lies inside the window, beside its
// anchor without covering it.
TEST_F(OverlayTest, ATooltipNearAnyEdgeLiesInsideTheWindowBesideItsAnchor) {
  const std::string long_text =
      "Listening failed while finding the microphone: No microphone input device is available. Check microphone "
      "permission and input devices.";
  struct Case {
    // Alignment runs from -1 (left or top) over 0 (centre) to 1 (right or bottom).
    const char* name;
    Alignment where;
    std::string text;
    bool above;  // the tip lies above its anchor (else below)
  };
  const Case cases[] = {
      {"top left", Alignment::top_left(), "You are in control", false},
      {"top right", Alignment{1, -1}, "Exit cinematic mode", false},
      {"bottom left", Alignment{-1, 1}, "Provider status", true},
      {"bottom right", Alignment{1, 1}, "Exit cinematic mode", true},
      {"right, a long text", Alignment{1, 0}, long_text, false},
      {"bottom, a long text", Alignment{0, 1}, long_text, true},
  };
  const QRectF window(0, 0, 400, 600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.mount(overlay_host(align(c.where, tooltip(c.text, sized_box(60, 30, colored_box(Qt::gray))))));
    h.step();
    // The first sized box in the tree is the anchor. It is measured before the hover, while no tip
    // exists.
    const QRectF anchor = h.rect(h.find("sized-box"_kw));
    router.move(anchor.center(), false);
    h.loop().advance(milliseconds(600));
    h.step();
    RenderNode* text_node = h.find("text"_kw);
    ASSERT_NE(text_node, nullptr);
    const QRectF tip = h.rect(text_node->parent()->parent());  // the tip's box around its padded text
    // The tip keeps 8 px from each side of the window, so it has to fit between (8, 8) and (392,
    // 592). The long text must therefore wrap.
    EXPECT_TRUE(window.adjusted(8, 8, -8, -8).contains(tip))
        << tip.x() << "," << tip.y() << " " << tip.width() << "x" << tip.height();
    EXPECT_FALSE(tip.intersects(anchor));
    if (c.above) {
      // An anchor at the bottom covers y 570 to 600, so its tip ends at 566. One at the top ends
      // at 30, and its tip starts at 34.
      EXPECT_EQ(tip.bottom(), anchor.top() - 4);
    } else {
      EXPECT_EQ(tip.top(), anchor.bottom() + 4);
    }
    // Moves the pointer out of the window, so the next case starts without a tip or a running
    // hover.
    router.move({-50, -50}, false);
    h.step();
  }
}

// A canvas on a fake-clock loop, for the native fields.
struct OverlayCanvasTest : ::testing::Test {
  QApplication& app = testing::offscreen_app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  Canvas canvas;
  OverlayCanvasTest() {
    canvas.resize(400, 300);
    canvas.show();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) loop.advance(Surface::kFrameInterval);
  }
};

TEST_F(OverlayCanvasTest, AFieldUnderADialogIsHiddenAndEscapeClosesIt) {
  RenderNode* page = nullptr;
  canvas.set_root(overlay_host(builder([&](RenderNode& ctx) {
    page = &ctx;
    return align(Alignment::top_left(), sized_box(300, 56, text_field(Value::map({}))));
  })));
  // The first frame builds the tree, which sets page, and creates the line edit; both are needed
  // below.
  loop.advance(Surface::kFrameInterval);
  auto* edit = canvas.findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->isVisible());
  auto f = show_dialog(*page, "Title", "Text", {{"OK", Value("ok")}});
  // Thirty frames give the dialog time to come in and the field time to be hidden under its
  // backdrop.
  frames(30);
  EXPECT_FALSE(edit->isVisible()) << "covered by the dialog's backdrop";
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&canvas, &esc);
  // A single frame has to be enough both to complete the future and to bring the field back.
  loop.advance(Surface::kFrameInterval);
  ASSERT_TRUE(f.is_ready());
  EXPECT_TRUE(f.get().is_nil());
  EXPECT_TRUE(edit->isVisible());
}

// A tooltip's layer spans the window, but only its tip hides the field.
TEST_F(OverlayCanvasTest, ATooltipCutsAFieldOnlyWhereItsTipLies) {
  // The anchor takes y 0 to 20, the gap 20 to 30 and the field 30 to 86. A tip placed 4 below its
  // anchor starts at 24 and so reaches over the top of the field.
  canvas.set_root(overlay_host(
      align(Alignment::top_left(), column({tooltip("Tip", sized_box(100, 20, colored_box(Qt::gray))), sized_box(0, 10),
                                           sized_box(300, 56, text_field(Value::map({})))},
                                          Value::map({{"cross-align"_kw, "start"_kw}})))));
  loop.advance(Surface::kFrameInterval);
  auto* edit = canvas.findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  QMouseEvent move(QEvent::MouseMove, QPointF(50, 10), canvas.mapToGlobal(QPointF(50, 10)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&canvas, &move);
  // Sixty frames outlast the delay before a tip shows.
  frames(60);
  ASSERT_NE(canvas.surface().root_node(), nullptr);
  EXPECT_TRUE(edit->isVisible());
  // The mask is the part that shows, so taking it from the widget's rectangle leaves what is
  // hidden. If nothing were cut, the mask would be empty and the result the whole widget, whose
  // right edge at 275 fails the last check.
  const QRect hidden = QRegion(edit->rect()).subtracted(edit->mask()).boundingRect();
  EXPECT_FALSE(hidden.isEmpty()) << "the tip lies over the field's top left";
  EXPECT_EQ(hidden.left(), 0);
  EXPECT_EQ(hidden.top(), 0);
  // The tip is short, so the field's right side has to stay visible although the tooltip's layer
  // spans the window.
  EXPECT_LT(hidden.right(), 150);
}

}  // namespace overlay_test
}  // namespace zorva::ui
