#include "ui/toolkit/text_field.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRegion>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/qtloop/qt_loop.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui {

using namespace literals;

class TextFieldNode;

void TextController::set_text(std::string text) {
  text_ = std::move(text);
  selection_start_ = selection_end_ = static_cast<int>(QString::fromStdString(text_).size());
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

class FieldEdit final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  bool select_all_on_focus = false;
  std::function<void()> on_focus_change;  // the node repaints its outline

 protected:
  void focusInEvent(QFocusEvent* e) override {
    QLineEdit::focusInEvent(e);
    if (select_all_on_focus) selectAll();
    if (on_focus_change) on_focus_change();
  }
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    if (on_focus_change) on_focus_change();
  }
};

std::unordered_map<const Surface*, std::unordered_set<TextFieldNode*>>& fields() {
  static std::unordered_map<const Surface*, std::unordered_set<TextFieldNode*>> map;
  return map;
}

}  // namespace

class TextFieldNode final : public InputNode {
 public:
  QLineEdit* widget() const { return edit_; }

  bool takes_tap_outside() const override { return true; }
  void on_tap_outside() override {
    if (edit_ != nullptr && edit_->hasFocus()) invoke(element().prop("on-tap-outside"_kw));
  }
  bool takes_tap() const override { return true; }
  void on_tap() override {
    if (edit_ != nullptr) edit_->setFocus(Qt::MouseFocusReason);
  }

  void place() {
    if (edit_ == nullptr) return;
    const QRectF visible = visible_window_rect(*this);
    if (visible.isEmpty()) {
      edit_->hide();
      return;
    }
    const QRect box = text_rect().toAlignedRect();
    edit_->setGeometry(box);
    // Cut to what the scroll views show, less what later overlay entries cover.
    const QRegion shown = QRegion(visible.toAlignedRect() & box) - covered_region(*this);
    if (shown.isEmpty()) {
      edit_->hide();
      return;
    }
    if (shown == QRegion(box)) edit_->clearMask();
    else edit_->setMask(shown.translated(-box.topLeft()));
    edit_->show();
    if (std::exchange(wants_focus_, false)) edit_->setFocus(Qt::OtherFocusReason);
  }

 protected:
  void did_mount() override {
    fields()[surface()].insert(this);
    Canvas* canvas = Canvas::of(*surface());
    auto* loop = dynamic_cast<async::QtLoop*>(&async::Loop::current());
    if (canvas == nullptr || loop == nullptr) return;
    auto* edit = new FieldEdit(canvas);
    edit->on_focus_change = [this] { mark_needs_paint(); };
    edit_ = edit;
    edit_->setFrame(false);
    edit_->setAttribute(Qt::WA_TranslucentBackground);
    edit_->setStyleSheet("QLineEdit { background: transparent; border: none; }");
    edit_->hide();
    apply_properties();
    if (TextController* c = controller()) edit_->setText(QString::fromStdString(c->text()));
    else edit_->setText(QString::fromStdString(string_prop("initial-text")));
    attach_controller();
    // A signal queued before the node left must find it gone.
    loop->connect(edit_.data(), &QLineEdit::textChanged, [h = handle()](const QString& t) {
      if (auto* n = alive(h)) n->text_changed(t);
    });
    loop->connect(edit_.data(), &QLineEdit::returnPressed, [h = handle()] {
      if (auto* n = alive(h)) invoke(n->element().prop("on-submit"_kw), {Value(n->edit_->text().toStdString())});
    });
    // A hidden widget cannot take focus: it takes it as it first appears.
    wants_focus_ = element().flag("autofocus"_kw);
  }
  void did_update(const Element& old) override {
    if (edit_ == nullptr) return;
    apply_properties();
    if (old.prop("controller"_kw) != element().prop("controller"_kw)) {
      detach_controller();
      attach_controller();
      if (TextController* c = controller()) edit_->setText(QString::fromStdString(c->text()));
    }
  }
  void will_unmount() override {
    detach_controller();
    if (auto it = fields().find(surface()); it != fields().end()) {
      it->second.erase(this);
      if (it->second.empty()) fields().erase(it);
    }
    if (auto* e = static_cast<FieldEdit*>(edit_.data())) e->on_focus_change = nullptr;
    delete edit_.data();
    edit_ = nullptr;
  }
  void mark_for_change(const Element&) override { mark_needs_paint(); }

  QSizeF perform_layout(const Constraints& c) override {
    return c.constrain({c.has_bounded_width() ? c.max_w : 280, kHeight});
  }
  QSizeF compute_dry_layout(const Constraints& c) override { return perform_layout(c); }
  bool hit_test_self(QPointF) override { return true; }

  void paint(PaintContext& ctx) override {
    const Theme& t = theme();
    const bool focused = edit_ != nullptr && edit_->hasFocus();
    const bool empty = edit_ == nullptr || edit_->text().isEmpty();
    PainterSave save(ctx.painter);
    ctx.painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(), size());
    ctx.painter.setPen(QPen(focused ? t.colors.primary : t.divider, focused ? 2 : 1));
    ctx.painter.setBrush(t.colors.surface);
    ctx.painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    const std::string label = string_prop("label");
    const std::string hint = string_prop("hint");
    TextStyle small = t.text.body;
    small.size = 12;
    small.color = focused ? t.colors.primary : t.colors.on_surface;
    if (!label.empty()) {
      // The label floats above the text once there is text or focus.
      const bool floating = focused || !empty;
      TextStyle style = floating ? small : t.text.body;
      ctx.painter.setFont(style.font());
      ctx.painter.setPen(floating ? small.color : t.colors.on_surface);
      const QRectF where = floating ? QRectF(kPadding, 4, size().width() - 2 * kPadding, 16) : text_area();
      ctx.painter.drawText(where, Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(label));
    }
    if (empty && !hint.empty() && (label.empty() || focused)) {
      QColor c = t.colors.on_surface;
      c.setAlphaF(0.5);
      ctx.painter.setFont(t.text.body.font());
      ctx.painter.setPen(c);
      ctx.painter.drawText(text_area(), Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(hint));
    }
  }

 private:
  static TextFieldNode* alive(const std::weak_ptr<InputNode*>& h) {
    const auto p = h.lock();
    auto* n = p ? static_cast<TextFieldNode*>(*p) : nullptr;
    return n != nullptr && n->edit_ != nullptr ? n : nullptr;
  }
  std::string string_prop(const char* name) const {
    const Value v = element().prop(Value::keyword(name));
    return v.is_string() ? std::string(v.as_string()) : std::string();
  }
  // Where the text sits, in the node's coordinates: below a floating label when there is one.
  QRectF text_area() const {
    const double top = string_prop("label").empty() ? 0 : 10;
    return QRectF(kPadding, top, std::max(0.0, size().width() - 2 * kPadding), std::max(0.0, size().height() - top));
  }
  QRectF text_rect() const { return window_transform().mapRect(text_area()); }

  TextController* controller() const {
    const auto* c = unbox<TextControllerPtr>(element().prop("controller"_kw));
    return c != nullptr && *c ? c->get() : nullptr;
  }
  void attach_controller() {
    TextController* c = controller();
    if (c == nullptr) return;
    attached_ = c;
    c->show_ = [this] {
      if (edit_ != nullptr && edit_->text().toStdString() != attached_->text_)
        edit_->setText(QString::fromStdString(attached_->text_));
    };
  }
  void detach_controller() {
    if (attached_ != nullptr) attached_->show_ = nullptr;
    attached_ = nullptr;
  }
  void apply_properties() {
    auto* e = static_cast<FieldEdit*>(edit_.data());
    e->setEchoMode(element().flag("obscured"_kw) ? QLineEdit::Password : QLineEdit::Normal);
    e->setReadOnly(element().flag("read-only"_kw));
    e->select_all_on_focus = element().flag("select-all-on-focus"_kw);
    const Value max = element().prop("max-length"_kw);
    e->setMaxLength(max.is_number() && max.as_number() >= 0 ? static_cast<int>(std::min(max.as_number(), 32767.0)) : 32767);
    if (element().flag("digits-only"_kw)) {
      if (e->validator() == nullptr)
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    } else if (e->validator() != nullptr) {
      delete e->validator();
      e->setValidator(nullptr);
    }
    const Theme& t = theme();
    QPalette pal = e->palette();
    pal.setColor(QPalette::Text, t.colors.on_surface);
    e->setPalette(pal);
    e->setFont(t.text.body.font());
  }
  void text_changed(const QString& text) {
    mark_needs_paint();
    const std::string s = text.toStdString();
    if (attached_ != nullptr && attached_->text_ != s) {
      attached_->text_ = s;
      attached_->selection_start_ = edit_->selectionStart() >= 0 ? edit_->selectionStart() : edit_->cursorPosition();
      attached_->selection_end_ = attached_->selection_start_ + static_cast<int>(edit_->selectedText().size());
      attached_->changed();
    }
    invoke(element().prop("on-changed"_kw), {Value(s)});
  }

  QPointer<QLineEdit> edit_;
  TextController* attached_ = nullptr;
  bool wants_focus_ = false;
};

namespace {
const NodeKind<TextFieldNode> kTextField("text-field");
}  // namespace

Element text_field(Value props) { return Element(kTextField, std::move(props)); }

QLineEdit* text_field_widget(const RenderNode& node) {
  const auto* f = dynamic_cast<const TextFieldNode*>(&node);
  return f != nullptr ? f->widget() : nullptr;
}

void place_text_fields(Surface& surface) {
  const auto it = fields().find(&surface);
  if (it == fields().end()) return;
  for (TextFieldNode* f : it->second) f->place();
}

}  // namespace zorva::ui
