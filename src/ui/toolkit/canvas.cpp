#include "ui/toolkit/canvas.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

namespace zorva::ui {

Canvas::Canvas(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  Media m;
  m.size = QSizeF(width(), height());
  m.pixel_ratio = devicePixelRatioF();
  surface_ = std::make_unique<Surface>(m);
  surface_->set_frame_listener([this](const QRegion& damage) {
    if (!damage.isEmpty()) update(damage);
  });
  previous_scheduler_ = app::async_ui::frame_scheduler_slot().install(surface_.get());
}

Canvas::~Canvas() {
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
  QPainter p(this);
  const QImage& image = surface_->image();
  if (image.isNull()) {
    p.fillRect(event->rect(), surface_->theme().canvas);
    return;
  }
  for (const QRect& r : event->region()) {
    const double dpr = image.devicePixelRatio();
    const QRectF source(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr);
    p.drawImage(QRectF(r), image, source);
  }
}

void Canvas::resizeEvent(QResizeEvent*) { sync_media(); }

void Canvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) presses_.press(*surface_, event->position());
}

void Canvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) presses_.release(*surface_, event->position());
}

}  // namespace zorva::ui
