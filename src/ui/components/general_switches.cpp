/*
 * Builds an on/off switch and a settings row that pairs it with a label. The switch derives its
 * thumb and track from one accent colour and passes a handler on only when it may be used. The row
 * first picks its right-hand control, spinner or switch, and then lays it out either spread across
 * the available width or packed to its content. The shown position comes from the options each
 * time and no flip is remembered here.
 */
#include "ui/components/general_switches.h"

#include <utility>

#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
using app::styles::color_int;
namespace styles = app::styles::styles;
namespace visual_style = app::styles::visual_style;

// About half opaque on a scale of 255, which sets the track off from the solid thumb of the same
// accent.
constexpr int kTrackAlpha = 128;
constexpr double kSpinnerStroke = 2;

// The outlined form passes the label value on as it is, while the plain one converts it to display
// text first.
Element label_of(const Value& o) {
  const Value label = o.get("label"_kw);
  if (o.get("outlined?"_kw).truthy())
    return basics::general::outlined_label(label, Value::map({{"color"_kw, color_int(app::styles::Color{0xFFFFFFFF})}}),
                                           Value::map({{"max-lines"_kw, 1}}));
  return text(options::label_text(label), Value::map({{"style"_kw, styles::control_label_text()}}));
}

}  // namespace

Element switch_fn(const Value& options) {
  const Value given = options.get("color"_kw);
  const QColor accent = given.truthy() ? color_from(given, app::styles::qcolor(visual_style::frame_primary()))
                                       : app::styles::qcolor(visual_style::frame_primary());
  // A copy, because the thumb still needs the accent with its own alpha.
  QColor track = accent;
  track.setAlpha(kTrackAlpha);
  const Value on_changed = options.get("on-changed"_kw);
  // Without a handler the toolkit draws the switch disabled and ignores taps and drags.
  const bool enabled = options.get("enabled?"_kw).truthy() && is_fn(on_changed);
  return switch_control(Value::map({{"value"_kw, options.get("value"_kw).truthy()},
                                    {"on-changed"_kw, enabled ? on_changed : Value()},
                                    {"active-color"_kw, color_value(accent)},
                                    {"active-track-color"_kw, color_value(track)}}));
}

Element labeled_switch(const Value& options) {
  const Value& o = options;
  Element right;
  // While loading, no switch is built at all, so no second flip can be reported until the caller
  // clears the flag.
  if (o.get("loading?"_kw).truthy()) {
    right = sized_box(kSpinnerSize, kSpinnerSize,
                      circular_progress(Value::map({{"stroke-width"_kw, kSpinnerStroke},
                                                    {"size"_kw, kSpinnerSize},
                                                    {"color"_kw, color_int(visual_style::frame_primary())}})));
  } else {
    // Only these three keys are forwarded, so the switch takes its default accent, the same frame
    // colour as the spinner.
    right = switch_fn(Value::map({{"value"_kw, o.get("value"_kw)},
                                  {"enabled?"_kw, o.get("enabled?"_kw)},
                                  {"on-changed"_kw, o.get("on-changed"_kw)}}));
  }
  Element label = label_of(o);
  // The expanded label takes the spare width and pushes the control to the row's end. This needs a
  // bounded width, and :label-width plays no part here.
  if (!o.get("compact?"_kw).truthy())
    return row({expanded(std::move(label)), std::move(right)}, Value::map({{"cross-align"_kw, "center"_kw}}));
  // Without a usable number the label keeps its natural width. Setting one width on several
  // compact rows lines their switches up.
  if (const std::optional<double> width = options::extent(o.get("label-width"_kw)))
    label = sized_box(*width, std::nullopt, std::move(label));
  // The minimal main size lets the row shrink to its content, which is why the label is not
  // expanded here.
  return row({std::move(label), sized_box(kCompactSwitchGap, std::nullopt), std::move(right)},
             Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "center"_kw}}));
}

}  // namespace zorva::ui::components::general
