// Spans animated.cpp, animation_controller.cpp and curves.cpp.
// Curves, controllers on the frame clock, implicit animations and the cross-fading switcher, all
// stepped on a fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/animated.h"
#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui {
namespace animation_test {

using namespace literals;
using std::chrono::milliseconds;
using testing::UiHarness;

// The Bézier's y at the x of `t`, by a dense search over the parameter: slow and obviously right.
double brute_bezier(double a, double b, double c, double d, double t) {
  // One coordinate of a cubic Bézier that runs from 0 to 1: the start point's term vanishes and
  // the end point's is s cubed. At s = 0.5 it comes to 0.375 * (p1 + p2) + 0.125, so 0.42 and 0.58
  // give 0.5.
  auto coord = [](double p1, double p2, double s) {
    return 3 * p1 * (1 - s) * (1 - s) * s + 3 * p2 * (1 - s) * s * s + s * s * s;
  };
  double best_s = 0, best_err = 1e9;
  // The parameter moves in steps of 0.000005, far finer than the 1e-4 the comparison allows.
  const int n = 200000;
  for (int i = 0; i <= n; ++i) {
    const double s = static_cast<double>(i) / n;
    const double err = std::abs(coord(a, c, s) - t);
    if (err < best_err) {
      best_err = err;
      best_s = s;
    }
  }
  // The search matched x, using a and c; the answer is y at the same parameter, using b and d.
  return coord(b, d, best_s);
}

TEST(Curves, BezierCurvesMatchABruteForceSolve) {
  struct Case {
    const char* name;
    Curve curve;
    double a, b, c, d;
  };
  const Case cases[] = {{"ease-in-out-cubic", curves::ease_in_out_cubic(), 0.42, 0, 0.58, 1},
                        {"ease-out", curves::ease_out(), 0, 0, 0.58, 1},
                        {"ease-out-cubic", curves::ease_out_cubic(), 0.215, 0.61, 0.355, 1}};
  for (const Case& c : cases) {
    // The ends must be exact, unlike the points between, so that a finished run lands on its
    // target and not just near it.
    EXPECT_EQ(c.curve(0), 0) << c.name;
    EXPECT_EQ(c.curve(1), 1) << c.name;
    for (double t = 0.05; t < 1; t += 0.05)
      EXPECT_NEAR(c.curve(t), brute_bezier(c.a, c.b, c.c, c.d, t), 1e-4) << c.name << " at " << t;
  }
  // The control points (0.42, 0) and (0.58, 1) mirror each other about the centre, so the
  // parameter 0.5 gives x = 0.5 and y = 0.375 * (0 + 1) + 0.125 = 0.5.
  EXPECT_NEAR(curves::ease_in_out_cubic()(0.5), 0.5, 1e-9) << "symmetric";
}

TEST(Curves, LinearIntervalAndNames) {
  EXPECT_EQ(curves::linear()(0.25), 0.25);
  // The interval maps 0.2 to 0.6 onto the full range and clamps outside it: 0.4 gives (0.4 - 0.2)
  // / (0.6 - 0.2) = 0.5, 0.1 gives 0 and 0.7 gives 1.
  const Curve iv = curves::interval(0.2, 0.6);
  EXPECT_EQ(iv(0.1), 0);
  EXPECT_NEAR(iv(0.4), 0.5, 1e-12);
  EXPECT_EQ(iv(0.7), 1);
  EXPECT_NEAR(curves::named("ease-in-out-cubic"_kw)(0.3), curves::ease_in_out_cubic()(0.3), 1e-12);
  // A nil name yields the linear curve, which returns its input.
  EXPECT_EQ(curves::named(Value())(0.3), 0.3);
}

// A state owning one controller, exposed to the test.
struct Animated final : State {
  // Points into the state mounted last, which owns the controller, so it may be used only while
  // that state lives. Mounting a second one would overwrite it.
  static inline AnimationController* controller = nullptr;
  // Static, so it carries over from test to test; each test clears it before mounting.
  static inline std::vector<AnimationStatus> statuses;
  static inline int disposed = 0;
  std::unique_ptr<AnimationController> c;
  void init() override {
    c = std::make_unique<AnimationController>(context(), milliseconds(160));
    // Added before any run can start, so the log also holds the first status.
    c->add_status_listener([](AnimationStatus s) { statuses.push_back(s); });
    controller = c.get();
  }
  // Only counts. It does not stop the controller, so the test in which the element leaves shows
  // that stopping needs no call from here.
  void dispose() override { ++disposed; }
  Element build() override { return sized_box(1, 1); }
};
const StateKind<Animated> kAnimated("test/animated");

TEST(Controller, ValueAtExactFakeClockFrames) {
  Animated::statuses.clear();
  UiHarness h({100, 100});
  h.mount(Element(kAnimated));
  AnimationController& c = *Animated::controller;
  c.forward();
  // The forward status is reported within the call itself, before any frame has run.
  EXPECT_EQ(Animated::statuses, (std::vector<AnimationStatus>{AnimationStatus::forward}));
  for (int frame = 1; frame <= 10; ++frame) {
    h.step();
    // A step moves the clock 16 ms, a tenth of the 160 ms run. The first frame already reads 0.1,
    // so no frame is spent on starting, and the tenth completes the run.
    EXPECT_NEAR(c.value(), frame * 16.0 / 160.0, 1e-12) << "frame " << frame;
  }
  EXPECT_FALSE(c.is_animating());
  EXPECT_EQ(c.status(), AnimationStatus::completed);
  EXPECT_EQ(Animated::statuses.back(), AnimationStatus::completed);
  EXPECT_FALSE(h.surface().frame_scheduled()) << "no frames once it is done";

  // Towards a target with a curve, from where it is.
  c.animate_to(0.5, milliseconds(80), curves::ease_in_out_cubic());
  h.step(2);
  // The run starts at 1, where the last one ended, and covers -0.5. Two frames are 32 of 80 ms, so
  // the curve is read at 0.4.
  EXPECT_NEAR(c.value(), 1 - 0.5 * curves::ease_in_out_cubic()(32.0 / 80.0), 1e-12);
  // Three more frames make 80 ms, and the value must then equal the target exactly.
  h.step(3);
  EXPECT_EQ(c.value(), 0.5);
}

TEST(Controller, ARunCutShortEndsSilently) {
  Animated::statuses.clear();
  UiHarness h({100, 100});
  h.mount(Element(kAnimated));
  AnimationController& c = *Animated::controller;
  c.forward();
  h.step(3);
  // Stopped at 0.3 after three frames: the value freezes there, and neither completed nor
  // dismissed is reported.
  c.stop();
  const double at = c.value();
  h.step(5);
  EXPECT_EQ(c.value(), at);
  EXPECT_EQ(Animated::statuses, (std::vector<AnimationStatus>{AnimationStatus::forward}));
  c.reverse();
  // Twenty frames are 320 ms, twice the full duration, so the way back from 0.3 is sure to have
  // ended.
  h.step(20);
  EXPECT_EQ(c.value(), 0);
  EXPECT_EQ(Animated::statuses.back(), AnimationStatus::dismissed);
}

TEST(Controller, StopsWhenItsElementLeaves) {
  Animated::statuses.clear();
  Animated::disposed = 0;
  UiHarness h({100, 100});
  h.mount(Element(kAnimated));
  Animated::controller->forward();
  h.step(2);
  EXPECT_EQ(h.surface().active_tickers(), 1u);
  // The new root takes the animated element out at the next step, in the middle of its run. Its
  // state goes with it, so the static controller pointer must not be used after this.
  h.surface().set_root(sized_box(1, 1));
  h.step();
  EXPECT_EQ(Animated::disposed, 1);
  EXPECT_EQ(h.surface().active_tickers(), 0u);
  EXPECT_EQ(h.settle(), 0) << "no frame runs after it left";
  EXPECT_EQ(Animated::statuses, (std::vector<AnimationStatus>{AnimationStatus::forward})) << "silently";
}

TEST(Implicit, OpacityMovesToEachNewTargetOnTheCurve) {
  UiHarness h({100, 100});
  // Every tree has the same shape, so a new root updates the existing element, and the opacity
  // moves on from its current value instead of starting afresh.
  auto tree = [](double o) { return animated_opacity(o, milliseconds(160), colored_box(QColor(255, 255, 255))); };
  h.mount(tree(1));
  RenderNode* op = h.find("opacity"_kw);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->element().number("opacity"_kw, -1), 1);
  h.surface().set_root(tree(0));
  h.step();   // the rebuild that starts the run
  h.step(5);  // 80 ms in
  // No curve is given, so 80 of 160 ms is halfway from 1 to 0. The node is looked up again because
  // a rebuild may have replaced the earlier one.
  EXPECT_NEAR(h.find("opacity"_kw)->element().number("opacity"_kw, -1), 0.5, 1e-9);
  h.settle();
  EXPECT_EQ(h.find("opacity"_kw)->element().number("opacity"_kw, -1), 0);
  EXPECT_TRUE(testing::near(h.pixel({50, 50}), h.surface().theme().canvas));
}

TEST(Implicit, ScaleDecorationAndThemeMove) {
  UiHarness h({100, 100});
  Decoration from, to;
  from.fill = QColor(0, 0, 0);
  to.fill = QColor(200, 100, 0);
  Theme light;
  light.colors.primary = QColor(0, 0, 0);
  QColor seen;
  const Element reader = builder([&](RenderNode& ctx) {
    // Records the theme colour at the latest build, so it follows the animation only if the reader
    // is rebuilt as the theme moves.
    seen = ctx.theme().colors.primary;
    return sized_box(1, 1);
  });
  auto tree = [&](double s, const Decoration& d, const Theme& t) {
    // Three animations of equal length are nested and start in the same rebuild, so one advance of
    // five frames brings them all to their midpoint.
    return animated_theme(
        t, milliseconds(160),
        animated_scale(s, milliseconds(160), animated_decorated_box(d, milliseconds(160), reader), "ease-out"_kw));
  };
  h.mount(tree(1, from, Theme()));
  h.surface().set_root(tree(2, to, light));
  h.step();
  h.step(5);
  // Only the scale is given a curve, so it stands at 1 + ease-out(0.5) while the fill and the
  // theme colour are at a plain half: (200, 100, 0) from black gives (100, 50, 0).
  EXPECT_NEAR(h.find("scale"_kw)->element().number("scale"_kw, -1), 1 + curves::ease_out()(0.5), 1e-9);
  EXPECT_EQ(Decoration::from(h.find("decorated-box"_kw)->element().prop("decoration"_kw)).fill, QColor(100, 50, 0));
  EXPECT_EQ(seen, lerp_color(Theme().colors.primary, QColor(0, 0, 0), 0.5));
  h.settle();
  EXPECT_EQ(seen, QColor(0, 0, 0));
}

TEST(Switcher, CrossFadesByChildIdentity) {
  UiHarness h({100, 100});
  auto child = [](const char* key, QColor c) {
    return sized_box(100, 100, colored_box(c)).with_key(Value::keyword(key));
  };
  h.mount(animated_switcher(child("a", QColor(255, 0, 0)), milliseconds(160)));
  // Even at rest the child sits in one opacity layer, so the count of layers tells how many
  // children are showing.
  EXPECT_EQ(h.find_all("opacity"_kw).size(), 1u);

  // Same identity: updated in place, no fade.
  h.surface().set_root(animated_switcher(child("a", QColor(0, 255, 0)), milliseconds(160)));
  h.step();
  // The key is still "a", so the new colour shows at once and no second layer appears.
  EXPECT_EQ(h.find_all("opacity"_kw).size(), 1u);
  EXPECT_TRUE(testing::near(h.pixel({50, 50}), QColor(0, 255, 0)));

  // New identity: the old fades out while the new fades in, then the old leaves.
  h.surface().set_root(animated_switcher(child("b", QColor(0, 0, 255)), milliseconds(160)));
  h.step();
  h.step(5);
  const auto layers = h.find_all("opacity"_kw);
  // Guards the indexing below. At 80 of 160 ms the old child has faded from 1 to 0.5 and the new
  // one risen from 0 to 0.5, so the order of the layers does not matter.
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_NEAR(layers[0]->element().number("opacity"_kw, -1), 0.5, 1e-9);
  EXPECT_NEAR(layers[1]->element().number("opacity"_kw, -1), 0.5, 1e-9);
  h.settle();
  ASSERT_EQ(h.find_all("opacity"_kw).size(), 1u);
  EXPECT_NE(h.find_key("b"_kw), nullptr);
  // The old child must be gone from the tree, not merely left in it at zero opacity.
  EXPECT_EQ(h.find_key("a"_kw), nullptr);
  EXPECT_TRUE(testing::near(h.pixel({50, 50}), QColor(0, 0, 255)));
}

}  // namespace animation_test
}  // namespace zorva::ui
