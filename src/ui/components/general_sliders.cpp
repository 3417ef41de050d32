/*
 * Builds a themed slider and a row that places a label of fixed width before a control. The slider
 * reads its options defensively, draws a value limited to its range, and hands the toolkit its
 * handlers only when enabled. Its colours and sizes are collected in a slider theme that is
 * applied around the toolkit control when the element is built in its context. Nothing here stores
 * the value, so movement is visible only after the caller passes a new one.
 */
#include "ui/components/general_sliders.h"

#include <algorithm>
#include <utility>

#include "app/styles/visual_style.h"
#include "ui/basics/general.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
namespace styles = app::styles::styles;
namespace visual_style = app::styles::visual_style;

using options::scale_of;

// Works on a copy, so the caller's colour keeps its own alpha.
QColor with_alpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

// Kept inside the range so that a stray value draws the thumb at an end instead of off the track.
double drawn_value(const Value& value, double lo, double hi) {
  // A value that is missing or not finite falls back to the lower bound before clamping, as NaN
  // would pass through a clamp.
  const double v = options::finite_or(value, lo);
  // std::clamp requires its low bound not to exceed its high one, so the bounds are ordered first.
  // With a range of 0 to 1, a value of 1.7 is drawn at 1; bounds given as 10 and 0 clamp to 0
  // through 10.
  return std::clamp(v, std::min(lo, hi), std::max(lo, hi));
}

double number_or(const Value& v, double fallback) { return options::finite_or(v, fallback); }

}  // namespace

SliderTheme themed_slider_look(QColor active, double scale) {
  // Starts from the base theme so that fields not set below keep their values there.
  SliderTheme look = styles::slider_theme();
  look.active_track = active;
  look.thumb = active;
  // Track rest and halo are the active colour made translucent, 85 of 255 being one third, so one
  // colour restyles the whole control.
  look.inactive_track = with_alpha(active, kSliderInactiveAlpha);
  look.overlay = with_alpha(active, kSliderHaloAlpha);
  look.track_height = kSliderTrackHeight * scale;
  look.thumb_radius = kSliderThumbRadius * scale;
  look.halo_radius = kSliderHaloRadius * scale;
  look.track_inset = 0;
  return look;
}

Element slider(const Value& props) {
  const Value given = props.get("active-color"_kw);
  // The style's colour also serves as the fallback handed to the conversion of a given colour.
  const QColor active = given.truthy() ? color_from(given, app::styles::qcolor(visual_style::frame_primary()))
                                       : app::styles::qcolor(visual_style::frame_primary());
  const SliderTheme look = themed_slider_look(active, scale_of(props.get("scale"_kw)));
  const double lo = number_or(props.get("min-value"_kw), 0);
  const double hi = number_or(props.get("max-value"_kw), 1);
  Value inner = Value::map({{"value"_kw, drawn_value(props.get("value"_kw), lo, hi)}, {"min"_kw, lo}, {"max"_kw, hi}});
  const Value divisions = props.get("divisions"_kw);
  // Left out unless it is a number, so the key is absent from the toolkit's map rather than
  // present with nil.
  if (divisions.is_number()) inner = inner.assoc("divisions"_kw, divisions);
  // The toolkit draws a slider without :on-changed disabled and ignores input to it.
  if (props.get("enabled?"_kw).truthy()) {
    // Each handler is copied under its own key and absent ones are skipped.
    for (const Value& k : {"on-change-start"_kw, "on-changed"_kw, "on-change-end"_kw}) {
      const Value handler = props.get(k);
      if (handler.truthy()) inner = inner.assoc(k, handler);
    }
  }
  Element control = ui::slider(std::move(inner));
  // The colours go through the theme rather than :active-color, which would give the toolkit's
  // own halo alpha.
  return builder([look, control = std::move(control)](RenderNode& context) {
    // Only the slider part of the surrounding theme is replaced; everything else is inherited. The
    // control is captured by value and not moved out, so the builder can run more than once.
    Theme theme = context.theme();
    theme.slider = look;
    return theme_scope(std::move(theme), control);
  });
}

Element labeled_slider(const Value& props) {
  // Width and gap fall back separately, so a row may set one and leave the other at its default.
  const double width = options::extent(props.get("label-width"_kw)).value_or(kLabelWidth);
  const double gap = options::extent(props.get("label-gap"_kw)).value_or(0);
  const double font_size = number_or(props.get("font-size"_kw), kLabelFontSize);
  const Value style = Value::map({{"color"_kw, static_cast<std::int64_t>(0xFFFFFFFF)}, {"size"_kw, font_size}});
  Element label = basics::general::outlined_label(Value(options::label_text(props.get("label"_kw))), style,
                                                  Value::map({{"max-lines"_kw, 1}, {"text-align"_kw, "left"_kw}}));
  // Fitted as a whole: a long label shrinks on its one line, a short one keeps its size.
  const Alignment center_left{-1, 0};
  // The box has a fixed width and a free height. A label 128 wide in a box of 64 is drawn at half
  // size, while one of 40 stays as it is at the left.
  Element box = sized_box(width, std::nullopt, fitted_box(Fit::scale_down, std::move(label), center_left));
  // The label box and the gap take their widths first and the child is expanded into what remains,
  // so the row needs a bounded width.
  return row({std::move(box), sized_box(gap, std::nullopt), expanded(Element::from(props.get("child"_kw)))},
             Value::map({{"cross-align"_kw, "center"_kw}}));
}

}  // namespace zorva::ui::components::general
