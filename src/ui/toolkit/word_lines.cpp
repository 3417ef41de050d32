#include "ui/toolkit/word_lines.h"

#include <QFontMetricsF>
#include <QHash>
#include <QTextLine>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <utility>

namespace zorva::ui {

namespace {

// QTextLayout measures in 1/64 pixels and makes them from reals by truncation.
double fixed(double r) { return static_cast<double>(static_cast<int>(r * 64)) / 64; }

struct Shaped {
  double advance = 0, spaces = 0, overhang = 0;
};

struct FontWords {
  QFont font;
  bool design_metrics = false;
  double edge_overhang = 0;
  QHash<QString, Shaped> words;  // a word with its trailing spaces
};

std::vector<FontWords>& fonts() {
  static std::vector<FontWords> all;
  return all;
}
std::size_t word_count = 0;

FontWords& words_of(const QFont& font, bool design_metrics) {
  for (FontWords& f : fonts())
    if (f.design_metrics == design_metrics && f.font == font) return f;
  FontWords& f = fonts().emplace_back();
  f.font = font;
  f.design_metrics = design_metrics;
  f.edge_overhang = -fixed(std::min(0.0, QFontMetricsF(font).minRightBearing()));
  return f;
}

// One line of `text` in `font`, never wrapped: its advance and natural width, and where
// character `at` starts.
struct Measured {
  double advance = 0, natural = 0, at = 0;
};
Measured measure(const QString& text, const QFont& font, bool design_metrics, int at) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setUseDesignMetrics(design_metrics);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  return {line.horizontalAdvance(), line.naturalTextWidth(), line.cursorToX(at)};
}

const Shaped& shaped(FontWords& f, const QString& piece, int word_length) {
  auto it = f.words.find(piece);
  if (it != f.words.end()) return *it;
  if (word_count >= WordLines::kMaxWords) {
    for (FontWords& g : fonts()) g.words.clear();
    word_count = 0;
  }
  // The word's advance as shaped beside its spaces, as it is within its paragraph; the ink
  // overhang of its last glyph from the word alone, whose natural width counts it.
  const Measured with_spaces = measure(piece, f.font, f.design_metrics, word_length);
  const Measured alone = measure(piece.left(word_length), f.font, f.design_metrics, word_length);
  Shaped s;
  s.advance = with_spaces.at;
  s.spaces = with_spaces.advance - with_spaces.at;
  s.overhang = std::max(0.0, alone.natural - alone.advance);
  ++word_count;
  return *f.words.insert(piece, s);
}

bool latin_letter_or_digit(QChar c) {
  if (c >= QChar('0') && c <= QChar('9')) return true;
  return c.isLetter() && c.script() == QChar::Script_Latin;
}

// Marks that sit inside or after a word without letting a line break there.
bool inner_mark(QChar c) {
  return c == QChar('.') || c == QChar(',') || c == QChar(':') || c == QChar(';') || c == QChar('\'') ||
         c == QChar(0x2019);
}

// Whether text[from, to) is a word no line may break inside: it starts with a letter or digit,
// or with an opening bracket before one (no line breaks after that bracket); a hyphen stands only
// between digits ("2024-01-01"); a closing bracket, '!' and '?' come only at its end, before marks.
bool simple_word(const QString& text, int from, int to) {
  const auto opening = [](QChar c) { return c == QChar('(') || c == QChar('['); };
  const auto closing = [](QChar c) { return c == QChar(')') || c == QChar(']'); };
  int i = from;
  if (opening(text[i])) ++i;
  if (i >= to || !latin_letter_or_digit(text[i])) return false;
  bool ending = false;
  for (++i; i < to; ++i) {
    const QChar c = text[i];
    if (c == QChar('!') || c == QChar('?') || closing(c)) {
      ending = true;
      continue;
    }
    if (ending) {
      if (!inner_mark(c)) return false;
      continue;
    }
    if (c == QChar('-')) {
      const auto digit = [](QChar d) { return d >= QChar('0') && d <= QChar('9'); };
      if (!digit(text[i - 1]) || i + 1 >= to || !digit(text[i + 1])) return false;
      continue;
    }
    if (!latin_letter_or_digit(c) && !inner_mark(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<WordLines> WordLines::make(const QString& text, const QList<QTextLayout::FormatRange>& formats,
                                         const QFont& base, bool design_metrics) {
  WordLines out;
  out.length_ = static_cast<int>(text.size());
  // The runs of one font each: the formats' and the base font's between them.
  std::vector<std::pair<int, const QFont*>> starts;
  int at = 0;
  for (const QTextLayout::FormatRange& r : formats) {
    if (r.start < at || r.length <= 0 || r.start + r.length > out.length_) return std::nullopt;
    if (r.start > at) starts.emplace_back(at, &base);
    starts.emplace_back(r.start, nullptr);
    at = r.start + r.length;
  }
  if (at < out.length_) starts.emplace_back(at, &base);
  std::vector<QFont> range_fonts;
  std::size_t next_format = 0;
  for (auto& [start, font] : starts) {
    if (font == nullptr) {
      range_fonts.push_back(formats[static_cast<qsizetype>(next_format++)].format.font().resolve(base));
    } else {
      range_fonts.push_back(*font);
    }
  }
  constexpr QChar kBreak = QChar::LineSeparator;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const int from = starts[k].first;
    const int to = k + 1 < starts.size() ? starts[k + 1].first : out.length_;
    FontWords& f = words_of(range_fonts[k], design_metrics);
    int i = from;
    while (i < to && text[i] == QChar(' ')) ++i;
    if (i > from) {
      // Spaces that begin a run trail the word before it, measured in their own font.
      if (out.words_.empty() || out.words_.back().ends_line) return std::nullopt;
      Word& last = out.words_.back();
      last.spaces += shaped(f, text.mid(from, i - from), 0).spaces;
      last.length += i - from;
    } else if (from > 0 && from < to && text[from] != kBreak && text[from - 1] != QChar(' ') &&
               text[from - 1] != kBreak) {
      // A font changes only between words.
      return std::nullopt;
    }
    while (i < to) {
      if (text[i] == kBreak) {
        // A separator is shaped with the text beside it unless it is a run of its own, and an
        // empty line is left to QTextLayout.
        if (i != from || to != from + 1 || out.words_.empty() || out.words_.back().ends_line) return std::nullopt;
        out.words_.back().ends_line = true;
        ++out.words_.back().length;
        ++i;
        continue;
      }
      int end = i;
      while (end < to && text[end] != QChar(' ') && text[end] != kBreak) ++end;
      const int word_end = end;
      while (end < to && text[end] == QChar(' ')) ++end;
      if (word_end == i || !simple_word(text, i, word_end)) return std::nullopt;
      const Shaped& s = shaped(f, text.mid(i, end - i), word_end - i);
      out.words_.push_back(Word{i, end - i, s.advance, s.spaces, s.overhang, f.edge_overhang, i == from});
      i = end;
    }
  }
  // A separator at the end leaves an empty last line.
  if (!out.words_.empty() && out.words_.back().ends_line) return std::nullopt;
  return out;
}

std::optional<std::vector<WordLines::Line>> WordLines::lines(double width) const {
  // QTextLine::layout_helper over words that only break at their starts: a word joins the line
  // when the line with the spaces before it and the word (and the last glyph's overhang, once the
  // line comes within the font's largest overhang of the edge) stays within the width.
  const double w = fixed(std::max(0.0, width));
  std::vector<Line> out;
  Line line;
  double text_width = 0, spaces = 0;
  bool empty = true;
  // The last line of the text: its trailing spaces count when they fit (else they would make a
  // line of their own), and without them so does the last glyph's ink. A line a separator ends
  // counts the ink of its last word's glyph and no spaces.
  const auto close = [&](const Word* last) {
    if (last != nullptr && last->ends_line) {
      line.natural = text_width + last->overhang;
    } else if (spaces > 0) {
      if (text_width + spaces > w) return false;
      line.natural = text_width + spaces;
    } else {
      line.natural = text_width + (last != nullptr ? last->overhang : 0);
    }
    return true;
  };
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const Word& word = words_[i];
    // Spaces wider than the line end it there.
    if (word.spaces > w) return std::nullopt;
    double sum = text_width + spaces + word.advance;
    if (!empty && sum + (sum + word.edge_overhang > w ? word.overhang : 0) > w) {
      // Where the word that did not fit starts another font, the line's natural width counts
      // another glyph's ink: left to QTextLayout.
      if (word.starts_font) return std::nullopt;
      line.natural = text_width;
      out.push_back(line);
      line = Line{word.start, 0, 0};
      text_width = spaces = 0;
      sum = word.advance;
    }
    text_width = sum;
    spaces = word.spaces;
    empty = false;
    line.length = word.start + word.length - line.start;
    if (word.ends_line) {
      if (!close(&word)) return std::nullopt;
      out.push_back(line);
      line = Line{word.start + word.length, 0, 0};
      text_width = spaces = 0;
      empty = true;
    }
  }
  if (!close(words_.empty() ? nullptr : &words_.back())) return std::nullopt;
  // A line wider than the width holds one word too long for it: QTextLayout breaks inside it.
  if (line.natural > w && !words_.empty()) return std::nullopt;
  for (const Line& l : out)
    if (l.natural > w) return std::nullopt;
  out.push_back(line);
  return out;
}

}  // namespace zorva::ui
