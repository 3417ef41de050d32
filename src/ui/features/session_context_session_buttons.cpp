/*
 * Draws buttons that ask for a second press, and the draining light that times it. A button
 * function reads its props, picks colours, content and tap handler, and wraps the face from the
 * inside out in clip, ink, decoration and semantics. When the props ask for a countdown, a keyed
 * layer is added that keeps state of its own: its controller runs a fraction from 1 to 0, a change
 * of value rebuilds the painter, and the end calls the caller's timeout. Disarming is left to the
 * caller, who also has to change the sequence number to get a fresh countdown.
 */
#include "ui/features/session_context_session_buttons.h"

#include <memory>
#include <string>
#include <utility>

#include "app/styles/styles.h"
#include "app/styles/themes.h"
#include "core/edn.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/animated.h"
#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui::features::session_context {
namespace {

using namespace literals;
using app::styles::color_int;
using app::styles::qcolor;
using options::callable;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;

// Shared by the delete button's decoration, clip and ink, so that fill, light and press highlight
// end on the same corner.
constexpr double kDeleteRadius = 8;
constexpr double kDeleteIconSize = 20;
constexpr double kDeleteRingSize = 16;
constexpr double kRingStroke = 2;
constexpr double kToggleRingSize = 18;
constexpr double kToggleContentInset = 16;
constexpr double kLiftScale = 1.02;
constexpr double kInactiveOpacity = 0.58;
constexpr Millis kFaceChange{200};
constexpr Millis kLiftChange{160};
constexpr Millis kShadowChange{180};

// --- the countdown ------------------------------------------------------------------------------

struct CountdownConfig {
  // Boxed into one prop by confirm_countdown and unboxed once in init; compares by value.
  std::chrono::milliseconds window;
  DrainTowards edge;
  friend bool operator==(const CountdownConfig&, const CountdownConfig&) = default;
};

// Paints one frame of the light; a new painter is made for every build, and should_repaint
// compares it with the one before.
class CountdownPainter final : public CustomPainter {
 public:
  CountdownPainter(double fraction, DrainTowards edge) : fraction_(fraction), edge_(edge) {}
  void paint(QPainter& painter, QSizeF size) const override {
    if (fraction_ <= 0) return;
    // Towards the bottom the bar's top edge moves down: at fraction 0.25 a 40 high box is lit from
    // y 30 to 40. Towards the left the right edge moves in: a 200 wide pill at 0.25 is lit from x
    // 0 to 50.
    const QRectF bar = edge_ == DrainTowards::bottom
                           ? QRectF(0, size.height() * (1 - fraction_), size.width(), size.height() * fraction_)
                           : QRectF(0, 0, size.width() * fraction_, size.height());
    painter.fillRect(bar, QColor::fromRgba(kCountdownColor));
  }
  bool should_repaint(const CustomPainter& old) const override {
    const auto& o = static_cast<const CountdownPainter&>(old);
    return o.fraction_ != fraction_ || o.edge_ != edge_;
  }
  // The light lies over the face, so it declines hits and leaves them to the button.
  bool hit_test(QPointF, QSizeF) const override { return false; }

 private:
  double fraction_;
  DrainTowards edge_;
};

// The light runs from 1 down to 0 once, from the moment the element is mounted; its window and
// edge are fixed for its identity. The timeout is read from the element in force at the end.
class CountdownState final : public State {
 public:
  void init() override {
    const CountdownConfig* c = unbox<CountdownConfig>(element().prop("config"_kw));
    // Without a config the edge is the bottom and the window 0 ms.
    edge_ = c ? c->edge : DrainTowards::bottom;
    controller_ = std::make_unique<AnimationController>(context(), c ? c->window : std::chrono::milliseconds(0), 1.0);
    controller_->add_listener([this] { rebuild(); });
    // Both listeners are attached before reverse() starts the run, so neither a change nor the end
    // can be missed.
    controller_->add_status_listener([this](AnimationStatus s) {
      if (s != AnimationStatus::dismissed || fired_) return;
      // Set before the call, so that a timeout handler which causes another status change cannot
      // fire it a second time.
      fired_ = true;
      invoke(element().prop("on-timeout"_kw));
    });
    controller_->reverse();
  }
  // Dropping the controller ends the run, which is why a countdown removed early stays silent.
  void dispose() override { controller_.reset(); }
  Element build() override {
    return custom_paint(std::make_shared<CountdownPainter>(controller_ ? controller_->value() : 0.0, edge_));
  }

 private:
  std::unique_ptr<AnimationController> controller_;
  DrainTowards edge_ = DrainTowards::bottom;
  bool fired_ = false;
};
const StateKind<CountdownState> kConfirmCountdown("confirm-countdown");

std::string seq_text(const Value& seq) { return to_text(seq); }

// --- the delete-or-hide button ------------------------------------------------------------------

Element delete_face_content(bool armed, bool loading) {
  if (loading)
    return circular_progress(Value::map({{"size"_kw, kDeleteRingSize},
                                         {"stroke-width"_kw, kRingStroke},
                                         {"color"_kw, color_int(themes::error_color)}}));
  // White stands out on the error-coloured fill of the armed face; unarmed, the face is
  // transparent and the icon itself carries the error colour.
  return armed ? icon("delete_forever", kDeleteIconSize, Qt::white)
               : icon("delete_outline", kDeleteIconSize, qcolor(themes::error_color));
}

// --- the toggle ---------------------------------------------------------------------------------

Element toggle_face(const Value& props, bool hovered, double height, const std::string& default_key,
                    std::chrono::milliseconds window) {
  const bool loading = props.get("loading?"_kw).truthy();
  // One flag governs the tap handler, the lift, the fading and the enabled state, so these cannot
  // disagree.
  const bool inactive = loading || props.get("disabled?"_kw).truthy();
  const bool lifted = hovered && !inactive;
  const styles::ButtonColors colors = styles::button_colors(props.get("variant"_kw));
  const QColor bg = qcolor(colors.bg);

  Element content;
  if (loading) {
    content = circular_progress(Value::map(
        {{"size"_kw, kToggleRingSize}, {"stroke-width"_kw, kRingStroke}, {"color"_kw, color_int(colors.fg)}}));
  } else {
    content =
        options::one_line_scaled_label(options::label_text(props.get("label"_kw)), styles::button_text(colors.fg));
  }
  // Later layers are drawn over earlier ones: background, content, then the countdown, whose light
  // passes over the label. The delete button does the reverse and keeps its icon above the light.
  std::vector<Element> layers{
      positioned_fill(colored_box(bg)),
      positioned_fill(padding(Insets::symmetric(kToggleContentInset, 0), center(std::move(content))))};
  if (props.get("confirm-countdown?"_kw).truthy()) {
    const Value key = props.get("confirm-key"_kw);
    // With no :confirm-key, the default "session-confirm" and :confirm-seq 3 give
    // "session-confirm-3"; the next arming, with 4, starts again from full.
    const std::string identity =
        (key.truthy() ? to_text(key) : default_key) + "-" + seq_text(props.get("confirm-seq"_kw));
    layers.push_back(positioned_fill(
        confirm_countdown(identity, window, DrainTowards::left, callable(props.get("on-confirm-timeout"_kw)))));
  }
  // The clip cuts the square-cornered background and light to the pill.
  Element face = clip_rrect(
      styles::radius_pill,
      stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}, {"alignment"_kw, Value::vector({-1.0, 0.0})}})));
  const Value on_tap = inactive ? Value() : callable(props.get("on-press"_kw));
  face = ink_well(Value::map({{"on-tap"_kw, on_tap}, {"radius"_kw, styles::radius_pill}}), std::move(face));

  Decoration surface;
  surface.fill = bg;
  surface.radii.fill(styles::radius_pill);
  face = animated_decorated_box(surface, kFaceChange, std::move(face));

  // The shadow box and the scale are built whether lifted or not, with no shadow and scale 1 at
  // rest, so the nesting stays the same and only the values change.
  Decoration lift;
  lift.radii.fill(styles::radius_pill);
  if (lifted) lift.shadows.push_back(Shadow{QColor::fromRgba(0x33000000), QPointF(0, 6), 16, 0});
  face = animated_decorated_box(lift, kShadowChange, std::move(face), "ease-out-cubic"_kw);
  face = animated_scale(lifted ? kLiftScale : 1.0, kLiftChange, std::move(face), "ease-out-cubic"_kw);
  face = opacity(inactive ? kInactiveOpacity : 1.0, std::move(face));
  const std::string label = options::label_text(props.get("label"_kw));
  // Only the height is set here; the width comes from the parent. Assistive technology gets the
  // same handler as the pointer, nil when inactive.
  return semantics(
      Value::map({{"role"_kw, "button"_kw}, {"label"_kw, label}, {"enabled"_kw, !inactive}, {"on-tap"_kw, on_tap}}),
      sized_box(std::nullopt, height, std::move(face)));
}

}  // namespace

// The timeout stays outside the config because it may change on a rebuild, while window and edge
// are read once in init.
Element confirm_countdown(std::string identity, std::chrono::milliseconds window, DrainTowards edge, Value on_timeout) {
  return Element(
      kConfirmCountdown,
      Value::map({{"config"_kw, box(CountdownConfig{window, edge})}, {"on-timeout"_kw, std::move(on_timeout)}}), {},
      Value(std::move(identity)));
}

// :hide? picks the wording and :armed? its first words: hiding "Den" while armed gives "Press
// again to remove Den from your list", deleting it unarmed gives "Delete Den".
std::string delete_session_tooltip(const Value& props) {
  const std::string name = options::label_text(props.get("session-name"_kw));
  const bool armed = props.get("armed?"_kw).truthy();
  if (props.get("hide?"_kw).truthy()) return (armed ? "Press again to remove " : "Remove ") + name + " from your list";
  return (armed ? "Press again to permanently delete " : "Delete ") + name;
}

Element delete_session_button(const Value& props) {
  const bool armed = props.get("armed?"_kw).truthy();
  const bool loading = props.get("loading?"_kw).truthy();
  const std::string tip = delete_session_tooltip(props);

  Decoration face;
  face.fill = armed ? qcolor(themes::error_color) : QColor(Qt::transparent);
  face.borders.fill(BorderSide{1, qcolor(armed ? themes::error_color : themes::border_subtle)});
  face.radii.fill(kDeleteRadius);

  std::vector<Element> layers;
  // The layer exists only while armed, so disarming removes it and with it the pending timeout. It
  // goes in first to lie under the icon.
  if (armed)
    layers.push_back(positioned_fill(
        confirm_countdown("delete-session-confirm-" + seq_text(props.get("confirm-seq"_kw)), kDeleteConfirmWindow,
                          DrainTowards::bottom, callable(props.get("on-timeout"_kw)))));
  layers.push_back(positioned_fill(center(delete_face_content(armed, loading))));
  Element body = clip_rrect(kDeleteRadius, stack(std::move(layers), Value::map({{"fit"_kw, "expand"_kw}})));
  body = sized_box(kDeleteButtonSize, kDeleteButtonSize, animated_decorated_box(face, kFaceChange, std::move(body)));

  // A nil handler is what blocks presses while loading; the same value goes to the ink and to the
  // semantics.
  const Value on_tap = loading ? Value() : callable(props.get("on-press"_kw));
  body = ink_well(Value::map({{"on-tap"_kw, on_tap}, {"radius"_kw, kDeleteRadius}}), std::move(body));
  body = semantics(
      Value::map({{"role"_kw, "button"_kw}, {"label"_kw, tip}, {"enabled"_kw, !loading}, {"on-tap"_kw, on_tap}}),
      std::move(body));
  return tooltip(tip, std::move(body));
}

Element countdown_pill_button(const Value& props, double height, std::string default_confirm_key,
                              std::chrono::milliseconds window) {
  // Anything but a map counts as no props. The builder runs after this call has returned, so it
  // captures the map and the key by value. A hover change draws the face again under the same
  // countdown key, so the light does not restart.
  const Value p = props.is_map() ? props : Value::map({});
  return hover_builder([p, height, key = std::move(default_confirm_key), window](RenderNode&, bool hovered) {
    return toggle_face(p, hovered, height, key, window);
  });
}

Element session_toggle_button(const Value& props) {
  return countdown_pill_button(props, kToggleHeight, "session-confirm", kCloseConfirmWindow);
}

}  // namespace zorva::ui::features::session_context
