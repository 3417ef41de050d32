// Lines of plain left-to-right text found from shaped words kept between layouts: the lines a
// QTextLayout would break the same paragraph into (word boundaries, else anywhere), without
// shaping it again when only the width changes or the same words come back. Only for simple text:
// Latin words of letters, digits and a few marks inside them, runs of spaces between them, and
// line separators after a word, each in a run of its own (QTextLayout shapes a separator with the
// text beside it in one run); anything else (other scripts, dashes, brackets, tabs, an empty line,
// a word wider than the line) says so and the caller lays the paragraph out with QTextLayout.
// Fonts change between words: a run in another font may begin with the spaces after the word
// before it. Loop thread only.
//
// Invariants:
// (1) A shaped word depends only on its text, font and metrics mode; the process keeps at most
//     kMaxWords of them, dropping them all when full.
// (2) For simple text, lines() breaks where QTextLayout breaks and reports its natural widths.
#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <optional>
#include <vector>

namespace zorva::ui {

class WordLines {
 public:
  static constexpr std::size_t kMaxWords = 1 << 16;

  struct Line {
    int start = 0;       // the first character
    int length = 0;      // characters, trailing spaces and line separator included
    double natural = 0;  // QTextLine::naturalTextWidth
  };

  // The words of `text` (formats as QTextLayout takes them, over `base`), or nullopt when the
  // text is not simple enough.
  static std::optional<WordLines> make(const QString& text, const QList<QTextLayout::FormatRange>& formats,
                                       const QFont& base, bool design_metrics);

  // The lines at `width`, or nullopt when a word is wider than it (QTextLayout then breaks
  // inside the word).
  std::optional<std::vector<Line>> lines(double width) const;

 private:
  struct Word {
    int start = 0;
    int length = 0;            // characters, trailing spaces and line separator included
    double advance = 0;        // of the word without its trailing spaces
    double spaces = 0;         // of the trailing spaces, in their fonts
    double overhang = 0;       // how far the last glyph's ink passes its advance (>= 0)
    double edge_overhang = 0;  // the font's largest such overhang
    bool starts_font = false;  // the first word of a run in one font
    bool ends_line = false;    // a line separator follows its spaces
  };
  std::vector<Word> words_;
  int length_ = 0;
};

}  // namespace zorva::ui
