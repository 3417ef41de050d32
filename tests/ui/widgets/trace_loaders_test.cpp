// Spans border_trace_loader.cpp and playback_transition_loader.cpp.
// The border trace and the playback transition loader: their outlines, the segment's pieces, the
// lap clock on the fake clock, and the transport row they dim and shield while active.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <numbers>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/paint/path_metrics.h"
#include "ui/widgets/border_trace_loader.h"
#include "ui/widgets/playback_transition_loader.h"

namespace zorva::ui::widgets {
namespace trace_loaders_test {

using namespace literals;
using PainterPtr = std::shared_ptr<const CustomPainter>;

// Gives the painter of the custom-paint node the harness finds, or null when there is no such node
// or its painter is of another type. The pointer shares no ownership with the element it comes
// from, so the tests look it up again after a mount or step.
template <class P>
const P* painter_in(const testing::UiHarness& h) {
  RenderNode* n = h.find("custom-paint"_kw);
  if (n == nullptr) return nullptr;
  const PainterPtr* p = unbox<PainterPtr>(n->element().prop("painter"_kw));
  return p ? dynamic_cast<const P*>(p->get()) : nullptr;
}

QImage painted(const CustomPainter& painter, QSizeF size) {
  // Sizes are rounded up and kept to at least 1 × 1, since an empty QImage gives QPainter nothing
  // to paint on. The painter still gets the exact size, such as 2.8 × 40 on a 3 × 40 image.
  QImage image(std::max(1, static_cast<int>(std::ceil(size.width()))),
               std::max(1, static_cast<int>(std::ceil(size.height()))), QImage::Format_ARGB32_Premultiplied);
  // A new QImage starts with uninitialised pixels, and blank() judges by alpha alone.
  image.fill(Qt::transparent);
  QPainter p(&image);
  painter.paint(p, size);
  return image;
}

bool blank(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) return false;
  return true;
}

// Adds up every contour, because a piece that crosses the path's start is made of two.
double length_of(const QPainterPath& path) {
  double total = 0;
  const paint::PathMetrics m(path);
  for (const paint::Contour& c : m.contours()) total += c.length();
  return total;
}

TEST(BorderTrace, NothingAroundAControlThinnerThanTheStroke) {
  const BorderTracePainter trace(0.3, Qt::white, 8);
  // The outline runs half the 2.8 stroke, 1.4, inside each edge, so a side of exactly 2.8 leaves
  // no room between its opposite lines. Both axes are tried at that limit and below it.
  for (QSizeF size : {QSizeF(2.8, 40), QSizeF(2, 40), QSizeF(40, 2.8), QSizeF(40, 1), QSizeF(0, 0)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    EXPECT_TRUE(border_trace_path(size, 8).isEmpty());
    EXPECT_TRUE(blank(painted(trace, size)));
  }
  EXPECT_FALSE(blank(painted(trace, {40, 40}))) << "a control big enough is traced";
}

TEST(BorderTrace, RadiusOf999TracesAPillWithHalfCircleEnds) {
  // The radius of 999 is cut to half the shorter side of the inset outline, 37.2 / 2 = 18.6. Two
  // straight runs of 80 and a full circle of about 116.9 make a length of roughly 276.9.
  const QPainterPath path = border_trace_path({120, 40}, 999);
  const paint::PathMetrics m(path);
  const double r = 18.6;  // (40 - 2.8) / 2
  EXPECT_NEAR(m.length(), 2 * (117.2 - 2 * r) + 2 * std::numbers::pi * r, 0.5) << "flattened within 0.2 px";
  // Every point of the left end lies on the circle round (1.4 + r, 20).
  const paint::Contour& c = m.contours().front();
  int on_left_end = 0;
  for (double d = 0; d < c.length(); d += 1) {
    const QPointF p = c.point_at(d);
    // Leaves out the straight runs and the right end: only points left of x = 20, the centre of
    // the end circle, are measured.
    if (p.x() >= 1.4 + r) continue;
    ++on_left_end;
    EXPECT_NEAR(std::hypot(p.x() - (1.4 + r), p.y() - 20), r, 0.25) << "at " << d;
  }
  // The half circle is about 58.4 long, so steps of 1 land on it some 58 times. Without this count
  // the loop could pass by measuring nothing.
  EXPECT_GT(on_left_end, 50);
}

TEST(TraceStroke, ASegmentPassingTheStartIsDrawnInTwoPartsWithoutAGap) {
  // A 100 × 50 rectangle: L = 300. The segment of 0.4 L = 120 starts at 271 and ends at 391.
  const QPainterPath rect = paint::PathBuilder().rect(QRectF(0, 0, 100, 50)).path();
  const paint::PathMetrics m(rect);
  const paint::Contour& c = m.contours().front();
  // Sixty pieces share the 120, 2 units each. Starting from 271, the joins fall on odd distances,
  // so the piece from 299 to 301 straddles the path's start at 300; an even start would put a join
  // there and split nothing.
  const std::vector<TracePiece> pieces = trace_pieces(c, 271.0 / 300, 0.4);
  ASSERT_EQ(pieces.size(), 60u);
  int split = 0;
  QPointF last = c.point_at(271);
  double drawn = 0;
  for (const TracePiece& piece : pieces) {
    const int parts = static_cast<int>(paint::PathMetrics(piece.path).contours().size());
    if (parts == 2) ++split;
    // Each piece begins where the one before ended.
    EXPECT_LT(QLineF(piece.path.elementAt(0), last).length(), 1e-6);
    last = piece.path.currentPosition();
    drawn += length_of(piece.path);
  }
  EXPECT_EQ(split, 1) << "only the piece across the start splits";
  EXPECT_NEAR(drawn, 120, 1e-6);
  // The segment's end at 391 wraps round to 391 − 300 = 91.
  EXPECT_LT(QLineF(last, c.point_at(91)).length(), 1e-6);
  // Faint at both ends, opaque in the middle.
  EXPECT_DOUBLE_EQ(pieces.front().opacity, 0.08);
  // Piece 30 begins 60 into the 120, exactly halfway.
  EXPECT_DOUBLE_EQ(pieces[30].opacity, 1.0);
  // Opacity is taken where a piece begins, so the last one is judged 2 units short of the end.
  // That is 2 / 60 of the half-length ramp, the same as 4 / 120, and gives about 0.111 instead of
  // 0.08.
  EXPECT_NEAR(pieces.back().opacity, 0.08 + 0.92 * (4.0 / 120), 1e-12);  // f = 118
}

// The pieces are rasterised by our own code into one layer; Qt's stroker drawing each piece with
// its own pen is the model it must match.
TEST(TraceStroke, PiecesMatchQtsOwnStrokesOfEachPiece) {
  for (double ratio : {1.0, 2.0}) {
    for (double width : {2.8, 9.0}) {
      SCOPED_TRACE("ratio " + std::to_string(ratio) + " width " + std::to_string(width));
      const QPainterPath pill = border_trace_path({160, 44}, 999);
      const paint::PathMetrics m(pill, ratio);
      // Starting at 0.85 of the lap and covering 0.4 of it, the segment runs past the path's
      // start, so a split piece is compared too.
      const std::vector<TracePiece> pieces = trace_pieces(m.contours().front(), 0.85, 0.4);
      const auto draw = [&](bool model) {
        // The canvas is 180 × 64 logical units, enough for the wider stroke: 9 wide on a line
        // inset by 1.4, it reaches 3.1 beyond the pill, so its right edge falls at 7.3 + 160 + 3.1
        // = 170.4.
        QImage image(static_cast<int>(180 * ratio), static_cast<int>(64 * ratio), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter p(&image);
        // The fractional offset puts straight edges between pixels, so their partial coverage is
        // compared as well.
        p.translate(7.3, 9.6);
        if (!model) {
          stroke_pieces(p, pieces, QColor(255, 200, 100), width);
          return image;
        }
        // Only the model turns this hint on; stroke_pieces gets a painter without it and has to
        // see to its own smoothing.
        p.setRenderHint(QPainter::Antialiasing);
        for (const TracePiece& piece : pieces) {
          QColor c(255, 200, 100);
          c.setAlphaF(static_cast<float>(piece.opacity));
          p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
          p.drawPath(piece.path);
        }
        return image;
      };
      const QImage ours = draw(false), model = draw(true);
      double sum_ours = 0, sum_model = 0;
      int worst = 0;
      for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
          // Only alpha is compared. The totals catch missing or doubled coverage, while the worst
          // single pixel catches a shifted shape whose total would still agree.
          sum_ours += qAlpha(ours.pixel(x, y));
          sum_model += qAlpha(model.pixel(x, y));
          worst = std::max(worst, std::abs(qAlpha(ours.pixel(x, y)) - qAlpha(model.pixel(x, y))));
        }
      EXPECT_GT(sum_model, 0);
      EXPECT_NEAR(sum_ours / sum_model, 1, 0.06);
      EXPECT_LE(worst, 48) << "edges differ by their anti-aliasing, not by shape";
    }
  }
}

TEST(TraceStroke, LapProgressCountsWholeMilliseconds) {
  using std::chrono::microseconds;
  EXPECT_DOUBLE_EQ(lap_progress(microseconds(0), 1200), 0);
  // 600 999 µs counts as 600 ms, exactly half a lap, and the other 999 µs are dropped. Whole laps
  // drop out as well, so 1200 ms gives 0 and 1500 ms gives 300 / 1200.
  EXPECT_DOUBLE_EQ(lap_progress(microseconds(600'999), 1200), 0.5);
  EXPECT_DOUBLE_EQ(lap_progress(microseconds(1'200'000), 1200), 0);
  EXPECT_DOUBLE_EQ(lap_progress(microseconds(1'500'400), 1200), 0.25);
}

TEST(BorderTrace, PainterRepaintsOnProgressColourOrRadiusOnly) {
  const BorderTracePainter base(0.25, Qt::white, 16);
  EXPECT_TRUE(BorderTracePainter(0.5, Qt::white, 16).should_repaint(base));
  EXPECT_TRUE(BorderTracePainter(0.25, Qt::red, 16).should_repaint(base));
  EXPECT_TRUE(BorderTracePainter(0.25, Qt::white, 999).should_repaint(base));
  // The fourth argument, given here and left out for base, takes no part in the comparison.
  EXPECT_FALSE(BorderTracePainter(0.25, Qt::white, 16, 5).should_repaint(base));
  EXPECT_FALSE(base.hit_test({10, 10}, {40, 40})) << "the trace takes no taps";
}

Element trace_around(bool active) {
  return align(
      Alignment::top_left(),
      BorderTraceLoader{.child = sized_box(120, 40), .active = active, .color = Qt::white, .borderRadius = 999});
}

TEST(BorderTrace, OffMidLapAndOnAgainRestartsAtThePathStart) {
  testing::UiHarness h({300, 200});
  h.mount(trace_around(true));
  h.step(40);  // 640 ms into a 1200 ms lap
  const auto* p = painter_in<BorderTracePainter>(h);
  ASSERT_NE(p, nullptr);
  EXPECT_DOUBLE_EQ(p->progress, 640.0 / 1200);

  h.mount(trace_around(false));
  EXPECT_EQ(painter_in<BorderTracePainter>(h), nullptr) << "inactive: the child alone";
  // The ticker has to go along with the painter, or frames would still be requested with nothing
  // to animate.
  EXPECT_EQ(h.surface().active_tickers(), 0u);
  h.settle();
  EXPECT_FALSE(h.surface().frame_scheduled()) << "nothing ticks while inactive";
  // Ten frames of 16 ms pass while the trace is off. The progress of 0 expected after the next
  // mount shows that neither these 160 ms nor the earlier 640 ms carry over.
  h.step(10);

  h.mount(trace_around(true));
  ASSERT_NE(painter_in<BorderTracePainter>(h), nullptr);
  EXPECT_DOUBLE_EQ(painter_in<BorderTracePainter>(h)->progress, 0);
  h.step();
  EXPECT_DOUBLE_EQ(painter_in<BorderTracePainter>(h)->progress, 16.0 / 1200);
  // The stroke around the button shows in the picture.
  EXPECT_GT(h.pixel({60, 1.4}).alpha() + h.pixel({118.6, 20}).alpha() + h.pixel({60, 38.6}).alpha(), 0);
}

// Regression: an active trace once loosened its child's constraints, so a control stretched to a
// column's width shrank to its content while it was busy.
TEST(BorderTrace, ActiveOrNotTheChildKeepsTheConstraintsItIsGiven) {
  testing::UiHarness h({300, 200});
  for (bool active : {false, true}) {
    SCOPED_TRACE(active ? "active" : "inactive");
    // A 40-high child that would be 10 wide if it were let: stretched to 300 by the column.
    h.mount(column({BorderTraceLoader{.child = constrained_box(Constraints{0, kInfinity, 40, 40},
                                                               sized_box(std::nullopt, std::nullopt)),
                                      .active = active,
                                      .color = Qt::white,
                                      .borderRadius = 999}},
                   Value::map({{"cross-align"_kw, "stretch"_kw}, {"main-size"_kw, "min"_kw}})));
    // Both states must give the same rectangle: 300 wide from the column's stretch and 40 high
    // from the child's own limits.
    EXPECT_EQ(testing::UiHarness::rect(h.find("constrained-box"_kw)), QRectF(0, 0, 300, 40));
  }
}

// --- playback transition ---------------------------------------------------------------------

TEST(PlaybackTransition, LoopRoundTheThreeButtons) {
  // Desktop sizes: centre 80, sides 44, gap 8, on an 80-high row.
  const double rs = 22 - 1.4, rm = 40 - 1.4, k = std::numbers::sqrt2 / 2;
  // The centres come out at x = 22, 92 and 162, in a row 184 wide.
  const QPointF left(22, 40), middle(44 + 8 + 40, 40), right(44 + 8 + 80 + 8 + 22, 40);
  const QPainterPath path = playback_transition_path(80, 80, 44, 8);
  const paint::PathMetrics m(path);
  ASSERT_EQ(m.contours().size(), 1u);
  // Arcs: the middle circle π in all, each side circle 3π/2; four crossing lines between them.
  const double lines = QLineF(middle + QPointF(rm * k, -rm * k), right + QPointF(-rs * k, rs * k)).length() +
                       QLineF(right + QPointF(-rs * k, -rs * k), middle + QPointF(rm * k, rm * k)).length() +
                       QLineF(middle + QPointF(-rm * k, rm * k), left + QPointF(rs * k, -rs * k)).length() +
                       QLineF(left + QPointF(rs * k, rs * k), middle + QPointF(-rm * k, -rm * k)).length();
  // About 121.3 for the middle, 194.2 for the two sides and four lines of 50.4 each, some 517.2
  // together.
  EXPECT_NEAR(m.length(), std::numbers::pi * rm + 3 * std::numbers::pi * rs + lines, 1.0) << "flattened within 0.2 px";
  const paint::Contour& c = m.contours().front();
  EXPECT_LT(QLineF(c.point_at(0), middle - QPointF(0, rm)).length(), 1e-6) << "starts at the middle's top";
  // It reaches round the outer side of both side buttons.
  double min_x = 1e9, max_x = -1e9;
  for (QPointF p : c.points()) {
    min_x = std::min(min_x, p.x());
    max_x = std::max(max_x, p.x());
  }
  // The extremes should be 1.4 and 182.6, so a 2.8 stroke on this line just fits within the row's
  // 0 to 184.
  EXPECT_NEAR(min_x, left.x() - rs, 0.2);
  EXPECT_NEAR(max_x, right.x() + rs, 0.2);
}

TEST(PlaybackTransition, PainterRepaintsOnProgressColourAndSizes) {
  const PlaybackTransitionPainter base(0.5, Qt::white, 80, 44, 8);
  // The sixth argument is given only here and must not count as a change.
  EXPECT_FALSE(PlaybackTransitionPainter(0.5, Qt::white, 80, 44, 8, 4).should_repaint(base));
  for (const PlaybackTransitionPainter& p :
       {PlaybackTransitionPainter(0.6, Qt::white, 80, 44, 8), PlaybackTransitionPainter(0.5, Qt::red, 80, 44, 8),
        PlaybackTransitionPainter(0.5, Qt::white, 81, 44, 8), PlaybackTransitionPainter(0.5, Qt::white, 80, 45, 8),
        PlaybackTransitionPainter(0.5, Qt::white, 80, 44, 9)})
    EXPECT_TRUE(p.should_repaint(base));
  // Without width nothing may be drawn, although the height is 80; painted() still supplies an
  // image one pixel wide to check.
  EXPECT_TRUE(blank(painted(PlaybackTransitionPainter(0.5, Qt::white, 80, 44, 8), {0, 80})));
}

struct TransportRow : ::testing::Test {
  testing::UiHarness h{{400, 200}};
  // Takes its surface from h, which therefore has to be declared first.
  PointerRouter router{h.surface()};
  int taps = 0;

  Element button(double size) {
    return gesture_detector(Value::map({{"behavior"_kw, "opaque"_kw},
                                        {"on-tap"_kw, make_fn("tap",
                                                              [this](std::span<const Value>) {
                                                                ++taps;
                                                                return Value();
                                                              })}}),
                            sized_box(size, size));
  }
  Element loader(bool active) {
    // The child repeats the sizes handed to the loader, 44 + 8 + 80 + 8 + 44 = 184. The loop is
    // worked out from those numbers, so changing one side alone would draw it off the buttons.
    Element buttons = row({button(44), sized_box(8, 0), button(80), sized_box(8, 0), button(44)},
                          Value::map({{"main-size"_kw, "min"_kw}}));
    return align(
        Alignment::top_left(),
        PlaybackTransitionLoader{
            .child = buttons, .active = active, .color = Qt::white, .centerSize = 80, .sideSize = 44, .gap = 8});
  }
  void tap(QPointF p) {
    router.press(p);
    router.release(p);
  }
};

TEST_F(TransportRow, WhileActiveTheRowIgnoresTapsAtReducedOpacityThenComesBack) {
  h.mount(loader(true));
  EXPECT_EQ(h.rect(h.find("playback-transition-loader"_kw)), QRectF(0, 0, 184, 80));
  RenderNode* dim = h.find("opacity"_kw);
  // Stops the test here if the node is absent, since the next line dereferences it.
  ASSERT_NE(dim, nullptr);
  EXPECT_DOUBLE_EQ(dim->element().number("opacity"_kw, 1), kTransitionRowOpacity);
  h.step(5);
  // The taps aim at the centres of the middle, left and right buttons. The first two points are
  // tapped again once the loader is off and do count then, so it is the shield and not the aim
  // that makes them miss here.
  tap({92, 40});
  tap({22, 40});
  tap({162, 40});
  EXPECT_EQ(taps, 0);
  // Five frames of 16 ms make 80 ms of an 1800 ms lap; the taps in between do not move the clock.
  EXPECT_DOUBLE_EQ(painter_in<PlaybackTransitionPainter>(h)->progress, 80.0 / 1800);

  h.mount(loader(false));
  EXPECT_EQ(h.find("opacity"_kw), nullptr) << "full opacity again";
  EXPECT_EQ(painter_in<PlaybackTransitionPainter>(h), nullptr);
  tap({92, 40});
  tap({22, 40});
  EXPECT_EQ(taps, 2);
  EXPECT_EQ(h.surface().active_tickers(), 0u);
}

}  // namespace trace_loaders_test
}  // namespace zorva::ui::widgets
