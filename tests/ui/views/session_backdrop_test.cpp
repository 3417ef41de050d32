// The session backdrop's taps in fake time: the single tap's delayed action, the double tap's
// immediate one, single taps ignored right after a double tap, the tap layer only with a
// double-tap action, taps on the child kept from the backdrop, and the child centred left of
// the inset.
#include <QGuiApplication>
#include <QStyleHints>

#include "ui/toolkit/decoration.h"
#include "ui/toolkit/tap.h"
#include "ui/views/session_view_support.h"

namespace zorva::ui::views::session {
namespace session_backdrop_test {

using namespace std::chrono_literals;
using testing::SessionViewTest;
using ui::testing::UiHarness;
using Strings = std::vector<std::string>;

struct BackdropTaps : SessionViewTest {
  UiHarness h{{1280, 720}};
  std::chrono::milliseconds double_click{QGuiApplication::styleHints()->mouseDoubleClickInterval()};

  void advance(std::chrono::milliseconds d) { h.loop().advance(d); }
};

TEST_F(BackdropTaps, ScheduledTapsFollowTheSuppressionWindow) {
  // Driven directly: each step is (time from the start, what happens), then what has run by then.
  struct Step {
    std::chrono::milliseconds at;
    const char* what;  // "single", "double" or "" (just look)
    bool accepted;     // for "single": whether it was taken
    Strings ran;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a single tap runs 350 ms after it is reported",
       {{0ms, "single", true, {}},
        {349ms, "", false, {}},
        {350ms, "", false, {"single"}},
        {2000ms, "", false, {"single"}}}},
      {"a tap 200 ms after a double tap is ignored",
       {{0ms, "double", false, {"double"}}, {200ms, "single", false, {"double"}}, {2000ms, "", false, {"double"}}}},
      {"exactly 350 ms after a double tap is accepted",
       {{0ms, "double", false, {"double"}},
        {350ms, "single", true, {"double"}},
        {700ms, "", false, {"double", "single"}}}},
      {"an accepted tap still runs after a double tap 100 ms later",
       {{0ms, "single", true, {}}, {100ms, "double", false, {"double"}}, {350ms, "", false, {"double", "single"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    background_tap_suppressed_until().reset();
    log.clear();
    std::chrono::milliseconds now = 0ms;
    for (const Step& s : c.steps) {
      advance(s.at - now);
      now = s.at;
      if (std::string(s.what) == "single") {
        const auto pending = schedule_background_tap(recorder("single"));
        EXPECT_EQ(pending.has_value(), s.accepted) << "at " << s.at.count();
      } else if (std::string(s.what) == "double") {
        handle_background_double_tap(recorder("double"));
      }
      EXPECT_EQ(log, s.ran) << "at " << s.at.count();
    }
  }
}

TEST_F(BackdropTaps, TheDelayedTapCompletesAndAMissingActionRunsNothing) {
  const auto pending = schedule_background_tap(Value());
  ASSERT_TRUE(pending.has_value());
  advance(349ms);
  EXPECT_FALSE(pending->is_ready());
  advance(1ms);
  EXPECT_TRUE(pending->is_ready());
}

TEST_F(BackdropTaps, RealTapsThroughThePointerReachTheirActions) {
  h.mount(session_backdrop(Element(), Value(), recorder("double"), recorder("single"), Value()));
  // A single tap is reported once the double-click interval has passed, and acts 350 ms later.
  tap(h, {300, 300});
  advance(double_click + 349ms);
  EXPECT_EQ(log, Strings{});
  advance(1ms);
  EXPECT_EQ(log, Strings{"single"});

  // A double tap acts at once and reports no single tap, then or later.
  log.clear();
  advance(2s);
  tap(h, {300, 300});
  tap(h, {302, 301});
  EXPECT_EQ(log, Strings{"double"});
  advance(3s);
  EXPECT_EQ(log, Strings{"double"});
}

TEST_F(BackdropTaps, WithoutADoubleTapActionThereIsNoTapLayer) {
  h.mount(session_backdrop(Element(), Value(), Value(), recorder("single"), Value()));
  EXPECT_EQ(h.find("gesture-detector"_kw), nullptr);
  tap(h, {300, 300});
  advance(double_click + 2s);
  tap(h, {300, 300});
  tap(h, {300, 300});
  advance(2s);
  EXPECT_EQ(log, Strings{});
}

TEST_F(BackdropTaps, TheChildIsCentredLeftOfTheInsetAndKeepsItsTaps) {
  struct Case {
    Value inset;
    double centre_x;
  };
  const std::vector<Case> cases = {{Value(), 640},    {Value(false), 640}, {Value(0), 640},
                                   {Value(-20), 640}, {Value(360), 460},   {Value(361.0), 459.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(edn::print(c.inset));
    log.clear();
    const Element child =
        tap_region(recorder("child"), sized_box(100, 80, colored_box(QColor(200, 0, 0)))).with_key("child"_kw);
    h.mount(session_backdrop(child, Value(), recorder("double"), recorder("single"), c.inset));
    h.step();
    const QRectF r = UiHarness::rect(h.find_key("child"_kw));
    EXPECT_DOUBLE_EQ(r.center().x(), c.centre_x);
    EXPECT_DOUBLE_EQ(r.center().y(), 360);
    tap(h, r.center());
    advance(double_click + 1s);
    EXPECT_EQ(log, Strings{"child"}) << "a tap on the child is the child's alone";
  }
}

}  // namespace session_backdrop_test
}  // namespace zorva::ui::views::session
