#include "ui/toolkit/canvas.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QWheelEvent>
#include <optional>
#include <unordered_map>

#include "core/async_loop.h"
#include "core/fn.h"
#include "core/heap_return.h"
#include "ui/toolkit/popup_menu.h"
#include "ui/toolkit/selectable_text.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui {

namespace {
std::unordered_map<const Surface*, Canvas*>& canvases() {
  static std::unordered_map<const Surface*, Canvas*> map;
  return map;
}

// Frames free what the last screen held: its pages go back at most twice a minute of use.
memory::HeapReturn& heap_return() {
  static memory::HeapReturn heap(std::chrono::seconds(30));
  return heap;
}
}  // namespace

Canvas* Canvas::of(const Surface& surface) {
  const auto it = canvases().find(&surface);
  return it == canvases().end() ? nullptr : it->second;
}

Canvas::Canvas(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  static const bool accessible = (QAccessible::installFactory(canvas_accessible_factory), true);
  (void)accessible;
  Media m;
  m.size = QSizeF(width(), height());
  m.pixel_ratio = devicePixelRatioF();
  surface_ = std::make_unique<Surface>(m);
  pointer_ = std::make_unique<PointerRouter>(*surface_);
  keys_ = std::make_unique<KeyRouter>(*surface_);
  canvases()[surface_.get()] = this;
  surface_->set_frame_listener([this](const QRegion& damage) {
    if (!damage.isEmpty()) {
      update(damage);
      paint_pending_ = true;
    }
    place_text_fields(*surface_);
    keys_->after_frame();
    pointer_->after_frame();
    // Nothing to draw and nothing drawn before still to paint: the window shows this frame already.
    if (damage.isEmpty() && !paint_pending_) pointer_->frame_shown();
    heap_return().after_activity(async::Loop::current().now());
  });
  previous_scheduler_ = app::async_ui::frame_scheduler_slot().install(surface_.get());
}

Canvas::~Canvas() {
  canvases().erase(surface_.get());
  if (&app::async_ui::frame_scheduler() == surface_.get())
    app::async_ui::frame_scheduler_slot().install(previous_scheduler_);
}

void Canvas::sync_media() {
  Media m = surface_->media();
  m.size = QSizeF(width(), height());
  m.pixel_ratio = devicePixelRatioF();
  surface_->set_media(m);
}

void Canvas::paintEvent(QPaintEvent* event) {
  paint_pending_ = false;
  pointer_->frame_shown();
  QPainter p(this);
  const QImage& image = surface_->image();
  if (image.isNull()) {
    p.fillRect(event->rect(), surface_->theme().canvas);
    return;
  }
  // Every frame paints the canvas colour first, so an opaque one leaves no pixel to blend:
  // a copy does the blend's work for a fraction of its cost.
  if (surface_->theme().canvas.alpha() == 255) p.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& r : event->region()) {
    const double dpr = image.devicePixelRatio();
    const QRectF source(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr);
    p.drawImage(QRectF(r), image, source);
  }
}

void Canvas::resizeEvent(QResizeEvent*) { sync_media(); }

void Canvas::mousePressEvent(QMouseEvent* event) {
  // A press on what a frame not shown yet put under a still pointer goes nowhere.
  if (pointer_->changed_unseen(event->position())) return;
  keys_->pointer_pressed(event->position());
  if (event->button() == Qt::LeftButton) pointer_->press(event->position());
}

void Canvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pointer_->release(event->position());
}

void Canvas::mouseMoveEvent(QMouseEvent* event) {
  pointer_->move(event->position(), (event->buttons() & Qt::LeftButton) != 0);
}

void Canvas::leaveEvent(QEvent*) { pointer_->leave(); }

void Canvas::wheelEvent(QWheelEvent* event) {
  if (pointer_->wheel(event->position(), event->angleDelta(), event->pixelDelta()))
    event->accept();
  else
    event->ignore();
}

}  // namespace zorva::ui

namespace zorva::ui {

// Escape goes to the topmost escape scope (a field holding focus passes it on to the canvas),
// Enter and Space press the focused stop, the arrows move in its focus group; the copy keys copy
// the selected text.
void Canvas::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  const bool press = plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space);
  std::optional<KeyRouter::Arrow> arrow;
  if (plain && key == Qt::Key_Left) arrow = KeyRouter::Arrow::left;
  if (plain && key == Qt::Key_Right) arrow = KeyRouter::Arrow::right;
  if (plain && key == Qt::Key_Up) arrow = KeyRouter::Arrow::up;
  if (plain && key == Qt::Key_Down) arrow = KeyRouter::Arrow::down;
  if ((key == Qt::Key_Escape && keys_->escape()) || (press && keys_->activate()) ||
      (arrow && keys_->move_in_group(*arrow)) || (event->matches(QKeySequence::Copy) && copy_selection(*surface_))) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool Canvas::focusNextPrevChild(bool next) {
  keys_->move_focus(next);
  return true;
}

void Canvas::contextMenuEvent(QContextMenuEvent* event) {
  const RenderNode* selection = selection_at(*surface_, event->pos());
  if (selection == nullptr) {
    event->ignore();
    return;
  }
  QPointer<Canvas> self(this);  // the choice arrives through the loop, maybe after the canvas
  open_popup_menu(*selection, [self] {
    return std::vector<MenuEntry>{{"Copy", make_fn("copy", [self](std::span<const Value>) {
                                     if (self) copy_selection(self->surface());
                                     return Value();
                                   })}};
  });
  event->accept();
}

}  // namespace zorva::ui
