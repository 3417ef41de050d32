/*
 * Turns styled spans into one measured text layout and paints it. The setters only record changes
 * and mark the paragraph dirty; layout() joins the span texts, and lay() breaks them into lines
 * and fills the metrics and size. When the line limit cuts text, layout() calls lay() repeatedly
 * to find where the ellipsis goes, so the last call must be the one to keep. paint() then reads
 * that result, taking each span's glyphs from a lazily built list that lay() empties.
 */
#include "ui/toolkit/paint/paragraph.h"

#include <QGlyphRun>
#include <QTextCharFormat>
#include <algorithm>
#include <cmath>

#include "ui/toolkit/paint/blur.h"

namespace zorva::ui::paint {

namespace {

// Goes up once per lay() call, so one truncated layout() adds its first pass and every ellipsis
// probe.
std::uint64_t g_layouts = 0;
constexpr QChar kEllipsis(0x2026);

}  // namespace

void Paragraph::set_spans(std::vector<Span> spans) {
  if (spans == spans_) return;
  spans_ = std::move(spans);
  dirty_ = true;
}

void Paragraph::set_max_lines(int max_lines, bool ellipsis) {
  // Clamped before the comparison, so a negative limit equals 0 (no limit) and does not force a
  // new layout.
  max_lines = std::max(0, max_lines);
  if (max_lines == max_lines_ && ellipsis == ellipsis_) return;
  max_lines_ = max_lines;
  ellipsis_ = ellipsis;
  dirty_ = true;
}

QString Paragraph::laid_out_text() const { return layout_ ? layout_->text() : QString(); }

// The formats of the first `length` units of the spans' text.
QList<QTextLayout::FormatRange> Paragraph::formats_for(int length) const {
  QList<QTextLayout::FormatRange> out;
  int at = 0;
  for (const Span& s : spans_) {
    if (at >= length) break;
    QTextLayout::FormatRange r;
    r.start = at;
    r.length = std::min<int>(static_cast<int>(s.text.size()), length - at);
    r.format.setFont(s.style.font());
    r.format.setForeground(s.style.color);
    r.format.setFontUnderline(s.underline);
    at += static_cast<int>(s.text.size());
    out.push_back(r);  // one range per span, empty ones too, so indices match spans_
  }
  return out;
}

// Takes the tallest size × line_height over all spans, not just those on the line, so every line
// gets the same box. Sizes 10 and 20 with factors 1.5 and 1.2 give max(15, 24) = 24. The line's
// natural height is used only when no span sets a factor.
double Paragraph::line_box_height(double natural) const {
  double h = 0;
  for (const Span& s : spans_)
    if (s.style.line_height > 0) h = std::max(h, s.style.size * s.style.line_height);
  return h > 0 ? h : natural;
}

void Paragraph::lay(const QString& text, const QList<QTextLayout::FormatRange>& formats, double width) {
  ++g_layouts;
  // The cached glyph runs belong to the layout about to be replaced.
  span_runs_.clear();
  layout_ = std::make_unique<QTextLayout>(text, spans_.empty() ? TextStyle().font() : spans_.front().style.font());
  layout_->setCacheEnabled(true);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  opt.setTextDirection(Qt::LeftToRight);
  opt.setUseDesignMetrics(true);
  layout_->setTextOption(opt);
  layout_->setFormats(formats);
  lines_.clear();
  double y = 0, widest = 0;
  layout_->beginLayout();
  while (max_lines_ == 0 || static_cast<int>(lines_.size()) < max_lines_) {
    QTextLine line = layout_->createLine();
    if (!line.isValid()) break;
    // The width decides which text the line holds, so it must be set before any metric is read.
    line.setLineWidth(width);
    const double h = line_box_height(line.height());
    // Centres the text in its box: a natural height of 18 in a box of 24 leaves 3 above. The value
    // is negative when the box is shorter than the text, which then sticks out evenly on both
    // sides.
    const double top_in_box = (h - line.height()) / 2;
    line.setPosition(QPointF(0, y + top_in_box));
    lines_.push_back({line.textStart(), line.textLength(), y, h, y + top_in_box + line.ascent(), line.ascent(),
                      line.descent(), line.naturalTextWidth()});
    widest = std::max(widest, line.naturalTextWidth());
    y += h;
  }
  layout_->endLayout();
  size_ = QSizeF(widest, y);
}

void Paragraph::layout(double width) {
  if (!std::isfinite(width) || width < 0) width = 1e7;
  if (!dirty_ && width == width_) return;
  dirty_ = false;
  width_ = width;
  QString text;
  for (const Span& s : spans_) text += s.text;
  // QTextLayout breaks lines at the line separator only; one unit for one keeps every index.
  text.replace(QChar('\n'), QChar::LineSeparator);
  const int total = static_cast<int>(text.size());
  lay(text, formats_for(total), width);
  const int shown = lines_.empty() ? 0 : lines_.back().start + lines_.back().length;
  truncated_ = shown < total;
  if (!truncated_ || !ellipsis_ || lines_.empty()) return;
  // The longest cut whose text plus "…" still fits in the line limit; the last line's start
  // bounds it from below.
  int lo = lines_.back().start, hi = shown;
  // Lays out the first n units plus the ellipsis and tells whether every unit landed on a
  // permitted line. Each call overwrites layout_, lines_ and size_, which is why lo and hi are
  // read beforehand.
  auto fits = [&](int n) {
    QString cut = text.left(n);
    while (!cut.isEmpty() && cut.back().isSpace()) cut.chop(1);
    QList<QTextLayout::FormatRange> formats = formats_for(static_cast<int>(cut.size()));
    // Stretches the last range over the ellipsis, so it takes the style of the text it follows.
    if (!formats.isEmpty()) formats.back().length += 1;
    lay(cut + kEllipsis, formats, width);
    return !lines_.empty() && lines_.back().start + lines_.back().length >= cut.size() + 1;
  };
  while (lo < hi) {
    // Rounds up so that the range shrinks even when hi is lo + 1; rounding down would give mid ==
    // lo and could loop forever.
    const int mid = (lo + hi + 1) / 2;
    if (fits(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  // The last probe may have been a cut that failed, or none may have run, so the chosen cut is
  // laid out once more.
  fits(lo);
  truncated_ = true;
}

void Paragraph::paint(QPainter& painter, QPointF origin) const {
  if (!layout_) return;
  // One pass per distinct shadow placement (offset and blur): the spans that cast such a shadow
  // are drawn in its colour, the others transparent.
  std::vector<std::pair<QPointF, double>> placements;
  for (const Span& s : spans_)
    for (const TextShadow& t : s.shadows)
      if (std::find(placements.begin(), placements.end(), std::make_pair(t.offset, t.blur)) == placements.end())
        placements.emplace_back(t.offset, t.blur);
  for (const auto& [offset, blur] : placements) {
    // Glyphs alone, in the shadow's colour: drawing the layout would also draw the text itself.
    auto draw = [&, offset = offset, blur = blur](QPainter& p) {
      for (std::size_t i = 0; i < spans_.size(); ++i) {
        const auto& shadows = spans_[i].shadows;
        auto it = std::find_if(shadows.begin(), shadows.end(),
                               [&](const TextShadow& t) { return t.offset == offset && t.blur == blur; });
        // A span without this offset and blur adds nothing to the pass.
        if (it == shadows.end()) continue;
        p.setPen(it->color);
        for (const QGlyphRun& run : span_runs()[i]) p.drawGlyphRun(origin + offset, run);
      }
    };
    if (blur / 2 >= kMinSigma)
      draw_blurred(painter, QRectF(origin + offset, size_), blur / 2, draw);
    else
      draw(painter);
  }
  // Drawn last so the text covers every shadow.
  layout_->draw(&painter, origin);
}

const std::vector<QList<QGlyphRun>>& Paragraph::span_runs() const {
  // A list of matching size is current, because lay() empties it and a full build adds one entry
  // per span.
  if (span_runs_.size() == spans_.size() || !layout_) return span_runs_;
  span_runs_.clear();
  const int laid = static_cast<int>(layout_->text().size());
  int at = 0;
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    const int length = static_cast<int>(spans_[i].text.size());
    // The ellipsis belongs to the span it ends.
    const int end = std::min(laid, i + 1 == spans_.size() ? laid : at + length);
    // With spans "ab", "cdef", "gh" laid out as "abc…", the first gets [0, 2), the second [2, 4)
    // and the third, starting at 6, an empty list that keeps indices aligned with spans_.
    span_runs_.push_back(at < end ? layout_->glyphRuns(at, end - at) : QList<QGlyphRun>());
    at += length;
  }
  return span_runs_;
}

std::uint64_t Paragraph::layouts() { return g_layouts; }

}  // namespace zorva::ui::paint
