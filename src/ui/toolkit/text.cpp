#include "ui/toolkit/text.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "ui/toolkit/fonts.h"
#include "ui/toolkit/line_glyphs.h"
#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/paint/paint_style.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/word_lines.h"

namespace zorva::ui {

using namespace literals;

namespace {

std::uint64_t shapes = 0;

QString qstring(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// What a text node draws, read from its element and the theme.
struct Paragraph {
  QString text;
  TextStyle base;
  QList<QTextLayout::FormatRange> formats;  // empty for a single-style text
  int max_lines = 0;                        // 0: no limit
  bool ellipsis = false;
  bool soft_wrap = true;
  Qt::Alignment align = Qt::AlignLeft;
  std::vector<paint::TextShadow> shadows;  // of the whole text, drawn under it in order

  bool operator==(const Paragraph& o) const {
    return text == o.text && base == o.base && formats == o.formats && max_lines == o.max_lines &&
           ellipsis == o.ellipsis && soft_wrap == o.soft_wrap && align == o.align && shadows == o.shadows;
  }
};

// A style map's :shadows: [{:color c :offset [x y] :blur b}]; entries that are no maps are skipped.
std::vector<paint::TextShadow> text_shadows(const Value& style) {
  std::vector<paint::TextShadow> out;
  const Value list = style.get("shadows"_kw);
  if (!list.is_vector() && !list.is_list()) return out;
  for (const Value& m : list.items()) {
    if (!m.is_map()) continue;
    paint::TextShadow t;
    t.color = color_from(m.get("color"_kw), QColor(0, 0, 0));
    const Value offset = m.get("offset"_kw);
    if ((offset.is_vector() || offset.is_list()) && offset.count() == 2 && offset.nth(0).is_number() &&
        offset.nth(1).is_number())
      t.offset = QPointF(offset.nth(0).as_number(), offset.nth(1).as_number());
    const Value blur = m.get("blur"_kw);
    t.blur = blur.is_number() && std::isfinite(blur.as_number()) ? std::max(0.0, blur.as_number()) : 0;
    out.push_back(t);
  }
  return out;
}

QTextCharFormat char_format(const TextStyle& s) {
  QTextCharFormat f;
  f.setFont(s.font(), QTextCharFormat::FontPropertiesAll);
  f.setForeground(s.color);
  return f;
}

Paragraph paragraph(const Element& e, const TextStyle& theme_body) {
  Paragraph p;
  const Value& o = e.props();
  p.base = theme_body.merged(o.get("style"_kw));
  p.shadows = text_shadows(o.get("style"_kw));
  if (const Value* spans = o.find("spans"_kw)) {
    for (const Value& span : spans->items()) {
      const QString piece = qstring(span.get("text"_kw).is_string() ? span.get("text"_kw).as_string() : "");
      QTextLayout::FormatRange r;
      r.start = static_cast<int>(p.text.size());
      r.length = static_cast<int>(piece.size());
      r.format = char_format(p.base.merged(span.get("style"_kw)));
      p.text += piece;
      if (r.length > 0) p.formats.push_back(r);
    }
  } else {
    const Value t = o.get("text"_kw);
    p.text = qstring(t.is_string() ? t.as_string() : "");
  }
  // QTextLayout breaks lines only at the line separator; a line feed would draw as nothing.
  p.text.replace(QChar('\n'), QChar::LineSeparator);
  const Value ml = o.get("max-lines"_kw);
  p.max_lines = ml.is_int() && ml.as_int() > 0 ? static_cast<int>(ml.as_int()) : 0;
  const Value* el = o.find("ellipsis"_kw);
  p.ellipsis = el ? el->truthy() : p.max_lines > 0;
  const Value* sw = o.find("soft-wrap"_kw);
  p.soft_wrap = sw ? sw->truthy() : true;
  const Value a = o.get("align"_kw);
  p.align = a == "center"_kw    ? Qt::AlignHCenter
            : a == "end"_kw     ? Qt::AlignRight
            : a == "justify"_kw ? Qt::AlignJustify
                                : Qt::AlignLeft;
  return p;
}

bool decorated(const QFont& f) { return f.underline() || f.strikeOut() || f.overline(); }

// Whether the paragraph's lines may come from kept words (word_lines.h) and its glyphs from kept
// lines (line_glyphs.h): left-aligned, wrapped, every line kept, at a fixed line height, and no
// decoration, which is placed from the bounds of a glyph run.
bool breaks_from_words(const Paragraph& p) {
  if (!p.soft_wrap || p.align != Qt::AlignLeft || p.max_lines != 0 || p.base.line_height <= 0) return false;
  if (!LineGlyphs::shapes_alone(p.text)) return false;
  if (decorated(p.base.font())) return false;
  return std::none_of(p.formats.begin(), p.formats.end(),
                      [](const QTextLayout::FormatRange& r) { return decorated(r.format.font()); });
}

std::optional<WordLines> words_of(const Paragraph& p) {
  return breaks_from_words(p) ? WordLines::make(p.text, p.formats, p.base.font(), true) : std::nullopt;
}

// A shaped paragraph at one width: its layout, or the lines found from its kept words.
struct Shaped {
  std::unique_ptr<QTextLayout> layout;
  std::optional<std::vector<WordLines::Line>> lines;
  QSizeF size;
  double natural = 0;  // the widest line
  // Where the lines' glyphs advance across, from the leftmost line start to the rightmost end.
  double ink_left = 0, ink_right = 0;
  bool truncated = false;
  // The positioned glyphs with their colours, taken from the layout at the first paint: drawing
  // them skips the layout's per-draw walk over lines and formats.
  std::vector<std::pair<QGlyphRun, QColor>> runs;
  // Underlines and strike-outs, in layout coordinates: a glyph run's own decoration is placed by
  // the painter from other coordinates than its glyphs (shifted by the run's offset once more and
  // blind to the line's alignment), so the runs carry none and these are filled instead.
  std::vector<std::pair<QRectF, QColor>> decorations;
  bool runs_ready = false;
};

Shaped shape_once(const Paragraph& p, const QString& text, const QList<QTextLayout::FormatRange>& formats,
                  double width) {
  ++shapes;
  Shaped s;
  s.layout = std::make_unique<QTextLayout>(text, p.base.font());
  s.layout->setCacheEnabled(true);
  QTextOption opt;
  opt.setWrapMode(p.soft_wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  opt.setAlignment(p.align);
  opt.setTextDirection(Qt::LeftToRight);
  opt.setUseDesignMetrics(true);
  s.layout->setTextOption(opt);
  if (!formats.isEmpty()) s.layout->setFormats(formats);
  const double line_width = std::isfinite(width) ? width : 1e7;
  double y = 0;
  int n = 0;
  s.layout->beginLayout();
  while (true) {
    if (p.max_lines > 0 && n == p.max_lines) break;
    QTextLine line = s.layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(line_width);
    const double h = p.base.line_height > 0 ? p.base.size * p.base.line_height : line.height();
    line.setPosition(QPointF(0, y + (h - line.height()) / 2));
    y += h;
    s.natural = std::max(s.natural, line.naturalTextWidth());
    const QRectF advance = line.naturalTextRect();
    s.ink_left = n == 0 ? advance.left() : std::min(s.ink_left, advance.left());
    s.ink_right = n == 0 ? advance.right() : std::max(s.ink_right, advance.right());
    ++n;
  }
  s.layout->endLayout();
  if (n > 0) {
    const QTextLine last = s.layout->lineAt(n - 1);
    s.truncated = last.textStart() + last.textLength() < text.size();
  }
  s.size = QSizeF(s.natural, y);
  return s;
}

// The lines found from kept words, set as shape_once() sets them.
Shaped from_words(const Paragraph& p, std::vector<WordLines::Line> lines) {
  ++shapes;
  Shaped s;
  const double h = p.base.size * p.base.line_height;
  double y = 0;
  for (const WordLines::Line& l : lines) {
    y += h;
    s.natural = std::max(s.natural, l.natural);
  }
  s.ink_right = s.natural;
  s.size = QSizeF(s.natural, y);
  s.lines = std::move(lines);
  return s;
}

Shaped shape(const Paragraph& p, double width, const std::optional<WordLines>& words) {
  if (words)
    if (auto lines = words->lines(std::isfinite(width) ? width : 1e7)) return from_words(p, std::move(*lines));
  Shaped s = shape_once(p, p.text, p.formats, width);
  const bool overflow_one_line = !p.soft_wrap && std::isfinite(width) && s.natural > width;
  if (p.ellipsis && (s.truncated || overflow_one_line) && s.layout->lineCount() > 0) {
    // Cut the last kept line's text so that it and "…" fit the width.
    const QTextLine last = s.layout->lineAt(s.layout->lineCount() - 1);
    const int start = last.textStart();
    const QString head = p.text.left(start);
    QString rest = p.text.mid(start);
    rest.replace(QChar::LineSeparator, QChar(' '));
    const QFontMetricsF fm(p.base.font());
    const QString cut = fm.elidedText(rest, Qt::ElideRight, std::isfinite(width) ? width : 1e7);
    QString text = head + (cut.endsWith(QChar(0x2026)) ? cut : cut + QChar(0x2026));
    QList<QTextLayout::FormatRange> formats;
    for (QTextLayout::FormatRange r : p.formats) {
      if (r.start >= text.size()) break;
      r.length = std::min<int>(r.length, static_cast<int>(text.size()) - r.start);
      formats.push_back(r);
    }
    if (!formats.isEmpty()) formats.back().length = static_cast<int>(text.size()) - formats.back().start;
    Paragraph cut_p = p;
    cut_p.soft_wrap = p.soft_wrap;
    s = shape_once(cut_p, text, formats, width);
    s.truncated = true;
  }
  return s;
}

class TextNode final : public RenderNode {
 public:
  QString shown() const {
    return shaped_.layout ? shaped_.layout->text() : shaped_.lines ? paragraph_.text : QString();
  }

 protected:
  bool paints_self() const override { return true; }
  void perform_build() override {
    Paragraph p = paragraph(element(), theme().text.body);
    if (p == paragraph_) return;
    paragraph_ = std::move(p);
    words_ = words_of(paragraph_);
    shaped_ = Shaped();
    max_intrinsic_ = min_intrinsic_ = -1;
    mark_needs_layout();
    mark_needs_paint();
  }
  void mark_for_change(const Element&) override {}

  const Shaped& shaped_at(double width) {
    if (!shaped(shaped_) || width != shaped_width_) {
      shaped_ = shape(paragraph_, width, words_);
      shaped_width_ = width;
    }
    return shaped_;
  }
  QSizeF perform_layout(const Constraints& c) override {
    const Shaped& s = shaped_at(c.max_w);
    const QSizeF size = c.constrain({std::ceil(s.size.width()), std::ceil(s.size.height())});
    // Aligned lines are placed within the box the text takes: shape again at its width.
    if (paragraph_.align != Qt::AlignLeft && size.width() != shaped_width_) {
      const Shaped& again = shaped_at(size.width());
      return c.constrain({size.width(), std::ceil(again.size.height())});
    }
    return size;
  }
  QSizeF compute_dry_layout(const Constraints& c) override {
    const Shaped& s = shaped_at(c.max_w);
    return c.constrain({std::ceil(s.size.width()), std::ceil(s.size.height())});
  }
  double compute_max_intrinsic_width(double) override {
    if (max_intrinsic_ < 0) max_intrinsic_ = std::ceil(shape(paragraph_, kInfinity, words_).natural);
    return max_intrinsic_;
  }
  double compute_min_intrinsic_width(double) override {
    if (min_intrinsic_ < 0) {
      Paragraph words = paragraph_;
      words.max_lines = 0;
      words.ellipsis = false;
      min_intrinsic_ = std::ceil(shape(words, 0, words_).natural);
    }
    return min_intrinsic_;
  }
  double compute_max_intrinsic_height(double width) override {
    return std::ceil(shape(paragraph_, width, words_).size.height());
  }
  // Across, only where the lines run (a changed short line damages no more than itself); down,
  // the whole box.
  QRectF paint_extent() const override {
    QRectF ink(QPointF(), size());
    if (shaped(shaped_)) {
      // Glyphs may overhang their advances, and antialiasing reaches a pixel further.
      const double overhang = paragraph_.base.size / 2 + 1;
      ink =
          QRectF(shaped_.ink_left - overhang, 0, shaped_.ink_right - shaped_.ink_left + 2 * overhang, size().height());
    }
    QRectF extent = ink;
    for (const paint::TextShadow& t : paragraph_.shadows) {
      // A blur reaches three sigmas (1.5 blur radii) beyond the glyphs.
      const double reach = 1.5 * t.blur + 1;
      extent |= ink.translated(t.offset).adjusted(-reach, -reach, reach, reach);
    }
    return extent;
  }
  void paint(PaintContext& ctx) override {
    if (!shaped(shaped_)) return;
    if (!shaped_.runs_ready) {
      shaped_.runs_ready = true;
      if (shaped_.lines) {
        const TextStyle& base = paragraph_.base;
        for (LineGlyphs::Run& r : line_glyphs_.runs(paragraph_.text, paragraph_.formats, base.font(), base.color,
                                                    *shaped_.lines, base.size * base.line_height))
          add_run(std::move(r.glyphs), r.color, r.font);
      } else if (const QList<QTextLayout::FormatRange> formats = shaped_.layout->formats(); formats.isEmpty()) {
        for (const QGlyphRun& r : shaped_.layout->glyphRuns())
          add_run(r, paragraph_.base.color, paragraph_.base.font());
      } else {
        for (const QTextLayout::FormatRange& f : formats)
          for (const QGlyphRun& r : shaped_.layout->glyphRuns(f.start, f.length))
            add_run(r, f.format.foreground().color(), f.format.font());
      }
    }
    for (const paint::TextShadow& t : paragraph_.shadows) {
      auto draw = [&](QPainter& p) {
        p.setPen(t.color);
        for (const auto& run : shaped_.runs) p.drawGlyphRun(t.offset, run.first);
      };
      if (t.blur / 2 >= paint::kMinSigma) {
        const double reach = 1.5 * t.blur;
        paint::draw_blurred(ctx.painter, QRectF(t.offset, size()).adjusted(-reach, -reach, reach, reach), t.blur / 2,
                            draw);
      } else {
        draw(ctx.painter);
      }
    }
    QColor pen;
    for (const auto& [run, color] : shaped_.runs) {
      if (color != pen) {
        ctx.painter.setPen(color);
        pen = color;
      }
      ctx.painter.drawGlyphRun(QPointF(), run);
    }
    for (const auto& [line, color] : shaped_.decorations) ctx.painter.fillRect(line, color);
  }
  // Keeps `run` for painting with its decorations taken out into lines of their own, across the
  // run's advance at the font's underline or strike-out position under its baseline.
  void add_run(QGlyphRun run, const QColor& color, const QFont& font) {
    if ((run.underline() || run.strikeOut()) && !run.positions().isEmpty()) {
      const QFontMetricsF fm(font);
      const double baseline = run.positions().front().y();
      const double thickness = std::max(1.0, fm.lineWidth());
      const QRectF advance = run.boundingRect();
      auto line = [&](double centre) {
        shaped_.decorations.emplace_back(QRectF(advance.left(), centre - thickness / 2, advance.width(), thickness),
                                         color);
      };
      if (run.underline()) line(baseline + fm.underlinePos() + thickness / 2);
      if (run.strikeOut()) line(baseline - fm.strikeOutPos());
      run.setUnderline(false);
      run.setStrikeOut(false);
    }
    shaped_.runs.emplace_back(std::move(run), color);
  }
  bool hit_test_self(QPointF) override { return true; }

 private:
  static bool shaped(const Shaped& s) { return s.layout || s.lines; }

  Paragraph paragraph_;
  std::optional<WordLines> words_;  // when its lines may come from them
  Shaped shaped_;
  LineGlyphs line_glyphs_;  // of the lines painted last
  double shaped_width_ = -1;
  double max_intrinsic_ = -1, min_intrinsic_ = -1;
};
const NodeKind<TextNode> kText("text");

}  // namespace

QString shown_text(const RenderNode& node) {
  const auto* t = dynamic_cast<const TextNode*>(&node);
  return t != nullptr ? t->shown() : QString();
}

Element text(std::string content, Value options) {
  Value props = options.is_map() ? options : Value::map();
  return Element(kText, std::move(props).assoc("text"_kw, Value(content)));
}

Element rich_text(Value spans, Value options) {
  Value props = options.is_map() ? options : Value::map();
  return Element(kText, std::move(props).assoc("spans"_kw, std::move(spans)));
}

std::uint64_t text_shapes() { return shapes; }

QSizeF measure_text(const std::string& content, const TextStyle& style, double max_width) {
  ensure_fonts();
  Paragraph p;
  p.text = qstring(content);
  p.base = style;
  const Shaped s = shape(p, max_width, words_of(p));
  return {std::ceil(s.size.width()), std::ceil(s.size.height())};
}

QSizeF measure_rich_text(Value spans, Value options, const TextStyle& theme_body, double max_width) {
  ensure_fonts();
  const Paragraph p = paragraph(rich_text(std::move(spans), std::move(options)), theme_body);
  const Shaped s = shape(p, max_width, words_of(p));
  return {std::ceil(s.size.width()), std::ceil(s.size.height())};
}

}  // namespace zorva::ui
