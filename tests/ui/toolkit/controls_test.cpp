// The standard controls: slider positioning, snapping and its three callbacks; the switch; the
// circular progress; icon buttons.
#include "ui/toolkit/controls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"

namespace zorva::ui {
namespace controls_test {

using namespace literals;

// Mounts one control at a time, drives it through a pointer router on the harness's surface, and
// checks what its callbacks logged and which pixels it painted. Handlers made by record append to
// the shared log, so the log keeps the order of the calls, and a test that goes on to another
// gesture clears it first. The controls are given their value from outside: to show a new value, a
// test mounts the control again. The router is built on the harness's surface, so it must stay
// declared after the harness.
struct ControlsTest : ::testing::Test {
  testing::UiHarness h{{400, 300}};
  PointerRouter router{h.surface()};
  std::vector<std::string> log;

  // The alignment lets the control keep its own size instead of filling the window, so pointer
  // positions and pixels count from the control's own corner.
  void show(Element e) { h.mount(align(Alignment::top_left(), std::move(e))); }
  Value record(std::string what) {
    return make_fn(what, [this, what](std::span<const Value> args) {
      char buf[64];
      // The first argument alone is logged: a number as %g prints it (1.0 reads "1"), a boolean as
      // on or off; with none, or another kind, the name stands alone.
      if (!args.empty() && args[0].is_number())
        std::snprintf(buf, sizeof buf, " %g", args[0].as_number());
      else if (!args.empty() && args[0].is_bool())
        std::snprintf(buf, sizeof buf, " %s", args[0].as_bool() ? "on" : "off");
      else
        buf[0] = 0;
      log.push_back(what + buf);
      return Value();
    });
  }
};

// A 220 px slider: the track runs from 20 to 200 (the halo radius on each side).
TEST_F(ControlsTest, ASliderSnapsToItsDivisionsAndReportsStartChangesAndEnd) {
  auto with = [&](Value extra) {
    return sized_box(220, 40,
                     slider(Value::map({{"value"_kw, 0.4}, {"divisions"_kw, 4}})
                                .assoc("on-change-start"_kw, record("start"))
                                .assoc("on-change-end"_kw, record("end"))
                                .assoc("on-changed"_kw, extra)));
  };
  show(with(record("changed")));
  // The track is 180 px long, so x = 74 gives 54 / 180 = 0.3, and 0.3 x 4 divisions = 1.2 rounds
  // to step 1. In the same way 119 gives 2.2 and 125 gives 2.33: both are step 2, so the second
  // has nothing new to report.
  router.press({74, 20});        // 0.3 of the track: snaps to 0.25
  router.move({119, 20}, true);  // 0.55: 0.5
  router.move({125, 20}, true);  // 0.58: still 0.5, not reported again
  router.move({1e9, 20}, true);  // far past the end: 1
  router.move({0, 20}, true);    // before the start: 0
  router.release({0, 20});
  EXPECT_EQ(log,
            (std::vector<std::string>{"start 0.4", "changed 0.25", "changed 0.5", "changed 1", "changed 0", "end 0"}));

  log.clear();
  router.press({200, 20});  // a tap positions the thumb
  router.release({200, 20});
  // The start again carries 0.4, the value the slider was mounted with, although the gesture
  // before ended at 0.
  EXPECT_EQ(log, (std::vector<std::string>{"start 0.4", "changed 1", "end 1"}));

  log.clear();
  // The start and end handlers are still set here; a nil on-changed alone must silence them too.
  show(with(Value()));  // without a handler: disabled
  router.press({74, 20});
  router.move({150, 20}, true);
  router.release({150, 20});
  EXPECT_TRUE(log.empty());
}

TEST_F(ControlsTest, ASwitchReportsTheOtherValueAndSlidesItsThumb) {
  auto sw = [&](bool on) {
    return switch_control(
        Value::map({{"value"_kw, on}, {"on-changed"_kw, record("switch")}, {"active-color"_kw, "#ff0000"}}));
  };
  show(sw(false));
  const QColor off_right = h.pixel({42, 16});
  router.press({26, 16});
  router.release({26, 16});
  EXPECT_EQ(log, std::vector<std::string>{"switch on"});
  show(sw(true));
  // Three frames begin the slide without ending it; settle then runs the frames that are left.
  h.step(3);
  const QColor midway = h.pixel({42, 16});
  h.settle();
  EXPECT_EQ(h.pixel({42, 16}), QColor(255, 0, 0)) << "the thumb ends on the right in the active colour";
  EXPECT_NE(midway, QColor(255, 0, 0)) << "it slides on the frame clock";
  EXPECT_NE(off_right, QColor(255, 0, 0));
}

TEST_F(ControlsTest, ASwitchTakesItsOffColoursAndDisabledLookFromTheTheme) {
  Theme theme = h.surface().theme();
  // Over black the disabled look is easy to work out: 255 at opacity 0.5 comes to about 128, and
  // the near match leaves room for rounding.
  theme.canvas = Qt::black;
  theme.toggle.inactive_thumb = QColor(0, 0, 255);
  theme.toggle.inactive_track = QColor(0, 255, 0);
  theme.toggle.disabled_opacity = 0.5;
  h.surface().set_theme(theme);
  show(switch_control(Value::map({{"value"_kw, false}, {"on-changed"_kw, record("switch")}})));
  EXPECT_EQ(h.pixel({10, 7}), QColor(0, 0, 255)) << "the thumb sits on the left, above the track's top edge";
  EXPECT_EQ(h.pixel({40, 16}), QColor(0, 255, 0)) << "the track beside it";
  show(switch_control(Value::map({{"value"_kw, false}})));
  EXPECT_TRUE(testing::near(h.pixel({10, 7}), QColor(0, 0, 128))) << h.pixel({10, 7}).name().toStdString();
  EXPECT_TRUE(testing::near(h.pixel({40, 16}), QColor(0, 128, 0))) << h.pixel({40, 16}).name().toStdString();
}

TEST_F(ControlsTest, ACircularProgressDrawsItsShareAndSpinsWithoutAValue) {
  show(circular_progress(Value::map({{"value"_kw, 0.25}, {"size"_kw, 40}, {"color"_kw, "#00ff00"}})));
  // On a 40 px ring (38, 20) lies at the right edge and (2, 20) at the left, which a quarter must
  // leave bare.
  EXPECT_EQ(h.pixel({38, 20}), QColor(0, 255, 0)) << "a quarter: the arc reaches three o'clock";
  EXPECT_NE(h.pixel({2, 20}), QColor(0, 255, 0));
  EXPECT_EQ(h.settle(), 0) << "a determinate progress asks for no frames";
  show(circular_progress(Value::map({{"size"_kw, 40}})));
  // A spinner has no still state to settle to, so a fixed number of frames is run.
  h.step(5);
  EXPECT_TRUE(h.surface().frame_scheduled()) << "the spinner turns every frame";
}

TEST_F(ControlsTest, AnIconButtonHasItsMinimumSizeAndIsInertWithoutAHandler) {
  show(icon_button(Value::map({{"icon"_kw, "mic"}, {"on-pressed"_kw, record("pressed")}})));
  EXPECT_EQ(h.rect(h.find("semantics"_kw)).size(), QSizeF(48, 48));
  router.press({24, 24});
  router.release({24, 24});
  EXPECT_EQ(log, std::vector<std::string>{"pressed"});
  show(icon_button(Value::map({{"icon"_kw, "mic"}, {"size"_kw, 16}, {"padding"_kw, 2}, {"min-size"_kw, 10}})));
  // 16 px of icon and 2 px of padding on both sides make 20, above the minimum of 10.
  EXPECT_EQ(h.rect(h.find("semantics"_kw)).size(), QSizeF(20, 20));
  EXPECT_EQ(h.find("ink-well"_kw), nullptr) << "no ink, no taps";
}

}  // namespace controls_test
}  // namespace zorva::ui
