#include "ui/toolkit/selectable_text.h"

#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/clipboard.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text_style.h"
#include "ui/toolkit/word_lines.h"

namespace zorva::ui {

using namespace literals;

namespace {

class SelectableNode;

// The window's one selection: the node holding it.
std::unordered_map<const Surface*, SelectableNode*>& selections() {
  static std::unordered_map<const Surface*, SelectableNode*> map;
  return map;
}

// The text is kept as one paragraph per line feed, so that a rebuild that only appends lines
// shapes only the new ones, and painting draws only the paragraphs in view. A paragraph of
// simple text at a fixed line height breaks into lines from its kept words (word_lines.h) and
// makes its layout only when painted or hit; any other has its layout from the start. Offsets
// count the line feeds between paragraphs, one unit each.
struct SelectableParagraph {
  QString text;
  QVector<QTextLayout::FormatRange> formats;
  std::optional<WordLines> words;
  mutable std::unique_ptr<QTextLayout> layout;
  mutable double layout_width = -1;  // the width the layout's lines were broken at
  int start = 0;                     // offset of the paragraph's first character in the whole text
  double y = 0;
  double height = 0;
  double natural = 0;  // the widest line
};

class SelectableNode final : public InputNode {
 public:
  std::string selected() const {
    const int a = std::min(anchor_, extent_), b = std::max(anchor_, extent_);
    if (a == b) return {};
    return whole_.mid(a, b - a).toStdString();
  }
  void clear_selection() {
    anchor_ = extent_ = 0;
    mark_needs_paint();
  }

  bool takes_drag(Axis) const override { return true; }
  void on_press(QPointF local) override {
    take_selection();
    anchor_ = extent_ = position_at(local);
    mark_needs_paint();
  }
  void on_drag_update(Axis, double, QPointF local) override {
    extent_ = position_at(local);
    mark_needs_paint();
  }

 protected:
  bool paints_self() const override { return true; }
  void did_update(const Element& old) override {
    if (old.props() != element().props()) {
      shaped_for_ = -1;
      spans_changed_ = true;
      anchor_ = extent_ = 0;
    }
  }
  void will_unmount() override {
    if (auto it = selections().find(surface()); it != selections().end() && it->second == this) selections().erase(it);
  }
  QSizeF perform_layout(const Constraints& c) override {
    shape(c.has_bounded_width() ? c.max_w : 1e6);
    return c.constrain(extent());
  }
  QSizeF compute_dry_layout(const Constraints& c) override { return perform_layout(c); }
  bool hit_test_self(QPointF) override { return true; }
  void paint(PaintContext& ctx) override {
    PainterSave save(ctx.painter);
    const int a = std::min(anchor_, extent_), b = std::max(anchor_, extent_);
    QColor fill = theme().colors.primary;
    fill.setAlphaF(0.4);
    const QRectF view = ctx.painter.hasClipping() ? ctx.painter.clipBoundingRect() : QRectF(QPointF(), size());
    for (auto it = first_at(view.top()); it != paragraphs_.end() && it->y <= view.bottom(); ++it) {
      laid_out(*it);
      QVector<QTextLayout::FormatRange> sel;
      const int from = std::max(a, it->start), to = std::min(b, it->start + static_cast<int>(it->text.size()));
      if (from < to) {
        QTextLayout::FormatRange r;
        r.start = from - it->start;
        r.length = to - from;
        r.format.setBackground(fill);
        sel.push_back(r);
      }
      it->layout->draw(&ctx.painter, QPointF(0, it->y), sel);
    }
  }

 private:
  void take_selection() {
    SelectableNode*& holder = selections()[surface()];
    if (holder != nullptr && holder != this) holder->clear_selection();
    holder = this;
  }
  std::vector<SelectableParagraph>::const_iterator first_at(double y) const {
    auto it = std::upper_bound(paragraphs_.begin(), paragraphs_.end(), y,
                               [](double v, const SelectableParagraph& p) { return v < p.y + p.height; });
    return it;
  }
  // The paragraphs of the spans: their texts and formats, split at line feeds.
  std::vector<SelectableParagraph> split(const TextStyle& base) {
    std::vector<SelectableParagraph> out(1);
    whole_.clear();
    // A history repeats a handful of styles thousands of times: make each format once.
    std::vector<std::pair<Value, QTextCharFormat>> formats;
    const auto format_of = [&](const Value& style) -> const QTextCharFormat& {
      for (const auto& [k, f] : formats)
        if (k == style) return f;
      const TextStyle s = base.merged(style);
      QTextCharFormat f;
      f.setFont(s.font(), QTextCharFormat::FontPropertiesAll);
      f.setForeground(s.color);
      formats.emplace_back(style, f);
      return formats.back().second;
    };
    for (const Value& span : element().prop("spans"_kw).items()) {
      const Value t = span.get("text"_kw);
      const std::string_view bytes = t.is_string() ? t.as_string() : std::string_view();
      const QString piece = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
      whole_ += piece;
      const QTextCharFormat format = format_of(span.get("style"_kw));
      qsizetype from = 0;
      while (true) {
        const qsizetype lf = piece.indexOf(QChar('\n'), from);
        const QString part = piece.mid(from, lf < 0 ? -1 : lf - from);
        if (!part.isEmpty()) {
          SelectableParagraph& p = out.back();
          QTextLayout::FormatRange r;
          r.start = static_cast<int>(p.text.size());
          r.length = static_cast<int>(part.size());
          r.format = format;
          p.formats.push_back(r);
          p.text += part;
        }
        if (lf < 0) break;
        out.emplace_back();
        from = lf + 1;
      }
    }
    return out;
  }
  void shape(double width) {
    if (shaped_for_ == width) return;
    const TextStyle base = theme().text.body.merged(element().prop("style"_kw));
    if (!spans_changed_ && base == laid_style_) {
      // Only the width changed: every paragraph keeps its words, or its shaped glyphs, and
      // breaks into lines again.
      laid_width_ = width;
      double y = 0;
      for (SelectableParagraph& p : paragraphs_) {
        break_lines(p);
        p.y = y;
        y += p.height;
      }
      shaped_for_ = width;
      return;
    }
    std::vector<SelectableParagraph> next = split(base);
    const bool same_style = base == laid_style_;
    const double old_width = laid_width_;
    laid_width_ = width;
    laid_style_ = base;
    double y = 0;
    int start = 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
      SelectableParagraph& p = next[i];
      // A paragraph equal to the one laid out at the same place keeps its words, its layout and
      // (at the same width) its lines.
      if (same_style && i < paragraphs_.size() && paragraphs_[i].text == p.text &&
          paragraphs_[i].formats == p.formats) {
        SelectableParagraph& old = paragraphs_[i];
        p.words = std::move(old.words);
        p.layout = std::move(old.layout);
        p.layout_width = old.layout_width;
        if (width == old_width) {
          p.height = old.height;
          p.natural = old.natural;
        } else {
          break_lines(p);
        }
      } else {
        // Simple text at a fixed line height breaks from kept words; the layout waits for a paint.
        if (base.line_height > 0) p.words = WordLines::make(p.text, p.formats, base.font(), false);
        break_lines(p);
      }
      p.start = start;
      p.y = y;
      y += p.height;
      start += static_cast<int>(p.text.size()) + 1;
    }
    paragraphs_ = std::move(next);
    shaped_for_ = width;
    spans_changed_ = false;
  }
  double line_height(const QTextLine& line) const {
    return laid_style_.line_height > 0 ? laid_style_.size * laid_style_.line_height : line.height();
  }
  // Breaks `p` into lines at the laid width: its height and widest line.
  void break_lines(SelectableParagraph& p) const {
    if (p.words && laid_style_.line_height > 0) {
      if (const auto lines = p.words->lines(laid_width_)) {
        const double h = laid_style_.size * laid_style_.line_height;
        p.height = p.natural = 0;
        for (const WordLines::Line& l : *lines) {
          p.height += h;
          p.natural = std::max(p.natural, l.natural);
        }
        return;
      }
    }
    const QTextLayout& layout = laid_out(p);
    p.height = p.natural = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
      p.height += line_height(layout.lineAt(i));
      p.natural = std::max(p.natural, layout.lineAt(i).naturalTextWidth());
    }
  }
  // `p`'s layout, made and broken into lines at the laid width when it is not yet.
  const QTextLayout& laid_out(const SelectableParagraph& p) const {
    if (!p.layout) {
      p.layout = std::make_unique<QTextLayout>(p.text, laid_style_.font());
      p.layout->setFormats(p.formats);
      p.layout->setCacheEnabled(true);
      QTextOption option;
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      p.layout->setTextOption(option);
    }
    if (p.layout_width != laid_width_) {
      p.layout->beginLayout();
      double y = 0;
      for (QTextLine line = p.layout->createLine(); line.isValid(); line = p.layout->createLine()) {
        line.setLineWidth(laid_width_);
        const double h = line_height(line);
        line.setPosition(QPointF(0, y + (h - line.height()) / 2));
        y += h;
      }
      p.layout->endLayout();
      p.layout_width = laid_width_;
    }
    return *p.layout;
  }
  QSizeF extent() const {
    double w = 0;
    for (const SelectableParagraph& p : paragraphs_) w = std::max(w, p.natural);
    const double h = paragraphs_.empty() ? 0 : paragraphs_.back().y + paragraphs_.back().height;
    return {std::ceil(w), std::ceil(h)};
  }
  int position_at(QPointF p) const {
    if (paragraphs_.empty() || p.y() < 0) return 0;
    auto it = first_at(p.y());
    if (it == paragraphs_.end()) return static_cast<int>(whole_.size());
    const QTextLayout& layout = laid_out(*it);
    if (layout.lineCount() == 0) return it->start;
    int index = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
      if (p.y() - it->y >= layout.lineAt(i).y()) index = i;
    return it->start + layout.lineAt(index).xToCursor(p.x());
  }

  std::vector<SelectableParagraph> paragraphs_;
  QString whole_;  // the spans' texts, line feeds included
  double shaped_for_ = -1;
  bool spans_changed_ = true;  // the spans differ from those split into paragraphs_
  double laid_width_ = -1;
  TextStyle laid_style_;
  int anchor_ = 0;
  int extent_ = 0;
};
const NodeKind<SelectableNode> kSelectable("selectable-text");

}  // namespace

Element selectable_text(Value spans, Value options) {
  Value props = options.is_map() ? std::move(options) : Value::map({});
  return Element(kSelectable, std::move(props).assoc("spans"_kw, std::move(spans)));
}

std::string selected_text(const Surface& surface) {
  const auto it = selections().find(&surface);
  return it == selections().end() ? std::string() : it->second->selected();
}

bool copy_selection(const Surface& surface) {
  const std::string text = selected_text(surface);
  if (text.empty()) return false;
  platform::clipboard().set_text(text);
  return true;
}

const RenderNode* selection_at(const Surface& surface, QPointF p) {
  const auto it = selections().find(&surface);
  if (it == selections().end() || it->second->selected().empty()) return nullptr;
  for (RenderNode* n : surface.hit_test(p))
    if (n == it->second) return n;
  return nullptr;
}

}  // namespace zorva::ui
