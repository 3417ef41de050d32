// The frame's lines, glass tint and slate drawn once and copied: a small repaint under them (a
// spinner in the content) matches a whole repaint, every value of the look renews the pictures,
// and a glide, a new look every frame, keeps none of its in-between pictures.
#include <gtest/gtest.h>

#include <QPainter>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/image_cache.h"
#include "ui/toolkit/stack.h"
#include "ui/widgets/multi_line_border.h"

namespace zorva::ui::widgets {
namespace multi_line_border_cache_test {

using namespace literals;
using testing::compare_pixels;
using testing::UiHarness;

const QColor kGold = QColor::fromRgba(0xFFC6A052);

// Rounded corners and a bump, so that a change to any one of these lengths alters the drawn lines.
// The protrusion of 6 also moves the top line down by 6.
PaintedMultiLineBorder glassLook() {
  PaintedMultiLineBorder look;
  look.color = kGold;
  look.outerLineColor = kGold;
  look.outerRadius = 6;
  look.stepRadius = 3;
  look.innerRadius = 8;
  look.bumpRadius = 24;
  look.bumpProtrusion = 6;
  look.glassWeight = 1;
  return look;
}

// Differs from the glass look in the two fill weights alone, so switching between them changes the
// fill and leaves the lines as they are.
PaintedMultiLineBorder slateLook() {
  PaintedMultiLineBorder look = glassLook();
  look.glassWeight = 0;
  look.slateWeight = 1;
  return look;
}

// One picture's worth of input for scene(). The default frame covers x 20 to 180 and y 10 to 100,
// inside the 200 by 120 windows used below.
struct Scene {
  PaintedMultiLineBorder look = glassLook();
  QPointF at{20, 10};
  QSizeF size{160, 90};
  QColor spinner = QColor(30, 200, 60);
};

// Stripes behind (for the glass to blur), the frame over them, and in its content a small box
// (the spinner) across the step of its top-left corner and both lines.
Element scene(const Scene& s) {
  // Works on a copy, since the child is set here and the caller's look is used for several scenes.
  PaintedMultiLineBorder look = s.look;
  look.child = padding(Insets{10, 8, 0, 0}, align(Alignment{-1, -1}, sized_box(10, 10, colored_box(s.spinner))));
  return stack({testing::stripes(10, 120, QColor(20, 40, 210), QColor(200, 30, 30)),
                positioned(Edges{s.at.x(), s.at.y(), {}, {}, s.size.width(), s.size.height()}, look)});
}

TEST(FramePictures, ARepaintUnderASpinnerMatchesAWholeRepaint) {
  struct Style {
    const char* name;
    PaintedMultiLineBorder look;
  };
  for (const Style& style : {Style{"glass", glassLook()}, Style{"slate", slateLook()}})
    for (double dpr : {1.0, 2.0})
      for (QPointF at : {QPointF(20, 10), QPointF(20.3, 10.55)}) {
        // The offset 20.3, 10.55 falls between device pixels at both ratios (at ratio 2 it is
        // 40.6, 21.1), so a copied picture has to keep the fraction of its position to match.
        SCOPED_TRACE(std::string(style.name) + ", dpr " + std::to_string(dpr) + ", at " + std::to_string(at.x()) + "," +
                     std::to_string(at.y()));
        Scene before;
        before.look = style.look;
        before.at = at;
        Scene after = before;
        after.spinner = QColor(250, 220, 0);

        UiHarness partial({200, 120}, dpr);
        partial.mount(scene(before));
        // A look's pictures are kept once it is painted again, so this second painting is what
        // puts them in place before the count is taken.
        partial.repaint_whole();
        const std::uint64_t drawn = custom_picture_count();
        partial.surface().set_root(scene(after));
        partial.step();
        const QRect damaged = partial.surface().last_damage().boundingRect();
        ASSERT_FALSE(damaged.isEmpty());
        // The limit is 2400 pixels against a spinner of 10 by 10. A larger damaged area would make
        // the comparison below pass without testing a partial repaint.
        ASSERT_LT(damaged.width() * damaged.height(), 200 * 120 / 10) << "only about the spinner is repainted";
        EXPECT_EQ(custom_picture_count(), drawn) << "the lines and fills are copied, not drawn again";

        // Draws the same final scene from nothing in its own surface; the partly repainted image
        // must equal it exactly, with no tolerance.
        UiHarness whole({200, 120}, dpr);
        whole.mount(scene(after));
        EXPECT_EQ(compare_pixels(partial.surface().image(), whole.surface().image()).pixels, 0);
      }
}

// The lines' picture holds all of them, the halves of the strokes outside the box included.
TEST(FramePictures, CachedLinesMatchADirectDrawToAColourLevel) {
  BorderGeometry g;
  g.outerRadius = 6;
  g.stepRadius = 3;
  g.innerRadius = 8;
  g.bumpRadius = 24;
  g.bumpProtrusion = 6;
  for (double dpr : {1.0, 2.0})
    for (QPointF at : {QPointF(20, 10), QPointF(20.3, 10.55)}) {
      SCOPED_TRACE("dpr " + std::to_string(dpr) + ", at " + std::to_string(at.x()) + "," + std::to_string(at.y()));
      // The outer colour is translucent, so blending is compared too, and the stroke width follows
      // the ratio: 2 at ratio 1 and 1.5 at ratio 2.
      const auto lines =
          std::make_shared<MultiLineBorderPainter>(kGold, QColor(198, 160, 82, 140), borderStrokeWidth(dpr), g, true);
      UiHarness h({200, 120}, dpr);
      h.mount(stack({positioned(Edges{at.x(), at.y(), {}, {}, 160, 90}, custom_paint(lines))}));
      const QImage& cached = h.surface().image();
      // Format, ratio and background have to agree with the surface's image, or the comparison
      // would measure those instead of the lines.
      QImage direct(cached.size(), QImage::Format_ARGB32_Premultiplied);
      direct.setDevicePixelRatio(dpr);
      direct.fill(h.surface().theme().canvas);
      {
        // The block ends the painter before the image is read.
        QPainter p(&direct);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        // The image carries the device pixel ratio, so the offset is given in logical units, as in
        // the positioned element above.
        p.translate(at);
        lines->paint(p, QSizeF(160, 90));
      }
      const testing::PixelDifference d = compare_pixels(cached, direct);
      // Translucent edges are rounded once into the picture and again when it is copied onto the
      // canvas, which can shift a channel by one level.
      EXPECT_LE(d.worst_channel, 1) << d.pixels << " pixels differ";
    }
}

TEST(FramePictures, EveryValueOfTheLookRenewsItsPictures) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
  };
  const Case cases[] = {
      {"line colour", [](Scene& s) { s.look.color = QColor(176, 48, 48); }},
      {"outer line colour", [](Scene& s) { s.look.outerLineColor = QColor(198, 160, 82, 90); }},
      {"no outer line", [](Scene& s) { s.look.showOuterLine = false; }},
      {"outer radius", [](Scene& s) { s.look.outerRadius = 2; }},
      {"step radius", [](Scene& s) { s.look.stepRadius = 7; }},
      {"inner radius", [](Scene& s) { s.look.innerRadius = 2; }},
      {"inset", [](Scene& s) { s.look.inset = 10; }},
      {"gap", [](Scene& s) { s.look.gap = 4; }},
      {"bump radius", [](Scene& s) { s.look.bumpRadius = 30; }},
      {"bump protrusion", [](Scene& s) { s.look.bumpProtrusion = 9; }},
      {"glass alpha", [](Scene& s) { s.look.glassAlpha = 120; }},
      {"top alpha", [](Scene& s) { s.look.topAlpha = 160; }},
      {"bottom alpha", [](Scene& s) { s.look.bottomAlpha = 10; }},
      {"glass weight", [](Scene& s) { s.look.glassWeight = 0.6; }},
      {"glass to slate", [](Scene& s) { s.look = slateLook(); }},
      {"size", [](Scene& s) { s.size = QSizeF(150, 95); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both start from the same defaults, so the case's change is the one difference between them.
    Scene before, after;
    c.change(after);
    UiHarness h({200, 120});
    h.mount(scene(before));
    // Makes sure the old look's pictures are in the cache. If the changed value were missing from
    // what identifies a picture, the old one would be copied after the change.
    h.repaint_whole();
    // A deep copy, because the surface goes on drawing into its own image.
    const QImage shown = h.surface().image().copy();
    h.surface().set_root(scene(after));
    h.step();
    h.repaint_whole();

    UiHarness fresh({200, 120});
    fresh.mount(scene(after));
    // Guards against an empty case: if the change made no visible difference, the comparison after
    // it would prove nothing.
    ASSERT_GT(compare_pixels(shown, fresh.surface().image()).pixels, 0) << "the change shows";
    EXPECT_EQ(compare_pixels(h.surface().image(), fresh.surface().image()).pixels, 0);
  }
}

// Uses the gliding description rather than the painted look, so a new colour or gap starts an
// animation instead of showing at once.
MultiLineBorder gliding(QColor color, double gap) {
  MultiLineBorder b;
  b.color = color;
  b.gap = gap;
  b.innerRadius = 8;
  b.glass = true;
  b.child = sized_box(160, 90);
  return b;
}

TEST(FramePictures, AGlideKeepsNoneOfItsInBetweenPictures) {
  UiHarness h({200, 120}, 2);
  h.mount(align(Alignment{-1, -1}, gliding(kGold, 7)));
  h.repaint_whole();
  // The resting look's pictures are in the cache by now; this count is the level the glide must
  // hold.
  const std::size_t atRest = h.surface().image_cache().size();
  ASSERT_GT(atRest, 0u);

  const std::uint64_t drawn = custom_picture_count();
  // Colour and gap both change, so the look differs from one frame of the glide to the next and no
  // earlier picture fits.
  h.surface().set_root(align(Alignment{-1, -1}, gliding(QColor(176, 48, 48), 4)));
  int frames = 0;
  // Three seconds at 16 ms a frame is about 188 frames. The bound of 400 stops the loop if the
  // glide never ends.
  for (; frames < 400 && h.surface().frame_scheduled(); ++frames) {
    h.step();
    // Equality checks both directions: in-between pictures must not pile up, and they must not
    // push out those already kept.
    EXPECT_EQ(h.surface().image_cache().size(), atRest) << "frame " << frames;
  }
  ASSERT_GT(frames, 150) << "the glide ran its three seconds";
  // Strictly more pictures than frames, so the average is above one a frame: the look has both
  // lines and a fill.
  EXPECT_GT(custom_picture_count() - drawn, std::uint64_t(frames)) << "every frame drew its own pictures";

  // At rest the new look's pictures are kept once painted again, and show the look a frame
  // shown at once would.
  h.repaint_whole();
  // The size held steady through the glide, so the growth comes from the new look's pictures
  // alone.
  EXPECT_GT(h.surface().image_cache().size(), atRest);
  UiHarness fresh({200, 120}, 2);
  fresh.mount(align(Alignment{-1, -1}, gliding(QColor(176, 48, 48), 4)));
  EXPECT_EQ(compare_pixels(h.surface().image(), fresh.surface().image()).pixels, 0);
}

}  // namespace multi_line_border_cache_test
}  // namespace zorva::ui::widgets
