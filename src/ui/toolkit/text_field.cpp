#include "ui/toolkit/text_field.h"

#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegion>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/qtloop/qt_loop.h"
#include "core/text.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui {

using namespace literals;

class TextFieldNode;

void TextController::set_text(std::string text) {
  text_ = std::move(text);
  selection_start_ = selection_end_ = static_cast<int>(text::utf16_length(text_).value());
  if (show_) show_();
  changed();
}

void TextController::set_selection(int start, int end) {
  const int length = static_cast<int>(text::utf16_length(text_).value());
  start = std::clamp(start, 0, length);
  end = std::clamp(end, start, length);
  if (start == selection_start_ && end == selection_end_) return;
  selection_start_ = start;
  selection_end_ = end;
  if (show_) show_();
  changed();
}

void TextController::changed() {
  auto listeners = listeners_;
  for (auto& fn : listeners)
    if (fn) fn();
}

namespace {

constexpr double kHeight = 56;
constexpr double kPadding = 12;
constexpr double kDenseSide = 8, kDenseLine = 10;  // a dense one-line field's text insets
constexpr double kLabelSpace = 10;                 // above the text, for the floating label
constexpr double kLineLimit = 32767;               // UTF-16 units in a one-line field

// What typed or pasted text a field takes: with digits only, none but digits; with a length
// limit, as much as fits in the room left.
struct InputRule {
  bool digits_only = false;
  int max_length = std::numeric_limits<int>::max();

  // The part of `inserted` to insert, replacing `selected` units of a text of `length` units.
  QString admit(QString inserted, qsizetype length, qsizetype selected) const {
    if (digits_only &&
        std::any_of(inserted.begin(), inserted.end(), [](QChar c) { return !c.isDigit() || c.unicode() > 0x7f; }))
      return {};
    const qsizetype room = std::max<qsizetype>(0, max_length - (length - selected));
    if (inserted.size() <= room) return inserted;
    inserted.truncate(room);
    // Never keep half of a surrogate pair.
    if (!inserted.isEmpty() && inserted.back().isHighSurrogate()) inserted.chop(1);
    return inserted;
  }
};

// Focus reports and select-all on focus, for either widget.
template <class Base>
class FocusReporting : public Base {
 public:
  using Base::Base;
  bool select_all_on_focus = false;
  std::function<void()> on_focus_change;  // the node repaints its outline

 protected:
  void focusInEvent(QFocusEvent* e) override {
    Base::focusInEvent(e);
    if (select_all_on_focus) this->selectAll();
    if (on_focus_change) on_focus_change();
  }
  void focusOutEvent(QFocusEvent* e) override {
    Base::focusOutEvent(e);
    if (on_focus_change) on_focus_change();
  }
};

using LineEdit = FocusReporting<QLineEdit>;

class AreaEdit final : public FocusReporting<QPlainTextEdit> {
 public:
  using FocusReporting::FocusReporting;
  InputRule rule;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const QString typed = e->text();
    const bool inserts = !typed.isEmpty() && std::none_of(typed.begin(), typed.end(), [](QChar c) {
      return c.category() == QChar::Other_Control && c != QChar('\r') && c != QChar('\n');
    });
    if (inserts && !isReadOnly() && !e->matches(QKeySequence::Paste)) {
      QString t = typed;
      t.replace(QChar('\r'), QChar('\n'));
      const QString admitted = rule.admit(t, document()->characterCount() - 1, selected());
      if (admitted != t) {
        e->accept();
        if (!admitted.isEmpty()) insertPlainText(admitted);
        return;
      }
    }
    QPlainTextEdit::keyPressEvent(e);
  }
  void insertFromMimeData(const QMimeData* source) override {
    if (source == nullptr || !source->hasText() || isReadOnly()) return;
    const QString admitted = rule.admit(source->text(), document()->characterCount() - 1, selected());
    if (!admitted.isEmpty()) insertPlainText(admitted);
  }

 private:
  qsizetype selected() const { return textCursor().selectionEnd() - textCursor().selectionStart(); }
};

std::unordered_map<const Surface*, std::unordered_set<TextFieldNode*>>& fields() {
  static std::unordered_map<const Surface*, std::unordered_set<TextFieldNode*>> map;
  return map;
}

// Visual lines of `doc`'s text at `width` in `font`, counting no further than `most`. Each block
// is measured only as far as `most` lines of it could reach (no glyph is narrower than 2 px), so a
// huge paste costs little here.
int count_lines(const QTextDocument& doc, const QFont& font, double width, int most) {
  const auto units_per_line = static_cast<qsizetype>(std::ceil(std::max(1.0, width) / 2)) + 1;
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  int lines = 0;
  for (QTextBlock b = doc.begin(); b.isValid() && lines < most; b = b.next()) {
    const QString text = b.text().left(units_per_line * (most - lines));
    if (text.isEmpty()) {
      ++lines;
      continue;
    }
    QTextLayout layout(text, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine l = layout.createLine(); l.isValid() && lines < most; l = layout.createLine()) {
      l.setLineWidth(std::max(1.0, width));
      ++lines;
    }
    layout.endLayout();
  }
  return std::max(1, lines);
}

double line_height(const QFont& font) {
  QTextLayout layout(QStringLiteral("x"), font);
  layout.beginLayout();
  const QTextLine l = layout.createLine();
  layout.endLayout();
  return std::ceil(l.height());
}

}  // namespace

class TextFieldNode final : public InputNode {
 public:
  QLineEdit* line() const { return qobject_cast<QLineEdit*>(widget_.data()); }
  QPlainTextEdit* area() const { return qobject_cast<QPlainTextEdit*>(widget_.data()); }

  bool takes_tap_outside() const override { return true; }
  void on_tap_outside() override {
    if (widget_ != nullptr && widget_->hasFocus()) invoke(element().prop("on-tap-outside"_kw));
  }
  bool takes_tap() const override { return true; }
  void on_tap(const Element&) override {
    if (widget_ != nullptr) widget_->setFocus(Qt::MouseFocusReason);
  }
  bool takes_focus() const override { return widget_ != nullptr; }
  QWidget* focus_widget() const override { return widget_.data(); }
  // A hidden widget cannot take the focus: it takes it as it next shows.
  void on_focus() override {
    if (widget_ == nullptr) return;
    if (widget_->isVisible())
      widget_->setFocus(Qt::TabFocusReason);
    else
      wants_focus_ = true;
  }

  void place() {
    if (widget_ == nullptr) return;
    const QRectF visible = visible_window_rect(*this);
    if (visible.isEmpty()) {
      widget_->hide();
      return;
    }
    const QRect box = text_rect().toAlignedRect();
    widget_->setGeometry(box);
    // Cut to what the scroll views show, less what later overlay entries and stacked layers cover.
    const QRegion shown = QRegion(visible.toAlignedRect() & box) - covered_region(*this);
    if (shown.isEmpty()) {
      widget_->hide();
      return;
    }
    if (shown == QRegion(box))
      widget_->clearMask();
    else
      widget_->setMask(shown.translated(-box.topLeft()));
    widget_->show();
    if (std::exchange(wants_focus_, false)) widget_->setFocus(Qt::OtherFocusReason);
  }

 protected:
  bool paints_self() const override { return true; }
  void did_mount() override {
    fields()[surface()].insert(this);
    // Off a canvas the field is drawn alone, empty, as tall as its least lines.
    multiline_ = element().flag("multiline"_kw) && !element().flag("obscured"_kw);
    lines_ = min_lines();
    Canvas* canvas = Canvas::of(*surface());
    auto* loop = dynamic_cast<async::QtLoop*>(&async::Loop::current());
    if (canvas == nullptr || loop == nullptr) return;
    const QString initial =
        QString::fromStdString(controller() != nullptr ? controller()->text() : string_prop("initial-text"));
    if (multiline_) {
      auto* edit = new AreaEdit(canvas);
      edit->on_focus_change = [this] { focus_changed(); };
      edit->setFrameShape(QFrame::NoFrame);
      edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      edit->setTabChangesFocus(true);
      edit->document()->setDocumentMargin(0);
      edit->viewport()->setAutoFillBackground(false);
      edit->setStyleSheet("QPlainTextEdit { background: transparent; border: none; }");
      widget_ = edit;
      apply_properties();
      edit->setPlainText(initial);
      // A signal queued before the node left must find it gone.
      loop->connect(edit, &QPlainTextEdit::textChanged, [h = handle()] {
        if (auto* n = alive(h)) n->text_changed(n->area()->toPlainText());
      });
      for (auto signal : {&QPlainTextEdit::cursorPositionChanged, &QPlainTextEdit::selectionChanged})
        loop->connect(edit, signal, [h = handle()] {
          if (auto* n = alive(h)) n->selection_changed();
        });
    } else {
      auto* edit = new LineEdit(canvas);
      edit->on_focus_change = [this] { focus_changed(); };
      edit->setFrame(false);
      edit->setStyleSheet("QLineEdit { background: transparent; border: none; }");
      widget_ = edit;
      apply_properties();
      edit->setText(initial);
      loop->connect(edit, &QLineEdit::textChanged, [h = handle()](const QString& t) {
        if (auto* n = alive(h)) n->text_changed(t);
      });
      loop->connect(edit, &QLineEdit::selectionChanged, [h = handle()] {
        if (auto* n = alive(h)) n->selection_changed();
      });
      loop->connect(edit, &QLineEdit::cursorPositionChanged, [h = handle()](int, int) {
        if (auto* n = alive(h)) n->selection_changed();
      });
      loop->connect(edit, &QLineEdit::returnPressed, [h = handle()] {
        if (auto* n = alive(h)) invoke(n->element().prop("on-submit"_kw), {Value(n->line()->text().toStdString())});
      });
    }
    widget_->setAttribute(Qt::WA_TranslucentBackground);
    widget_->hide();
    attach_controller();
    synced_length_ = widget_length();
    lines_ = count();
    // A hidden widget cannot take focus: it takes it as it first appears.
    wants_focus_ = element().flag("autofocus"_kw);
  }
  void did_update(const Element& old) override {
    if (widget_ == nullptr) return;
    apply_properties();
    // Taken where place() shows the widget, as autofocus is: a hidden widget cannot take it.
    if (const Value request = element().prop("focus-request"_kw);
        !request.is_nil() && request != old.prop("focus-request"_kw))
      wants_focus_ = true;
    if (old.prop("controller"_kw) != element().prop("controller"_kw)) {
      detach_controller();
      attach_controller();
      if (TextController* c = controller()) show_text(c->text());
    }
    if (multiline_) refresh_lines();
  }
  void will_unmount() override {
    detach_controller();
    if (auto it = fields().find(surface()); it != fields().end()) {
      it->second.erase(this);
      if (it->second.empty()) fields().erase(it);
    }
    if (auto* e = dynamic_cast<LineEdit*>(widget_.data())) e->on_focus_change = nullptr;
    if (auto* e = dynamic_cast<AreaEdit*>(widget_.data())) e->on_focus_change = nullptr;
    // The keys stay with the window: a field that goes with the focus leaves it to the canvas, or
    // the next Tab would land on no stop (a form replaced by the screen it led to).
    if (widget_ != nullptr && widget_->hasFocus())
      if (Canvas* canvas = Canvas::of(*surface())) canvas->setFocus(Qt::OtherFocusReason);
    delete widget_.data();
    widget_ = nullptr;
  }

  QSizeF perform_layout(const Constraints& c) override {
    const double width = c.has_bounded_width() ? c.max_w : 280;
    if (!multiline_) return c.constrain({width, line_box_height()});
    if (width != counted_width_) {
      counted_width_ = width;
      lines_ = count(width);
    }
    return c.constrain({width, height_for(lines_)});
  }
  QSizeF compute_dry_layout(const Constraints& c) override {
    const double width = c.has_bounded_width() ? c.max_w : 280;
    return c.constrain({width, multiline_ ? height_for(count(width)) : line_box_height()});
  }
  bool hit_test_self(QPointF) override { return true; }

  void paint(PaintContext& ctx) override {
    const Theme& t = theme();
    const bool focused = widget_ != nullptr && widget_->hasFocus();
    const bool empty = is_empty();
    PainterSave save(ctx.painter);
    ctx.painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(), size());
    const double unfocused_width = element().number("outline-width"_kw, 1);
    const double outline =
        std::max(0.0, focused ? element().number("focused-outline-width"_kw, element().number("outline-width"_kw, 2))
                              : unfocused_width);
    const QColor line = focused ? color("focused-outline-color", color("outline-color", t.colors.primary))
                                : color("outline-color", t.divider);
    const double radius = std::max(0.0, element().number("radius"_kw, 4));
    ctx.painter.setPen(outline > 0 ? QPen(line, outline) : QPen(Qt::NoPen));
    ctx.painter.setBrush(color("fill-color", t.colors.surface));
    const double inset = outline / 2;
    ctx.painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius, radius);
    const std::string label = string_prop("label");
    const std::string hint = string_prop("hint");
    const TextStyle body = style();
    // Several lines: a resting label or a hint sits on the first line, as the text would.
    const Qt::Alignment resting = Qt::AlignLeft | (multiline_ ? Qt::AlignTop : Qt::AlignVCenter);
    QRectF resting_area = text_area();
    if (multiline_) resting_area.setHeight(line_height(body.font()));
    if (!label.empty()) {
      // The label floats above the text once there is text or focus.
      const bool floating = focused || !empty;
      TextStyle small = body;
      small.size = 12;
      small.color = color("label-color", focused ? t.colors.primary : body.color);
      small = small.merged(element().prop("floating-label-style"_kw));
      TextStyle resting_style = body;
      resting_style.color = color("label-color", body.color);
      resting_style = resting_style.merged(element().prop("label-style"_kw));
      const TextStyle& style = floating ? small : resting_style;
      ctx.painter.setFont(style.font());
      ctx.painter.setPen(style.color);
      if (floating)
        ctx.painter.drawText(QRectF(side(), 4, size().width() - 2 * side(), 16), Qt::AlignVCenter | Qt::AlignLeft,
                             QString::fromStdString(label));
      else
        ctx.painter.drawText(resting_area, resting, QString::fromStdString(label));
    }
    if (empty && !hint.empty() && (label.empty() || focused)) {
      QColor faded = body.color;
      faded.setAlphaF(faded.alphaF() * 0.5);
      const QColor c = color("hint-color", faded);
      ctx.painter.setFont(body.font());
      ctx.painter.setPen(c);
      ctx.painter.drawText(resting_area, resting, QString::fromStdString(hint));
    }
    paint_covered_text(ctx);
  }

 private:
  static TextFieldNode* alive(const std::weak_ptr<InputNode*>& h) {
    const auto p = h.lock();
    auto* n = p ? static_cast<TextFieldNode*>(*p) : nullptr;
    return n != nullptr && n->widget_ != nullptr ? n : nullptr;
  }
  std::string string_prop(const char* name) const {
    const Value v = element().prop(Value::keyword(name));
    return v.is_string() ? std::string(v.as_string()) : std::string();
  }
  QColor color(const char* name, QColor fallback) const {
    return color_from(element().prop(Value::keyword(name)), fallback);
  }
  TextStyle style() const {
    const Theme& t = const_cast<TextFieldNode*>(this)->theme();
    TextStyle s = t.text.body;
    s.color = t.colors.on_surface;
    return s.merged(element().prop("style"_kw));
  }
  // The outline shows the focus; the keys go on from the field that took it.
  void focus_changed() {
    mark_needs_paint();
    if (widget_ == nullptr || !widget_->hasFocus()) return;
    if (KeyRouter* keys = KeyRouter::of(*surface())) keys->note_native_focus(*this);
  }
  bool is_empty() const {
    if (const QLineEdit* e = line()) return e->text().isEmpty();
    if (const QPlainTextEdit* e = area()) return e->document()->isEmpty();
    return true;
  }

  // Where later layers cover the field, place() cuts the widget away; its text is drawn here
  // instead, beneath those layers, so a translucent one (a dimming popup) dims it as it dims the
  // rest of the field rather than hiding it.
  void paint_covered_text(PaintContext& ctx) {
    if (widget_ == nullptr) return;
    const QRect box = text_rect().toAlignedRect();
    const QRegion under = covered_region(*this) & box;
    bool invertible = false;
    const QTransform to_local = window_transform().inverted(&invertible);
    if (under.isEmpty() || !invertible) return;
    if (widget_->geometry() != box) widget_->setGeometry(box);
    // Drawn through an image of our own: rendering straight through the painter loses its
    // window mapping inside an opacity layer.
    const QRegion source = under.translated(-box.topLeft());
    const QRect area = source.boundingRect();
    QImage image(static_cast<int>(std::ceil(area.width() * ctx.pixel_ratio)),
                 static_cast<int>(std::ceil(area.height() * ctx.pixel_ratio)), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    image.setDevicePixelRatio(ctx.pixel_ratio);
    image.fill(Qt::transparent);
    widget_->render(&image, QPoint(), source, QWidget::DrawChildren | QWidget::IgnoreMask);
    PainterSave save(ctx.painter);
    ctx.painter.setTransform(to_local, true);
    ctx.painter.setClipRegion(under, Qt::IntersectClip);
    ctx.painter.drawImage(box.topLeft() + area.topLeft(), image);
  }

  // --- several lines ---------------------------------------------------------------------
  int min_lines() const { return std::clamp(static_cast<int>(element().number("min-lines"_kw, 3)), 1, 1000); }
  int max_lines() const {
    return std::clamp(static_cast<int>(element().number("max-lines"_kw, 10)), min_lines(), 1000);
  }
  double top_space() const { return string_prop("label").empty() ? 0 : kLabelSpace; }
  // The node's height for `lines` lines of text (one pixel more keeps the widget from scrolling).
  double height_for(int lines) const { return top_space() + 2 * kPadding + lines * line_height(style().font()) + 1; }
  int count(double width = -1) const {
    const QPlainTextEdit* e = area();
    if (e == nullptr) return min_lines();
    if (width < 0) width = counted_width_ >= 0 ? counted_width_ : 280;
    const int n = count_lines(*e->document(), style().font(), width - 2 * kPadding, max_lines());
    return std::clamp(n, min_lines(), max_lines());
  }
  void refresh_lines() {
    const int n = count();
    if (n != lines_) {
      lines_ = n;
      mark_needs_layout();
    }
  }

  // Where the text sits, in the node's coordinates: below a floating label when there is one.
  // A compact one-line field: the line and the given space above and below, none at the sides.
  std::optional<double> compact_padding() const {
    const Value p = element().prop("compact-padding"_kw);
    if (multiline_ || !p.is_number() || !std::isfinite(p.as_number())) return std::nullopt;
    return std::max(0.0, p.as_number());
  }
  // A dense one-line field: the line with kDenseLine above and below, kDenseSide at the sides.
  bool dense() const { return !multiline_ && !compact_padding() && element().prop("dense"_kw).truthy(); }
  double side() const { return dense() ? kDenseSide : kPadding; }
  double line_box_height() const {
    if (const std::optional<double> p = compact_padding())
      return top_space() + 2 * *p + line_height(style().font()) + 1;
    if (dense()) return top_space() + 2 * kDenseLine + line_height(style().font()) + 1;
    return kHeight;
  }
  QRectF text_area() const {
    const double top = top_space();
    if (const std::optional<double> p = compact_padding())
      return QRectF(0, top + *p, size().width(), std::max(0.0, size().height() - top - 2 * *p));
    if (dense())
      return QRectF(kDenseSide, top + kDenseLine, std::max(0.0, size().width() - 2 * kDenseSide),
                    std::max(0.0, size().height() - top - 2 * kDenseLine));
    const double width = std::max(0.0, size().width() - 2 * kPadding);
    if (!multiline_) return QRectF(kPadding, top, width, std::max(0.0, size().height() - top));
    return QRectF(kPadding, top + kPadding, width, std::max(0.0, size().height() - top - 2 * kPadding));
  }
  QRectF text_rect() const { return window_transform().mapRect(text_area()); }

  TextController* controller() const {
    const auto* c = unbox<TextControllerPtr>(element().prop("controller"_kw));
    return c != nullptr && *c ? c->get() : nullptr;
  }
  void show_text(const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (QLineEdit* e = line(); e != nullptr && e->text() != t) e->setText(t);
    if (QPlainTextEdit* e = area(); e != nullptr && e->toPlainText() != t) e->setPlainText(t);
  }
  void show_selection(int start, int end) {
    if (read_selection() == std::pair(start, end)) return;
    if (QLineEdit* e = line()) e->setSelection(start, end - start);
    if (QPlainTextEdit* e = area()) {
      QTextCursor cursor = e->textCursor();
      cursor.setPosition(start);
      cursor.setPosition(end, QTextCursor::KeepAnchor);
      e->setTextCursor(cursor);
    }
  }
  // The widget's selection, in UTF-16 units (start == end: the cursor).
  std::pair<int, int> read_selection() const {
    if (const QLineEdit* e = line()) {
      if (!e->hasSelectedText()) return {e->cursorPosition(), e->cursorPosition()};
      return {e->selectionStart(), e->selectionEnd()};
    }
    if (const QPlainTextEdit* e = area()) return {e->textCursor().selectionStart(), e->textCursor().selectionEnd()};
    return {0, 0};
  }
  void attach_controller() {
    TextController* c = controller();
    if (c == nullptr) return;
    attached_ = c;
    c->show_ = [this] {
      show_text(attached_->text_);
      show_selection(attached_->selection_start_, attached_->selection_end_);
    };
  }
  void detach_controller() {
    if (attached_ != nullptr) attached_->show_ = nullptr;
    attached_ = nullptr;
  }
  void apply_properties() {
    // One line holds at most the line edit's own limit, which keeps a pasted megabyte from
    // stalling every key while the whole line is shaped again; several lines have none.
    const Value max = element().prop("max-length"_kw);
    const double most = multiline_ ? double(std::numeric_limits<int>::max()) : kLineLimit;
    const int max_length =
        static_cast<int>(max.is_number() && max.as_number() >= 0 ? std::min(max.as_number(), most) : most);
    const bool digits = element().flag("digits-only"_kw);
    QWidget* w = widget_.data();
    if (auto* e = dynamic_cast<LineEdit*>(w)) {
      e->setEchoMode(element().flag("obscured"_kw) ? QLineEdit::Password : QLineEdit::Normal);
      e->setReadOnly(element().flag("read-only"_kw));
      e->select_all_on_focus = element().flag("select-all-on-focus"_kw);
      // Setting the limit sets the text again, which moves the cursor to the end: only on a change.
      if (e->maxLength() != max_length) e->setMaxLength(max_length);
      e->setAlignment((element().prop("text-align"_kw) == "center"_kw ? Qt::AlignHCenter : Qt::AlignLeft) |
                      Qt::AlignVCenter);
      if (digits) {
        if (e->validator() == nullptr)
          e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
      } else if (e->validator() != nullptr) {
        delete e->validator();
        e->setValidator(nullptr);
      }
    }
    if (auto* e = dynamic_cast<AreaEdit*>(w)) {
      e->setReadOnly(element().flag("read-only"_kw));
      e->select_all_on_focus = element().flag("select-all-on-focus"_kw);
      e->rule = InputRule{digits, max_length};
    }
    const TextStyle s = style();
    QPalette pal = w->palette();
    pal.setColor(QPalette::Text, s.color);
    w->setPalette(pal);
    w->setFont(s.font());
  }
  void text_changed(const QString& text) {
    synced_length_ = text.size();
    mark_needs_paint();
    if (multiline_) refresh_lines();
    const std::string s = text.toStdString();
    if (attached_ != nullptr && attached_->text_ != s) {
      attached_->text_ = s;
      std::tie(attached_->selection_start_, attached_->selection_end_) = read_selection();
      attached_->changed();
    }
    invoke(element().prop("on-changed"_kw), {Value(s)});
  }
  void selection_changed() {
    // A selection that moved with a text change is taken with the text.
    if (attached_ == nullptr || widget_length() != synced_length_) return;
    const auto [start, end] = read_selection();
    if (start == attached_->selection_start_ && end == attached_->selection_end_) return;
    attached_->selection_start_ = start;
    attached_->selection_end_ = end;
    attached_->changed();
  }
  qsizetype widget_length() const {
    if (const QLineEdit* e = line()) return e->text().size();
    if (const QPlainTextEdit* e = area()) return e->document()->characterCount() - 1;
    return 0;
  }

  QPointer<QWidget> widget_;
  TextController* attached_ = nullptr;
  bool wants_focus_ = false;
  bool multiline_ = false;
  int lines_ = 1;
  double counted_width_ = -1;
  qsizetype synced_length_ = -1;  // the widget's length at the last text change taken
};

namespace {
const NodeKind<TextFieldNode> kTextField("text-field");
}  // namespace

Element text_field(Value props) { return Element(kTextField, std::move(props)); }

QLineEdit* text_field_widget(const RenderNode& node) {
  const auto* f = dynamic_cast<const TextFieldNode*>(&node);
  return f != nullptr ? f->line() : nullptr;
}

QPlainTextEdit* text_area_widget(const RenderNode& node) {
  const auto* f = dynamic_cast<const TextFieldNode*>(&node);
  return f != nullptr ? f->area() : nullptr;
}

void place_text_fields(Surface& surface) {
  const auto it = fields().find(&surface);
  if (it == fields().end()) return;
  for (TextFieldNode* f : it->second) f->place();
}

}  // namespace zorva::ui
