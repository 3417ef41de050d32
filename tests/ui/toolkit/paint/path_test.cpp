// Spans path_builder.cpp and path_metrics.cpp.
// Paths and their measurement against analytic models: circles, rounded rectangles and pills
// have lengths in closed form, and pieces extracted along them must lie on them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/paint/path_metrics.h"

namespace zorva::ui::paint {
namespace path_test {

constexpr double kPi = std::numbers::pi;

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// The perimeter of a w × h rectangle whose corners are quarter circles of radius r.
double rounded_perimeter(double w, double h, double r) { return 2 * (w - 2 * r) + 2 * (h - 2 * r) + 2 * kPi * r; }

TEST(PathMetrics, LengthsMatchClosedForms) {
  struct Case {
    const char* name;
    QPainterPath path;
    double length;
  };
  const Case cases[] = {
      {"circle r=50", PathBuilder().circle({100, 100}, 50).path(), 2 * kPi * 50},
      {"rounded rect 300x200 r=20", PathBuilder().rounded_rect({0, 0, 300, 200}, 20).path(),
       rounded_perimeter(300, 200, 20)},
      {"pill 200x40 (r=999)", PathBuilder().rounded_rect({10, 10, 200, 40}, 999).path(),
       rounded_perimeter(200, 40, 20)},
      {"square", PathBuilder().rect({0, 0, 10, 10}).path(), 40},
      {"open polyline", PathBuilder().move_to({0, 0}).line_to({3, 4}).line_to({3, 10}).path(), 11},
      {"half circle by arc", PathBuilder().arc({0, 0, 100, 100}, kPi, kPi, true).path(), kPi * 50},
  };
  for (const auto& c : cases)
    for (double ratio : {1.0, 2.0}) {
      PathMetrics m(c.path, ratio);
      ASSERT_EQ(m.contours().size(), 1u) << c.name;
      // Chords within the tolerance of a curve of radius r fall short of it by at most
      // tolerance / r of its length; Qt's cubic arcs stray outward by under 3e-4 of the radius.
      EXPECT_LE(m.length(), c.length * (1 + 3e-4)) << c.name << " at ratio " << ratio;
      EXPECT_GE(m.length(), c.length * (1 - PathMetrics::kTolerance / ratio / 20)) << c.name << " at ratio " << ratio;
    }
}

TEST(PathMetrics, ExtractedPiecesLieOnTheCircleAndSpanTheirArc) {
  const QPointF center(100, 100);
  const double r = 50;
  PathMetrics m(PathBuilder().circle(center, r).path(), 2);
  const double total = m.length();
  for (double start : {0.0, 10.0, 123.4, 250.0}) {
    const QPainterPath piece = m.extract(start, start + 40);
    ASSERT_GT(piece.elementCount(), 1);
    EXPECT_EQ(piece.elementAt(0).type, QPainterPath::MoveToElement);
    for (int i = 0; i < piece.elementCount(); ++i)
      EXPECT_NEAR(distance(piece.elementAt(i), center), r, PathMetrics::kTolerance / 2) << "start " << start;
    // The chord between the ends subtends 40 units of arc.
    const double chord = distance(piece.elementAt(0), piece.elementAt(piece.elementCount() - 1));
    EXPECT_NEAR(chord, 2 * r * std::sin(40 / r / 2), 0.05);
    // The circle begins at the top and runs clockwise.
    const double angle = start / total * 2 * kPi;
    const QPointF expected(center.x() + r * std::sin(angle), center.y() - r * std::cos(angle));
    EXPECT_LT(distance(piece.elementAt(0), expected), PathMetrics::kTolerance) << "start " << start;
  }
  EXPECT_NEAR(PathMetrics(m.extract(0, total), 2).length(), total, 1e-6);
}

TEST(PathMetrics, DistancesAreClampedToTheContour) {
  PathMetrics m(PathBuilder().move_to({0, 0}).line_to({100, 0}).path());
  struct Case {
    double start, end;
    double expected_length;
  };
  const Case cases[] = {{-50, 30, 30}, {90, 500, 10}, {-10, 1000, 100}, {150, 200, 0}, {60, 40, 0}, {20, 20, 0}};
  for (const auto& c : cases) {
    const QPainterPath piece = m.extract(c.start, c.end);
    EXPECT_NEAR(PathMetrics(piece).length(), c.expected_length, 1e-9) << c.start << ".." << c.end;
    if (c.expected_length == 0) {
      EXPECT_TRUE(piece.isEmpty());
    }
  }
  EXPECT_EQ(m.contours().front().point_at(1e9), QPointF(100, 0));
  EXPECT_EQ(m.contours().front().point_at(-5), QPointF(0, 0));
}

TEST(PathMetrics, APieceWrappingPastTheStartIsTwoSubpathsWithoutAGap) {
  PathMetrics m(PathBuilder().rounded_rect({0, 0, 300, 200}, 20).path(), 1);
  const Contour& c = m.contours().front();
  ASSERT_TRUE(c.closed());
  const double total = c.length();
  QPainterPath piece;
  c.extract_wrapping(total - 30, 50, piece);
  PathMetrics pm(piece);
  ASSERT_EQ(pm.contours().size(), 2u);
  EXPECT_NEAR(pm.contours()[0].length(), 30, 1e-6);
  EXPECT_NEAR(pm.contours()[1].length(), 20, 1e-6);
  // The first ends where the second begins: the contour's start.
  EXPECT_LT(distance(pm.contours()[0].points().back(), pm.contours()[1].points().front()), 1e-9);
  EXPECT_LT(distance(pm.contours()[1].points().front(), c.points().front()), 1e-9);
  // Starts beyond one lap wrap round; a piece longer than the contour is the whole contour.
  QPainterPath lapped;
  c.extract_wrapping(2 * total + 10, 5, lapped);
  const PathMetrics lapped_metrics(lapped);
  EXPECT_LT(distance(lapped_metrics.contours()[0].points().front(), c.point_at(10)), 1e-9);
  QPainterPath whole;
  c.extract_wrapping(5, 10 * total, whole);
  double sum = 0;
  const PathMetrics measured(whole);
  for (const auto& k : measured.contours()) sum += k.length();
  EXPECT_NEAR(sum, total, 1e-6);
}

TEST(PathMetrics, EachContourIsMeasuredApart) {
  QPainterPath two = PathBuilder().rect({0, 0, 10, 10}).path();
  two.addPath(PathBuilder().circle({50, 50}, 5).path());
  PathMetrics m(two, 1);
  ASSERT_EQ(m.contours().size(), 2u);
  EXPECT_NEAR(m.contours()[0].length(), 40, 1e-9);
  EXPECT_NEAR(m.contours()[1].length(), 10 * kPi, 10 * kPi * PathMetrics::kTolerance / 5);
  EXPECT_NEAR(m.length(), 40, 1e-9) << "the first contour's";
}

TEST(PathMetrics, FinerFlatteningAtHigherPixelRatios) {
  const QPainterPath circle = PathBuilder().circle({0, 0}, 100).path();
  const auto n1 = PathMetrics(circle, 1).contours()[0].points().size();
  const auto n3 = PathMetrics(circle, 3).contours()[0].points().size();
  EXPECT_GT(n3, n1 * 3 / 2);
}

TEST(PathMetrics, MeasuringTheSamePathAgainIsCached) {
  const QPainterPath path = PathBuilder().rounded_rect({0, 0, 123, 45}, 9).path();
  const auto before = measure_count();
  auto a = measure(path, 2);
  auto b = measure(QPainterPath(path), 2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(measure_count(), before + 1);
  auto c = measure(path, 1);
  EXPECT_NE(a, c) << "another pixel ratio flattens anew";
  auto d = measure(PathBuilder().rounded_rect({0, 0, 123, 46}, 9).path(), 2);
  EXPECT_NE(a, d);
  EXPECT_EQ(measure_count(), before + 3);
}

TEST(PathBuilder, BadNumbersDrawNothing) {
  const double nan = std::nan(""), inf = INFINITY;
  const QPainterPath bad[] = {
      PathBuilder().move_to({nan, 0}).line_to({10, 10}).path(),
      PathBuilder().move_to({0, 0}).line_to({inf, 10}).path(),
      PathBuilder().circle({0, 0}, -1).path(),
      PathBuilder().rounded_rect({0, 0, 10, 10}, {1, -2, 1, 1}).path(),
      PathBuilder().rounded_rect({0, 0, -10, 10}, 0).path(),
      PathBuilder().arc({0, 0, 10, 10}, 0, nan).path(),
      PathBuilder().move_to({0, 0}).arc_to({10, 0}, -3, ArcDirection::clockwise).path(),
      PathBuilder().rect({0, 0, 5, 5}).unite(PathBuilder().move_to({0, 0}).path().translated(nan, 0)).path(),
  };
  for (const auto& p : bad) EXPECT_TRUE(p.isEmpty());
  // Measuring bad input finds nothing rather than looping or crashing.
  QPainterPath raw;
  raw.moveTo(0, 0);
  raw.lineTo(inf, 0);
  EXPECT_TRUE(PathMetrics(raw).contours().empty());
  EXPECT_TRUE(PathMetrics(PathBuilder().rect({0, 0, 5, 5}).path(), nan).contours().empty());
  EXPECT_TRUE(PathMetrics(QPainterPath()).extract(0, 10).isEmpty());
  // A zero-length contour measures as nothing.
  EXPECT_EQ(PathMetrics(PathBuilder().move_to({1, 1}).line_to({1, 1}).path()).length(), 0);
  EXPECT_TRUE(PathMetrics(PathBuilder().move_to({0, 0}).line_to({10, 0}).path()).extract(0, nan).isEmpty());
}

TEST(PathBuilder, ArcToRunsTheAskedWayRound) {
  for (auto dir : {ArcDirection::clockwise, ArcDirection::counter_clockwise}) {
    const QPainterPath p = PathBuilder().move_to({0, 0}).arc_to({100, 0}, 50, dir).path();
    // A half circle of radius 50: below the chord clockwise on screen (y down), above otherwise.
    const PathMetrics m(p);
    EXPECT_NEAR(m.length(), 50 * kPi, 50 * kPi * PathMetrics::kTolerance / 50);
    const QPointF mid = m.contours()[0].point_at(m.length() / 2);
    EXPECT_NEAR(mid.x(), 50, 0.05);
    EXPECT_NEAR(mid.y(), dir == ArcDirection::clockwise ? -50 : 50, 0.05);
  }
  // A radius too small for the chord grows to half of it.
  EXPECT_NEAR(PathMetrics(PathBuilder().move_to({0, 0}).arc_to({10, 0}, 1, ArcDirection::clockwise).path()).length(),
              5 * kPi, 5 * kPi * PathMetrics::kTolerance / 5);
}

TEST(PathBuilder, UnionOfARectangleAndACircle) {
  // A notch: a circle centred on the rectangle's top edge.
  const QPainterPath u = PathBuilder().rect({0, 50, 200, 100}).unite(PathBuilder().circle({100, 50}, 30).path()).path();
  EXPECT_TRUE(u.contains(QPointF(100, 25))) << "the circle's top, above the rectangle";
  EXPECT_TRUE(u.contains(QPointF(10, 140)));
  EXPECT_TRUE(u.contains(QPointF(100, 60)));
  EXPECT_FALSE(u.contains(QPointF(10, 40)));
  EXPECT_FALSE(u.contains(QPointF(140, 30)));
  // One outline: the rectangle's perimeter less the chord, plus the circle's upper arc.
  PathMetrics m(u, 2);
  ASSERT_EQ(m.contours().size(), 1u);
  EXPECT_NEAR(m.length(), 600 - 60 + kPi * 30, 0.1);
}

}  // namespace path_test
}  // namespace zorva::ui::paint
