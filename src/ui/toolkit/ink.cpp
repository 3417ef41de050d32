/*
 * Draws hover, press and splash feedback over a child and runs its tap handler. Pointer callbacks
 * change just the flags and the list of splashes; paint works out radius and opacity from the
 * stored times, while the ticker asks for repaints until the last splash has faded. A splash is
 * open while it has no release time and fades from the moment lift() stamps it. Whether the node
 * reacts at all hangs on :on-tap, read from its current element.
 */
#include "ui/toolkit/ink.h"

#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "core/async_loop.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text_style.h"
#include "ui/toolkit/ticker.h"

namespace zorva::ui {

using namespace literals;

namespace {

// Splashes are stamped from the loop's clock but painted at the surface's frame time; a frame time
// earlier than the stamp gives 0 here, not a negative span.
double ms_between(async::TimePoint from, async::TimePoint to) {
  return std::max(0.0, std::chrono::duration<double, std::milli>(to - from).count());
}

class InkNode final : public InputNode {
 public:
  bool takes_tap() const override { return enabled(); }
  bool takes_hover() const override { return enabled(); }
  void on_press(QPointF local) override {
    if (!enabled()) return;
    pressed_ = true;
    splashes_.push_back({local, async::Loop::current().now(), std::nullopt});
    // A press during an earlier splash's fade finds the ticker already running, and both splashes
    // then share it.
    if (ticker_ && !ticker_->is_active()) ticker_->start();
    mark_needs_paint();
  }
  // The handler comes from the element as it was at the press, so a rebuild during the click does
  // not change what runs.
  void on_tap(const Element& as_pressed) override { invoke(as_pressed.prop("on-tap"_kw)); }
  void on_tap_cancel() override { lift(); }
  // A cancelled tap has already been lifted when the release comes; lift() then finds pressed_
  // false and leaves the fade's start time alone.
  void on_release() override { lift(); }
  void on_hover(bool inside) override {
    hovered_ = inside && enabled();
    mark_needs_paint();
  }
  bool takes_focus() const override { return enabled(); }
  // Enter or Space: the press a tap at the centre makes, splash included.
  void on_activate() override {
    on_press(QPointF(size().width() / 2, size().height() / 2));
    lift();
    on_tap(element());
  }

 protected:
  void did_mount() override {
    ticker_ = std::make_unique<Ticker>(*this, [this](async::Duration) { tick(); });
  }
  void did_update(const Element&) override {
    if (enabled()) return;
    // Inert from now on: whatever ink shows goes at once.
    hovered_ = pressed_ = false;
    splashes_.clear();
    if (ticker_) ticker_->stop();
  }
  void will_unmount() override { ticker_.reset(); }
  void mark_for_change(const Element&) override { mark_needs_paint(); }
  bool hit_test_self(QPointF local) override { return shape().contains(local); }

  void paint(PaintContext& ctx) override {
    paint_children(ctx);
    const KeyRouter* keys = KeyRouter::of(*surface());
    // The focus mark comes before the early return below, so a focused area shows it even with no
    // ink to paint.
    if (keys != nullptr && keys->marks(*this)) paint_focus_mark(ctx, theme(), shape());
    if (!hovered_ && !pressed_ && splashes_.empty()) return;
    const InkTheme& ink = theme().ink;
    const QPainterPath outline = shape();
    PainterSave save(ctx.painter);
    ctx.painter.setRenderHint(QPainter::Antialiasing);
    if (hovered_) ctx.painter.fillPath(outline, color("hover-color", ink.hover));
    if (pressed_) ctx.painter.fillPath(outline, color("highlight-color", ink.highlight));
    const QColor splash = color("splash-color", ink.splash);
    const async::TimePoint now = surface()->frame_time();
    for (const Splash& s : splashes_) {
      // The inner max avoids a division by zero when the theme sets the duration to 0. With a
      // splash_ms of 200, a splash 50 ms old has grown to 0.25 before easing.
      const double grown = std::min(1.0, ms_between(s.start, now) / std::max(1, ink.splash_ms));
      const double left = s.released ? 1 - std::min(1.0, ms_between(*s.released, now) / std::max(1, ink.fade_ms)) : 1;
      const double r = reach(s.center) * curves::ease_out()(grown);
      if (r <= 0 || left <= 0) continue;
      QPainterPath circle;
      circle.addEllipse(s.center, r, r);
      QColor c = splash;
      c.setAlphaF(c.alphaF() * left);
      ctx.painter.fillPath(outline.intersected(circle), c);
    }
  }

 private:
  struct Splash {
    QPointF center;
    async::TimePoint start;
    std::optional<async::TimePoint> released;
  };

  bool enabled() const { return !element().prop("on-tap"_kw).is_nil(); }
  QColor color(const char* name, QColor fallback) const {
    return color_from(element().prop(Value::keyword(name)), fallback);
  }
  QPainterPath shape() const { return Decoration::from(element().props()).outline(size()); }
  // How far a splash from `p` spreads: to the farthest corner.
  double reach(QPointF p) const {
    // In a 100 by 40 area pressed at (30, 10), dx is 70 and dy is 30, so the full radius is about
    // 76.2, enough to cover the corner at (100, 40).
    const double dx = std::max(p.x(), size().width() - p.x());
    const double dy = std::max(p.y(), size().height() - p.y());
    return std::hypot(dx, dy);
  }
  void lift() {
    if (!std::exchange(pressed_, false)) return;
    const async::TimePoint now = async::Loop::current().now();
    for (Splash& s : splashes_)
      if (!s.released) s.released = now;
    mark_needs_paint();
  }
  void tick() {
    const InkTheme& ink = theme().ink;
    const async::TimePoint now = surface()->frame_time();
    // A splash still held has no release time and is kept, so the ticker runs for as long as the
    // press lasts.
    const auto gone = [&](const Splash& s) { return s.released && ms_between(*s.released, now) >= ink.fade_ms; };
    splashes_.erase(std::remove_if(splashes_.begin(), splashes_.end(), gone), splashes_.end());
    if (splashes_.empty()) ticker_->stop();
    mark_needs_paint();
  }

  bool hovered_ = false;
  bool pressed_ = false;
  std::vector<Splash> splashes_;
  std::unique_ptr<Ticker> ticker_;
};
const NodeKind<InkNode> kInk("ink-well");

}  // namespace

Element ink_well(Value props, Element child) { return Element(kInk, std::move(props), one_child(std::move(child))); }

}  // namespace zorva::ui
