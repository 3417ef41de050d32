/*
 * Builds the two sliders of a channel's volume: one that follows the stored ghost level and takes
 * no input, and one that turns dragging into transactions. `ghost_slider` subscribes by volume key
 * and redraws `ghost_body` with each level it receives. `live_slider` is given its level by the
 * caller and sends changes out, so its thumb moves on only as far as the caller passes the new
 * level back in.
 */
#include "ui/components/volume_sliders.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/action/transactions_volumes.h"
#include "app/state/queries.h"
#include "app/state/subscriptions.h"
#include "core/async_dynamic.h"
#include "core/fn.h"
#include "ui/components/general_sliders.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/animated.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;

using options::scale_of;

// Anything without a finite number counts as 50, so the clamp in `ghost_body` never sees a NaN.
double level_of(const Value& v) { return options::finite_or(v, kDefaultVolumeLevel); }

const Value& ghost_scope() {
  static const Value key = Value::keyword("ui.components.general/ghost-slider");
  return key;
}

// Only the thumb: no track, no halo.
SliderTheme ghost_look(double scale) {
  SliderTheme look = app::styles::styles::slider_theme();
  look.active_track = QColor(0, 0, 0, 0);
  look.inactive_track = QColor(0, 0, 0, 0);
  look.overlay = QColor(0, 0, 0, 0);
  look.track_height = 0;
  look.halo_radius = 0;
  look.thumb_radius = kSliderThumbRadius * scale;
  look.thumb = QColor::fromRgba(kGhostThumbColor);
  return look;
}

Element ghost_body(const Value& props, const Value& level) {
  const double scale = scale_of(props.get("scale"_kw));
  // A level outside the scale is drawn at its nearer end: 120 shows at 100.
  const double shown = std::clamp(level_of(level), 0.0, 100.0);
  // A handler that does nothing keeps the thumb in its enabled look; no press ever reaches it.
  static const Value ignore = make_fn("ghost-slider-changed", [](std::span<const Value>) { return Value(); });
  Element control =
      ui::slider(Value::map({{"value"_kw, shown}, {"min"_kw, 0.0}, {"max"_kw, 100.0}, {"on-changed"_kw, ignore}}));
  const SliderTheme look = ghost_look(scale);
  // The theme comes from the context, so it can be read only while building. Just its slider part
  // is replaced, and the scope keeps that change to this one control.
  Element themed = builder([look, control = std::move(control)](RenderNode& context) {
    Theme theme = context.theme();
    theme.slider = look;
    return theme_scope(std::move(theme), control);
  });
  // Hiding is done by opacity alone: the thumb stays in the tree, which lets it fade both ways. A
  // missing state is nil, differs from :unmuted, and so shows it.
  const bool visible = props.get("mute-state"_kw) != Value::keyword("unmuted");
  return gesture_detector(Value::map({{"behavior"_kw, "ignore"_kw}}),
                          animated_opacity(visible ? 1.0 : 0.0, kGhostFade, std::move(themed), "ease-out"_kw));
}

}  // namespace

Element ghost_slider(const Value& props) {
  // The binding ends when this function returns, so it has to be in place before the watch is
  // made.
  async::Binding<Value> scope(app::state::connection::subscription_scope, ghost_scope());
  return watch(
      props.get("volume-key"_kw), [](const Value& key) { return queries::subscribe_to_volume(key, "ghost"_kw); },
      [props](RenderNode&, const Value& level) { return ghost_body(props, level); });
}

// Both handlers capture the key, not the level, and take the level from the slider's argument;
// without an argument they pass nil on. Changes during a drag go to the live level, and saving is
// left to the end of the drag.
Element live_slider(const Value& props) {
  const Value key = props.get("volume-key"_kw);
  const Value given = props.get("live-value"_kw);
  const Value on_changed = make_fn("live-slider-changed", [key](std::span<const Value> args) {
    (void)tx::set_live_volume(key, args.empty() ? Value() : args[0]);
    return Value();
  });
  const Value on_change_end = make_fn("live-slider-end", [key](std::span<const Value> args) {
    (void)tx::persist_volume_level(key, args.empty() ? Value() : args[0]);
    return Value();
  });
  Value p = Value::map({{"value"_kw, given.truthy() ? given : Value(kDefaultVolumeLevel)},
                        {"min-value"_kw, 0.0},
                        {"max-value"_kw, 100.0},
                        {"enabled?"_kw, true},
                        {"on-changed"_kw, on_changed},
                        {"on-change-end"_kw, on_change_end}});
  // Copied only when present, so a missing key stays missing for the themed slider, while one
  // given as nil is passed on as nil.
  for (const Value& k : {"active-color"_kw, "scale"_kw})
    if (props.contains(k)) p = p.assoc(k, props.get(k));
  return slider(p);
}

}  // namespace zorva::ui::components::general
