/*
 * Turns props and the current visual style into element trees, and turns presses and drags into
 * appearance operations whose results are dropped. Nothing here subscribes: a control shows a
 * change when its caller builds it again with new props. frame_metrics_controls stacks the
 * switches, the outline swatches, one slider per row of frame_metrics() and the reset button. The
 * table drives the sliders, so a row's props key, UI attribute and range must agree with what the
 * props and the operations use. Handlers copy what they need, since they run after the build has
 * returned.
 */
#include "ui/features/session_context_appearance.h"

#include <cctype>
#include <cmath>
#include <utility>

#include "app/action/transactions_appearance.h"
#include "app/action/transactions_location_frames.h"
#include "app/styles/image_palette.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/components/general_buttons.h"
#include "ui/components/general_sliders.h"
#include "ui/components/general_switches.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/tap.h"

namespace zorva::ui::features::session_context {
namespace {

using namespace literals;
using app::styles::color_int;
namespace tx = app::state::transactions;
namespace general = components::general;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;

constexpr double kRowGap = 8;
constexpr double kSwatchGap = 8;

// A handler that starts `op` with its first argument and drops the result: the controls never
// wait for an appearance operation.
template <class Op>
Value start_with_arg(const char* name, Op op) {
  // A call without arguments hands `op` nil, which the switch handlers below read as off, because
  // they go through truthy().
  return make_fn(name, [op](std::span<const Value> args) {
    (void)op(args.empty() ? Value() : args[0]);
    return Value();
  });
}

Element caption(const std::string& text, const Value& style) {
  return basics::general::outlined_label(Value(text), style, Value::map({{"max-lines"_kw, 1}}));
}

Element gap() { return sized_box(std::nullopt, kRowGap); }

// The caption is expanded and takes the width the switch leaves, so the switches of several rows
// line up at the right end.
Element switch_row(const std::string& label, bool on, Value on_changed) {
  return row({expanded(caption(label, appearance_caption_style())),
              general::switch_fn(
                  Value::map({{"value"_kw, on}, {"on-changed"_kw, std::move(on_changed)}, {"enabled?"_kw, true}}))});
}

// One switch with two named ends: on is :glass, off is :slate. The fill is normalized before the
// comparison, and whatever does not come out as :glass shows the switch at Slate.
Element fill_row(const Value& fill) {
  const bool glass = visual_style::normalize_fill(fill) == "glass"_kw;
  const Value on_changed = start_with_arg(
      "frame-fill", [](const Value& on) { return tx::persist_frame_fill(on.truthy() ? "glass"_kw : "slate"_kw); });
  return row(
      {caption("Slate", appearance_caption_style()), sized_box(kRowGap, std::nullopt),
       general::switch_fn(Value::map({{"value"_kw, glass}, {"on-changed"_kw, on_changed}, {"enabled?"_kw, true}})),
       sized_box(kRowGap, std::nullopt), caption("Glass", appearance_caption_style())},
      Value::map({{"main-size"_kw, "min"_kw}}));
}

// The ring is drawn at full width for every swatch and is transparent on those not chosen, so
// choosing another colour changes no sizes. A colour the palette does not know leaves the fill
// unset.
Element swatch(const Value& color, bool current) {
  Decoration d;
  d.circle = true;
  if (auto c = app::styles::image_palette::palette_color(color)) d.fill = app::styles::qcolor(*c);
  const QColor ring = current ? QColor(Qt::white) : QColor(Qt::transparent);
  d.borders = {BorderSide{kSwatchRing, ring}, BorderSide{kSwatchRing, ring}, BorderSide{kSwatchRing, ring},
               BorderSide{kSwatchRing, ring}};
  Element dot = sized_box(kSwatchSize, kSwatchSize, decorated_box(d));
  const Value on_tap = action_fn("outline-color", [color] { (void)tx::persist_frame_border_color(color); });
  // The key, such as "outline-gray", is taken from name() without a keyword check, so the colours
  // passed in must be keywords, as those of outline_color_order() are.
  return tooltip(outline_color_tooltip(color), tap_region(on_tap, std::move(dot)))
      .with_key(Value("outline-" + std::string(color.name())));
}

}  // namespace

const std::vector<FrameMetric>& frame_metrics() {
  // Ranges are whole numbers because the slider makes max - min divisions of them: the inset, 4 to
  // 16, gets 12 steps of 1. The ends also clamp what is shown.
  static const std::vector<FrameMetric> all = {
      {"Outer corners", "outer-radius", "ui/frame-outer-radius", 0, 24},
      {"Outer step", "outer-inner-radius", "ui/frame-outer-inner-radius", 0, 24},
      {"Inner corners", "inner-radius", "ui/frame-inner-radius", 0, 24},
      {"Inset", "inset", "ui/frame-inset", 4, 16},
      {"Gap", "gap", "ui/frame-gap", 0, 12},
      {"Glass opacity", "glass-opacity", "ui/frame-glass-opacity", 0, 50},
  };
  return all;
}

const std::vector<Value>& outline_color_order() {
  static const std::vector<Value> order = {"gray"_kw, "red"_kw, "green"_kw, "blue"_kw, "gold"_kw, "purple"_kw};
  return order;
}

std::string outline_color_tooltip(const Value& color) {
  // "gray" becomes "Gray". The cast to unsigned char is needed because std::toupper is undefined
  // for negative values, and the empty check guards name[0].
  std::string name = color.is_keyword() ? std::string(color.name()) : visual_style::display_label(color);
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

Value appearance_caption_style() {
  static const Value style =
      Value::map({{"color"_kw, color_int(themes::text_secondary)}, {"size"_kw, 12}, {"weight"_kw, 600}})
          .make_immortal();
  return style;
}

Element visual_style_switch() {
  // Both reads happen while the switch is built, so it must be built again after a style change.
  // Any style other than :simple marks the Fancy button as current.
  const bool fancy = visual_style::is_fancy();
  const int current = visual_style::current_style() == "simple"_kw ? 0 : 1;
  const struct {
    const char* label;
    Value style;
  } options[] = {{"Simple", "simple"_kw}, {"Fancy", "fancy"_kw}};
  std::vector<Element> buttons;
  for (int i = 0; i < 2; ++i) {
    // Copied out of the local array, which is gone by the time the button is pressed.
    const Value style = options[i].style;
    buttons.push_back(general::pill_button(
        Value::map({{"label"_kw, options[i].label},
                    {"variant"_kw, i == current ? "primary"_kw : "secondary"_kw},
                    {"compact?"_kw, true},
                    {"framed?"_kw, fancy},
                    {"on-press"_kw, action_fn("visual-style", [style] { (void)tx::persist_visual_style(style); })}})));
  }
  return column({caption("Style", appearance_caption_style()), gap(),
                 wrap(std::move(buttons), Value::map({{"spacing"_kw, kRowGap}, {"run-spacing"_kw, kRowGap}}))},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
}

// For the range 4 to 16, nil gives 4, 2 gives 4, 9.5 stays 9.5 and 20 gives 16. Infinity is not
// finite, so it gives 4 and not 16. The result is for display and is not written back.
double frame_metric_shown(const Value& value, double min, double max) {
  double v = min;
  if (value.is_number() && std::isfinite(value.as_number())) v = value.as_number();
  v = std::min(v, max);
  return std::max(v, min);
}

Element frame_metric_slider(const std::string& caption_text, const Value& value, const Value& on_changed,
                            const Value& on_change_end, double min, double max) {
  const double shown = frame_metric_shown(value, min, max);
  const Value number_style = Value::map({{"color"_kw, color_int(themes::text_muted)}, {"size"_kw, 12}});
  // The number is cut, not rounded, while the slider gets the uncut value: a stored 7.9 reads "7"
  // with the thumb at 7.9.
  Element heading =
      row({expanded(caption(caption_text, appearance_caption_style())),
           basics::general::outlined_label(Value(static_cast<std::int64_t>(std::trunc(shown))), number_style)});
  Element bar = general::slider(Value::map({{"value"_kw, shown},
                                            {"min-value"_kw, min},
                                            {"max-value"_kw, max},
                                            {"divisions"_kw, static_cast<std::int64_t>(std::trunc(max - min))},
                                            {"enabled?"_kw, true},
                                            {"on-changed"_kw, on_changed},
                                            {"on-change-end"_kw, on_change_end}}));
  // The thumb is centred on the track's ends: inset by its radius, it stays whole at either end.
  return column({std::move(heading), padding(Insets::symmetric(general::kSliderThumbRadius, 0), std::move(bar))},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

// A swatch is ringed when its keyword equals `current` exactly, so nil or a colour outside the
// order leaves all of them without a ring.
Element outline_color_choices(const Value& current, const Value& caption_style) {
  std::vector<Element> swatches;
  for (const Value& color : outline_color_order()) {
    // Spacers go between swatches and not before the first: six swatches of 28 and five gaps of 8
    // make a row 208 wide.
    if (!swatches.empty()) swatches.push_back(sized_box(kSwatchGap, std::nullopt));
    swatches.push_back(swatch(color, color == current));
  }
  return column({basics::general::outlined_label(Value("Outline"), caption_style, Value::map({{"max-lines"_kw, 1}})),
                 gap(), row(std::move(swatches), Value::map({{"main-size"_kw, "min"_kw}}))},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
}

Element frame_metrics_controls(const Value& props) {
  // Compared with true itself, so a missing key shows the switch off.
  const bool override_on = props.get("override-location-styles?"_kw) == Value(true);
  // The two switches read a missing prop differently: the override is off unless it is true, the
  // outer line is on unless it is false.
  std::vector<Element> children{
      switch_row("Override Location Styles", override_on,
                 start_with_arg("location-style-override",
                                [](const Value& on) { return tx::persist_location_style_override(on.truthy()); })),
      gap(),
      fill_row(props.get("fill"_kw)),
      gap(),
      switch_row("Outer line", props.get("outer-line?"_kw) != Value(false),
                 start_with_arg("frame-outer-line",
                                [](const Value& on) { return tx::persist_frame_outer_line(on.truthy()); })),
      gap(),
      outline_color_choices(props.get("border-color"_kw), appearance_caption_style()),
      gap()};
  for (const FrameMetric& m : frame_metrics()) {
    // Each slider's two handlers hold their own copy of the attribute: the first sets the live
    // value during a drag, the second persists the value on release.
    const Value attr = Value::keyword(m.ui_attr);
    children.push_back(frame_metric_slider(
        m.caption, props.get(Value::keyword(m.props_key)),
        start_with_arg("frame-metric", [attr](const Value& v) { return tx::set_frame_metric(attr, v); }),
        start_with_arg("frame-metric-end", [attr](const Value& v) { return tx::persist_frame_metric(attr, v); }), m.min,
        m.max));
    children.push_back(gap());
  }
  // The column stretches its children, so the button is wrapped in an align that keeps it at the
  // left. Its label follows the override, but the press runs the same reset under either label.
  children.push_back(align(
      Alignment{-1, 0},
      general::pill_button(Value::map(
          {{"label"_kw,
            props.get("override-location-styles?"_kw).truthy() ? "Use location styles" : "Reset to default"},
           {"variant"_kw, "secondary"_kw},
           {"compact?"_kw, true},
           {"framed?"_kw, visual_style::is_fancy()},
           {"on-press"_kw, action_fn("reset-location-frame", [] { (void)tx::reset_current_location_frame(); })}})),
      std::nullopt, 1.0));
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace zorva::ui::features::session_context
