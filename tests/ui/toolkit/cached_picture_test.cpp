// Spans custom_paint.cpp, image_cache.cpp and surface.cpp.
// Painters that offer a picture key: drawn from an image that a small repaint copies, pixel for
// pixel the same as a whole repaint, within a colour level of a direct draw, renewed whenever the
// size, the position within a pixel or the scale changes, kept only when painted again, and kept
// within a budget that follows the window's size.
#include <gtest/gtest.h>

#include <QPen>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/image_cache.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {
namespace cached_picture_test {

using testing::compare_pixels;
using testing::UiHarness;

// A rounded ring stroked across the box's edge (half the stroke outside it) and a diagonal:
// anti-aliased edges at every angle. `cached` offers the picture key.
class Ring final : public CustomPainter {
 public:
  Ring(QColor color, double width, bool cached) : color_(color), width_(width), cached_(cached) {}
  void paint(QPainter& p, QSizeF size) const override {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_, width_));
    p.drawRoundedRect(QRectF(QPointF(), size), 9, 9);
    p.drawLine(QPointF(0, size.height()), QPointF(size.width(), 0));
  }
  bool should_repaint(const CustomPainter& old) const override {
    const auto& o = static_cast<const Ring&>(old);
    return color_ != o.color_ || width_ != o.width_ || cached_ != o.cached_;
  }
  std::optional<PictureKey> picture_key() const override {
    if (!cached_) return std::nullopt;
    return PictureKey{CacheKeyBuilder().add(color_).add(width_).value(), width_ / 2 + 1};
  }

 private:
  QColor color_;
  double width_;
  bool cached_;
};

struct Scene {
  QSizeF size{120, 70};
  QPointF at{20, 10};
  double zoom = 1;  // a scaling ancestor
  QColor spinner = QColor(30, 200, 60);
  bool cached = true;
};

// A dark window with the ring over it and a small box (a stand-in for a spinner) under the
// ring's top edge, so repainting the box repaints a piece of the ring.
Element scene(const Scene& s) {
  Element ring = custom_paint(std::make_shared<Ring>(QColor(230, 190, 90, 220), 2.5, s.cached));
  if (s.zoom != 1) ring = scale(s.zoom, std::move(ring));
  return stack({colored_box(QColor(20, 24, 40)),
                positioned(Edges{s.at.x() + 14, s.at.y() - 5, {}, {}, 12, 12}, colored_box(s.spinner)),
                positioned(Edges{s.at.x(), s.at.y(), {}, {}, s.size.width(), s.size.height()}, std::move(ring))});
}

TEST(CachedPicture, APartialRepaintCopiesThePictureAndMatchesAWholeOne) {
  for (double dpr : {1.0, 2.0})
    for (QPointF at : {QPointF(20, 10), QPointF(20.3, 10.55)}) {
      SCOPED_TRACE("dpr " + std::to_string(dpr) + ", at " + std::to_string(at.x()) + "," + std::to_string(at.y()));
      Scene before;
      before.at = at;
      Scene after = before;
      after.spinner = QColor(250, 220, 0);

      UiHarness partial({200, 100}, dpr);
      partial.mount(scene(before));
      partial.repaint_whole();
      const std::size_t kept = partial.surface().image_cache().size();
      EXPECT_EQ(kept, 1u) << "the picture painted twice is kept";
      const std::uint64_t drawn = custom_picture_count();
      partial.surface().set_root(scene(after));
      partial.step();
      const QRect damaged = partial.surface().last_damage().boundingRect();
      ASSERT_FALSE(damaged.isEmpty());
      ASSERT_LT(damaged.width() * damaged.height(), 200 * 100 / 20) << "only the spinner is repainted";
      EXPECT_EQ(custom_picture_count(), drawn) << "the ring is copied, not drawn again";

      UiHarness whole({200, 100}, dpr);
      whole.mount(scene(after));
      EXPECT_EQ(compare_pixels(partial.surface().image(), whole.surface().image()).pixels, 0);

      after.cached = false;
      UiHarness direct({200, 100}, dpr);
      direct.mount(scene(after));
      const testing::PixelDifference d = compare_pixels(whole.surface().image(), direct.surface().image());
      EXPECT_LE(d.worst_channel, 1) << d.pixels << " pixels differ from a direct draw";
    }
}

// What the node adds to the painter's key: the picture must follow each of them.
TEST(CachedPicture, TheSizePositionWithinAPixelAndScaleEachMakeANewPicture) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    double dpr_after = 1;
  };
  const Case cases[] = {
      {"a wider box", [](Scene& s) { s.size.setWidth(121); }},
      {"a taller box", [](Scene& s) { s.size.setHeight(71); }},
      {"half a pixel to the right", [](Scene& s) { s.at.rx() += 0.5; }},
      {"a quarter pixel down", [](Scene& s) { s.at.ry() += 0.25; }},
      {"a whole pixel to the left", [](Scene& s) { s.at.rx() -= 1; }},
      {"scaled by an ancestor", [](Scene& s) { s.zoom = 1.25; }},
      {"another pixel ratio", [](Scene&) {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene before, after;
    before.at = after.at = QPointF(20.25, 10.5);
    c.change(after);

    UiHarness h({200, 100});
    h.mount(scene(before));
    h.repaint_whole();
    const QImage shown = h.surface().image().copy();
    h.surface().set_root(scene(after));
    if (c.dpr_after != 1) h.surface().set_media(Media{{200, 100}, c.dpr_after});
    h.step();
    h.repaint_whole();

    UiHarness fresh({200, 100}, c.dpr_after);
    fresh.mount(scene(after));
    ASSERT_GT(compare_pixels(shown, fresh.surface().image()).pixels, 0) << "the change shows";
    EXPECT_EQ(compare_pixels(h.surface().image(), fresh.surface().image()).pixels, 0);
  }
}

// A look that changes every frame (here the ring's position within a pixel) fills no cache; once
// it rests and is painted again, its picture is kept.
TEST(CachedPicture, OnlyAPicturePaintedTwiceInARowIsKept) {
  UiHarness h({200, 100});
  Scene s;
  h.mount(scene(s));
  h.repaint_whole();
  ASSERT_EQ(h.surface().image_cache().size(), 1u);
  const std::uint64_t drawn = custom_picture_count();
  constexpr int kFrames = 12;
  for (int i = 1; i <= kFrames; ++i) {
    s.at.setX(20 + 0.07 * i);
    h.surface().set_root(scene(s));
    h.step();
  }
  EXPECT_EQ(custom_picture_count() - drawn, std::uint64_t{kFrames}) << "every frame draws its own picture";
  EXPECT_EQ(h.surface().image_cache().size(), 1u);
  h.repaint_whole();
  EXPECT_EQ(h.surface().image_cache().size(), 2u);
  h.repaint_whole();
  EXPECT_EQ(h.surface().image_cache().size(), 2u);
  EXPECT_EQ(custom_picture_count() - drawn, std::uint64_t{kFrames + 1});
}

// Regression: the window kept 64 MB of painted images whatever its size, so a session that
// showed ever new lines (each kept once painted twice) grew by tens of megabytes before the cache
// let any go. The budget follows the backing image, and a resize moves it.
TEST(CachedPicture, KeptPicturesStayWithinTheWindowsBudget) {
  const QSizeF window(1000, 800);
  UiHarness h(window);
  h.mount(colored_box(QColor(20, 24, 40)));
  const auto budget = [&] {
    return std::max(Surface::kMinCacheBytes,
                    Surface::kCachedWindows * static_cast<std::size_t>(h.surface().image().sizeInBytes()));
  };
  ASSERT_GT(budget(), Surface::kMinCacheBytes) << "the window is large enough for its own budget to hold";
  // Rings of a new colour each turn, 400 x 400 and their reach (≈ 0.65 MB kept each): twice the
  // budget in all.
  constexpr std::size_t kPicture = 404 * 404 * 4;
  const int turns = static_cast<int>(2 * budget() / kPicture) + 1;
  for (int i = 0; i < turns; ++i) {
    Element ring = custom_paint(std::make_shared<Ring>(QColor(i % 256, (i / 256) * 40, 90), 2, true));
    h.surface().set_root(stack({positioned(Edges{10, 10, {}, {}, 400, 400}, std::move(ring))}));
    h.step();
    h.repaint_whole();
    ASSERT_LE(h.surface().image_cache().bytes(), budget()) << "turn " << i;
  }
  EXPECT_GE(h.surface().image_cache().bytes(), budget() - kPicture) << "the budget is used";
  h.surface().set_media(Media{{500, 400}, 1});
  h.step();
  EXPECT_EQ(h.surface().image_cache().budget(), Surface::kMinCacheBytes);
  EXPECT_LE(h.surface().image_cache().bytes(), Surface::kMinCacheBytes) << "a smaller window keeps less";
}

}  // namespace cached_picture_test
}  // namespace zorva::ui
