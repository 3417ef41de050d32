// Paragraphs of styled spans: line counts and metrics, the line limit with its ellipsis, the
// layout kept while nothing changes, and shadows and underlines read back as pixels.
#include "ui/toolkit/paint/paragraph.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/fonts.h"

namespace zorva::ui::paint {
namespace paragraph_test {

using ui::testing::near;

// Measuring text needs a running application and the fonts, so both are set up before each test.
// The ASSERT in SetUp is fatal: when the fonts don't load, the test body is not run and no
// misleading metrics are reported.
class ParagraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::offscreen_app();
    ASSERT_TRUE(ensure_fonts());
  }
};

// Two calls with the same arguments give equal spans, which the layout reuse test relies on when
// it sets its spans a second time.
Span span(QString text, double size = 14, QColor color = Qt::white) {
  Span s;
  s.text = std::move(text);
  s.style.size = size;
  s.style.color = color;
  return s;
}

// Seventy characters with no line feed, so at unlimited width they stay on one line and more lines
// come from wrapping alone.
const QString kWords = QStringLiteral("the quick brown fox jumps over the lazy dog and keeps running far away");

TEST_F(ParagraphTest, LineCountsFollowTheWidthAndHardBreaks) {
  Paragraph p;
  p.set_spans({span(kWords)});
  p.layout(INFINITY);
  EXPECT_EQ(p.line_count(), 1);
  const double one_line = p.size().width();
  int previous = 1;
  // Widths are taken from the measured one-line width rather than fixed, so the test holds for
  // whatever font is loaded. Half of it plus 10 can't hold the text on one line, a third plus 10
  // can't hold it on two, and a sixth is narrower still, so each step must add lines.
  for (double width : {one_line / 2 + 10, one_line / 3 + 10, one_line / 6}) {
    p.layout(width);
    EXPECT_GT(p.line_count(), previous) << width;
    previous = p.line_count();
    double top = 0;
    int next = 0;
    for (const LineMetrics& m : p.lines()) {
      EXPECT_LE(m.width, width + 0.5);
      EXPECT_DOUBLE_EQ(m.top, top);
      EXPECT_EQ(m.start, next) << "lines cover the text in order";
      EXPECT_GT(m.baseline, m.top);
      EXPECT_LT(m.baseline, m.top + m.height);
      top += m.height;
      // Each line must start where the one before ended, and the last must end at the text's size.
      // The space at which a line wraps therefore still counts in some line's length.
      next = m.start + m.length;
    }
    EXPECT_EQ(next, kWords.size());
    EXPECT_DOUBLE_EQ(p.size().height(), top);
  }
  Paragraph breaks;
  // The second break opens the second span, so a line has to end across a change of style: the
  // joined text is one, two, three, with the last line at size 20.
  breaks.set_spans({span("one\ntwo"), span("\nthree", 20)});
  breaks.layout(INFINITY);
  EXPECT_EQ(breaks.line_count(), 3);
  EXPECT_GT(breaks.lines()[2].height, breaks.lines()[0].height) << "the larger span's line is taller";
}

TEST_F(ParagraphTest, LineHeightSetsTheLineBox) {
  Paragraph p;
  Span s = span("a\nb\nc", 10);
  // The line height multiplies the font size: 10 × 2.5 = 25 for a line, giving tops at 0, 25 and
  // 50 and a total height of 75.
  s.style.line_height = 2.5;
  p.set_spans({s});
  p.layout(200);
  ASSERT_EQ(p.line_count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(p.lines()[static_cast<std::size_t>(i)].height, 25);
    EXPECT_DOUBLE_EQ(p.lines()[static_cast<std::size_t>(i)].top, 25.0 * i);
  }
  EXPECT_DOUBLE_EQ(p.size().height(), 75);
}

TEST_F(ParagraphTest, MaxLinesCutsWithAnEllipsisThatFits) {
  Paragraph full;
  // The split falls right after "over", so the second span begins with a space and the laid-out
  // text has to be joined across two colours.
  full.set_spans({span(kWords.left(30)), span(kWords.mid(30), 14, Qt::yellow)});
  full.layout(120);
  // With three lines or fewer, a limit of 3 would cut nothing and truncated() below could not be
  // expected to hold.
  ASSERT_GT(full.line_count(), 3);
  for (int max : {1, 2, 3}) {
    for (bool ellipsis : {true, false}) {
      Paragraph p;
      p.set_spans(full.spans());
      p.set_max_lines(max, ellipsis);
      p.layout(120);
      EXPECT_EQ(p.line_count(), max);
      EXPECT_TRUE(p.truncated());
      // Without the ellipsis this text may run on past the last line kept, so the check below
      // first cuts it at that line's end. With it, the last character is the ellipsis itself and
      // is chopped off.
      const QString shown = p.laid_out_text();
      EXPECT_EQ(shown.endsWith(QChar(0x2026)), ellipsis) << shown.toStdString();
      for (const LineMetrics& m : p.lines()) EXPECT_LE(m.width, 120.5);
      // What is kept is the beginning of the text; with the ellipsis the last line holds it.
      const QString kept = ellipsis ? shown.chopped(1) : shown.left(p.lines().back().start + p.lines().back().length);
      // Trimming drops a space left at the cut, which might otherwise stand between the last word
      // and the ellipsis.
      EXPECT_TRUE(kWords.startsWith(kept.trimmed())) << kept.toStdString();
      if (ellipsis) {
        // Line positions count in the shortened text with its ellipsis, not in the original words.
        EXPECT_EQ(p.lines().back().start + p.lines().back().length, shown.size());
      }
    }
  }
  Paragraph roomy;
  roomy.set_spans(full.spans());
  roomy.set_max_lines(50);
  roomy.layout(120);
  EXPECT_FALSE(roomy.truncated());
  EXPECT_EQ(roomy.line_count(), full.line_count());
  EXPECT_EQ(roomy.laid_out_text(), kWords);
}

TEST_F(ParagraphTest, TheLayoutIsReusedUntilSpansWidthOrLimitChange) {
  Paragraph p;
  p.set_spans({span("hello there"), span(" friend", 16)});
  p.layout(100);
  // The counter is shared by all paragraphs, so the test compares against its value here instead
  // of an absolute number.
  const auto made = Paragraph::layouts();
  p.layout(100);
  p.set_spans({span("hello there"), span(" friend", 16)});
  // No limit was set before, and 0 must count as the same state, leaving the layout valid.
  p.set_max_lines(0);
  p.layout(100);
  EXPECT_EQ(Paragraph::layouts(), made) << "equal spans, same width: nothing laid out";
  p.layout(90);
  EXPECT_EQ(Paragraph::layouts(), made + 1);
  p.set_spans({span("hello there"), span(" friend!", 16)});
  p.layout(90);
  EXPECT_EQ(Paragraph::layouts(), made + 2);
  p.set_max_lines(1);
  p.layout(90);
  // At least one more: how many passes a cut with an ellipsis takes is left open.
  EXPECT_GE(Paragraph::layouts(), made + 3);
}

// The paragraph painted on black at 2× at (10, 10).
QImage painted(const Paragraph& p, QSize size = {200, 60}) {
  // A size of 200 × 60 becomes an image of 400 × 120 pixels. The ratio has to be set before the
  // painter is made, so that painting uses logical units; code reading pixels back must double its
  // coordinates.
  QImage im(size * 2, QImage::Format_ARGB32_Premultiplied);
  im.setDevicePixelRatio(2);
  im.fill(Qt::black);
  QPainter painter(&im);
  painter.setRenderHint(QPainter::Antialiasing);
  p.paint(painter, {10, 10});
  return im;
}

// Counts image pixels, of which four make up one logical pixel at ratio 2.
int count_pixels(const QImage& im, const std::function<bool(QColor)>& pred) {
  int n = 0;
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x) n += pred(im.pixelColor(x, y)) ? 1 : 0;
  return n;
}

TEST_F(ParagraphTest, ShadowsPaintUnderTheTextAtTheirOffsets) {
  Paragraph plain;
  plain.set_spans({span("HHHH", 20, Qt::white)});
  plain.layout(200);
  Span shadowed = span("HHHH", 20, Qt::white);
  shadowed.shadows = {{QColor(255, 0, 0), {0, 8}, 0}};
  Paragraph sharp;
  sharp.set_spans({shadowed});
  sharp.layout(200);
  // White letters are high in green and blue too, so they never pass as red; the plain paragraph
  // confirms it with a count of 0.
  const auto red = [](QColor c) { return c.red() > 200 && c.green() < 40 && c.blue() < 40; };
  EXPECT_EQ(count_pixels(painted(plain), red), 0);
  const QImage a = painted(sharp);
  EXPECT_GT(count_pixels(a, red), 100);
  // Below the text's bottom only the shadow shows; above its top nothing does.
  const double bottom = 10 + sharp.lines()[0].baseline;
  bool red_below = false;
  // The shadow's baseline is 8 below the text's, so a row 4 below the text's baseline crosses the
  // shadow's letters. H has no descender, so the white text doesn't reach that row.
  for (int x = 0; x < a.width(); ++x) red_below |= red(a.pixelColor(x, static_cast<int>((bottom + 4) * 2)));
  EXPECT_TRUE(red_below);

  shadowed.shadows = {{QColor(255, 0, 0), {0, 8}, 6}};
  Paragraph soft;
  soft.set_spans({shadowed});
  soft.layout(200);
  const QImage b = painted(soft);
  // Anti-aliased edges of the sharp shadow can also fall in this range, so the blurred one must
  // have over three times as many such pixels, not merely some.
  const auto faint = [](QColor c) { return c.red() > 10 && c.red() < 120 && c.green() < 10; };
  EXPECT_GT(count_pixels(b, faint), count_pixels(a, faint) * 3) << "a blurred shadow spreads into faint pixels";

  // Outlined labels: four diagonal copies around the text.
  Span outlined = span("HHHH", 20, Qt::white);
  outlined.shadows = outline_shadows(QColor(0, 0, 255), 1.5);
  Paragraph o;
  o.set_spans({outlined});
  o.layout(200);
  const auto blue = [](QColor c) { return c.blue() > 200 && c.red() < 60; };
  EXPECT_GT(count_pixels(painted(o), blue), 100);
}

TEST_F(ParagraphTest, UnderlineDrawsALineUnderTheSpanOnly) {
  Span u = span("____", 16, Qt::white);
  u.text = "mmmm";
  u.underline = true;
  Paragraph p;
  // Both spans hold the same letters at the same size, so they are equally wide and meet at half
  // the paragraph's width.
  p.set_spans({u, span("mmmm", 16, Qt::white)});
  p.layout(400);
  const QImage im = painted(p, {300, 60});
  // Below the baseline of letters without descenders, only an underline can be lit.
  const int y0 = static_cast<int>((10 + p.lines()[0].baseline + 0.5) * 2);
  const int y1 = static_cast<int>((10 + p.lines()[0].baseline + p.lines()[0].descent) * 2);
  auto lit = [&](int x0, int x1) {
    int n = 0;
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y <= y1; ++y) n += im.pixelColor(x, y).red() > 128 ? 1 : 0;
    return n;
  };
  const double w = p.size().width();
  // The columns start and stop 2 units inside each half, so that the underline's end at the
  // boundary isn't counted for the second span.
  EXPECT_GT(lit(static_cast<int>(12 * 2), static_cast<int>((10 + w / 2 - 2) * 2)), 20) << "under the first span";
  EXPECT_EQ(lit(static_cast<int>((10 + w / 2 + 2) * 2), static_cast<int>((10 + w - 2) * 2)), 0)
      << "the second has none";
}

}  // namespace paragraph_test
}  // namespace zorva::ui::paint
