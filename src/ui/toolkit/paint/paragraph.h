// A paragraph of styled spans (colour, size, weight, line height, underline, shadows) laid out
// with one QTextLayout, kept until its spans, width or line limit change: a long transcript keeps
// one paragraph per row and re-lays only the rows that changed. Gives its line count and each
// line's metrics, cuts to a number of lines with an ellipsis, and paints its shadows under the
// text (sharp copies, or blurred ones). Loop thread only; neither copyable nor movable (the
// layout is cached in place).
//
// Invariants:
// (1) After layout(w), lines() describes the layout drawn by paint(): one entry per line, tops
//     non-decreasing, and size() is (widest line, bottom of the last line).
// (2) layout() with the spans, width and limits of the last layout does no work.
#pragma once

#include <QGlyphRun>
#include <QPainter>
#include <QSizeF>
#include <QTextLayout>
#include <memory>
#include <vector>

#include "ui/toolkit/paint/paint_style.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::paint {

struct Span {
  QString text;
  TextStyle style;
  bool underline = false;
  std::vector<TextShadow> shadows;
  friend bool operator==(const Span&, const Span&) = default;
};

struct LineMetrics {
  int start = 0;   // the line's first UTF-16 index in the paragraph's text (as laid out)
  int length = 0;  // UTF-16 units on the line
  double top = 0;  // the line box's top
  double height = 0;
  double baseline = 0;  // from the paragraph's top
  double ascent = 0, descent = 0;
  double width = 0;  // of the text on the line
};

class Paragraph {
 public:
  Paragraph() = default;
  Paragraph(const Paragraph&) = delete;
  Paragraph& operator=(const Paragraph&) = delete;

  // Keeps the current layout when `spans` equal the current ones.
  void set_spans(std::vector<Span> spans);
  // At most `max_lines` lines (0: no limit); with `ellipsis` the last kept line ends in "…"
  // when text was cut.
  void set_max_lines(int max_lines, bool ellipsis = true);
  const std::vector<Span>& spans() const { return spans_; }

  // Lays the paragraph out to `width` (infinite or NaN: one line per hard break), unless nothing
  // changed since the last layout.
  void layout(double width);

  int line_count() const { return static_cast<int>(lines_.size()); }
  const std::vector<LineMetrics>& lines() const { return lines_; }
  QSizeF size() const { return size_; }
  // Whether text was left out to honour the line limit.
  bool truncated() const { return truncated_; }
  // The text as laid out (with "…" when cut).
  QString laid_out_text() const;

  // Paints shadows, then the text, with the paragraph's top-left at `origin`.
  // REQUIRES: layout() was called since the last change.
  void paint(QPainter& painter, QPointF origin) const;

  // Layouts made over the life of the process (tests read differences).
  static std::uint64_t layouts();

 private:
  void lay(const QString& text, const QList<QTextLayout::FormatRange>& formats, double width);
  QList<QTextLayout::FormatRange> formats_for(int length) const;
  double line_box_height(double natural) const;
  // Each span's glyph runs (the ellipsis with the span it ends), made on first use after a layout.
  const std::vector<QList<QGlyphRun>>& span_runs() const;

  std::vector<Span> spans_;
  int max_lines_ = 0;
  bool ellipsis_ = true;
  bool dirty_ = true;
  double width_ = -1;

  std::unique_ptr<QTextLayout> layout_;
  std::vector<LineMetrics> lines_;
  QSizeF size_;
  bool truncated_ = false;
  mutable std::vector<QList<QGlyphRun>> span_runs_;
};

}  // namespace zorva::ui::paint
