// The account loading screen on the fake clock: the ring's glide (constant speed, never
// backwards, redirected by a lower target, clamped), the logo built once, the label's cross-fade,
// and where the page, the frame, the ring and the label sit.
#include "ui/widgets/account_loading_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/slot.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/widgets/multi_line_border.h"

namespace zorva::ui::widgets {
namespace account_loading_screen_test {

using namespace std::chrono_literals;
using namespace literals;
using testing::UiHarness;

// Decodes the logo at the size the ring draws it, so that the screens find it cached and no
// decode is still running on the loader's worker when a short test ends.
void preloadLogo(UiHarness& h) {
  bool done = false;
  paint::image_loader()
      .preload({QStringLiteral("assets/images/AILogoMark.png"), QSize(132, 132), paint::Fit::contain, {}})
      .then([&](bool) { done = true; });
  ASSERT_TRUE(h.loop().pump_until([&] { return done; }, 10s));
}

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override { preloadLogo(h); }
  void show(double progress) {
    h.surface().set_root(center(LoadingLogoProgress{.progress = progress}));
    h.step();
  }
  LoadingLogoProgressState& ring() const {
    auto* s = dynamic_cast<LoadingLogoProgressState*>(h.find("loading-logo-progress"_kw)->state());
    EXPECT_NE(s, nullptr);
    return *s;
  }
  // The value the indicator was last built with.
  double drawn() const { return h.find("circular-progress"_kw)->element().prop("value"_kw).as_number(); }

  UiHarness h{{400, 400}};
};

TEST_F(RingTest, AFirstProgressFillsAtOneCircleInNineSeconds) {
  show(0.16);
  EXPECT_EQ(ring().value(), 0) << "the ring starts empty";
  h.loop().advance(720ms);
  EXPECT_NEAR(ring().value(), 0.08, 1e-9) << "linear";
  EXPECT_EQ(drawn(), ring().value());
  h.loop().advance(720ms);
  EXPECT_DOUBLE_EQ(ring().value(), 0.16) << "16 % in 1.44 s";
  EXPECT_FALSE(ring().gliding());
  EXPECT_EQ(h.settle(), 0);
}

TEST_F(RingTest, NeverMovesBackwards) {
  show(0.8);
  h.loop().advance(3600ms);
  ASSERT_NEAR(ring().value(), 0.4, 1e-9);
  show(0.3);  // below the value shown: the running glide goes on to 0.8
  h.loop().advance(3600ms);
  EXPECT_DOUBLE_EQ(ring().value(), 0.8);
  EXPECT_EQ(h.settle(), 0);

  show(0.5);
  EXPECT_FALSE(ring().gliding()) << "0.5 after 0.8 changes nothing";
  EXPECT_DOUBLE_EQ(ring().value(), 0.8);
  show(0.8005);
  EXPECT_FALSE(ring().gliding()) << "steps below 0.001 are ignored";

  show(0.9);  // glides on from 0.8: 0.1 of a circle in 900 ms
  h.loop().advance(448ms);
  EXPECT_NEAR(ring().value(), 0.8 + 0.1 * 448 / 900, 1e-9);
  h.loop().advance(448ms);
  EXPECT_LT(ring().value(), 0.9);
  h.step();
  EXPECT_DOUBLE_EQ(ring().value(), 0.9);
}

TEST_F(RingTest, ALowerTargetMidGlideRedirectsIt) {
  show(0.8);
  h.loop().advance(3600ms);
  ASSERT_NEAR(ring().value(), 0.4, 1e-9);
  show(0.6);  // between the ring and the old target
  const double from = ring().value();
  const async::TimePoint start = h.loop().now();
  h.loop().advance(896ms);
  EXPECT_NEAR(ring().value(), from + 896.0 / 9000, 1e-9) << "on at the same speed";
  h.settle();
  EXPECT_DOUBLE_EQ(ring().value(), 0.6) << "and stops at the new target";
  const double ms = std::chrono::duration<double, std::milli>(h.loop().now() - start).count();
  EXPECT_NEAR(ms, (0.6 - from) * 9000, 32);
}

TEST_F(RingTest, TargetsOutsideTheRingAreClamped) {
  show(-0.5);
  EXPECT_FALSE(ring().gliding()) << "a negative progress does nothing";
  show(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(ring().gliding());
  show(7);
  h.loop().advance(8992ms);
  EXPECT_LT(ring().value(), 1);
  h.settle();
  EXPECT_DOUBLE_EQ(ring().value(), 1) << "above 1 fills the ring in 9 s";
}

TEST_F(RingTest, TheLogoIsBuiltOnceWhileTheIndicatorFollowsTheGlide) {
  show(0.5);
  RenderNode* logo = h.find("image"_kw);
  ASSERT_NE(logo, nullptr);
  const Element logo_element = logo->element();
  h.step(20);
  EXPECT_EQ(h.find("image"_kw), logo);
  EXPECT_TRUE(h.find("image"_kw)->element().same(logo_element)) << "ticks hand the logo on untouched";
  EXPECT_EQ(drawn(), ring().value());
  EXPECT_EQ(UiHarness::rect(logo).size(), QSizeF(132, 132));
  EXPECT_EQ(UiHarness::rect(h.find("circular-progress"_kw)), QRectF(90, 90, 220, 220));
  EXPECT_EQ(UiHarness::rect(logo).center(), QPointF(200, 200));
}

// The first frame shows the logo as every later one does, the picture not yet decoded anywhere;
// the ring itself starts empty and glides, its track alone showing.
TEST(RingFirstFrame, ShowsTheLogoAsTheSettledRingDoes) {
  UiHarness h{{400, 400}};
  const auto loader = std::make_shared<paint::ImageLoader>();
  SlotScope<std::shared_ptr<paint::ImageLoader>> loader_scope(paint::image_loader_slot(), loader);
  h.surface().set_root(center(LoadingLogoProgress{.progress = 0.5}));
  h.step();
  const QRect logo(134, 134, 132, 132);  // inside the ring, clear of its stroke
  const QImage first = h.surface().image().copy(logo);
  const QColor track_at_top = h.pixel({200, 92});
  EXPECT_LT(track_at_top.blue(), 0x40) << "an empty ring: the faint track, no arc";
  ASSERT_TRUE(h.loop().pump_until([&] { return loader->in_flight() == 0; }, 10s));
  h.step(60);
  EXPECT_GT(h.pixel({200, 92}).blue(), 0xA0) << "the arc has grown past the top";
  const QImage settled = h.surface().image().copy(logo);
  EXPECT_EQ(testing::compare_pixels(first, settled).pixels, 0);
  QImage plain = settled;
  plain.fill(settled.pixel(0, 0));
  EXPECT_GT(testing::compare_pixels(settled, plain).pixels, 1000) << "a logo, not an empty box";
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { preloadLogo(h); }
  void show(const char* label, double progress = 0) {
    h.surface().set_root(AccountLoadingScreen{.label = label, .progress = progress});
    h.step();
  }
  std::size_t labels() const { return h.find_all("text"_kw).size(); }
  UiHarness h{{800, 600}};
};

TEST_F(ScreenTest, ANewLabelCrossFadesOverItsTimeAndTheSameOneDoesNot) {
  show("Restoring your session");
  EXPECT_EQ(labels(), 1u);
  show("Restoring your session");
  EXPECT_EQ(labels(), 1u);
  EXPECT_EQ(h.settle(), 0) << "the same label does not fade";

  show("Loading your catalog");
  EXPECT_EQ(labels(), 2u) << "old and new, both shown while they cross";
  h.loop().advance(kLabelCrossfade - 16ms);
  EXPECT_EQ(labels(), 2u);
  h.step(2);
  ASSERT_EQ(labels(), 1u);
  EXPECT_EQ(h.find("text"_kw)->element().key(), Value("Loading your catalog"));
}

TEST_F(ScreenTest, TheFrameSitsTwelveInAroundTheCentredRingAndLabel) {
  show("Opening your account", 0.25);
  EXPECT_EQ(UiHarness::rect(h.find("multi-line-border"_kw)), QRectF(12, 12, 776, 576));
  const auto* frame = dynamic_cast<MultiLineBorderState*>(h.find("multi-line-border"_kw)->state());
  ASSERT_NE(frame, nullptr);
  const PaintedMultiLineBorder& look = frame->look();
  EXPECT_EQ(look.color, QColor::fromRgba(0xFF18C8E0));
  EXPECT_EQ(look.stepRadius, 24);
  EXPECT_EQ(look.inset, 16);
  EXPECT_EQ(look.gap, 8);
  EXPECT_TRUE(look.showOuterLine);
  EXPECT_EQ(look.glassWeight + look.slateWeight + look.parchmentWeight, 0) << "no fill inside the frame";

  const QRectF ring = UiHarness::rect(h.find("circular-progress"_kw));
  const QRectF label = UiHarness::rect(h.find("text"_kw));
  EXPECT_EQ(ring.size(), QSizeF(220, 220));
  EXPECT_DOUBLE_EQ(ring.center().x(), 400);
  EXPECT_DOUBLE_EQ(label.center().x(), 400);
  EXPECT_LE(label.width(), 360);
  EXPECT_DOUBLE_EQ(label.top(), ring.bottom() + 28);
  EXPECT_NEAR((ring.top() + label.bottom()) / 2, 300, 0.5) << "the column is centred, only as tall as its content";

  // The outer line runs along the frame's left edge, in the accent colour, the page behind it.
  const QColor line = h.pixel({12.5, 300});
  EXPECT_GT(line.blue(), 150) << line.name().toStdString();
  EXPECT_LT(h.pixel({4, 300}).blue(), 60) << "slate outside the frame";
}

}  // namespace account_loading_screen_test
}  // namespace zorva::ui::widgets
