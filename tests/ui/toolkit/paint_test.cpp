// Spans decoration.cpp, clip.cpp, custom_paint.cpp, icon.cpp, text.cpp and surface.cpp.
// Painting into the backing image, offscreen: decorated boxes, clips, opacity, text, custom
// painters, damage and pixel ratio, read back as pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <functional>
#include <memory>
#include <stdexcept>

#include "core/log.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/fonts.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"

namespace zorva::ui {
namespace paint_test {

using namespace literals;
using testing::compare_pixels;
using testing::near;
using testing::UiHarness;

const QColor kRed(220, 30, 30), kBlue(30, 60, 220), kGreen(30, 200, 60);

Theme with_canvas(QColor canvas) {
  Theme t;
  t.canvas = canvas;
  return t;
}

// Places an element at a fixed rectangle of the window. The two empty values leave the opposite
// edges unset, since the width and height already decide them.
Element at(double x, double y, double w, double h, Element e) {
  return stack({positioned({x, y, {}, {}, w, h}, std::move(e))}, Value::map({{"fit"_kw, "expand"_kw}}));
}

TEST(Paint, DecoratedBoxFillsBordersPillsAndCircles) {
  Decoration framed;
  framed.fill = kRed;
  framed.borders.fill(BorderSide{4, kBlue});
  framed.borders[0] = BorderSide{10, kGreen};  // a wider left side in another colour
  Decoration pill;
  pill.fill = kBlue;
  // A radius far beyond the box is cut down to what fits: for 80 × 40 that is 20, which makes both
  // ends half circles. The pixel at (111, 21), just inside the corner, therefore stays canvas,
  // while (150, 21) on the straight top side is filled.
  pill.radii.fill(999);
  Decoration circle;
  circle.fill = kGreen;
  circle.circle = true;
  UiHarness h({300, 100});
  h.mount(stack({positioned({0, 0, {}, {}, 100, 100}, decorated_box(framed)),
                 positioned({110, 20, {}, {}, 80, 40}, decorated_box(pill)),
                 positioned({200, 0, {}, {}, 100, 100}, decorated_box(circle))},
                Value::map({{"fit"_kw, "expand"_kw}})));
  const QColor canvas = h.surface().theme().canvas;
  EXPECT_TRUE(near(h.pixel({50, 50}), kRed));
  EXPECT_TRUE(near(h.pixel({50, 1}), kBlue)) << "top border";
  // Seven pixels in lies inside a border 10 wide but beyond one 4 wide, so this fails if the left
  // side took the width of the others. The pixel at 12 is past both.
  EXPECT_TRUE(near(h.pixel({7, 50}), kGreen)) << "left border is 10 wide";
  EXPECT_TRUE(near(h.pixel({12, 50}), kRed));
  EXPECT_TRUE(near(h.pixel({150, 40}), kBlue));
  EXPECT_TRUE(near(h.pixel({111, 21}), canvas)) << "a pill's ends are round";
  EXPECT_TRUE(near(h.pixel({150, 21}), kBlue)) << "its long sides are straight";
  EXPECT_TRUE(near(h.pixel({250, 50}), kGreen));
  // The circle's centre is (250, 50) and its radius 50; this pixel is about 66 away from the
  // centre.
  EXPECT_TRUE(near(h.pixel({203, 3}), canvas)) << "a circle leaves the corners";
}

TEST(Paint, ShadowsReachOutsideTheBox) {
  Decoration d;
  d.fill = kRed;
  d.shadows.push_back(Shadow{QColor(0, 0, 0, 200), QPointF(0, 6), 8, 0});
  UiHarness h({200, 200});
  // On a white canvas a dark shadow shows as a drop in lightness, and white again means that the
  // shadow has ended.
  h.surface().set_theme(with_canvas(QColor(255, 255, 255)));
  h.mount(at(50, 50, 100, 100, decorated_box(d)));
  EXPECT_TRUE(near(h.pixel({100, 100}), kRed));
  // The box ends at y = 150, so this pixel is 4 below it, within the shadow's shift of 6. The one
  // at 190 is 40 below, beyond shift and blur together.
  EXPECT_LT(h.pixel({100, 154}).lightness(), 250) << "the shadow falls below";
  EXPECT_TRUE(near(h.pixel({100, 190}), QColor(255, 255, 255))) << "and fades out";
}

TEST(Paint, CurvedClipsAreAntiAliased) {
  UiHarness h({100, 100});
  h.mount(at(0, 0, 100, 100, clip_oval(colored_box(kRed))));
  const QColor canvas = h.surface().theme().canvas;
  EXPECT_TRUE(near(h.pixel({50, 50}), kRed));
  EXPECT_TRUE(near(h.pixel({2, 2}), canvas)) << "cut at the corner";
  // Along the edge some pixels are partly covered: neither the child's colour nor the canvas.
  int partial = 0;
  // Row 15 is 35 above the centre of a circle of radius 50, so the left edge crosses it near x =
  // 50 - 35.7 = 14.3. Scanning up to 50 meets that edge and stops before the right one.
  for (int x = 0; x < 50; ++x) {
    const QColor c = h.pixel({static_cast<double>(x), 15});
    if (!near(c, kRed, 8) && !near(c, canvas, 8)) ++partial;
  }
  EXPECT_GE(partial, 1);
}

TEST(Paint, AClipReachingPastTheWindowPaintsUpToItsEdge) {
  for (double dpr : {1.0, 2.0}) {
    UiHarness h({160, 110}, dpr);
    // The box would run to (220.5, 160.5) in a window of 160 × 110, with the oval's centre at
    // (160.5, 110.5), just past the window's corner. What shows is the upper left quarter, so the
    // last pixel is deep inside the oval while (102, 62) lies in the box's cut corner.
    h.mount(at(100.5, 60.5, 120, 100, clip_oval(colored_box(kRed))));
    EXPECT_TRUE(near(h.pixel({159, 109}), kRed)) << "dpr " << dpr;
    EXPECT_TRUE(near(h.pixel({102, 62}), h.surface().theme().canvas)) << "outside the oval";
  }
}

TEST(Paint, RectClipAndCustomClipperCutTheChild) {
  UiHarness h({200, 100});
  // The clipper gets the size of the box and answers in the box's own coordinates, so the path
  // starts at (0, 0) wherever the box stands.
  const Clipper left_half = [](QSizeF s) {
    QPainterPath p;
    p.addRect(QRectF(0, 0, s.width() / 2, s.height()));
    return p;
  };
  // The blue box is moved to cover x from 50 to 150, and the clip keeps it inside the first cell,
  // up to 100. The second cell runs from 100 to 200, of which the clipper keeps 100 to 150.
  h.mount(row({sized_box(100, 100, clip_rect(translate({50, 0}, colored_box(kBlue)))),
               sized_box(100, 100, clip_path(left_half, colored_box(kGreen)))},
              Value::map({{"cross-align"_kw, "start"_kw}})));
  const QColor canvas = h.surface().theme().canvas;
  EXPECT_TRUE(near(h.pixel({25, 50}), canvas));
  EXPECT_TRUE(near(h.pixel({75, 50}), kBlue));
  EXPECT_TRUE(near(h.pixel({125, 50}), kGreen));
  EXPECT_TRUE(near(h.pixel({175, 50}), canvas)) << "the clipper keeps the left half";
}

// Keeps the left `fraction` of the box; compares by that fraction.
class FractionClipper final : public PathClipper {
 public:
  explicit FractionClipper(double fraction) : fraction_(fraction) {}
  QPainterPath clip(QSizeF s) const override {
    QPainterPath p;
    p.addRect(QRectF(0, 0, s.width() * fraction_, s.height()));
    return p;
  }
  // The cast holds only if the old clipper is a FractionClipper as well. The test below keeps to
  // that by replacing one with another of the same class.
  bool should_reclip(const PathClipper& old) const override {
    return static_cast<const FractionClipper&>(old).fraction_ != fraction_;
  }

 private:
  double fraction_;
};

// A flat colour from a painter that never asks to repaint, so painter calls count repaints.
class FlatPainter final : public CustomPainter {
 public:
  void paint(QPainter& p, QSizeF s) const override { p.fillRect(QRectF(QPointF(), s), kGreen); }
  bool should_repaint(const CustomPainter&) const override { return false; }
};

TEST(Paint, AnEqualPathClipperKeepsTheClipAndAnotherReclips) {
  UiHarness h({100, 100});
  // Each call makes a new clipper and a new painter, so keeping the clip can't come from comparing
  // pointers; it has to come from should_reclip.
  const auto clipped = [](double fraction) {
    return at(0, 0, 100, 100,
              clip_path(std::make_shared<FractionClipper>(fraction), custom_paint(std::make_shared<FlatPainter>())));
  };
  h.mount(clipped(0.5));
  const QColor canvas = h.surface().theme().canvas;
  EXPECT_TRUE(near(h.pixel({40, 50}), kGreen));
  EXPECT_TRUE(near(h.pixel({60, 50}), canvas));
  // Taken after the first frame, which had to paint; from here a rise in the count means a
  // repaint.
  const std::uint64_t paints = custom_paint_count();
  h.surface().set_root(clipped(0.5));
  h.step();
  EXPECT_EQ(custom_paint_count(), paints) << "an equal clipper: nothing to paint again";
  h.surface().set_root(clipped(0.25));
  h.step();
  // The painter itself never asks for a repaint, so the extra call can only follow from the
  // changed clip. At 0.25 the edge moves from x = 50 to 25, which turns the pixel at 40 from green
  // to canvas.
  EXPECT_GT(custom_paint_count(), paints);
  EXPECT_TRUE(near(h.pixel({40, 50}), canvas)) << "clipped anew";
  EXPECT_TRUE(near(h.pixel({20, 50}), kGreen));
}

// A rounded box with a bump over its top edge.
class BumpClipper final : public PathClipper {
 public:
  // The body starts at y = 8 and the ellipse is centred on that edge with a half height of 12.3,
  // so the bump rises to y = -4.3, outside the box itself. Simplifying merges the two overlapping
  // shapes into one outline.
  QPainterPath clip(QSizeF size) const override {
    QPainterPath p;
    p.addRoundedRect(QRectF(QPointF(0, 8), size - QSizeF(0, 8)), 9, 9);
    p.addEllipse(QPointF(size.width() / 2, 8), 16.5, 12.3);
    return p.simplified();
  }
  // The path depends on nothing but the size, so one BumpClipper never differs from another.
  bool should_reclip(const PathClipper&) const override { return false; }
};

// A clipped pane over stripes: two translucent boxes overlapping inside it, a small one
// straddling its curved edge.
struct ClipScene {
  const char* kind = "oval";
  // The fractions put the pane's edges between device pixels at ratio 1 and at ratio 2 alike (60.4
  // and 40.4), so its position within a pixel affects the edge colours.
  QPointF at{30.2, 20.2};
  QColor edge_box = kGreen;
};

Element clip_scene(const ClipScene& s) {
  // The last box runs from x = -4 to 12, across the pane's left side, so changing its colour
  // repaints pixels that the clip covers partly. The translucent fills make a pixel painted twice,
  // or not cleared first, show up as a wrong colour.
  Element inside = stack({positioned_fill(colored_box(QColor(255, 255, 255, 140))),
                          positioned({20, 10, {}, {}, 50, 30}, colored_box(QColor(250, 220, 0, 120))),
                          positioned({-4, 44, {}, {}, 16, 14}, colored_box(s.edge_box))},
                         Value::map({{"fit"_kw, "expand"_kw}}));
  // As a std::string the kind is compared by its text; comparing the character pointers would
  // depend on where the literals are stored. A kind other than oval and rrect falls through to the
  // BumpClipper.
  const std::string kind = s.kind;
  Element clipped = kind == "oval"    ? clip_oval(std::move(inside))
                    : kind == "rrect" ? clip_rrect({18, 4, 25, 0}, std::move(inside))
                                      : clip_path(std::make_shared<BumpClipper>(), std::move(inside));
  return stack(
      {testing::stripes(8, 110, kBlue, kRed), positioned({s.at.x(), s.at.y(), {}, {}, 90, 70}, std::move(clipped))},
      Value::map({{"fit"_kw, "expand"_kw}}));
}

// A curved clip keeps its mask between frames: whatever part of it a frame repaints, after a
// change inside it, a move by a fraction of a pixel or another shape of the same size, the
// window shows what painting it whole shows.
TEST(Paint, CurvedClipsRepaintAPartAsTheyPaintTheWhole) {
  for (const char* kind : {"oval", "rrect", "path"})
    for (double dpr : {1.0, 2.0}) {
      SCOPED_TRACE(std::string(kind) + ", dpr " + std::to_string(dpr));
      ClipScene s;
      s.kind = kind;
      UiHarness partial({160, 110}, dpr);
      partial.mount(clip_scene(s));
      // Mounts the present scene in a new window, whose first frame paints everything, and
      // compares it with the window that was updated step by step. It reads `s` by reference, so
      // `s` must be changed and stepped in `partial` before the call.
      auto matches_whole = [&](const char* step) {
        UiHarness whole({160, 110}, dpr);
        whole.mount(clip_scene(s));
        EXPECT_EQ(compare_pixels(partial.surface().image(), whole.surface().image()).pixels, 0) << step;
      };
      s.edge_box = QColor(250, 120, 0, 200);
      partial.surface().set_root(clip_scene(s));
      partial.step();
      // The pane is 90 wide. Had all of it been repainted, the comparison that follows would match
      // without testing a partial repaint.
      ASSERT_LT(partial.surface().last_damage().boundingRect().width(), 40) << "only the small box is repainted";
      matches_whole("a change across the edge");
      // Moves the pane from (30.2, 20.2) to (30.5, 20.75), so a mask kept for the old position
      // within the pixel would give wrong edges.
      s.at += QPointF(0.3, 0.55);
      partial.surface().set_root(clip_scene(s));
      partial.step();
      matches_whole("moved by a fraction of a pixel");
      // The rrect and the bump turn into an oval, and the oval into an rrect. The size stays at 90
      // × 70, so a kept mask can't be told to be outdated by its size.
      s.kind = std::string(kind) == "oval" ? "rrect" : "oval";
      partial.surface().set_root(clip_scene(s));
      partial.step();
      matches_whole("another shape");
    }
}

// Three small boxes over translucent fills: changing them at once
// damages separate patches, some side by side in the bands of the damaged region, each filled
// again on its own.
Element patches_scene(QColor boxes) {
  // One fill on whole pixels, one on whole device pixels at ratio 2 only.
  return stack({testing::stripes(8, 110, kBlue, kRed),
                positioned({10, 6, {}, {}, 120, 90}, colored_box(QColor(255, 255, 255, 100))),
                positioned({30.5, 20.5, {}, {}, 60, 40.5}, colored_box(QColor(0, 0, 0, 70))),
                positioned({8, 4, {}, {}, 10, 10}, colored_box(boxes)),
                positioned({60.5, 8.25, {}, {}, 12, 9}, colored_box(boxes)),
                positioned({125, 90, {}, {}, 14, 12}, colored_box(boxes))},
               Value::map({{"fit"_kw, "expand"_kw}}));
}

// The first box straddles the light fill's top left corner and the third its bottom right one,
// while the second lies inside it. A part of the fill left out or laid on twice would differ from
// the window painted whole.
TEST(Paint, AFillUnderSeveralDamagedPatchesMatchesAWholeRepaint) {
  for (double dpr : {1.0, 2.0}) {
    SCOPED_TRACE("dpr " + std::to_string(dpr));
    UiHarness partial({160, 110}, dpr);
    partial.mount(patches_scene(kGreen));
    partial.surface().set_root(patches_scene(QColor(250, 220, 0, 180)));
    partial.step();
    // A region is stored as bands of rows. The first box covers rows 4 to 14 and the second 8.25
    // to 17.25, so they give three bands, the middle one with two rectangles; with the third box
    // that makes five, if nothing is added around them.
    ASSERT_GT(partial.surface().last_damage().rectCount(), 3) << "bands of separate patches";
    UiHarness whole({160, 110}, dpr);
    whole.mount(patches_scene(QColor(250, 220, 0, 180)));
    EXPECT_EQ(compare_pixels(partial.surface().image(), whole.surface().image()).pixels, 0);
  }
}

// A translucent fill under a damaged patch of many rows is drawn in bands; the pixels must be
// those of the fill drawn whole, also where the patch starts between device pixels (ratio 1.5).
TEST(Paint, ATranslucentFillUnderATallDamagedPatchShowsWhatOneFillShows) {
  // At ratio 1.5 the corner lands on device pixel (10.5, 7.5), the case of a patch starting
  // between pixels; at 1 and 2 it falls on whole ones.
  const QRectF box(7, 5, 40, 150);
  auto scene = [&](QColor box_color) {
    return stack({positioned_fill(colored_box(QColor(255, 255, 255, 100))),
                  positioned({box.left(), box.top(), {}, {}, box.width(), box.height()}, colored_box(box_color))},
                 Value::map({{"fit"_kw, "expand"_kw}}));
  };
  const QColor last(200, 40, 90, 120);
  for (double dpr : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE("dpr " + std::to_string(dpr));
    UiHarness h({100, 180}, dpr);
    h.mount(scene(QColor(20, 200, 90, 150)));
    h.surface().set_root(scene(last));
    h.step();
    ASSERT_GE(h.surface().last_damage().boundingRect().height() * dpr, 150) << "a tall patch repainted alone";
    // The reference is drawn straight with QPainter, without the toolkit: canvas, one fill over
    // the whole window, then the box in its final colour, in the order of the scene. The format
    // and ratio are chosen so that blending and rounding can agree to the pixel.
    QImage expected(h.surface().image().size(), QImage::Format_ARGB32_Premultiplied);
    expected.setDevicePixelRatio(dpr);
    expected.fill(h.surface().theme().canvas);
    QPainter p(&expected);
    // Antialiasing decides the box's edge pixels at ratio 1.5, where the edges cover device pixels
    // only in part.
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    p.fillRect(QRectF(0, 0, 100, 180), QColor(255, 255, 255, 100));
    p.fillRect(box, last);
    // Painting must be finished before the image is read for the comparison.
    p.end();
    EXPECT_EQ(compare_pixels(h.surface().image(), expected).pixels, 0);
  }
}

TEST(Paint, OpacityBlendsAndZeroPaintsNothing) {
  UiHarness h({200, 100});
  h.surface().set_theme(with_canvas(QColor(0, 0, 0)));
  // Over a black canvas half opacity simply halves the colour: (200, 100, 0) becomes (100, 50, 0),
  // with a tolerance of 3 for rounding.
  h.mount(row({sized_box(100, 100, opacity(0.5, colored_box(QColor(200, 100, 0)))),
               sized_box(100, 100, opacity(0, colored_box(QColor(200, 100, 0))))}));
  EXPECT_TRUE(near(h.pixel({50, 50}), QColor(100, 50, 0), 3));
  EXPECT_TRUE(near(h.pixel({150, 50}), QColor(0, 0, 0)));
}

TEST(Paint, TextAndIconsDrawInkInsideTheirBoxes) {
  UiHarness h({300, 100});
  h.mount(align(Alignment::top_left(),
                column({text("Hamburgefonstiv",
                             Value::map({{"style"_kw, Value::map({{"size"_kw, 20}, {"color"_kw, "#ffffff"}})}}))
                            .with_key("t"_kw),
                        icon("close", 24).with_key("i"_kw)},
                       Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}))));
  const QColor canvas = h.surface().theme().canvas;
  for (const char* key : {"t", "i"}) {
    const QRectF r = UiHarness::rect(h.find_key(Value::keyword(key)));
    ASSERT_GT(r.width(), 10) << key;
    // Counts the pixels in the node's own rectangle that stand out clearly from the canvas; the
    // tolerance of 40 leaves out the faintest anti-aliased edges. A missing glyph or font would
    // leave the box laid out but with too little ink.
    int ink = 0;
    for (int y = static_cast<int>(r.top()); y < r.bottom(); ++y)
      for (int x = static_cast<int>(r.left()); x < r.right(); ++x)
        if (!near(h.pixel({static_cast<double>(x), static_cast<double>(y)}), canvas, 40)) ++ink;
    EXPECT_GT(ink, 20) << key;
  }
}

TEST(Paint, TextWrapsCutsAtMaxLinesAndEndsInAnEllipsis) {
  const std::string words = "one two three four five six seven eight nine ten eleven twelve";
  UiHarness h({120, 400});
  h.mount(
      align(Alignment::top_left(),
            column({text(words).with_key("all"_kw), text(words, Value::map({{"max-lines"_kw, 2}})).with_key("two"_kw),
                    text(words, Value::map({{"soft-wrap"_kw, false}, {"ellipsis"_kw, true}})).with_key("one"_kw)},
                   Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}))));
  const QRectF all = UiHarness::rect(h.find_key("all"_kw));
  const QRectF two = UiHarness::rect(h.find_key("two"_kw));
  // With soft wrapping off this text takes a single line, so its height serves as the unit for the
  // other two.
  const QRectF one = UiHarness::rect(h.find_key("one"_kw));
  EXPECT_LE(all.width(), 120);
  EXPECT_GT(all.height(), 3 * one.height() - 1) << "wrapped onto several lines";
  EXPECT_NEAR(two.height(), 2 * one.height(), 1);
  EXPECT_LE(one.width(), 120);
}

// Regression: a line feed drew as nothing and joined the lines around it.
TEST(Paint, LineFeedsBreakLinesInPlainAndRichText) {
  UiHarness h({400, 400});
  h.mount(align(Alignment::top_left(),
                column({text("one").with_key("one"_kw), text("one\ntwo").with_key("plain"_kw),
                        rich_text(Value::vector({Value::map({{"text"_kw, "one"}}), Value::map({{"text"_kw, "\n"}}),
                                                 Value::map({{"text"_kw, "two"}})}))
                            .with_key("rich"_kw)},
                       Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}))));
  const QRectF one = UiHarness::rect(h.find_key("one"_kw));
  for (const char* key : {"plain", "rich"}) {
    const QRectF r = UiHarness::rect(h.find_key(Value::keyword(key)));
    // Two lines are twice as high as the reference line. In the rich text the break is a span of
    // its own, so it must work with no letters beside it.
    EXPECT_NEAR(r.height(), 2 * one.height(), 1) << key;
    // The width is that of the longer line, close to "one" alone. Had the words been joined on one
    // line, it would be nearly double.
    EXPECT_NEAR(r.width(), one.width(), 4) << key;
  }
}

// A painter of plain values: repaints only when its colour changes.
struct Swatch final : CustomPainter {
  explicit Swatch(QColor c) : color(c) {}
  QColor color;
  void paint(QPainter& p, QSizeF s) const override { p.fillRect(QRectF(QPointF(), s), color); }
  // The old painter is read as a Swatch, so a Swatch may only take the place of another Swatch, as
  // it does in the test below.
  bool should_repaint(const CustomPainter& old) const override {
    return static_cast<const Swatch&>(old).color != color;
  }
};

TEST(Paint, CustomPainterRepaintsOnlyWhenItSaysSo) {
  UiHarness h({200, 100});
  auto tree = [](QColor c) {
    return row(
        {sized_box(100, 100, custom_paint(std::make_shared<Swatch>(c))), sized_box(100, 100, colored_box(kGreen))});
  };
  h.mount(tree(kRed));
  EXPECT_TRUE(near(h.pixel({50, 50}), kRed));
  const std::uint64_t paints = custom_paint_count();
  h.surface().set_root(tree(kRed));  // a new but equal painter
  h.step();
  EXPECT_EQ(custom_paint_count(), paints);
  EXPECT_TRUE(h.surface().last_damage().isEmpty());
  h.surface().set_root(tree(kBlue));
  h.step();
  EXPECT_TRUE(near(h.pixel({50, 50}), kBlue));
  // The rectangle lies inside the green box with 20 pixels to spare at its left, so the damage may
  // reach a little past the changed box without failing.
  EXPECT_FALSE(h.surface().last_damage().intersects(QRect(120, 10, 60, 80))) << "only the changed box is redrawn";
}

TEST(Paint, OnlyTheDamagedRegionIsRedrawn) {
  UiHarness h({400, 100});
  auto tree = [](QColor first) {
    return row({sized_box(100, 100, colored_box(first)), sized_box(100, 100, colored_box(kGreen))},
               Value::map({{"cross-align"_kw, "start"_kw}}));
  };
  h.mount(tree(kRed));
  EXPECT_EQ(h.surface().last_damage().boundingRect(), QRect(0, 0, 400, 100)) << "the first frame draws everything";
  h.surface().set_root(tree(kBlue));
  h.step();
  const QRect damage = h.surface().last_damage().boundingRect();
  EXPECT_TRUE(damage.contains(QRect(0, 0, 100, 100)));
  // QRect::right() is the last column inside, 99 for a box 100 wide, so up to three extra columns
  // are accepted.
  EXPECT_LE(damage.right(), 102);
  EXPECT_TRUE(near(h.pixel({50, 50}), kBlue));
  EXPECT_TRUE(near(h.pixel({150, 50}), kGreen));
}

// A text that changes in a wide box damages only about where its lines run, in each alignment,
// plain and with outline shadows, growing, shrinking, slanted (its glyphs overhang their
// advances) and over several lines; the repaint matches a whole-window one pixel for pixel.
TEST(Paint, AChangedTextDamagesOnlyWhereItsLinesRun) {
  const Value outline = Value::vector({Value::map({{"color"_kw, "#000000"}, {"offset"_kw, Value::vector({-1, -1})}}),
                                       Value::map({{"color"_kw, "#000000"}, {"offset"_kw, Value::vector({1, 1})}})});
  struct Change {
    const char* before;
    const char* after;
    bool italic = false;
  };
  for (const char* align : {"start", "center", "end"})
    for (bool shadows : {false, true})
      for (const Change& c : {Change{"fjord", "fjords"}, Change{"fjords jiffy", "fj"}, Change{"Wolf ff", "W", true},
                              Change{"one\nfjord", "one\nfjords"}})
        for (double dpr : {1.0, 2.0}) {
          SCOPED_TRACE(std::string(align) + (shadows ? " outlined " : " plain ") + c.before + " -> " + c.after +
                       " dpr " + std::to_string(dpr));
          // The slanted case uses size 40 rather than 16 because the overhang grows with the
          // letters, so damage measured by advances alone would leave more of the old glyph
          // behind.
          Value style = Value::map({{"size"_kw, c.italic ? 40 : 16}, {"color"_kw, "#ffffff"}, {"italic"_kw, c.italic}});
          if (shadows) style = std::move(style).assoc("shadows"_kw, outline);
          auto tree = [&](const char* words) {
            // The red box puts the text's left edge at x = 20 and gives it a neighbour, so paint
            // that spills over that edge, or isn't restored there, shows in the comparison.
            return row({sized_box(20, 60, colored_box(kRed)),
                        sized_box(400, 60,
                                  colored_box(kBlue, text(words, Value::map({{"align"_kw, Value::keyword(align)},
                                                                             {"style"_kw, style}}))))},
                       Value::map({{"cross-align"_kw, "start"_kw}}));
          };
          // This window goes from the old words to the new ones, while `full` below starts with
          // the new ones. Equal images mean that no trace of the old glyphs or their shadows
          // remains and nothing of the new ones is cut off.
          UiHarness partial({440, 60}, dpr);
          partial.mount(tree(c.before));
          partial.surface().set_root(tree(c.after));
          partial.step();
          const QRect damage = partial.surface().last_damage().boundingRect();
          EXPECT_FALSE(damage.isEmpty());
          // The text's box is 400 wide, so staying under half of it shows that the damage follows
          // the lines and not the box.
          EXPECT_LT(damage.width(), 200) << "not the whole box";

          UiHarness full({440, 60}, dpr);
          full.mount(tree(c.after));
          EXPECT_EQ(compare_pixels(partial.surface().image(), full.surface().image()).pixels, 0);
        }
}

TEST(Paint, AStatefulElementRebuiltWithNewFunctionsDamagesOnlyWhatItsBuildChanges) {
  // Regression: a stateful element's properties (its build functions) differ on every rebuild by
  // its parent; that alone repainted its whole box, so a nested chain of watches redrew the
  // whole window for a change of one small part.
  UiHarness h({400, 100});
  auto tree = [](QColor first) {
    // Each call wraps a new lambda, and functions can't be compared, so the element looks changed
    // even when it builds the same tree. Whether anything is damaged must be decided by what the
    // build returns.
    return stateful_builder([first](RenderNode&, const RebuildFn&) {
      return row({sized_box(100, 100, colored_box(first)), sized_box(300, 100, colored_box(kGreen))},
                 Value::map({{"cross-align"_kw, "start"_kw}}));
    });
  };
  h.mount(tree(kRed));
  h.surface().set_root(tree(kRed));
  h.step();
  EXPECT_TRUE(h.surface().last_damage().isEmpty()) << "an equal build damages nothing";
  h.surface().set_root(tree(kBlue));
  h.step();
  EXPECT_LE(h.surface().last_damage().boundingRect().right(), 102) << "only the changed box is redrawn";
  EXPECT_TRUE(near(h.pixel({50, 50}), kBlue));
}

TEST(Paint, PixelRatioScalesTheBackingImage) {
  UiHarness h({100, 50}, 2);
  h.mount(at(10, 10, 20, 20, colored_box(kRed)));
  EXPECT_EQ(h.surface().image().size(), QSize(200, 100));
  EXPECT_EQ(h.surface().image().devicePixelRatio(), 2);
  // Read from the image itself, so these are device pixels: the box from 10 to 30 covers 20 to 60
  // at ratio 2. The pixel at 25 is inside, and 61 is just outside but would be inside if the box
  // were scaled too far.
  EXPECT_TRUE(near(h.surface().image().pixelColor(25, 25), kRed));
  EXPECT_TRUE(near(h.surface().image().pixelColor(61, 61), h.surface().theme().canvas));
}

}  // namespace paint_test
}  // namespace zorva::ui

namespace zorva::ui {
namespace paint_test {

// A painter that fails.
struct Broken final : CustomPainter {
  void paint(QPainter&, QSizeF) const override { throw std::runtime_error("paint broke"); }
  bool should_repaint(const CustomPainter&) const override { return true; }
};

// A node whose layout fails.
class BrokenLayoutNode final : public RenderNode {
 protected:
  // Throws before any size is returned, so the surface has to carry on with the layout without an
  // answer from this node.
  QSizeF perform_layout(const Constraints&) override { throw std::runtime_error("layout broke"); }
};
const NodeKind<BrokenLayoutNode> kBrokenLayout("test/broken-layout");

TEST(Faults, AFailingLayoutOrPaintIsLoggedOnceAndTheRestIsDrawn) {
  struct Case {
    const char* name;
    Element bad;
    const char* log;
  };
  const Case cases[] = {{"paint", custom_paint(std::make_shared<Broken>()), "[UI] paint failed"},
                        {"layout", Element(kBrokenLayout), "[UI] layout failed"}};
  for (const Case& c : cases) {
    // Capturing starts before the window exists, so a failure in the first frame is included. It
    // is made anew for each case, so the counts don't mix.
    log::Capture logs;
    UiHarness h({100, 100});
    h.mount(column({sized_box(100, 50, c.bad), sized_box(100, 50, colored_box(kGreen))}));
    // Marks the whole window as damaged and runs three more frames, so the failing painter's area
    // comes up for painting again each time. Even so the log may hold just one line for the
    // failure.
    for (int i = 0; i < 3; ++i) {
      h.surface().add_damage(QRectF(0, 0, 100, 100));
      h.surface().request_frame();
      h.step();
    }
    // The middle of the lower cell, which comes after the failing one: the error must not stop its
    // siblings from being drawn.
    EXPECT_TRUE(near(h.pixel({50, 75}), kGreen)) << c.name;
    EXPECT_EQ(logs.lines_starting(c.log).size(), 1u) << c.name;
  }
}

TEST(Paint, AlignedTextSitsWhereItsAlignmentSays) {
  UiHarness h({300, 60});
  auto line = [](const char* align) {
    // Each line is 300 wide and 20 high, so the text has room to move and the three rows start at
    // y = 0, 20 and 40, where the ink is looked for.
    return sized_box(300, 20, text("mid", Value::map({{"align"_kw, Value::keyword(align)}})));
  };
  h.mount(column({line("start").with_key("s"_kw), line("center").with_key("c"_kw), line("end").with_key("e"_kw)}));
  // The ink's horizontal extent in each row.
  auto ink = [&](double y0) {
    // The starting values make a row without ink fail: 1000 is not below 3, -1 is not above 296,
    // and their mean is far from 150.
    int lo = 1000, hi = -1;
    for (int y = static_cast<int>(y0); y < y0 + 20; ++y)
      for (int x = 0; x < 300; ++x)
        if (!near(h.pixel({static_cast<double>(x), static_cast<double>(y)}), h.surface().theme().canvas, 60)) {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
    return std::make_pair(lo, hi);
  };
  const auto [s0, s1] = ink(0);
  const auto [c0, c1] = ink(20);
  const auto [e0, e1] = ink(40);
  EXPECT_LT(s0, 3);
  EXPECT_NEAR((c0 + c1) / 2.0, 150, 3);
  EXPECT_GT(e1, 296);
  // The same word is drawn in both rows, so its ink must be equally wide; a difference would mean
  // that one of them is cut off.
  EXPECT_NEAR(s1 - s0, e1 - e0, 1);
}

// Underlines and strike-outs run under the glyphs wherever the text's padding and alignment put
// them: the pixels a decoration adds span the glyphs' columns in a thin band of rows.
TEST(Paint, TextDecorationsLieAcrossTheirGlyphs) {
  struct Placement {
    const char* name;
    std::function<Element(Element)> place;
  };
  // Both placements put the glyphs away from the text box's corner, by padding or by centring in a
  // width of 400. A decoration line drawn from the corner, or across the full width, would miss
  // the glyphs' columns.
  const Placement placements[] = {
      {"padded", [](Element t) { return padding(Insets::all(20), std::move(t)); }},
      {"centred", [](Element t) { return sized_box(400, std::nullopt, std::move(t)); }},
  };
  UiHarness h({400, 100});
  const QColor canvas = h.surface().theme().canvas;
  // Rows and columns that differ from `plain`, as a rectangle (empty when none differ).
  auto capture = [&](const Value& style, const std::function<Element(Element)>& place) {
    // Mounts the text in the shared window and copies its pixels out, since the next capture
    // replaces the window's content.
    h.mount(align(Alignment::top_left(),
                  place(text("Mumblings", Value::map({{"align"_kw, "center"_kw}, {"style"_kw, style}})))));
    QImage image(400, 100, QImage::Format_ARGB32);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 400; ++x)
        image.setPixelColor(x, y, h.pixel({static_cast<double>(x), static_cast<double>(y)}));
    return image;
  };
  auto extent = [&](const QImage& a, const QImage& b) {
    // Starts as a null rectangle; uniting it with a pixel's rectangle gives that pixel, so the
    // result is the bounding box of the differences and stays empty when there are none.
    QRect r;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 400; ++x)
        if (!near(a.pixelColor(x, y), b.pixelColor(x, y), 40)) r |= QRect(x, y, 1, 1);
    return r;
  };
  for (const Placement& p : placements) {
    const QImage plain = capture(Value::map({{"size"_kw, 20}}), p.place);
    QImage blank(400, 100, QImage::Format_ARGB32);
    blank.fill(canvas);
    const QRect glyphs = extent(plain, blank);
    ASSERT_FALSE(glyphs.isEmpty()) << p.name;
    // The decorated text is compared with the plain one, so the glyphs cancel out and what differs
    // is the added line. Where the line crosses a letter of its own colour nothing changes, but
    // the bounding box still spans from the first to the last differing column.
    const QRect under = extent(capture(Value::map({{"size"_kw, 20}, {"underline"_kw, true}}), p.place), plain);
    const QRect through = extent(capture(Value::map({{"size"_kw, 20}, {"strike-out"_kw, true}}), p.place), plain);
    for (const auto& [what, line] : {std::pair{"underline", under}, std::pair{"strike-out", through}}) {
      ASSERT_FALSE(line.isEmpty()) << p.name << " " << what;
      EXPECT_NEAR(line.left(), glyphs.left(), 3) << p.name << " " << what;
      EXPECT_NEAR(line.right(), glyphs.right(), 3) << p.name << " " << what;
      EXPECT_LE(line.height(), 3) << p.name << " " << what;
    }
    // The "g" hangs below the baseline and is part of the glyphs' rectangle, so the underline may
    // lie above its bottom. It is therefore required to start in the lowest third instead of below
    // everything.
    EXPECT_GE(under.top(), glyphs.top() + glyphs.height() * 2 / 3) << p.name << ": under the letters";
    EXPECT_LE(under.bottom(), glyphs.bottom() + 4) << p.name;
    EXPECT_GT(through.top(), glyphs.top()) << p.name << ": through the letters";
    EXPECT_LT(through.bottom(), under.top()) << p.name;
  }
}

TEST(Fonts, ThePackedFontsLoadAndIconsResolveByName) {
  // The application object has to exist before fonts can be loaded; this test makes no harness, so
  // it asks for one itself.
  testing::offscreen_app();
  EXPECT_TRUE(ensure_fonts());
  EXPECT_EQ(icon_code_point("close"), std::optional<char32_t>(0xe5cd));
  EXPECT_EQ(icon_code_point("play_arrow"), std::optional<char32_t>(0xe037));
  // An unknown or empty name gives no value at all, so a caller can tell it from a real icon.
  EXPECT_EQ(icon_code_point("no_such_icon"), std::nullopt);
  EXPECT_EQ(icon_code_point(""), std::nullopt);
}

}  // namespace paint_test
}  // namespace zorva::ui

namespace zorva::ui {
namespace paint_test {

TEST(Paint, OpacityFadesItsSubtreeAsOnePicture) {
  UiHarness h({100, 100});
  h.surface().set_theme(with_canvas(QColor(0, 0, 0)));
  // A white box under a red one: at half opacity the overlap is half red, never tinted by the
  // white beneath.
  h.mount(opacity(0.5, stack({positioned_fill(colored_box(QColor(255, 255, 255))),
                              positioned({25, 25, {}, {}, 50, 50}, colored_box(QColor(255, 0, 0)))},
                             Value::map({{"fit"_kw, "expand"_kw}}))));
  // Half of 255 over black gives 128. Fading the two boxes one by one would lay half red over a
  // grey of 128 and give about (191, 64, 64), so this pixel tells the two ways apart; the one at
  // (10, 10) shows the white box alone.
  EXPECT_TRUE(near(h.pixel({50, 50}), QColor(128, 0, 0), 3));
  EXPECT_TRUE(near(h.pixel({10, 10}), QColor(128, 128, 128), 3));
}

}  // namespace paint_test
}  // namespace zorva::ui
