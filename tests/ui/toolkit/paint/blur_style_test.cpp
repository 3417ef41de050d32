// Spans blur.cpp and paint_style.cpp.
// Blur against a direct two-dimensional Gaussian, backdrop blur confined to its clip, and
// gradients, shadows and the saturation filter read back as pixels.
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <random>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/paint/paint_style.h"
#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::paint {
namespace blur_style_test {

using namespace literals;
using ui::testing::near;

QImage blank(int w, int h, QColor fill = Qt::transparent, double dpr = 1) {
  QImage im(w, h, QImage::Format_ARGB32_Premultiplied);
  im.setDevicePixelRatio(dpr);
  im.fill(fill);
  return im;
}

// The blur written out as a 2-D sum over the full kernel, edges read per `edge`.
QImage direct_gaussian(const QImage& in, double sigma, BlurEdge edge) {
  const int r = static_cast<int>(std::ceil(3 * sigma));
  double norm = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) norm += std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
  QImage out = in;
  for (int y = 0; y < in.height(); ++y)
    for (int x = 0; x < in.width(); ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= in.width() || sy >= in.height()) {
            if (edge == BlurEdge::transparent) continue;
            sx = std::clamp(sx, 0, in.width() - 1);
            sy = std::clamp(sy, 0, in.height() - 1);
          }
          const QRgb p = reinterpret_cast<const QRgb*>(in.constScanLine(sy))[sx];
          const double w = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)) / norm;
          acc[0] += w * qAlpha(p), acc[1] += w * qRed(p), acc[2] += w * qGreen(p), acc[3] += w * qBlue(p);
        }
      reinterpret_cast<QRgb*>(out.scanLine(y))[x] =
          qRgba(std::lround(acc[1]), std::lround(acc[2]), std::lround(acc[3]), std::lround(acc[0]));
    }
  return out;
}

TEST(Blur, MatchesADirectGaussianOnSmallImages) {
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  std::uniform_int_distribution<int> byte(0, 255);
  for (double sigma : {0.7, 1.5, 4.0})
    for (auto edge : {BlurEdge::transparent, BlurEdge::clamp})
      for (QSize size : {QSize(17, 11), QSize(5, 30)}) {
        QImage in = blank(size.width(), size.height());
        for (int y = 0; y < in.height(); ++y)
          for (int x = 0; x < in.width(); ++x) {
            const int a = byte(rng);
            reinterpret_cast<QRgb*>(in.scanLine(y))[x] =
                qRgba(byte(rng) * a / 255, byte(rng) * a / 255, byte(rng) * a / 255, a);
          }
        QImage ours = in;
        gaussian_blur(ours, sigma, edge);
        EXPECT_LE(ui::testing::compare_pixels(ours, direct_gaussian(in, sigma, edge)).worst_channel, 1)
            << "sigma " << sigma << " edge " << static_cast<int>(edge) << " size " << size.width() << "x"
            << size.height();
      }
}

TEST(Blur, SigmasAreClampedAndTinyOnesChangeNothing) {
  QImage in = blank(9, 9);
  reinterpret_cast<QRgb*>(in.scanLine(4))[4] = qRgba(255, 255, 255, 255);
  QImage same = in;
  gaussian_blur(same, 0.1, BlurEdge::transparent);
  EXPECT_EQ(same, in);
  gaussian_blur(same, std::nan(""), BlurEdge::transparent);
  EXPECT_EQ(same, in);
  QImage huge = in, max = in;
  gaussian_blur(huge, 1e9, BlurEdge::clamp);
  gaussian_blur(max, kMaxSigma, BlurEdge::clamp);
  EXPECT_EQ(huge, max);
  EXPECT_EQ(gaussian_kernel(1e9).size(), gaussian_kernel(kMaxSigma).size());
}

// Regression: a blur kept two planes of floats as large as the largest image it had blurred (16
// bytes a pixel each), 10 MB between the blurs of two glass panes. Its scratch is rows of the
// widest image: a tall one adds nothing to what a short one of its width needs.
TEST(Blur, ScratchHoldsRowsNotTheImage) {
  const int width = 4000;  // wider than any image the other tests blur
  QImage short_one = blank(width, 8, Qt::white), tall = blank(width, 1000, Qt::white);
  gaussian_blur(short_one, 1, BlurEdge::clamp);
  const std::size_t rows = blur_scratch_bytes();
  gaussian_blur(tall, 1, BlurEdge::clamp);
  EXPECT_EQ(blur_scratch_bytes(), rows);
  EXPECT_LT(rows, std::size_t{width} * 1000 * 4) << "less than the tall image itself";
  EXPECT_EQ(tall.pixel(2000, 500), qRgb(255, 255, 255));
}

TEST(Blur, BackdropReadsOnlyWhatLiesUnderItsClipAndIsCached) {
  for (double dpr : {1.0, 2.0}) {
    QImage backing = blank(static_cast<int>(200 * dpr), static_cast<int>(100 * dpr), Qt::white, dpr);
    QPainter p(&backing);
    p.fillRect(QRectF(0, 0, 100, 100), QColor(200, 0, 0));
    p.fillRect(QRectF(100, 0, 100, 100), QColor(0, 0, 200));
    // A glass pane wholly over the blue half, its edge 2 units from the red: the red must not
    // bleed in, however wide the blur.
    const QPainterPath glass = PathBuilder().rounded_rect({102, 20, 60, 60}, 8).path();
    const auto blurs = blur_count();
    backdrop_blur(p, glass, 4);
    backdrop_blur(p, glass, 4);
    EXPECT_EQ(blur_count(), blurs + 1) << "the same backdrop is blurred once";
    // Two panes drawn each frame keep one entry each.
    const QPainterPath other = PathBuilder().rect({170, 5, 20, 10}).path();
    backdrop_blur(p, other, 4);
    backdrop_blur(p, glass, 4);
    backdrop_blur(p, other, 4);
    EXPECT_EQ(blur_count(), blurs + 2);
    // A pane over the boundary mixes both sides inside the clip and leaves the outside alone.
    const QPainterPath across = PathBuilder().rect({80, 85, 40, 10}).path();
    backdrop_blur(p, across, 4);
    p.end();
    auto at = [&](double x, double y) {
      return backing.pixelColor(QPoint(static_cast<int>(x * dpr), static_cast<int>(y * dpr)));
    };
    EXPECT_TRUE(near(at(104, 50), QColor(0, 0, 200))) << "dpr " << dpr;
    EXPECT_TRUE(near(at(130, 50), QColor(0, 0, 200)));
    const QColor mixed = at(99.5, 90);
    EXPECT_GT(mixed.red(), 40);
    EXPECT_GT(mixed.blue(), 40);
    EXPECT_TRUE(near(at(79, 90), QColor(200, 0, 0))) << "outside the clip";
    EXPECT_TRUE(near(at(121, 90), QColor(0, 0, 200)));
    EXPECT_TRUE(near(at(99.5, 97), QColor(200, 0, 0)));
    EXPECT_TRUE(near(at(100.5, 83), QColor(0, 0, 200)));
  }
}

// The blurred backdrop as a clip path set on the painter lets it through: what backdrop_blur must
// draw, whether it cuts the picture itself or not.
QImage backdrop_through_clip_path(const QImage& before, const QRegion& damage, const QPainterPath& clip, QTransform at,
                                  double sigma, bool smooth) {
  QImage out = before;
  const double dpr = out.devicePixelRatio();
  const QRect area =
      (at * QTransform::fromScale(dpr, dpr)).mapRect(clip.boundingRect()).toAlignedRect().intersected(out.rect());
  QImage blurred = before.copy(area);
  gaussian_blur(blurred, sigma * dpr, BlurEdge::clamp);
  blurred.setDevicePixelRatio(1);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing, smooth);
  p.setClipRegion(damage);
  p.setWorldTransform(at);
  p.setClipPath(clip, Qt::IntersectClip);
  p.resetTransform();
  p.scale(1 / dpr, 1 / dpr);
  p.drawImage(area.topLeft(), blurred);
  return out;
}

TEST(Blur, BackdropIsCutAsAClipPathWouldCutIt) {
  const QPainterPath rounded = PathBuilder().rounded_rect({20.3, 10.6, 90.2, 60.5}, {14, 3, 22, 0}).path();
  const QPainterPath disc = PathBuilder().circle({70.5, 45.25}, 33.7).path();
  QPainterPath bump =
      PathBuilder().rounded_rect({15, 25, 120, 50}, 10).unite(PathBuilder().circle({75, 25}, 17.4).path()).path();
  const QPainterPath bar = PathBuilder().rect({30.5, 40.25, 70, 9.5}).path();
  // The rounded pane's bounds with square corners: the same backdrop, another cut.
  const QPainterPath square = PathBuilder().rect({20.3, 10.6, 90.2, 60.5}).path();
  for (double dpr : {1.0, 2.0}) {
    QImage backing = blank(static_cast<int>(150 * dpr), static_cast<int>(100 * dpr), Qt::white, dpr);
    {
      QPainter p(&backing);
      for (int i = 0; i < 15; ++i) p.fillRect(QRectF(i * 10, 0, 10, 100), QColor(i * 17, 255 - i * 13, (i * 71) % 256));
    }
    const QImage before = backing;
    // The whole pane, then damage that cuts across its curved edges.
    for (const QRegion& damage : {QRegion(0, 0, 150, 100), QRegion(12, 8, 37, 29) + QRegion(90, 45, 45, 35)}) {
      for (const auto& [name, clip] :
           {std::pair{"rounded", rounded}, {"square", square}, {"disc", disc}, {"bump", bump}, {"bar", bar}}) {
        // Twice with the same clip (the cut kept), then moved by a fraction of a pixel (cut anew);
        // with smooth edges and without.
        for (const auto& [at, smooth] : {std::pair{QTransform(), true},
                                         {QTransform(), true},
                                         {QTransform(), false},
                                         {QTransform::fromTranslate(0.1, 0.02), false},
                                         {QTransform::fromTranslate(0.1, 0.02), true}}) {
          SCOPED_TRACE(std::string(name) + ", dpr " + std::to_string(dpr) + ", damage " +
                       std::to_string(damage.rectCount()) + (smooth ? ", smooth" : ""));
          backing = before;
          QPainter p(&backing);
          p.setRenderHint(QPainter::Antialiasing, smooth);
          p.setClipRegion(damage);
          p.setWorldTransform(at);
          backdrop_blur(p, clip, 3);
          p.end();
          const QImage expected = backdrop_through_clip_path(before, damage, clip, at, 3, smooth);
          EXPECT_EQ(ui::testing::compare_pixels(backing, expected).pixels, 0);
          EXPECT_NE(backing, before) << "the backdrop is drawn";
        }
      }
    }
  }
}

// A pane of frosted glass: the backdrop blurred inside its box, then a light tint.
class GlassPane final : public CustomPainter {
 public:
  void paint(QPainter& p, QSizeF size) const override {
    const QPainterPath clip = PathBuilder().rect(QRectF(QPointF(), size)).path();
    backdrop_blur(p, clip, 4);
    p.fillPath(clip, QColor(255, 255, 255, 90));
  }
  bool should_repaint(const CustomPainter&) const override { return false; }
};

// Striped backdrop with a patch of `under` beneath a glass pane, which holds a fixed bar and a
// small box of `on`.
Element glass_scene(QColor under, QColor on) {
  Element glass = custom_paint(std::make_shared<GlassPane>(),
                               stack({positioned(Edges{10, 18, {}, {}, 140, 4}, colored_box(Qt::white)),
                                      positioned(Edges{40, 30, {}, {}, 20, 20}, colored_box(on))},
                                     Value::map({{"fit"_kw, "expand"_kw}})));
  return stack({ui::testing::stripes(10, 120, QColor(20, 40, 210), QColor(200, 30, 30)),
                positioned(Edges{110, 50, {}, {}, 16, 16}, colored_box(under)),
                positioned(Edges{20, 20, {}, {}, 160, 80}, std::move(glass))});
}

// Regression: a partial repaint over glass blurred last frame's finished picture, glass and
// what lies on it included, so the damaged patch differed from a full repaint.
TEST(Blur, BackdropUnderAPartialRepaintMatchesAFullRepaint) {
  const QColor green(30, 200, 60), yellow(250, 220, 0);
  struct Case {
    const char* name;
    QColor under_before, on_before, under_after, on_after;
  };
  for (const Case& c : {Case{"what lies on the glass changes", green, green, green, yellow},
                        Case{"what lies under the glass changes", green, green, yellow, green}}) {
    for (double dpr : {1.0, 2.0}) {
      SCOPED_TRACE(std::string(c.name) + ", dpr " + std::to_string(dpr));
      ui::testing::UiHarness partial({200, 120}, dpr);
      partial.mount(glass_scene(c.under_before, c.on_before));
      partial.surface().set_root(glass_scene(c.under_after, c.on_after));
      partial.step();
      const QRect damaged = partial.surface().last_damage().boundingRect();
      ASSERT_FALSE(damaged.isEmpty());
      ASSERT_LT(damaged.width() * damaged.height(), 200 * 120 / 10) << "only the box is repainted";

      ui::testing::UiHarness full({200, 120}, dpr);
      full.mount(glass_scene(c.under_after, c.on_after));
      EXPECT_EQ(ui::testing::compare_pixels(partial.surface().image(), full.surface().image()).pixels, 0);
    }
  }
}

// Regression: each pixel a pane slid by left an entry of two pictures behind (up to 16 of them,
// 48 MB), though no pane would be drawn there again: 5.5 MB of the session screen's 9 MB of
// backdrops right after sign-in. A pane still on screen keeps its one entry, however the window
// around and under it repaints, and one back where a pane was draws what one first shown there does.
TEST(Blur, APaneThatMovedLeavesNoBackdropBehind) {
  for (double dpr : {1.0, 2.0}) {
    SCOPED_TRACE("dpr " + std::to_string(dpr));
    auto scene = [](double x, QColor spot) {
      return stack({ui::testing::stripes(10, 120, QColor(20, 40, 210), QColor(200, 30, 30)),
                    positioned(Edges{150, 100, {}, {}, 10, 10}, colored_box(spot)),
                    positioned(Edges{x, 20, {}, {}, 60, 40}, custom_paint(std::make_shared<GlassPane>()))});
    };
    ui::testing::UiHarness h({200, 120}, dpr);
    h.mount(scene(10, Qt::white));
    const QImage& window = h.surface().image();
    EXPECT_EQ(backdrop_entries(window), 1u);
    for (int x = 11; x <= 20; ++x) {
      h.surface().set_root(scene(x + 0.5 * (x % 2), Qt::white));
      h.step();
      ASSERT_EQ(backdrop_entries(window), 1u) << "at " << x;
    }
    const auto blurs = blur_count();
    h.surface().set_root(scene(20, Qt::black));
    h.step();
    h.repaint_whole();
    EXPECT_EQ(backdrop_entries(window), 1u) << "kept while the pane stays";
    EXPECT_EQ(blur_count(), blurs) << "and reused";
    h.surface().set_root(scene(10, Qt::black));
    h.step();
    ui::testing::UiHarness first({200, 120}, dpr);
    first.mount(scene(10, Qt::black));
    EXPECT_EQ(ui::testing::compare_pixels(window, first.surface().image()).pixels, 0);
  }
}

// Glass inside a faded layer that starts away from the window's corner, over two colours within
// the layer: its picture stays on the pane, and nothing beside the pane changes.
Element faded_glass(bool with_pane) {
  Element inside = with_pane ? custom_paint(std::make_shared<GlassPane>(), sized_box(60, 30)) : sized_box(60, 30);
  return stack({ui::testing::stripes(10, 120, QColor(20, 40, 210), QColor(200, 30, 30)),
                positioned(Edges{40, 30, {}, {}, 100, 60},
                           opacity(0.5, stack({row({sized_box(55, 60, colored_box(QColor(250, 220, 0))),
                                                    sized_box(45, 60, colored_box(QColor(30, 200, 60)))}),
                                               positioned(Edges{10, 10, {}, {}, 60, 30}, std::move(inside))},
                                              Value::map({{"fit"_kw, "expand"_kw}}))))});
}

TEST(Blur, GlassInAFadedLayerStaysOnItsPane) {
  for (double dpr : {1.0, 2.0}) {
    SCOPED_TRACE("dpr " + std::to_string(dpr));
    ui::testing::UiHarness glass({200, 120}, dpr), bare({200, 120}, dpr);
    glass.mount(faded_glass(true));
    bare.mount(faded_glass(false));
    const QImage& a = glass.surface().image();
    const QImage& b = bare.surface().image();
    const QRect pane(QPointF(50 * dpr, 40 * dpr).toPoint(), QSize(60, 30) * dpr);
    int outside = 0, inside = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) (pane.contains(x, y) ? inside : outside) += a.pixel(x, y) != b.pixel(x, y);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, pane.width() * pane.height() / 2) << "the pane shows its glass";
  }
}

// Six panes of glass nested in each other over a patch that changes: each pane's blur reaches
// further out than the one below it, past what one frame repaints; the rest follows in the next.
Element nested_glass(QColor under) {
  Element glass = sized_box(0, 0);
  for (int i = 0; i < 6; ++i)
    glass = custom_paint(std::make_shared<GlassPane>(), padding(Insets::all(6), std::move(glass)));
  return stack({colored_box(QColor(20, 40, 210)), positioned(Edges{96, 56, {}, {}, 8, 8}, colored_box(under)),
                positioned(Edges{20, 0, {}, {}, 160, 120}, std::move(glass))});
}

TEST(Blur, GlassOverGlassBeyondOneFrameIsRepaintedInTheNext) {
  ui::testing::UiHarness partial({200, 120});
  partial.mount(nested_glass(QColor(30, 200, 60)));
  partial.settle();
  partial.surface().set_root(nested_glass(QColor(250, 220, 0)));
  partial.settle();
  ui::testing::UiHarness full({200, 120});
  full.mount(nested_glass(QColor(250, 220, 0)));
  EXPECT_EQ(ui::testing::compare_pixels(partial.surface().image(), full.surface().image()).pixels, 0);
}

TEST(Blur, AStrokeMaskIsSoftAroundTheLine) {
  QImage im = blank(60, 60, Qt::black);
  QPainter p(&im);
  draw_blurred_stroke(p, PathBuilder().move_to({10, 30}).line_to({50, 30}).path(), Stroke{2}.pen(QColor(Qt::white)),
                      1.5);
  p.end();
  const int centre = im.pixelColor(30, 30).red(), near_edge = im.pixelColor(30, 32).red(),
            beyond = im.pixelColor(30, 36).red();
  EXPECT_GT(centre, near_edge);
  EXPECT_GT(near_edge, beyond);
  EXPECT_GT(near_edge, 30);
  EXPECT_LT(beyond, 8);
}

TEST(PaintStyle, GradientsKeepTheirEndColoursBeyondTheLastStop) {
  QImage im = blank(100, 20);
  QPainter p(&im);
  p.fillRect(QRectF(0, 0, 100, 10), linear_gradient({0, 0}, {100, 0}, {{0.2, Qt::red}, {0.5, Qt::blue}}));
  p.fillRect(QRectF(0, 10, 100, 10), linear_gradient({0, 0}, {100, 0}, even_stops({Qt::black, Qt::white})));
  p.end();
  EXPECT_TRUE(near(im.pixelColor(5, 5), Qt::red));
  EXPECT_TRUE(near(im.pixelColor(35, 5), QColor(128, 0, 127), 4));
  EXPECT_TRUE(near(im.pixelColor(60, 5), Qt::blue));
  EXPECT_TRUE(near(im.pixelColor(99, 5), Qt::blue));
  EXPECT_TRUE(near(im.pixelColor(50, 15), QColor(128, 128, 128), 4));

  QImage radial = blank(100, 100);
  QPainter q(&radial);
  q.fillRect(radial.rect(), radial_gradient({50, 50}, 40, {{0, Qt::white}, {0.5, Qt::green}}));
  q.end();
  EXPECT_TRUE(near(radial.pixelColor(50, 50), Qt::white, 10)) << "the pixel's centre is 0.7 from the gradient's";
  EXPECT_TRUE(near(radial.pixelColor(50 + 30, 50), Qt::green));
  EXPECT_TRUE(near(radial.pixelColor(0, 0), Qt::green)) << "beyond the radius";
}

TEST(PaintStyle, BoxShadowsSpreadOffsetAndBlur) {
  QImage im = blank(200, 200, Qt::white);
  QPainter p(&im);
  const QRectF box(60, 60, 80, 80);
  draw_box_shadow(p, box, {0, 0, 0, 0}, {QColor(0, 0, 0), {10, 0}, 0, 5});
  p.end();
  EXPECT_TRUE(near(im.pixelColor(147, 100), Qt::black)) << "offset 10 and spread 5 reach x=155";
  EXPECT_TRUE(near(im.pixelColor(157, 100), Qt::white));
  EXPECT_TRUE(near(im.pixelColor(62, 100), Qt::white)) << "shifted right: the left edge is at 65";

  QImage glow = blank(200, 200, Qt::white);
  QPainter g(&glow);
  draw_box_shadow(g, box, {20, 20, 20, 20}, {QColor(0, 0, 255), {}, 16, 0});
  g.end();
  // Blur radius 16 is sigma 8: at the edge half the colour remains, fading outwards.
  const int inside = 255 - glow.pixelColor(100, 100).red(), edge = 255 - glow.pixelColor(140, 100).red(),
            out = 255 - glow.pixelColor(156, 100).red(), far = 255 - glow.pixelColor(180, 100).red();
  EXPECT_GT(inside, 245);
  EXPECT_NEAR(edge, 128, 12);
  EXPECT_LT(out, edge);
  EXPECT_LT(far, 5);
  EXPECT_GT(glow.pixelColor(100, 100).blue(), 250);
}

TEST(PaintStyle, OutlineShadowsAreFourDiagonalCopies) {
  const auto s = outline_shadows(Qt::black, 1.5);
  ASSERT_EQ(s.size(), 4u);
  QPointF sum;
  for (const auto& t : s) {
    EXPECT_EQ(std::abs(t.offset.x()), 1.5);
    EXPECT_EQ(std::abs(t.offset.y()), 1.5);
    EXPECT_EQ(t.blur, 0);
    sum += t.offset;
  }
  EXPECT_EQ(sum, QPointF());
}

TEST(PaintStyle, SaturationFilterByPixelsAndCachedPerPicture) {
  QImage im = blank(4, 1);
  im.setPixelColor(0, 0, QColor(255, 0, 0));
  im.setPixelColor(1, 0, QColor(0, 255, 0));
  im.setPixelColor(2, 0, QColor(90, 90, 90));
  im.setPixelColor(3, 0, QColor(0, 0, 0, 0));
  const QImage grey = saturate(im, 0);
  EXPECT_TRUE(near(grey.pixelColor(0, 0), QColor(54, 54, 54), 1)) << "0.2126 of red";
  EXPECT_TRUE(near(grey.pixelColor(1, 0), QColor(182, 182, 182), 1)) << "0.7152 of green";
  EXPECT_TRUE(near(grey.pixelColor(2, 0), QColor(90, 90, 90), 1)) << "grey stays grey";
  EXPECT_EQ(grey.pixelColor(3, 0).alpha(), 0);
  EXPECT_EQ(saturate(im, 1).pixelColor(0, 0), QColor(255, 0, 0));
  const QImage half = saturate(im, 0.5);
  EXPECT_TRUE(near(half.pixelColor(0, 0), QColor(155, 27, 27), 1));

  const auto before = saturate_count();
  const QImage a = saturated(im, 0.3);
  const QImage b = saturated(im, 0.3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(saturate_count(), before + 1) << "asked every frame, filtered once";
  saturated(im, 0.4);
  saturated(im.scaled(8, 2), 0.3);
  EXPECT_EQ(saturate_count(), before + 3);
}

// Window-sized pictures come and go with screens: the copies kept for them are bounded by what
// they weigh, the most recent staying cached.
TEST(PaintStyle, KeptSaturatedCopiesAndBackdropsStayWithinTheirBytes) {
  // 1000 × 1000 is 4 MB: five copies are more than the bound.
  std::vector<QImage> pictures;
  for (int i = 0; i < 5; ++i) pictures.push_back(blank(1000, 1000, QColor(10 * i, 100, 200)));
  for (const QImage& picture : pictures) saturated(picture, 0.5);
  EXPECT_LE(saturated_cache_bytes(), kSaturatedCacheBytes);
  const auto filtered = saturate_count();
  saturated(pictures.back(), 0.5);
  EXPECT_EQ(saturate_count(), filtered) << "the newest is kept";
  saturated(pictures.front(), 0.5);
  EXPECT_EQ(saturate_count(), filtered + 1) << "the oldest was let go";

  // Glass over a window-sized backing, at another spot each time: 1600 × 1000 at ratio 2 is
  // 6.4 MB a picture, two to a region.
  QImage backing = blank(3200, 2000, Qt::white, 2);
  QPainter p(&backing);
  for (int i = 0; i < 8; ++i) backdrop_blur(p, PathBuilder().rect({0.0 + i, 0, 800, 500}).path(), 2);
  EXPECT_LE(backdrop_cache_bytes(), kBackdropCacheBytes);
  const auto blurs = blur_count();
  backdrop_blur(p, PathBuilder().rect({7, 0, 800, 500}).path(), 2);
  EXPECT_EQ(blur_count(), blurs) << "the region drawn last is kept";
  backdrop_blur(p, PathBuilder().rect({0, 0, 800, 500}).path(), 2);
  EXPECT_EQ(blur_count(), blurs + 1) << "the oldest was let go";
}

TEST(PaintStyle, BadStrokesDrawNothing) {
  QImage im = blank(20, 20, Qt::white);
  QPainter p(&im);
  const QPainterPath line = PathBuilder().move_to({0, 10}).line_to({20, 10}).path();
  stroke_path(p, line, QColor(Qt::black), Stroke{std::nan("")});
  stroke_path(p, line, QColor(Qt::black), Stroke{-3});
  draw_box_shadow(p, {0, 0, 20, 20}, {0, 0, 0, 0}, {Qt::black, {}, INFINITY, 0});
  draw_box_shadow(p, {0, 0, 20, 20}, {0, 0, 0, 0}, {Qt::black, {}, 0, -30});
  p.end();
  for (int x = 0; x < 20; ++x) EXPECT_EQ(im.pixelColor(x, 10), QColor(Qt::white));
}

}  // namespace blur_style_test
}  // namespace zorva::ui::paint
