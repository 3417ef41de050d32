/*
 * Builds two kinds of settings slider: a microphone threshold in decibels, drawn over a coloured
 * bar that is shaded up to the live input level, and a change-sensitivity slider with a notch at
 * the default. The first follows the level signal and leaves its value to the handlers in its
 * props. The second keeps an unfinished drag in a shared cell keyed by :drag-key, shows that in
 * place of the committed value, and calls its handler when the drag ends.
 */
#include "ui/features/settings_sliders.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/data/data_structures/session_settings.h"
#include "app/state/signals.h"
#include "app/styles/themes.h"
#include "core/fn.h"
#include "ui/components/general_sliders.h"
#include "ui/features/settings_state.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;
namespace ss = data_structures::session_settings;
namespace themes = app::styles::themes;

constexpr double kMinDb = -50;
constexpr double kMaxDb = 0;
constexpr double kDefaultDb = -5;
constexpr double kMicThumbRadius = 6;
// Flex shares that add up to 50, the span from kMinDb to kMaxDb, so one unit is one decibel. The
// zones run from -50 to -18, -18 to -3 and -3 to 0.
constexpr double kZoneLow = 32, kZoneMid = 15, kZoneHigh = 3;

double clamp_db(const Value& v) {
  const double db = v.is_number() ? v.as_number() : kDefaultDb;
  // NaN is tested first because its comparisons are false and std::clamp would let it through.
  return std::isnan(db) ? kDefaultDb : std::clamp(db, kMinDb, kMaxDb);
}

Element zone(double flex, unsigned argb) {
  // fromRgba keeps the alpha byte of the colour. The cast loses nothing, as the zone shares are
  // whole numbers.
  return flexible(colored_box(QColor::fromRgba(argb)), static_cast<int>(flex));
}

// The transparent-track slider with a small white thumb that lies over the bar.
Element bar_slider(const Value& props) {
  Value inner = Value::map({{"value"_kw, clamp_db(props.get("value"_kw))}, {"min"_kw, kMinDb}, {"max"_kw, kMaxDb}});
  for (const Value& k : {"on-changed"_kw, "on-change-end"_kw}) {
    const Value handler = props.get(k);
    if (handler.truthy()) inner = std::move(inner).assoc(k, handler);
  }
  SliderTheme look = app::styles::styles::slider_theme();
  look.active_track = Qt::transparent;
  look.inactive_track = Qt::transparent;
  look.thumb = Qt::white;
  look.thumb_radius = kMicThumbRadius;
  look.halo_radius = 0;
  look.track_inset = 0;
  Element control = slider(std::move(inner));
  // The theme is copied from the context and just its slider part replaced, so the look applies to
  // this control and the rest is inherited.
  return builder([look, control = std::move(control)](RenderNode& context) {
    Theme theme = context.theme();
    theme.slider = look;
    // An enabled and a disabled thumb look alike here.
    return theme_scope(std::move(theme), control);
  });
}

// Position p -> the slider's callback with the snapped sensitivity.
Value drag_handler(const Value& drag_key, bool commit, const Value& on_change_end) {
  // Serves both phases of a drag. A move stores the snapped sensitivity, not the raw position, so
  // the thumb is redrawn at the snapped place.
  return make_fn(commit ? "change-sensitivity-end" : "change-sensitivity-move",
                 [drag_key, commit, on_change_end](std::span<const Value> args) {
                   const double position =
                       args.empty() || !args[0].is_number() ? ss::kDefaultChangeSensitivity : args[0].as_number();
                   const double snapped = ss::snap_change_sensitivity(position);
                   Ref<app::state::Cell> cell = change_sensitivity_drag();
                   if (!commit) {
                     // The mood and location sliders share this cell; assoc on a copy of its map
                     // keeps the other slider's entry.
                     cell->reset(Value(cell->value()).assoc(drag_key, snapped));
                     return Value();
                   }
                   // The handler runs before the drag entry is removed. In the other order the
                   // slider would fall back to the old committed value before the handler had seen
                   // the new one.
                   if (on_change_end.truthy()) call_fn(on_change_end, {Value(snapped)});
                   cell->reset(Value(cell->value()).dissoc(drag_key));
                   return Value();
                 });
}

}  // namespace

// Converts a linear level with 20 * log10: 1.0 gives 0 dB and 0.1 gives -20 dB. The floor of
// 0.0001 avoids the logarithm of zero; it gives -80, which the clamp raises to -50. A value that
// is no number, or NaN, counts as silence.
double microphone_level_to_db(const Value& level) {
  double l = level.is_number() ? level.as_number() : 0.0;
  if (std::isnan(l)) l = 0.0;
  l = std::max(std::min(l, 1.0), 0.0001);
  return std::clamp(20.0 * std::log(l) / std::log(10.0), kMinDb, kMaxDb);
}

// Maps the decibel range to 0..1: a level of 0.1 is -20 dB, so (-20 + 50) / 50 = 0.6.
double microphone_level_position(const Value& level) {
  return (microphone_level_to_db(level) - kMinDb) / (kMaxDb - kMinDb);
}

Element sensitivity_range_bar(const Value& props) {
  Decoration pill;
  pill.radii.fill(999);
  pill.borders.fill(BorderSide{1, app::styles::qcolor(themes::border_subtle)});
  // The zones and the shade fill the bar's height.
  Element zones = decorated_box(
      pill, clip_rrect(999, row({zone(kZoneLow, 0x882E7D32), zone(kZoneMid, 0x88F9A825), zone(kZoneHigh, 0x88C62828)},
                                Value::map({{"cross-align"_kw, "stretch"_kw}}))));
  const double share = microphone_level_position(props.get("microphone-input-level"_kw));
  Element shade = align(Alignment{-1, 0}, layout_builder([share](RenderNode&, const Constraints& c) {
                          // The shade is sized from the space it is given: a share of 0.6 in a bar
                          // 200 wide covers 120 from the left. An unbounded axis gives 0 instead
                          // of an infinite size.
                          const double w = c.has_bounded_width() ? c.max_w * share : 0;
                          const double h = c.has_bounded_height() ? c.max_h : 0;
                          return sized_box(w, h, colored_box(QColor::fromRgba(0x55000000))).with_key("level-shade");
                        }));
  // Later children lie on top, so the slider comes last and its transparent track lets the zones
  // and the shade show through.
  return stack({positioned_fill(std::move(zones)), positioned_fill(clip_rrect(999, std::move(shade))),
                positioned_fill(Element::from(props.get("slider"_kw)))},
               Value::map({{"fit"_kw, "expand"_kw}}));
}

Element sensitivity_slider(const Value& props) {
  // Built once outside the watcher, so a new level rebuilds the bar around the same control. The
  // element travels through the props as a Value and is unwrapped by Element::from.
  const Element control = bar_slider(props);
  Element bar = watch_cell(app::state::signals::microphone_input_level(), [control](RenderNode&, const Value& level) {
    return sensitivity_range_bar(Value::map({{"microphone-input-level"_kw, level}, {"slider"_kw, control.value()}}));
  });
  return row({settings_copy("Sensitivity (dB):", Value::map({{"font-weight"_kw, 500}})), sized_box(8, std::nullopt),
              expanded(sized_box(std::nullopt, kSensitivityBarHeight, std::move(bar)))});
}

// The default goes through the same sensitivity-to-position conversion as the thumb, so the two
// line up. Half the notch's width is subtracted to centre it: at a share of 0.5 and a width of 200
// its middle lies at 100.
Element sensitivity_notch(double width) {
  const double share =
      (ss::change_sensitivity_slider_value(ss::kDefaultChangeSensitivity) - ss::kChangeSensitivityMin) /
      (ss::kChangeSensitivityMax - ss::kChangeSensitivityMin);
  Decoration bar;
  bar.fill = app::styles::qcolor(themes::text_primary);
  bar.radii.fill(1);
  return positioned(
      Edges{.left = share * width - kNotchWidth / 2,
            .top = std::nullopt,
            .right = std::nullopt,
            .bottom = std::nullopt,
            .width = kNotchWidth,
            .height = kNotchHeight},
      gesture_detector(Value::map({{"behavior"_kw, "ignore"_kw}}), decorated_box(bar).with_key("sensitivity-notch")));
}

Element change_sensitivity_slider(const Value& props) {
  const Value drag_key = props.get("drag-key"_kw);
  const Value committed = props.get("value"_kw);
  const bool enabled = props.get("enabled?"_kw).truthy();
  const Value on_change_end = props.get("on-change-end"_kw);
  // Captures copies, since the watcher's callback runs again after this function has returned and
  // props may be gone.
  Element body = watch_cell(change_sensitivity_drag(), [=](RenderNode&, const Value& drags) {
    const Value dragged = drags.get(drag_key);
    const Value shown = dragged.truthy() ? dragged : committed;
    // Sensitivities, dragged or committed, are turned into slider positions here; drag_handler
    // does the reverse.
    const double position = ss::change_sensitivity_slider_value(Value(ss::change_sensitivity(shown)));
    Value p = Value::map({{"value"_kw, position},
                          {"min-value"_kw, ss::kChangeSensitivityMin},
                          {"max-value"_kw, ss::kChangeSensitivityMax},
                          {"enabled?"_kw, enabled}});
    // A disabled slider gets no handlers at all, so it cannot write to the drag cell.
    if (enabled) {
      p = std::move(p)
              .assoc("on-changed"_kw, drag_handler(drag_key, false, on_change_end))
              .assoc("on-change-end"_kw, drag_handler(drag_key, true, on_change_end));
    }
    Element control = components::general::slider(p);
    // The notch is placed in pixels, so the width has to be known first; the layout builder
    // supplies it.
    return layout_builder([control](RenderNode&, const Constraints& c) {
      const double width = c.has_bounded_width() ? c.max_w : 0;
      // The notch is centred vertically over the slider.
      return stack(
          {control, positioned_fill(center(sized_box(width, kNotchHeight, stack({sensitivity_notch(width)}))))},
          Value::map({{"alignment"_kw, Value::vector({-1.0, 0.0})}, {"clip"_kw, false}}));
    });
  });
  return column({settings_copy(props.get("label"_kw), Value::map({{"font-weight"_kw, 600}, {"font-size"_kw, 12}})),
                 std::move(body)},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace zorva::ui::features::settings
