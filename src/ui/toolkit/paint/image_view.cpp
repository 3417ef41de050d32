#include "ui/toolkit/paint/image_view.h"

#include <QPainter>
#include <QTransform>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/paint/paint_style.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/render_node.h"
#include "ui/toolkit/ticker.h"

namespace zorva::ui::paint {

using namespace literals;

namespace {

Fit fit_of(const Value& v) {
  if (v == "cover"_kw) return Fit::cover;
  if (v == "fill"_kw) return Fit::fill;
  return Fit::contain;
}

// Where a picture of `picture` size lands in a box of `box` size.
QRectF fitted(QSizeF box, QSizeF picture, Fit fit, Alignment alignment) {
  if (picture.isEmpty() || box.isEmpty()) return {};
  QSizeF drawn = box;
  if (fit != Fit::fill) {
    const double sx = box.width() / picture.width(), sy = box.height() / picture.height();
    const double s = fit == Fit::cover ? std::max(sx, sy) : std::min(sx, sy);
    drawn = picture * s;
  }
  return QRectF(alignment.place(box, drawn), drawn);
}

// True when `v` is a whole number of device pixels (beyond the rounding of the transforms).
bool whole(double v) { return std::abs(v - std::round(v)) < 1e-6; }

// Draws `picture` into `target`. A picture that lands on the device pixel for pixel, at whole
// pixels, is drawn unfiltered from a device-aligned origin: filtering would give the same pixels,
// but Qt then blends it row by row on this thread instead of handing a filtered fill to its
// drawing threads, whose hand-offs were most of an animated picture's cost per frame.
void draw_picture(QPainter& painter, const QRectF& target, const QImage& picture, bool filter) {
  const QTransform device = painter.deviceTransform();
  if (device.type() <= QTransform::TxScale && device.m11() > 0 && device.m22() > 0 && picture.devicePixelRatio() == 1) {
    const QRectF on_device = device.mapRect(target);
    if (whole(on_device.left()) && whole(on_device.top()) && whole(on_device.width()) && whole(on_device.height()) &&
        QSize(static_cast<int>(std::lround(on_device.width())), static_cast<int>(std::lround(on_device.height()))) ==
            picture.size()) {
      PainterSave save(painter);
      // World coordinates that are device pixels, with the picture's corner at the origin.
      painter.setWorldTransform(QTransform::fromTranslate(std::round(on_device.left()), std::round(on_device.top())) *
                                device.inverted() * painter.worldTransform());
      painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.drawImage(QPointF(), picture);
      return;
    }
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform, filter);
  painter.drawImage(target, picture);
}

class ImageNode final : public RenderNode {
 protected:
  bool paints_self() const override { return true; }
  void mark_for_change(const Element& old) override {
    if (old.prop("width"_kw) != element().prop("width"_kw) || old.prop("height"_kw) != element().prop("height"_kw))
      mark_needs_layout();
    mark_needs_paint();
  }
  QSizeF perform_layout(const Constraints& c) override { return compute_dry_layout(c); }
  QSizeF compute_dry_layout(const Constraints& c) override {
    auto side = [](const Value& v, double max) {
      if (v.is_number() && std::isfinite(v.as_number()) && v.as_number() >= 0) return v.as_number();
      return max < kInfinity ? max : 0.0;
    };
    return c.constrain(QSizeF(side(element().prop("width"_kw), c.max_w), side(element().prop("height"_kw), c.max_h)));
  }

  void paint(PaintContext& ctx) override {
    const Value path_value = element().prop("path"_kw);
    const QString path = path_value.is_string() ? QString::fromUtf8(path_value.as_string()) : QString();
    const Fit fit = fit_of(element().prop("fit"_kw));
    const QSize pixels(static_cast<int>(std::ceil(size().width() * ctx.pixel_ratio)),
                       static_cast<int>(std::ceil(size().height() * ctx.pixel_ratio)));
    if (path.isEmpty() || pixels.isEmpty()) return;
    const Value revision = element().prop("revision"_kw);
    const ImageKey key{path, pixels, fit, revision.is_string() ? QString::fromUtf8(revision.as_string()) : QString()};
    std::weak_ptr<int> alive = alive_;
    const bool now = element().prop("decode"_kw) == "now"_kw;
    if (auto p = now ? image_loader().get_now(key) : image_loader().get(key, [this, alive, key] {
          if (!alive.lock()) return;
          mark_needs_paint();
          // Every paint during the decode waits on it: the failure is told once.
          if (image_loader().failed(key) && !(reported_failure_ && *reported_failure_ == key)) {
            reported_failure_ = key;
            invoke(element().prop("on-error"_kw));
          }
        })) {
      show(std::move(p), path);
    } else if (image_loader().failed(key)) {
      // A picture that cannot be shown draws nothing (it was logged when it failed).
      picture_.reset();
    } else if (picture_path_ != path) {
      // While this size decodes, the same picture at another size stands in for the old one.
      if (auto other = image_loader().any_size(key.path, key.revision)) show(std::move(other), path);
    }
    if (!picture_) return;
    const QImage& frame = picture_->frames[frame_];
    const QRectF target = fitted(size(), frame.size(), fit, props::alignment(element().prop("alignment"_kw)));
    PainterSave save(ctx.painter);
    if (fit == Fit::cover) ctx.painter.setClipRect(QRectF(QPointF(), size()), Qt::IntersectClip);
    const bool filter = element().prop("filter"_kw) != "none"_kw;
    const Value saturation = element().prop("saturation"_kw);
    if (saturation.is_number() && saturation.as_number() != 1.0)
      draw_picture(ctx.painter, target, saturated(frame, saturation.as_number()), filter);
    else
      draw_picture(ctx.painter, target, frame, filter);
  }

 private:
  void show(std::shared_ptr<const Picture> p, const QString& path) {
    picture_path_ = path;
    if (p == picture_) return;
    picture_ = std::move(p);
    start_animation();
  }
  void start_animation() {
    frame_ = 0;
    if (!picture_->animated()) {
      if (ticker_) ticker_->stop();
      return;
    }
    if (!ticker_) {
      ticker_ = std::make_unique<Ticker>(*this, [this](async::Duration elapsed) {
        if (!picture_) return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        const std::size_t f = picture_->frame_at(ms);
        if (f != frame_) {
          frame_ = f;
          mark_needs_paint();
        }
        // Between two of its frames the picture asks for no frame.
        ticker_->idle_until(std::chrono::milliseconds(picture_->next_change_after(ms)));
      });
    }
    ticker_->start();
  }

  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::shared_ptr<const Picture> picture_;
  QString picture_path_;  // the path picture_ was decoded from
  std::optional<ImageKey> reported_failure_;
  std::size_t frame_ = 0;
  std::unique_ptr<Ticker> ticker_;
};

const NodeKind<ImageNode> kImage("image");

}  // namespace

Element image(std::string path, Value options) {
  Value props = options.is_map() ? options : Value::map({});
  props = props.assoc("path"_kw, Value(std::move(path)));
  return Element(kImage, props);
}

}  // namespace zorva::ui::paint
