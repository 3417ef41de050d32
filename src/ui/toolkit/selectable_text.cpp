#include "ui/toolkit/selectable_text.h"

#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/clipboard.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui {

using namespace literals;

namespace {

class SelectableNode;

// The window's one selection: the node holding it.
std::unordered_map<const Surface*, SelectableNode*>& selections() {
  static std::unordered_map<const Surface*, SelectableNode*> map;
  return map;
}

class SelectableNode final : public InputNode {
 public:
  std::string selected() const {
    const int a = std::min(anchor_, extent_), b = std::max(anchor_, extent_);
    if (a == b) return {};
    return layout_.text().mid(a, b - a).replace(QChar::LineSeparator, QChar('\n')).toStdString();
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
    QVector<QTextLayout::FormatRange> sel;
    const int a = std::min(anchor_, extent_), b = std::max(anchor_, extent_);
    if (a != b) {
      QTextLayout::FormatRange r;
      r.start = a;
      r.length = b - a;
      QColor fill = theme().colors.primary;
      fill.setAlphaF(0.4);
      r.format.setBackground(fill);
      sel.push_back(r);
    }
    layout_.draw(&ctx.painter, QPointF(), sel);
  }

 private:
  void take_selection() {
    SelectableNode*& holder = selections()[surface()];
    if (holder != nullptr && holder != this) holder->clear_selection();
    holder = this;
  }
  void shape(double width) {
    if (shaped_for_ == width) return;
    const TextStyle base = theme().text.body.merged(element().prop("style"_kw));
    QString text;
    QVector<QTextLayout::FormatRange> formats;
    for (const Value& span : element().prop("spans"_kw).items()) {
      const Value t = span.get("text"_kw);
      const QString piece = QString::fromStdString(t.is_string() ? std::string(t.as_string()) : std::string());
      QTextLayout::FormatRange r;
      r.start = static_cast<int>(text.size());
      r.length = static_cast<int>(piece.size());
      const TextStyle s = base.merged(span.get("style"_kw));
      r.format.setFont(s.font(), QTextCharFormat::FontPropertiesAll);
      r.format.setForeground(s.color);
      text += piece;
      if (r.length > 0) formats.push_back(r);
    }
    // QTextLayout breaks lines only at the line separator; copies turn it back into a line feed.
    text.replace(QChar('\n'), QChar::LineSeparator);
    layout_.clearLayout();
    layout_.setText(text);
    layout_.setFont(base.font());
    layout_.setFormats(formats);
    layout_.setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_.setTextOption(option);
    layout_.beginLayout();
    double y = 0;
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout_.endLayout();
    shaped_for_ = width;
  }
  QSizeF extent() const {
    double w = 0, h = 0;
    for (int i = 0; i < layout_.lineCount(); ++i) {
      const QTextLine line = layout_.lineAt(i);
      w = std::max(w, line.naturalTextWidth());
      h = line.y() + line.height();
    }
    return {std::ceil(w), std::ceil(h)};
  }
  int position_at(QPointF p) const {
    if (layout_.lineCount() == 0) return 0;
    int index = 0;
    for (int i = 0; i < layout_.lineCount(); ++i)
      if (p.y() >= layout_.lineAt(i).y()) index = i;
    const QTextLine line = layout_.lineAt(index);
    if (p.y() < 0) return 0;
    if (p.y() > line.y() + line.height() && index == layout_.lineCount() - 1) return static_cast<int>(layout_.text().size());
    return line.xToCursor(p.x());
  }

  QTextLayout layout_;
  double shaped_for_ = -1;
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
