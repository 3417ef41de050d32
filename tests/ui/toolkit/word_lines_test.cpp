// Lines found from kept words against QTextLayout breaking the same paragraph: random texts of
// words, marks, line separators and runs in other fonts (some beginning with the spaces after a
// word), at random widths, with and without design metrics. The sequences come from gtest's
// --gtest_random_seed (a fixed one by default).
#include "ui/toolkit/word_lines.h"

#include <gtest/gtest.h>

#include <QTextLayout>
#include <string>

#include "random_paragraphs.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/fonts.h"

namespace zorva::ui {
namespace word_lines_test {

// One laid out paragraph as parallel arrays: index i in each of them describes the same line, and
// all three have the same length.
struct Laid {
  std::vector<int> starts, lengths;
  std::vector<double> naturals;
};

Laid qt_lines(const QString& text, const QList<QTextLayout::FormatRange>& formats, const QFont& base, bool design,
              double width) {
  QTextLayout layout(text, base);
  layout.setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setUseDesignMetrics(design);
  layout.setTextOption(option);
  layout.beginLayout();
  Laid out;
  // setLineWidth is what breaks the line, so it has to come before its start, length and natural
  // width are read. createLine returns an invalid line once the text is used up, which ends the
  // loop. No line is positioned, as only breaks and widths are compared.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    out.starts.push_back(line.textStart());
    out.lengths.push_back(line.textLength());
    out.naturals.push_back(line.naturalTextWidth());
  }
  layout.endLayout();
  return out;
}

using testing::paragraph_font;

TEST(WordLines, BreakWhereQTextLayoutBreaks) {
  testing::offscreen_app();
  ensure_fonts();
  // A seed of 0 means that none was given, and 7 takes its place. The seed goes into the trace, so
  // a failing case can be run again.
  const int seed = GTEST_FLAG_GET(random_seed) != 0 ? GTEST_FLAG_GET(random_seed) : 7;
  testing::RandomParagraphs random(static_cast<std::uint32_t>(seed));
  auto uniform = [&](int lo, int hi) { return random.uniform(lo, hi); };
  int compared = 0, broken = 0;
  for (int n = 0; n < 600; ++n) {
    const bool design = uniform(0, 1) == 1;
    const QFont base = paragraph_font(uniform(12, 16), 400);
    const auto [text, formats] = random.next();
    // The width is a whole number plus sixty-fourths, and in half the cases 0.3 more, which is no
    // multiple of 1/64. For example, 100 + 32/64 + 0.3 gives 100.8.
    const double width = uniform(20, 600) + uniform(0, 63) / 64.0 + (uniform(0, 1) ? 0.3 : 0);
    SCOPED_TRACE("case " + std::to_string(n) + " (seed " + std::to_string(seed) + "): '" + text.toStdString() +
                 "' at " + std::to_string(width) + (design ? " design" : ""));
    const std::optional<WordLines> kept = WordLines::make(text, formats, base, design);
    ASSERT_TRUE(kept.has_value());
    const auto lines = kept->lines(width);
    // No lines means the text is left to QTextLayout at this width. Such cases are skipped, and
    // the count after the loop keeps them from becoming the rule.
    if (!lines) continue;
    const Laid qt = qt_lines(text, formats, base, design, width);
    // Fatal, because the loop below indexes the Qt arrays by the number of kept lines.
    ASSERT_EQ(lines->size(), qt.starts.size());
    for (std::size_t i = 0; i < lines->size(); ++i) {
      EXPECT_EQ((*lines)[i].start, qt.starts[i]) << "line " << i;
      EXPECT_EQ((*lines)[i].length, qt.lengths[i]) << "line " << i;
      EXPECT_EQ((*lines)[i].natural, qt.naturals[i]) << "line " << i;
    }
    ++compared;
    broken += lines->size() > 1;
  }
  // Most cases go the fast way, many of them over several lines.
  EXPECT_GT(compared, 250);
  EXPECT_GT(broken, 100);
}

TEST(WordLines, TextItCannotBreakAsQTextLayoutIsLeftToIt) {
  testing::offscreen_app();
  const QFont base = paragraph_font(14, 400);
  const struct {
    const char* text;
    double width;
  } cases[] = {
      {"a well-known door", 500},
      {"left—right", 500},
      {"( aside", 500},
      {"\"quoted\" words", 500},
      {"a-1", 500},
      {"x)y", 500},
      {"[", 500},
      {"tab\there", 500},
      {"hello !", 500},
      {"a/b", 500},
      {"wow!yes", 500},
      {"  leading spaces", 500},
      {"Привет мир", 500},
      {"x\u00a0y", 500},
      {"soft\u00adhyphen", 500},
      {"anextremelylongword", 30},
      {"shaped\u2028together", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<WordLines> kept = WordLines::make(QString::fromUtf8(c.text), {}, base, true);
    // Declining at either stage will do: make may refuse the text, or lines may refuse the width.
    // A paragraph that gets through both fails the test.
    EXPECT_TRUE(!kept || !kept->lines(c.width));
  }
}

}  // namespace word_lines_test
}  // namespace zorva::ui
