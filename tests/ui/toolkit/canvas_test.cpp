// The canvas widget: presses through hit tests, resizes, the frame scheduler it installs and its
// post-frame callbacks; and text measuring alike in two processes.
#include "ui/toolkit/canvas.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/async/ui.h"
#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text.h"

namespace zorva::ui {
namespace canvas_test {

using namespace literals;
using std::chrono::milliseconds;

struct CanvasTest : ::testing::Test {
  QApplication& app = testing::offscreen_app();  // before the loop, which needs it
  async::QtLoop loop{async::QtLoop::Time::fake};

  void click(QWidget& w, QPointF p) {
    QMouseEvent down(QEvent::MouseButtonPress, p, w.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, p, w.mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &down);
    QCoreApplication::sendEvent(&w, &up);
  }
};

TEST_F(CanvasTest, PressesReachTheInnermostTapRegionUnderThePointer) {
  std::vector<std::string> taps;
  auto on = [&](std::string name) {
    return make_fn(name, [&taps, name](std::span<const Value>) {
      taps.push_back(name);
      return Value();
    });
  };
  Canvas canvas;
  canvas.resize(200, 100);
  canvas.show();
  canvas.set_root(tap_region(on("outer"), row({sized_box(100, 100, tap_region(on("left"), colored_box(Qt::red))),
                                               sized_box(100, 100, tap_region(Value(), colored_box(Qt::blue)))})));
  loop.advance(Surface::kFrameInterval);
  click(canvas, {50, 50});
  click(canvas, {150, 50});
  EXPECT_EQ(taps, (std::vector<std::string>{"left"})) << "a region without a callback swallows the tap quietly";

  // A press that is released elsewhere taps nothing.
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(150, 50), QPointF(150, 50), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QCoreApplication::sendEvent(&canvas, &down);
  QCoreApplication::sendEvent(&canvas, &up);
  EXPECT_EQ(taps.size(), 1u);
}

// Rows laid out anew under a still pointer in a frame the window has not shown yet: a press there
// would land on a row the user cannot see, so it goes nowhere, even after a frame that draws
// nothing; once the frame shows, a click there reaches the row drawn there.
TEST_F(CanvasTest, APressUnderAStillPointerOnRowsNotShownYetGoesNowhere) {
  std::vector<std::string> taps;
  const auto rows = [&](std::vector<std::string> names) {
    std::vector<Element> children;
    for (const std::string& name : names)
      children.push_back(sized_box(200, 30,
                                   tap_region(make_fn(name,
                                                      [&taps, name](std::span<const Value>) {
                                                        taps.push_back(name);
                                                        return Value();
                                                      }),
                                              colored_box(Qt::gray)))
                             .with_key(Value(name)));
    return align(Alignment::top_left(), column(std::move(children)));
  };
  Canvas canvas;
  canvas.resize(200, 100);
  canvas.show();
  canvas.set_root(rows({"first", "second"}));
  loop.advance(Surface::kFrameInterval);
  const QPointF rest(100, 15);
  QMouseEvent move(QEvent::MouseMove, rest, canvas.mapToGlobal(rest), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&canvas, &move);
  QCoreApplication::processEvents();  // the window shows the frame

  canvas.set_root(rows({"second"}));  // the first row goes; the second moves up under the pointer
  loop.advance(Surface::kFrameInterval);
  click(canvas, rest);
  EXPECT_TRUE(taps.empty()) << "the second row is not under the pointer on the screen yet";
  app::async_ui::frame_scheduler().schedule_frame();  // a frame that draws nothing
  loop.advance(Surface::kFrameInterval);
  click(canvas, rest);
  EXPECT_TRUE(taps.empty()) << "a frame with nothing to draw does not show the one before it";
  QCoreApplication::processEvents();
  click(canvas, rest);
  EXPECT_EQ(taps, std::vector<std::string>{"second"});
}

TEST_F(CanvasTest, ResizingRelaysOutTheTree) {
  Canvas canvas;
  canvas.resize(300, 200);
  canvas.show();
  canvas.set_root(sized_box(kInfinity, kInfinity).with_key("fill"_kw));
  loop.advance(Surface::kFrameInterval);
  EXPECT_EQ(canvas.surface().root_node()->size(), QSizeF(300, 200));
  canvas.resize(500, 120);
  loop.advance(Surface::kFrameInterval);
  EXPECT_EQ(canvas.surface().root_node()->size(), QSizeF(500, 120));
  EXPECT_EQ(canvas.surface().image().size(), QSize(500, 120));
}

TEST_F(CanvasTest, InstallsItsFrameSchedulerAndRunsPostFrameCallbacksAfterPaint) {
  {
    Canvas canvas;
    canvas.resize(100, 100);
    canvas.show();
    EXPECT_EQ(&app::async_ui::frame_scheduler(), &canvas.surface());
    canvas.set_root(colored_box(QColor(0, 0, 250)));
    QColor seen_after_paint;
    app::async_ui::frame_scheduler().add_post_frame_callback(
        [&] { seen_after_paint = canvas.surface().image().pixelColor(50, 50); });
    bool drawn = false;
    app::async_ui::after_next_frame().then([&] { drawn = true; });
    loop.advance(Surface::kFrameInterval);
    EXPECT_EQ(seen_after_paint, QColor(0, 0, 250)) << "post-frame callbacks run after the paint";
    EXPECT_TRUE(drawn);

    // A frame on request, with nothing changed.
    const auto frames = canvas.surface().frames_drawn();
    EXPECT_FALSE(canvas.surface().frame_scheduled());
    app::async_ui::frame_scheduler().schedule_frame();
    loop.advance(Surface::kFrameInterval);
    EXPECT_EQ(canvas.surface().frames_drawn(), frames + 1);
  }
  EXPECT_EQ(&app::async_ui::frame_scheduler(), &app::async_ui::default_frame_scheduler()) << "removed with the canvas";
}

// Text measures alike in another process: the packed fonts, not the machine's, decide.
const char* kSample = "Sphinx of black quartz, judge my vow";

std::string measurement() {
  TextStyle s;
  s.size = 14;
  const QSizeF one = measure_text(kSample, s);
  s.weight = 600;
  s.size = 17;
  const QSizeF two = measure_text(kSample, s, 120);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.4f %.4f %.4f %.4f", one.width(), one.height(), two.width(), two.height());
  return buf;
}

TEST(TextMeasure, SameTextMeasuresAlikeInTwoProcesses) {
  testing::offscreen_app();
  const std::string here = measurement();
  if (std::getenv("ZORVA_PRINT_TEXT_MEASURE") != nullptr) {
    // This run is the other process: it only reports.
    std::printf("MEASURE %s\n", here.c_str());
    return;
  }
  const std::string cmd = "ZORVA_PRINT_TEXT_MEASURE=1 QT_QPA_PLATFORM=offscreen '" +
                          QCoreApplication::applicationFilePath().toStdString() +
                          "' --gtest_filter=TextMeasure.SameTextMeasuresAlikeInTwoProcesses 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string there;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string l(line);
    if (l.rfind("MEASURE ", 0) == 0) there = l.substr(8, l.size() - 9);
  }
  pclose(pipe);
  EXPECT_EQ(there, here);
  EXPECT_NE(here.substr(0, 1), "0");
}

}  // namespace canvas_test
}  // namespace zorva::ui
