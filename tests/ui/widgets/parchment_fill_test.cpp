// The parchment fill (and, for an empty size, the slate fill of slate_fill.h), painted offscreen:
// what a size gets, that one size always gives one picture, that nothing is drawn without area,
// and the copies the tree draws.
#include "ui/widgets/parchment_fill.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <vector>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/stack.h"
#include "ui/widgets/slate_fill.h"

namespace zorva::ui::widgets {
namespace parchment_fill_test {

using namespace literals;
using testing::near;

QImage painted(QSizeF size, void (*paint)(QPainter&, QSizeF), QSize image_size = {}) {
  QImage image(image_size.isEmpty() ? size.toSize() : image_size, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(10, 200, 30));
  QPainter p(&image);
  paint(p, size);
  return image;
}

TEST(ParchmentFill, NoAreaDrawsNothingAtAll) {
  const QImage untouched = painted({0, 0}, [](QPainter&, QSizeF) {}, {120, 90});
  for (const QSizeF size :
       {QSizeF(0, 90), QSizeF(120, 0), QSizeF(-40, 90), QSizeF(120, -1), QSizeF(0, 0), QSizeF(std::nan(""), 90)}) {
    EXPECT_EQ(painted(size, paint_parchment, {120, 90}), untouched) << size.width() << " x " << size.height();
    EXPECT_EQ(painted(size, paint_slate, {120, 90}), untouched) << size.width() << " x " << size.height();
  }
}

TEST(ParchmentFill, OneSizeOnePicture) {
  const QImage first = painted({400, 300}, paint_parchment);
  const QImage second = painted({400, 300}, paint_parchment);
  EXPECT_EQ(first, second);
  // Another size places everything elsewhere: the common part differs too.
  const QImage wider = painted({440, 300}, paint_parchment).copy(0, 0, 400, 300);
  EXPECT_NE(first, wider);
  // It is a texture, not the flat base: many distinct colours.
  std::vector<QRgb> seen;
  for (int y = 0; y < 300; y += 7)
    for (int x = 0; x < 400; x += 7)
      if (std::find(seen.begin(), seen.end(), first.pixel(x, y)) == seen.end()) seen.push_back(first.pixel(x, y));
  EXPECT_GT(seen.size(), 100u);
}

TEST(ParchmentFill, PlanWithinItsBounds) {
  struct Case {
    QSizeF size;
    ParchmentPlan want;
  };
  const std::vector<Case> cases = {
      {{50, 50}, {3, 5, 12, 600, 28}},               // everything at its lower bound
      {{175, 245}, {3, 5, 12, 613, 28}},             // 612.5 grains round up
      {{405, 1000}, {5, 14, 45, 2800, 405 * 0.14}},  // 4.5 washes round up
      {{400, 300}, {3, 5, 13, 1714, 42}},
      {{1280, 720}, {8, 16, 80, 2800, 720 * 0.14}},
      {{4000, 3000}, {8, 16, 80, 2800, 420}},  // everything at its upper bound
      {{-400, 300}, {3, 5, 12, 600, 42}},      // the shortest side counts its length
  };
  for (const Case& c : cases) {
    const ParchmentPlan got = parchment_plan(c.size);
    EXPECT_EQ(got.washes, c.want.washes) << c.size.width() << " x " << c.size.height();
    EXPECT_EQ(got.blotches, c.want.blotches) << c.size.width() << " x " << c.size.height();
    EXPECT_EQ(got.specks, c.want.specks) << c.size.width() << " x " << c.size.height();
    EXPECT_EQ(got.grains, c.want.grains) << c.size.width() << " x " << c.size.height();
    EXPECT_DOUBLE_EQ(got.shade_depth, c.want.shade_depth) << c.size.width() << " x " << c.size.height();
  }
  for (double w = 1; w < 5000; w *= 1.37) {
    for (double h = 1; h < 5000; h *= 1.61) {
      const ParchmentPlan p = parchment_plan({w, h});
      EXPECT_TRUE(p.washes >= 3 && p.washes <= 8 && p.blotches >= 5 && p.blotches <= 16 && p.specks >= 12 &&
                  p.specks <= 80 && p.grains >= 600 && p.grains <= 2800)
          << w << " x " << h;
      EXPECT_DOUBLE_EQ(p.shade_depth, std::max(28.0, 0.14 * std::min(w, h))) << w << " x " << h;
    }
  }
}

TEST(ParchmentFill, EdgesAndCornersAreDarkerThanTheMiddle) {
  const QImage image = painted({600, 400}, paint_parchment);
  auto lightness_around = [&](int cx, int cy) {
    int sum = 0, n = 0;
    for (int y = cy - 3; y <= cy + 3; ++y)
      for (int x = cx - 3; x <= cx + 3; ++x, ++n) sum += QColor(image.pixel(x, y)).lightness();
    return sum / n;
  };
  const int middle = lightness_around(300, 200);
  for (const QPoint corner : {QPoint(3, 3), QPoint(596, 3), QPoint(3, 396), QPoint(596, 396)})
    EXPECT_LT(lightness_around(corner.x(), corner.y()), middle - 40) << corner.x() << "," << corner.y();
}

TEST(ParchmentFill, NarrowSidesShadeTheSameFractionAsLongOnes) {
  // 60 x 600: every pass stops at 28 / 600 of its line, 28 units down from the top but under 3
  // units in from the sides. A pass that divided by its own side would darken 28 units in.
  const QImage image = painted({60, 600}, paint_parchment);
  auto column_lightness = [&](int x) {
    double sum = 0;
    for (int y = 150; y < 450; ++y) sum += QColor(image.pixel(x, y)).lightness();
    return sum / 300;
  };
  auto row_lightness = [&](int y) {
    double sum = 0;
    for (int x = 20; x < 40; ++x) sum += QColor(image.pixel(x, y)).lightness();
    return sum / 20;
  };
  const double inside = column_lightness(30);
  EXPECT_NEAR(column_lightness(6), inside, 6) << "the side passes end 2.8 units in";
  EXPECT_NEAR(column_lightness(53), inside, 6);
  EXPECT_LT(row_lightness(3), row_lightness(300) - 30) << "the top pass reaches 28 units down";
  EXPECT_LT(row_lightness(596), row_lightness(300) - 30);
}

TEST(ParchmentFill, TheTreeCopiesTheTextureOfItsSize) {
  const QImage direct = painted({300, 200}, paint_parchment);
  const std::uint64_t before = parchment_paints();
  testing::UiHarness h({300, 200});
  h.mount(stack({ParchmentFill()}, Value::map({{"fit"_kw, "expand"_kw}})));
  EXPECT_EQ(testing::UiHarness::rect(h.find("custom-paint"_kw)), QRectF(0, 0, 300, 200));
  EXPECT_EQ(h.surface().image().convertToFormat(QImage::Format_ARGB32_Premultiplied), direct);
  EXPECT_EQ(parchment_paints(), before + 1);
  // Another window of the same size copies the same texture.
  testing::UiHarness again({300, 200});
  again.mount(stack({ParchmentFill()}, Value::map({{"fit"_kw, "expand"_kw}})));
  EXPECT_EQ(again.surface().image().convertToFormat(QImage::Format_ARGB32_Premultiplied), direct);
  EXPECT_EQ(parchment_paints(), before + 1);
  // Off whole pixels a copy would be shifted: the texture is painted in place instead.
  testing::UiHarness shifted({300, 200});
  shifted.mount(
      stack({positioned({0.5, 0, {}, {}, 200, 100}, ParchmentFill())}, Value::map({{"fit"_kw, "expand"_kw}})));
  EXPECT_EQ(parchment_paints(), before + 2);
}

TEST(ParchmentFill, PainterNeverAsksForARepaint) {
  const ParchmentFillPainter a, b;
  EXPECT_FALSE(a.should_repaint(b));
  EXPECT_FALSE(a.should_repaint(a));
}

}  // namespace parchment_fill_test
}  // namespace zorva::ui::widgets
