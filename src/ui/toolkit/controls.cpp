/*
 * Draws the switch, slider and progress ring as custom render nodes and composes the icon and text
 * buttons from smaller elements. The switch and slider keep to their value prop: input only calls
 * on-changed, and the control moves once its owner rebuilds it with a new value. For these two a
 * nil on-changed, and for the buttons a nil on-pressed, means disabled: input is not acted on and
 * the colours fade. Animation objects exist from did_mount to will_unmount and drive the picture
 * by asking for repaints.
 */
#include "ui/toolkit/controls.h"

#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/painter_save.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_style.h"
#include "ui/toolkit/ticker.h"

namespace zorva::ui {

using namespace literals;

namespace {

// Multiplies the alpha already there instead of replacing it, so fading twice compounds: an opaque
// colour goes to 0.38, then to about 0.14.
QColor faded(QColor c, double opacity = 0.38) {
  c.setAlphaF(c.alphaF() * opacity);
  return c;
}

QColor color_prop(const Element& e, const char* name, QColor fallback) {
  return color_from(e.prop(Value::keyword(name)), fallback);
}

// --- switch ------------------------------------------------------------------------------------

class SwitchNode final : public InputNode {
 public:
  bool takes_tap() const override { return enabled(); }
  // The handler and the value both come from the element passed in, so they belong together even
  // if the node has been rebuilt since. A value of true reports false; nothing in the node flips
  // here, and the thumb moves only when did_update sees the new value.
  void on_tap(const Element& as_pressed) override {
    invoke(as_pressed.prop("on-changed"_kw), {Value(!as_pressed.flag("value"_kw))});
  }
  bool takes_focus() const override { return enabled(); }
  // A key press has no earlier element to go by, so the current one stands in for it.
  void on_activate() override { on_tap(element()); }

 protected:
  bool paints_self() const override { return true; }
  // The controller starts at the end that matches the value, so a switch first shown as on does
  // not slide there.
  void did_mount() override {
    thumb_ = std::make_unique<AnimationController>(*this, std::chrono::milliseconds(200),
                                                   element().flag("value"_kw) ? 1 : 0);
    thumb_->add_listener([this] { mark_needs_paint(); });
  }
  // Only a changed value starts the slide; a rebuild that changes just colours or the handler
  // leaves a running one alone.
  void did_update(const Element& old) override {
    if (old.flag("value"_kw) != element().flag("value"_kw))
      thumb_->animate_to(element().flag("value"_kw) ? 1 : 0, std::nullopt, curves::ease_in_out_cubic());
  }
  void will_unmount() override { thumb_.reset(); }
  // Layout is a fixed 52 by 32 before constraints, so no prop can change the size and a repaint is
  // enough.
  void mark_for_change(const Element&) override { mark_needs_paint(); }
  QSizeF perform_layout(const Constraints& c) override { return c.constrain({52, 32}); }
  QSizeF compute_dry_layout(const Constraints& c) override { return c.constrain({52, 32}); }
  // The whole box takes the tap, not just the 14 pixel high track.
  bool hit_test_self(QPointF) override { return true; }
  void paint(PaintContext& ctx) override {
    const Theme& t = theme();
    // The position runs from 0 (off) to 1 (on) and blends both colours as well as placing the
    // thumb. Without a controller the value prop gives the resting position.
    const double v = thumb_ ? thumb_->value() : (element().flag("value"_kw) ? 1 : 0);
    const QColor on_thumb = color_prop(element(), "active-color", t.colors.primary);
    // Without a track colour of its own, the track follows active-color at 38 percent of its
    // alpha, so setting that one prop recolours both parts.
    const QColor on_track = color_prop(element(), "active-track-color", faded(on_thumb));
    const QColor off_thumb = color_prop(element(), "inactive-thumb-color", t.toggle.inactive_thumb);
    const QColor off_track = color_prop(element(), "inactive-track-color", t.toggle.inactive_track);
    QColor track = lerp_color(off_track, on_track, v), thumb = lerp_color(off_thumb, on_thumb, v);
    if (!enabled()) track = faded(track, t.toggle.disabled_opacity), thumb = faded(thumb, t.toggle.disabled_opacity);
    PainterSave save(ctx.painter);
    ctx.painter.setRenderHint(QPainter::Antialiasing);
    ctx.painter.setPen(Qt::NoPen);
    const double h = size().height(), w = size().width();
    ctx.painter.setBrush(track);
    ctx.painter.drawRoundedRect(QRectF(4, h / 2 - 7, w - 8, 14), 7, 7);
    const double r = 10;
    // The centre stays one radius inside either edge: at a width of 52 it travels from 10 to 42.
    const double x = r + (w - 2 * r) * v;
    ctx.painter.setBrush(thumb);
    ctx.painter.drawEllipse(QPointF(x, h / 2), r, r);
    if (const KeyRouter* keys = KeyRouter::of(*surface()); keys != nullptr && keys->marks(*this)) {
      QPainterPath around;
      around.addRoundedRect(QRectF(QPointF(), size()), h / 2, h / 2);
      paint_focus_mark(ctx, t, around);
    }
  }

 private:
  bool enabled() const { return !element().prop("on-changed"_kw).is_nil(); }
  std::unique_ptr<AnimationController> thumb_;
};
const NodeKind<SwitchNode> kSwitch("switch");

// --- slider ------------------------------------------------------------------------------------

class SliderNode final : public InputNode {
 public:
  bool enabled() const { return !element().prop("on-changed"_kw).is_nil(); }
  // Claims horizontal drags only, leaving vertical ones to other nodes.
  bool takes_drag(Axis a) const override { return a == Axis::horizontal && enabled(); }
  // on-change-start gets the value from before the press and must go out ahead of report, which
  // sends the new one. When disabled, pressed_ stays false, so later drag updates and the release
  // do nothing.
  void on_press(QPointF local) override {
    if (!enabled()) return;
    pressed_ = true;
    last_ = value_at(local.x());
    invoke(element().prop("on-change-start"_kw), {Value(current())});
    report(last_);
    mark_needs_paint();
  }
  // Uses the pointer's position, not the distance moved, so the value cannot drift from the
  // pointer; value_at holds it at the ends.
  void on_drag_update(Axis, double, QPointF local) override {
    if (pressed_) report(value_at(local.x()));
  }
  void on_release() override {
    // Clears the flag before the handler runs, and ignores a release that had no accepted press.
    if (!std::exchange(pressed_, false)) return;
    // Sends the last value computed from the pointer, since the owner may not have put it into the
    // value prop yet.
    invoke(element().prop("on-change-end"_kw), {Value(last_)});
    mark_needs_paint();
  }

 protected:
  bool paints_self() const override { return true; }
  void mark_for_change(const Element&) override { mark_needs_paint(); }
  QSizeF perform_layout(const Constraints& c) override {
    // Tall enough for the thumb too, as a slider without a halo still draws one.
    const SliderTheme& st = theme().slider;
    const double h = 2 * std::max(st.halo_radius, st.thumb_radius);
    // Fills a bounded width; an unbounded one falls back to 200.
    return c.constrain({c.has_bounded_width() ? c.max_w : 200, h});
  }
  QSizeF compute_dry_layout(const Constraints& c) override { return perform_layout(c); }
  // Without track padding the thumb and its halo reach past the ends.
  QRectF paint_extent() const override {
    const SliderTheme& st = const_cast<SliderNode*>(this)->theme().slider;
    // With a halo radius of 20, a thumb radius of 10 and an inset of 8, the painting reaches 12
    // past each end.
    const double reach = std::max(0.0, std::max(st.halo_radius, st.thumb_radius) - st.track_inset);
    return QRectF(QPointF(), size()).adjusted(-reach, 0, reach, 0);
  }
  bool hit_test_self(QPointF) override { return true; }
  void paint(PaintContext& ctx) override {
    const SliderTheme& st = theme().slider;
    QColor active = color_prop(element(), "active-color", st.active_track);
    QColor inactive = color_prop(element(), "inactive-color", st.inactive_track);
    QColor thumb = color_prop(element(), "active-color", st.thumb);
    if (!enabled()) {
      const QColor grey = theme().colors.on_surface;
      active = thumb = faded(grey);
      // Faded twice, to about 14 percent alpha, so the unfilled part still stands apart from the
      // filled part at 38.
      inactive = faded(faded(grey));
    }
    const double cy = size().height() / 2;
    const double x = track_left() + track_length() * fraction(current());
    PainterSave save(ctx.painter);
    ctx.painter.setRenderHint(QPainter::Antialiasing);
    ctx.painter.setPen(Qt::NoPen);
    const double th = st.track_height;
    ctx.painter.setBrush(inactive);
    ctx.painter.drawRoundedRect(QRectF(track_left(), cy - th / 2, track_length(), th), th / 2, th / 2);
    ctx.painter.setBrush(active);
    // Painted over the full track, from its left end to the thumb's centre.
    ctx.painter.drawRoundedRect(QRectF(track_left(), cy - th / 2, x - track_left(), th), th / 2, th / 2);
    if (pressed_) {
      QColor halo = st.overlay;
      // A custom active colour also tints the halo, at a fixed 12 percent alpha that replaces the
      // colour's own; otherwise the theme's overlay is used.
      if (element().props().find("active-color"_kw) != nullptr) {
        halo = thumb;
        halo.setAlphaF(0.12);
      }
      ctx.painter.setBrush(halo);
      ctx.painter.drawEllipse(QPointF(x, cy), st.halo_radius, st.halo_radius);
    }
    ctx.painter.setBrush(thumb);
    ctx.painter.drawEllipse(QPointF(x, cy), st.thumb_radius, st.thumb_radius);
  }

 private:
  double min() const { return element().number("min"_kw, 0); }
  double max() const { return element().number("max"_kw, 1); }
  double current() const {
    // The bounds are ordered first because std::clamp requires low not above high, which a max
    // below min would break.
    return std::clamp(element().number("value"_kw, min()), std::min(min(), max()), std::max(min(), max()));
  }
  // An empty or reversed range gives 0, which avoids dividing by zero and puts the thumb at the
  // left end.
  double fraction(double v) const { return max() > min() ? (v - min()) / (max() - min()) : 0; }
  double track_left() const { return theme_inset(); }
  // Never negative, even when the box is narrower than both insets.
  double track_length() const { return std::max(0.0, size().width() - 2 * theme_inset()); }
  double theme_inset() const { return const_cast<SliderNode*>(this)->theme().slider.track_inset; }
  // Maps a local x to a value, snapping to steps when divisions is at least 1. With range 0 to 10,
  // no inset, length 200 and 4 divisions, x = 70 gives t = 0.35, rounds 1.4 to step 1, and returns
  // 2.5. A fractional count is floored; a track without length or a non-finite x gives min.
  double value_at(double x) const {
    double t = track_length() > 0 && std::isfinite(x) ? std::clamp((x - track_left()) / track_length(), 0.0, 1.0) : 0;
    const double divisions = element().number("divisions"_kw, 0);
    if (divisions >= 1) t = std::round(t * std::floor(divisions)) / std::floor(divisions);
    return min() + t * (max() - min());
  }
  // Drops a repeat of the last reported value, so dragging within one step does not call the
  // handler again. reported_valid_ lets a first value of 0 through, which would otherwise equal
  // the initial reported_.
  void report(double v) {
    if (v == reported_ && reported_valid_) return;
    reported_ = last_ = v;
    reported_valid_ = true;
    invoke(element().prop("on-changed"_kw), {Value(v)});
  }

  bool pressed_ = false;
  double last_ = 0;
  double reported_ = 0;
  bool reported_valid_ = false;
};
const NodeKind<SliderNode> kSlider("slider");

// --- circular progress -----------------------------------------------------------------------

class ProgressNode final : public RenderNode {
 protected:
  bool paints_self() const override { return true; }
  void did_mount() override {
    spinner_ = std::make_unique<Ticker>(*this, [this](async::Duration elapsed) {
      phase_ = std::chrono::duration<double>(elapsed).count();
      mark_needs_paint();
    });
    // Must follow the creation of the ticker, which sync_spinner dereferences.
    sync_spinner();
  }
  void did_update(const Element&) override { sync_spinner(); }
  void will_unmount() override { spinner_.reset(); }
  void mark_for_change(const Element&) override { mark_needs_paint(); }
  QSizeF perform_layout(const Constraints& c) override {
    const double s = element().number("size"_kw, 36);
    return c.constrain({s, s});
  }
  QSizeF compute_dry_layout(const Constraints& c) override { return perform_layout(c); }
  void paint(PaintContext& ctx) override {
    const double stroke = element().number("stroke-width"_kw, 4);
    // Inset by half the stroke so that the outer edge of the line stays inside the box.
    const QRectF box = QRectF(QPointF(), size()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    PainterSave save(ctx.painter);
    ctx.painter.setRenderHint(QPainter::Antialiasing);
    ctx.painter.setBrush(Qt::NoBrush);
    const Value track = element().prop("track-color"_kw);
    if (!track.is_nil()) {
      ctx.painter.setPen(QPen(color_from(track), stroke, Qt::SolidLine, Qt::RoundCap));
      ctx.painter.drawEllipse(box);
    }
    ctx.painter.setPen(
        QPen(color_prop(element(), "color", theme().colors.primary), stroke, Qt::SolidLine, Qt::RoundCap));
    const Value v = element().prop("value"_kw);
    if (v.is_number()) {
      const double f = std::isfinite(v.as_number()) ? std::clamp(v.as_number(), 0.0, 1.0) : 0;
      // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. So 90 * 16
      // starts at the top and a negative span runs clockwise: 0.25 spans -1440, a quarter turn.
      if (f > 0) ctx.painter.drawArc(box, 90 * 16, -static_cast<int>(std::lround(f * 360 * 16)));
      return;
    }
    // Indeterminate: an arc that turns and breathes.
    const double start = std::fmod(phase_ * 360, 360);
    // One turn takes a second while the length swings between 60 and 260 degrees every two
    // seconds. At phase 0.5 the start is 180 and the sweep 260.
    const double sweep = 60 + 200 * (0.5 + 0.5 * std::sin(phase_ * std::numbers::pi));
    ctx.painter.drawArc(box, static_cast<int>(-start * 16), -static_cast<int>(sweep * 16));
  }

 private:
  // The ticker runs only while value is not a number, so a ring with a known value asks for no
  // animation frames. Checking is_active keeps a rebuild from restarting a running spin.
  void sync_spinner() {
    const bool spin = !element().prop("value"_kw).is_number();
    if (spin && !spinner_->is_active()) spinner_->start();
    if (!spin && spinner_->is_active()) spinner_->stop();
  }
  std::unique_ptr<Ticker> spinner_;
  double phase_ = 0;
};
const NodeKind<ProgressNode> kProgress("circular-progress");

}  // namespace

Element switch_control(Value props) { return Element(kSwitch, std::move(props)); }
Element slider(Value props) { return Element(kSlider, std::move(props)); }
Element circular_progress(Value props) { return Element(kProgress, std::move(props)); }

Element icon_button(Value props) {
  const Value on = props.get("on-pressed"_kw);
  const double size = props::number(props.get("size"_kw), 24);
  const double pad = props::number(props.get("padding"_kw), 8);
  const double min_size = props::number(props.get("min-size"_kw), 48);
  QColor color = color_from(props.get("color"_kw), QColor(0xff, 0xff, 0xff));
  if (on.is_nil()) color = faded(color);
  const Value name = props.get("icon"_kw);
  // The minimum size widens the target around a small icon: 24 plus 8 of padding on each side is
  // 40, raised to 48.
  Element body = constrained_box(
      Constraints{min_size, kInfinity, min_size, kInfinity},
      align(Alignment::center(), padding(Insets::all(pad), icon(name.is_string() ? name.as_string() : "", size, color)),
            1.0, 1.0));
  // A disabled button loses its ink well and with it the tap, but keeps its semantics node, marked
  // as not enabled.
  Element button =
      semantics(Value::map({{"role"_kw, "button"_kw},
                            {"enabled"_kw, !on.is_nil()},
                            {"on-tap"_kw, on},
                            {"tooltip"_kw, props.get("tooltip"_kw)}}),
                on.is_nil() ? body : ink_well(Value::map({{"on-tap"_kw, on}, {"shape"_kw, "circle"_kw}}), body));
  const Value tip = props.get("tooltip"_kw);
  // The tooltip goes outermost, so it wraps a disabled button too.
  return tip.is_string() ? tooltip(std::string(tip.as_string()), button) : button;
}

Element text_button(Value props) {
  const Value on = props.get("on-pressed"_kw);
  QColor color = color_from(props.get("color"_kw), QColor(0x90, 0xca, 0xf9));
  if (on.is_nil()) color = faded(color);
  const Value label = props.get("label"_kw);
  // A label that is not a string draws as empty text.
  const std::string text_ = label.is_string() ? std::string(label.as_string()) : std::string();
  Element body = constrained_box(
      Constraints{64, kInfinity, 36, kInfinity},
      align(Alignment::center(),
            padding(Insets::symmetric(12, 8),
                    text(text_, Value::map({{"style"_kw,
                                             Value::map({{"color"_kw, color_value(color)}, {"weight"_kw, 500}})}}))),
            1.0, 1.0));
  return semantics(
      Value::map({{"role"_kw, "button"_kw}, {"label"_kw, label}, {"enabled"_kw, !on.is_nil()}, {"on-tap"_kw, on}}),
      on.is_nil() ? body : ink_well(Value::map({{"on-tap"_kw, on}, {"radius"_kw, 4}}), body));
}

}  // namespace zorva::ui
