// Spans prompted_changes_border_overlay.cpp and pulsing_halo.cpp.
// The travelling band and the pulsing halo: the band's pieces on short and inside-out outlines,
// its lap and its indifference to taps; the shared pulse of the halos, its timer's life, and the
// halo's corners.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/paint/path_metrics.h"
#include "ui/toolkit/stack.h"
#include "ui/widgets/prompted_changes_border_overlay.h"
#include "ui/widgets/pulsing_halo.h"

namespace zorva::ui::widgets {
namespace band_and_halo_test {

using namespace literals;
using PainterPtr = std::shared_ptr<const CustomPainter>;

// --- band ------------------------------------------------------------------------------------

TEST(Band, WrapsAndOverlapsItselfOnAShortOutline) {
  // 200 × 100 → a 140 × 40 inset rectangle: L = 360, shorter than the 700-unit band.
  const paint::PathMetrics m(band_path({200, 100}));
  ASSERT_DOUBLE_EQ(m.length(), 360);
  const paint::Contour& c = m.contours().front();
  const std::vector<TracePiece> pieces = band_pieces(c, 180.5 / 360);
  ASSERT_EQ(pieces.size(), 699u) << "700 one-unit pieces but the first, of opacity 0";
  int split = 0;
  double drawn = 0;
  for (const TracePiece& p : pieces) {
    const paint::PathMetrics piece(p.path);
    const auto& parts = piece.contours();
    if (parts.size() == 2) ++split;
    for (const auto& part : parts) drawn += part.length();
  }
  EXPECT_NEAR(drawn, 699, 1e-6);
  EXPECT_EQ(split, 2) << "the band passes the start twice, 179.5 and 539.5 units in";
  // The opacity rises to 0.17, holds, and falls.
  EXPECT_NEAR(pieces[0].opacity, 0.17 * (1.0 / 700) / 0.4, 1e-12);
  EXPECT_DOUBLE_EQ(pieces[279].opacity, 0.17);  // f = 280, u = 0.4
  EXPECT_DOUBLE_EQ(pieces[349].opacity, 0.17);
  EXPECT_NEAR(pieces.back().opacity, 0.17 * (1.0 / 700) / 0.4, 1e-12);
}

TEST(Band, InsideOutOnASmallViewIsStillDrawn) {
  const paint::PathMetrics m(band_path({40, 50}));  // from (30, 30) to (10, 30), (10, 20), (30, 20)
  EXPECT_DOUBLE_EQ(m.length(), 60);
  QImage image(40, 50, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    AnimatedBorderPainter(0.2, Qt::white).paint(p, {40, 50});
  }
  EXPECT_GT(qAlpha(image.pixel(20, 30)), 0);
  // A view of exactly 60 has an outline of no length: nothing at all.
  EXPECT_EQ(paint::PathMetrics(band_path({60, 60})).length(), 0);
}

TEST(Band, FillsItsPlaceTakesNoTapsAndLapsInFiveSeconds) {
  testing::UiHarness h({400, 300});
  PointerRouter router(h.surface());
  int taps = 0;
  const Value on_tap = make_fn("tap", [&](std::span<const Value>) {
    ++taps;
    return Value();
  });
  h.mount(stack(
      {gesture_detector(Value::map({{"behavior"_kw, "opaque"_kw}, {"on-tap"_kw, on_tap}}), colored_box(Qt::black)),
       positioned_fill(PromptedChangesBorderOverlay{.color = Qt::white})},
      Value::map({{"fit"_kw, "expand"_kw}})));
  EXPECT_EQ(h.rect(h.find("prompted-changes-border-overlay"_kw)), QRectF(0, 0, 400, 300));
  router.press({200, 30});
  router.release({200, 30});
  EXPECT_EQ(taps, 1) << "the tap passes through the band";

  h.step(320);  // 5120 ms
  RenderNode* paint = h.find("custom-paint"_kw);
  const auto* band =
      dynamic_cast<const AnimatedBorderPainter*>(unbox<PainterPtr>(paint->element().prop("painter"_kw))->get());
  ASSERT_NE(band, nullptr);
  EXPECT_DOUBLE_EQ(band->progress, 120.0 / 5000);
  EXPECT_TRUE(AnimatedBorderPainter(0.1, Qt::white).should_repaint(*band));
  EXPECT_TRUE(AnimatedBorderPainter(band->progress, Qt::red).should_repaint(*band));
  EXPECT_FALSE(AnimatedBorderPainter(band->progress, Qt::white).should_repaint(*band));
  // The band is lit 30 in from the edges somewhere, and nowhere near the centre.
  EXPECT_EQ(h.pixel({200, 150}), QColor(Qt::black));
}

// --- halo ------------------------------------------------------------------------------------

struct Halo : ::testing::Test {
  Halo() { reset_pulse_for_tests(); }
  ~Halo() override { reset_pulse_for_tests(); }
  testing::UiHarness h{{400, 200}};

  static Element halo(Value key) {
    return PulsingHalo{.child = sized_box(60, 60), .color = Qt::white, .spread = 12, .fullyRounded = true}
        .build()
        .with_key(std::move(key));
  }
  static Element halos(std::vector<Element> list) {
    return align(Alignment::top_left(),
                 row(std::move(list), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}})));
  }
  QRgb corner_glow(int index) {
    // The halo's top edge, halfway along: 84 wide per halo, the outline at y = 6.
    return h.surface().image().pixel(84 * index + 42, 6);
  }
};

TEST_F(Halo, CornerRadiusWithAndWithoutFullRounding) {
  EXPECT_DOUBLE_EQ(halo_radius({100, 60}, 20, false), 10);
  EXPECT_DOUBLE_EQ(halo_radius({100, 60}, 20, true), 20);
  EXPECT_DOUBLE_EQ(halo_radius({100, 30}, 14, false), 8) << "under the cap it stays";
  EXPECT_TRUE(halo_path({10, 10}, 30, false).isEmpty()) << "a spread wider than the box draws nothing";
}

TEST_F(Halo, PulseFollowsTheLoopClock) {
  using std::chrono::milliseconds;
  const async::TimePoint zero{};
  EXPECT_DOUBLE_EQ(pulse_at(zero), 0);
  EXPECT_DOUBLE_EQ(pulse_at(zero + milliseconds(2125)), 1);
  EXPECT_DOUBLE_EQ(pulse_at(zero + milliseconds(2500)), 1);
  EXPECT_NEAR(pulse_at(zero + milliseconds(1062) + std::chrono::microseconds(500)), 0.5, 1e-12);
  EXPECT_NEAR(pulse_at(zero + milliseconds(5000 + 2875 + 1062) + std::chrono::microseconds(500)), 0.5, 1e-12);

  h.mount(halos({halo(Value(1))}));
  h.step(7);
  EXPECT_DOUBLE_EQ(pulse_progress(), pulse_at(h.loop().now()));
}

TEST_F(Halo, HalosMadeApartPulseInOnePhase) {
  h.mount(halos({halo(Value(1))}));
  h.step(81);  // 1.3 s later a second halo joins
  h.mount(halos({halo(Value(1)), halo(Value(2))}));
  for (int i = 0; i < 6; ++i) {
    h.step(13);
    EXPECT_EQ(corner_glow(0), corner_glow(1)) << "step " << i;
  }
  EXPECT_GT(qAlpha(corner_glow(0)) + qAlpha(corner_glow(1)), 0);
}

TEST_F(Halo, TimerRunsOnlyWhileAHaloIsInTheTree) {
  EXPECT_FALSE(pulse_timer_running());
  h.mount(halos({halo(Value(1)), halo(Value(2))}));
  EXPECT_TRUE(pulse_timer_running());
  EXPECT_EQ(pulse_listeners(), 2u);
  h.mount(halos({halo(Value(2))}));
  EXPECT_TRUE(pulse_timer_running());
  h.mount(halos({sized_box(10, 10)}));
  EXPECT_FALSE(pulse_timer_running()) << "the last halo left";
  EXPECT_EQ(pulse_listeners(), 0u);
  h.settle();
  EXPECT_FALSE(h.surface().frame_scheduled()) << "an idle window draws no frames";
  h.mount(halos({halo(Value(3))}));
  EXPECT_TRUE(pulse_timer_running());
  EXPECT_EQ(pulse_listeners(), 1u);
}

TEST_F(Halo, RepaintsOnlyItsOwnLayerAndOnlyWhenThePulseChanges) {
  h.mount(halos({halo(Value(1)), colored_box(Qt::red, sized_box(40, 40))}));
  const std::uint64_t builds = h.surface().builds();
  // Changing: frames repaint the halo's box alone and build nothing. (A frame runs 16 ms after
  // the pulse asks for it, so a 16 ms pulse lands in every other frame.)
  while (pulse_progress() == 0 || pulse_progress() >= 0.9) h.step();
  const std::uint64_t frames = h.surface().frames_drawn();
  h.step(10);
  EXPECT_GE(h.surface().frames_drawn(), frames + 4);
  EXPECT_TRUE(QRectF(0, 0, 84, 84).adjusted(-6, -6, 6, 6).contains(h.surface().last_damage().boundingRect()));
  EXPECT_EQ(h.surface().builds(), builds);
  // On the plateau the value holds: no frame at all.
  while (pulse_progress() < 1) h.step();
  h.step(2);
  const std::uint64_t plateau = h.surface().frames_drawn();
  h.step(20);
  EXPECT_EQ(h.surface().frames_drawn(), plateau);
  EXPECT_TRUE(PulsingHaloPainter(Qt::white, 0.5, 8, true).should_repaint(PulsingHaloPainter(Qt::white, 0.4, 8, true)));
  EXPECT_TRUE(PulsingHaloPainter(Qt::red, 0.5, 8, true).should_repaint(PulsingHaloPainter(Qt::white, 0.5, 8, true)));
  EXPECT_FALSE(
      PulsingHaloPainter(Qt::white, 0.5, 2, false).should_repaint(PulsingHaloPainter(Qt::white, 0.5, 8, true)));
}

}  // namespace band_and_halo_test
}  // namespace zorva::ui::widgets
