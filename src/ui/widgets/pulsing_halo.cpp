#include "ui/widgets/pulsing_halo.h"

#include <QPen>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "core/async_loop.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui::widgets {

using namespace literals;

namespace {

constexpr double kStroke = 3.0;
constexpr double kBlurSigma = 1.5;
constexpr double kCornerCap = 10;

// The one pulse of the process: a value that tells its listeners only when it changes, and the
// 16 ms timer that sets it while anyone listens.
class Pulse {
 public:
  double value() const { return value_; }
  bool running() const { return timer_.is_active(); }
  std::size_t listeners() const { return listeners_.size(); }

  std::uint64_t listen(std::function<void()> fn) {
    const std::uint64_t id = ++next_id_;
    listeners_.emplace(id, std::move(fn));
    if (!timer_.is_active()) {
      // After a pause the old value is stale: take the phase now rather than a frame late.
      set(pulse_at(async::Loop::current().now()));
      timer_ = async::Timer::periodic(std::chrono::milliseconds(16),
                                      [this] { set(pulse_at(async::Loop::current().now())); });
    }
    return id;
  }
  void unlisten(std::uint64_t id) {
    listeners_.erase(id);
    if (listeners_.empty()) timer_.cancel();
  }
  void reset() {
    timer_.cancel();
    listeners_.clear();
    value_ = 0;
  }

 private:
  void set(double v) {
    if (v == value_) return;
    value_ = v;
    // A listener may leave while others are told (its node unmounts): walk a copy.
    const auto copy = listeners_;
    for (const auto& [id, fn] : copy) fn();
  }

  double value_ = 0;
  async::Timer timer_;
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t next_id_ = 0;
};

Pulse& pulse() {
  static Pulse p;
  return p;
}

struct HaloConfig {
  QColor color;
  double spread;
  bool rounded;
  friend bool operator==(const HaloConfig&, const HaloConfig&) = default;
};

// The halo's painted layer: the padded child, with the halo drawn behind it. It hears the pulse
// while mounted and repaints itself alone when its painter would draw differently.
class HaloNode final : public RenderNode {
 protected:
  void did_mount() override {
    listener_ = pulse().listen([this] {
      const PulsingHaloPainter next = painter();
      if (next.should_repaint(last_)) mark_needs_paint();
    });
  }
  void will_unmount() override { pulse().unlisten(listener_); }
  void mark_for_change(const Element& old) override {
    if (config(old) != config(element())) {
      mark_needs_paint();
      mark_needs_layout();
    }
  }
  QRectF paint_extent() const override {
    // The stroke's half width and the blur's reach may pass a narrow spread.
    const double reach = std::max(0.0, kStroke / 2 + 3 * kBlurSigma - config(element()).spread / 2);
    return QRectF(QPointF(), size()).adjusted(-reach, -reach, reach, reach);
  }
  void paint(PaintContext& ctx) override {
    last_ = painter();
    {
      PainterSave save(ctx.painter);
      last_.paint(ctx.painter, size());
    }
    paint_children(ctx);
  }

 private:
  static HaloConfig config(const Element& e) {
    const HaloConfig* c = unbox<HaloConfig>(e.prop("config"_kw));
    return c ? *c : HaloConfig{};
  }
  PulsingHaloPainter painter() const {
    const HaloConfig c = config(element());
    return PulsingHaloPainter(c.color, pulse().value(), c.spread, c.rounded);
  }

  std::uint64_t listener_ = 0;
  PulsingHaloPainter last_{QColor(), -1, 0, false};
};
const NodeKind<HaloNode> kPulsingHalo("pulsing-halo");

}  // namespace

double pulse_at(async::TimePoint time) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const double t = static_cast<double>(((us % 5'000'000) + 5'000'000) % 5'000'000) / 5'000'000.0;
  const double x = t < 0.425 ? t / 0.425 : t < 0.575 ? 1.0 : (1 - t) / 0.425;
  return x * x * (3 - 2 * x);
}

double pulse_progress() { return pulse().value(); }
bool pulse_timer_running() { return pulse().running(); }
std::size_t pulse_listeners() { return pulse().listeners(); }
void reset_pulse_for_tests() { pulse().reset(); }

double halo_radius(QSizeF size, double spread, bool fullyRounded) {
  const double r = (size.height() - spread) / 2;
  return fullyRounded ? r : std::min(r, kCornerCap);
}

QPainterPath halo_path(QSizeF size, double spread, bool fullyRounded) {
  const QRectF rect(QPointF(spread / 2, spread / 2), QPointF(size.width() - spread / 2, size.height() - spread / 2));
  return paint::PathBuilder().rounded_rect(rect, halo_radius(size, spread, fullyRounded)).path();
}

namespace {

// The blurred outline at the colour's full opacity, kept for the last few looks: the blur is
// linear, so the pulse only scales the copy's opacity and each frame costs one image copy.
struct HaloImage {
  QSizeF size;
  double spread;
  bool rounded;
  QRgb color;
  double ratio;
  QPointF origin;
  QImage image;
};

const HaloImage& halo_image(QSizeF size, double spread, bool rounded, QColor color, double ratio) {
  static std::vector<HaloImage> cache;
  for (const HaloImage& h : cache)
    if (h.size == size && h.spread == spread && h.rounded == rounded && h.color == color.rgba() && h.ratio == ratio)
      return h;
  const QPainterPath path = halo_path(size, spread, rounded);
  const double reach = kStroke / 2 + 3 * kBlurSigma + 1;
  const QRectF bounds = path.boundingRect().adjusted(-reach, -reach, reach, reach);
  HaloImage h{size, spread, rounded, color.rgba(), ratio, bounds.topLeft(), {}};
  h.image =
      QImage(std::max(1, static_cast<int>(std::ceil(bounds.width() * ratio))),
             std::max(1, static_cast<int>(std::ceil(bounds.height() * ratio))), QImage::Format_ARGB32_Premultiplied);
  h.image.setDevicePixelRatio(ratio);
  h.image.fill(Qt::transparent);
  {
    QPainter p(&h.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-bounds.topLeft());
    paint::draw_blurred_stroke(p, path, QPen(color, kStroke), kBlurSigma);
  }
  if (cache.size() >= 8) cache.erase(cache.begin());
  cache.push_back(std::move(h));
  return cache.back();
}

}  // namespace

void PulsingHaloPainter::paint(QPainter& painter, QSizeF size) const {
  if (halo_path(size, spread, fullyRounded).isEmpty()) return;
  const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1;
  const HaloImage& h = halo_image(size, spread, fullyRounded, color, ratio);
  // The colour's own opacity times the pulse's share, never quite vanishing.
  painter.setOpacity(painter.opacity() * (0.01 + 0.99 * std::clamp(pulse, 0.0, 1.0)));
  painter.drawImage(h.origin, h.image);
}

bool PulsingHaloPainter::should_repaint(const CustomPainter& old) const {
  const auto& o = static_cast<const PulsingHaloPainter&>(old);
  return o.color != color || o.pulse != pulse;
}

Element PulsingHalo::build() const {
  return Element(kPulsingHalo, Value::map({{"config"_kw, box(HaloConfig{color, spread, fullyRounded})}}),
                 one_child(padding(Insets::all(spread), child)));
}

}  // namespace zorva::ui::widgets
