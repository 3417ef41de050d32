// Glyphs of kept lines against those of QTextLayout laying out the whole paragraph as a text node
// does (fixed line height, design metrics): the same glyphs at the same places in the same fonts,
// flags and colours: random paragraphs without brackets at random widths, then each changed
// a little (a letter typed, a run's colour or font changed, the first line dropped) and drawn by
// the same LineGlyphs, so that a kept line that no longer fits the paragraph shows. The sequences
// come from gtest's --gtest_random_seed (a fixed one by default).
#include "ui/toolkit/line_glyphs.h"

#include <gtest/gtest.h>

#include <QTextLayout>
#include <string>

#include "random_paragraphs.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/fonts.h"

namespace zorva::ui {
namespace line_glyphs_test {

using testing::paragraph_font;

std::vector<LineGlyphs::Run> qt_runs(const QString& text, const QList<QTextLayout::FormatRange>& formats,
                                     const QFont& base, const QColor& color, double width, double h) {
  QTextLayout layout(text, base);
  layout.setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(Qt::LeftToRight);
  option.setUseDesignMetrics(true);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y + (h - line.height()) / 2));
    y += h;
  }
  layout.endLayout();
  std::vector<LineGlyphs::Run> out;
  if (formats.isEmpty()) {
    for (const QGlyphRun& r : layout.glyphRuns()) out.push_back({r, color, base});
  } else {
    for (const QTextLayout::FormatRange& f : formats)
      for (const QGlyphRun& r : layout.glyphRuns(f.start, f.length))
        out.push_back({r, f.format.foreground().color(), f.format.font()});
  }
  return out;
}

void expect_same(const std::vector<LineGlyphs::Run>& ours, const std::vector<LineGlyphs::Run>& qt) {
  ASSERT_EQ(ours.size(), qt.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const QGlyphRun &a = ours[i].glyphs, &b = qt[i].glyphs;
    EXPECT_EQ(a.glyphIndexes(), b.glyphIndexes());
    EXPECT_EQ(a.positions(), b.positions());
    // Not their bounds: a line shaped alone may reach further (text.h draws no decoration from them).
    EXPECT_TRUE(a.rawFont() == b.rawFont());
    EXPECT_EQ(a.flags(), b.flags());
    EXPECT_EQ(ours[i].color, qt[i].color);
    EXPECT_EQ(ours[i].font, qt[i].font);
  }
}

TEST(LineGlyphs, DrawWhatTheParagraphsLayoutDrawsAsItChanges) {
  testing::offscreen_app();
  ensure_fonts();
  const int seed = GTEST_FLAG_GET(random_seed) != 0 ? GTEST_FLAG_GET(random_seed) : 11;
  testing::RandomParagraphs random(static_cast<std::uint32_t>(seed));
  int compared = 0, changed = 0;
  for (int n = 0; n < 200; ++n) {
    const QFont base = paragraph_font(random.uniform(12, 16), random.uniform(0, 1) ? 700 : 400);
    const QColor color = QColor::fromRgb(static_cast<QRgb>(random.uniform(0, 0xFFFFFF)));
    const double h = base.pixelSize() * (random.uniform(0, 1) ? 1.3 : 1.45);
    const double width = random.uniform(60, 600) + random.uniform(0, 63) / 64.0;
    auto [text, formats] = random.next(60, false);
    // Half of them in the base style alone, in one line feed-free run.
    if (random.uniform(0, 1) == 0) {
      formats.clear();
      text.replace(QChar::LineSeparator, QChar(' '));
    }
    LineGlyphs glyphs;
    for (int change = 0; change < 4; ++change) {
      SCOPED_TRACE("case " + std::to_string(n) + "." + std::to_string(change) + " (seed " + std::to_string(seed) +
                   "): '" + text.toStdString() + "' at " + std::to_string(width));
      const std::optional<WordLines> kept = WordLines::make(text, formats, base, true);
      ASSERT_TRUE(kept.has_value());
      ASSERT_TRUE(LineGlyphs::shapes_alone(text));
      const auto lines = kept->lines(width);
      if (!lines) break;
      expect_same(glyphs.runs(text, formats, base, color, *lines, h), qt_runs(text, formats, base, color, width, h));
      ++compared;
      changed += change > 0 && lines->size() > 1;
      switch (random.uniform(0, 3)) {
        case 0: {  // a letter typed at the end
          const bool in_word = text.isEmpty() || text.back().isLetterOrNumber() || text.back() == QChar(' ');
          const QString typed = in_word ? "e" : " e";
          if (!formats.isEmpty() && formats.back().start + formats.back().length == text.size())
            formats.back().length += static_cast<int>(typed.size());
          text += typed;
          break;
        }
        case 1:  // a run in another colour
          if (!formats.isEmpty()) formats.front().format.setForeground(QColor(Qt::red));
          break;
        case 2:  // a run in another font
          if (!formats.isEmpty())
            formats.back().format.setFont(paragraph_font(17, 700), QTextCharFormat::FontPropertiesAll);
          break;
        default:  // the first line dropped
          if (lines->size() > 1) {
            const int cut = (*lines)[1].start;
            text = text.mid(cut);
            QList<QTextLayout::FormatRange> moved;
            for (QTextLayout::FormatRange r : formats) {
              const int end = r.start + r.length - cut;
              r.start = std::max(0, r.start - cut);
              r.length = end - r.start;
              if (r.length > 0) moved.push_back(r);
            }
            formats = moved;
          }
      }
    }
  }
  EXPECT_GT(compared, 300);
  EXPECT_GT(changed, 100);
}

}  // namespace line_glyphs_test
}  // namespace zorva::ui
