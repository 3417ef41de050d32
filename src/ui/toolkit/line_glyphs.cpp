#include "ui/toolkit/line_glyphs.h"

#include <QTextLine>
#include <QTextOption>
#include <algorithm>
#include <utility>

namespace zorva::ui {

namespace {

// QTextLine::setPosition keeps a position in 1/64 pixels, truncated.
double fixed(double r) { return static_cast<double>(static_cast<int>(r * 64)) / 64; }

// The formats over text[start, start + length), moved to begin at the line; `first` becomes the
// index of the first of them.
QList<QTextLayout::FormatRange> formats_over(const QList<QTextLayout::FormatRange>& formats, int start, int length,
                                             int& first) {
  QList<QTextLayout::FormatRange> out;
  first = 0;
  for (const QTextLayout::FormatRange& r : formats) {
    if (out.isEmpty() && r.start + r.length <= start) ++first;
    const int from = std::max(r.start, start), to = std::min(r.start + r.length, start + length);
    if (from >= to) continue;
    QTextLayout::FormatRange moved = r;
    moved.start = from - start;
    moved.length = to - from;
    out.push_back(std::move(moved));
  }
  return out;
}

// Adds `r`'s glyphs to the run of its font and flags in `group`, as QTextLayout::glyphRuns merges
// the lines' runs.
void merge(std::vector<LineGlyphs::Run>& group, LineGlyphs::Run r, double dy) {
  QList<QPointF> positions = r.glyphs.positions();
  for (QPointF& p : positions) p.ry() += dy;
  const QRectF bounds = r.glyphs.boundingRect().translated(0, dy);
  for (LineGlyphs::Run& g : group) {
    if (g.glyphs.rawFont() == r.glyphs.rawFont() && g.glyphs.flags() == r.glyphs.flags()) {
      g.glyphs.setGlyphIndexes(g.glyphs.glyphIndexes() + r.glyphs.glyphIndexes());
      g.glyphs.setPositions(g.glyphs.positions() + positions);
      g.glyphs.setBoundingRect(g.glyphs.boundingRect().united(bounds));
      return;
    }
  }
  r.glyphs.setPositions(positions);
  r.glyphs.setBoundingRect(bounds);
  group.push_back(std::move(r));
}

}  // namespace

bool LineGlyphs::shapes_alone(const QString& text) {
  return std::none_of(text.begin(), text.end(),
                      [](QChar c) { return c == QChar('(') || c == QChar(')') || c == QChar('[') || c == QChar(']'); });
}

LineGlyphs::Kept LineGlyphs::shape(const QString& line, const QList<QTextLayout::FormatRange>& formats,
                                   const QFont& base, const QColor& base_color, bool formatted) {
  Kept k{formats, base, base_color, formatted, 0, {}};
  QTextLayout layout(line, base);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setAlignment(Qt::AlignLeft);
  option.setTextDirection(Qt::LeftToRight);
  option.setUseDesignMetrics(true);
  layout.setTextOption(option);
  if (formatted) layout.setFormats(formats);
  layout.beginLayout();
  QTextLine l = layout.createLine();
  l.setLineWidth(1e7);
  l.setPosition(QPointF(0, 0));
  layout.endLayout();
  k.height = l.height();
  if (!formatted) {
    for (QGlyphRun& r : layout.glyphRuns()) k.runs.push_back({{std::move(r), base_color, base}, 0});
  } else {
    for (int i = 0; i < formats.size(); ++i) {
      const QTextLayout::FormatRange& f = formats[i];
      for (QGlyphRun& r : layout.glyphRuns(f.start, f.length))
        k.runs.push_back({{std::move(r), f.format.foreground().color(), f.format.font()}, i});
    }
  }
  return k;
}

std::vector<LineGlyphs::Run> LineGlyphs::runs(const QString& text, const QList<QTextLayout::FormatRange>& formats,
                                              const QFont& base, const QColor& base_color,
                                              const std::vector<WordLines::Line>& lines, double line_height) {
  // Without formats the paragraph draws in the base style; with them, only what they cover.
  const bool formatted = !formats.isEmpty();
  // The runs of each format (of the whole text without them), line after line.
  std::vector<std::vector<Run>> groups(formatted ? formats.size() : 1);
  QHash<QString, Kept> kept;
  double top = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const WordLines::Line& line = lines[i];
    // A line that wraps draws none of its trailing spaces: shaped alone, it ends before them.
    int length = line.length;
    if (i + 1 < lines.size() && length > 0 && text[line.start + length - 1] != QChar::LineSeparator)
      while (length > 0 && text[line.start + length - 1] == QChar(' ')) --length;
    const QString piece = text.mid(line.start, length);
    int first = 0;
    const QList<QTextLayout::FormatRange> over = formats_over(formats, line.start, length, first);
    auto it = kept_.find(piece);
    if (it == kept_.end() || it->formats != over || it->base != base || it->base_color != base_color ||
        it->formatted != formatted)
      it = kept_.insert(piece, shape(piece, over, base, base_color, formatted));
    const double y = fixed(top + (line_height - it->height) / 2);
    for (const LineRun& r : it->runs) merge(groups[static_cast<std::size_t>(first + r.format)], r.run, y);
    kept.insert(piece, *it);
    top += line_height;
  }
  kept_ = std::move(kept);
  std::vector<Run> out;
  for (std::vector<Run>& group : groups)
    for (Run& r : group) out.push_back(std::move(r));
  return out;
}

}  // namespace zorva::ui
