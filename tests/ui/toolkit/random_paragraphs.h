// Random paragraphs of simple text for the kept-word tests: words and marks, runs of spaces, line
// separators after words (each in a run of its own), and runs in other fonts (and colours, some
// underlined) between words, some beginning with the spaces after a word. Every one is simple
// enough for word_lines.h.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <algorithm>
#include <random>
#include <vector>

#include "ui/toolkit/text_style.h"

namespace zorva::ui::testing {

inline QFont paragraph_font(int pixels, int weight) {
  TextStyle s;
  s.size = pixels;
  s.weight = weight;
  return s.font();
}

struct RandomParagraph {
  QString text;
  QList<QTextLayout::FormatRange> formats;
};

class RandomParagraphs {
 public:
  explicit RandomParagraphs(std::uint32_t seed) : rng_(seed) {}

  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Without `brackets`, no word has one.
  RandomParagraph next(int max_words = 30, bool brackets = true) {
    static const char* const pool[] = {"the",         "river",          "north,",   "We",    "leave",  "at",
                                       "dawn.",       "Roll",           "for",      "it's",  "10:30",  "again!",
                                       "what?",       "AVAVA",          "office",   "fly;",  "Tobin:", "y",
                                       "Été",         "naïve",          "WWWWWWWW", "ff",    "Lj",     "T.",
                                       "[2024-01-01", "01:23:19.000Z]", "(aside),", "10-20", "(b)",    "[x]."};
    RandomParagraph p;
    const int words = uniform(0, max_words);
    for (int i = 0; i < words; ++i) {
      const QString word = QString::fromUtf8(pool[uniform(0, std::size(pool) - 1)]);
      if (!brackets && (word.contains('(') || word.contains('[') || word.contains(')') || word.contains(']'))) {
        --i;
        continue;
      }
      const bool breaks = i + 1 < words && uniform(0, 7) == 0;
      const int spaces = breaks ? uniform(0, 2) : i + 1 < words || uniform(0, 3) == 0 ? uniform(1, 3) : 0;
      p.text += word + QString(spaces, QChar(' '));
      if (breaks) p.text += QChar::LineSeparator;
    }
    if (p.text.isEmpty()) return p;
    // Each separator in a run of its own; other runs from a word's start or the spaces after a
    // word, to the next such place or one further on, none across a separator.
    std::vector<int> places{0};
    for (int at = 1; at < p.text.size(); ++at) {
      const QChar before = p.text[at - 1], c = p.text[at];
      const bool gap = before == QChar(' ') || before == QChar::LineSeparator;
      if ((gap && c != QChar(' ')) || (c == QChar(' ') && !gap) || c == QChar::LineSeparator) places.push_back(at);
    }
    places.push_back(static_cast<int>(p.text.size()));
    const auto font_run = [&](int start, int length, const QFont& font) {
      QTextLayout::FormatRange r;
      r.start = start;
      r.length = length;
      r.format.setFont(font, QTextCharFormat::FontPropertiesAll);
      r.format.setForeground(QColor::fromRgb(static_cast<QRgb>(uniform(0, 0xFFFFFF))));
      if (uniform(0, 5) == 0) r.format.setFontUnderline(true);
      p.formats.push_back(r);
    };
    for (std::size_t k = 0; k + 1 < places.size(); ++k) {
      if (p.text[places[k]] == QChar::LineSeparator) {
        font_run(places[k], 1, paragraph_font(uniform(12, 16), 400));
        continue;
      }
      if (uniform(0, 4) != 0) continue;
      std::size_t end = k + 1;
      for (int more = uniform(0, 2); more > 0 && end + 1 < places.size() && p.text[places[end]] != QChar::LineSeparator;
           --more)
        ++end;
      font_run(places[k], places[end] - places[k], paragraph_font(uniform(12, 16), uniform(0, 1) ? 700 : 400));
      k = end - 1;
    }
    return p;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace zorva::ui::testing
