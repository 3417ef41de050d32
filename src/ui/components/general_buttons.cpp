/*
 * Builds the pill-shaped button from an options map. pill_button first settles flags and colours
 * from the options, the variant and the current visual style, then wraps from the inside out:
 * label, optional close mark, padding, outline, tap area, filled surface, dimming, semantics and
 * loading trace. That nesting decides what is tappable and what is dimmed. primary_button is a
 * narrow front to it that fixes the variant.
 */
#include "ui/components/general_buttons.h"

#include <utility>

#include "app/styles/styles.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_style.h"
#include "ui/widgets/border_trace_loader.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
using app::styles::qcolor;
using options::exactly;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;

constexpr double kCloseMarkSize = 16;
constexpr double kCloseMarkGap = 8;
constexpr double kCompactLabelSize = 12;
constexpr double kTraceStrokeWidth = 2.8;
constexpr int kTraceLapMs = 1200;

Insets spacing(bool framed, bool compact) {
  if (framed) return compact ? Insets::symmetric(14, 8) : Insets::symmetric(22, 14);
  return compact ? Insets::symmetric(12, 6) : styles::pad_pill_button;
}

// A callback that may be pressed: only function values; anything else leaves the area inert.
Value pressable(const Value& callback, bool active) { return active && is_fn(callback) ? callback : Value(); }

// The label followed by the close mark. Where the button's width is bounded, the label gets the
// room the mark leaves, so a long label still shrinks instead of pushing the mark out.
Element with_close_mark(Element label, QColor color, Value on_close) {
  // The mark has its own tap area inside the button's. When on_close is nil the mark is still
  // drawn but does not react.
  Element mark = ink_well(Value::map({{"on-tap"_kw, std::move(on_close)}, {"shape"_kw, "circle"_kw}}),
                          icon("close", kCloseMarkSize, color));
  return layout_builder([label = std::move(label), mark = std::move(mark)](RenderNode&, const Constraints& c) {
    Element shown = label;
    // The available width is known only at layout. At a maximum of 200 the label gets 200 - 8 - 16
    // = 176; at 20 the difference is -4, which the max turns into 0 so the constraint stays valid.
    if (c.has_bounded_width())
      shown =
          constrained_box(Constraints{0, std::max(0.0, c.max_w - kCloseMarkGap - kCloseMarkSize), 0, kInfinity}, label);
    return row({shown, sized_box(kCloseMarkGap, std::nullopt), mark}, Value::map({{"main-size"_kw, "min"_kw}}));
  });
}

}  // namespace

Element pill_button(const Value& options) {
  const Value& o = options;
  const bool inactive = o.get("disabled?"_kw).truthy() || o.get("loading?"_kw).truthy();
  // Stricter than the test above: a truthy value other than true makes the button inactive but
  // draws no trace.
  const bool tracing = exactly(o.get("loading?"_kw), true);
  const bool compact = exactly(o.get("compact?"_kw), true);
  const Value variant = o.get("variant"_kw);
  const bool primary = variant == "primary"_kw;
  const bool secondary = variant == "secondary"_kw;
  const bool danger = variant == "danger"_kw;
  const bool fancy = visual_style::is_fancy();
  // An explicit :framed? decides alone, and nil there means unframed. Otherwise the frame needs
  // the fancy style, a variant other than primary and no :bg key; a :bg of nil still counts as
  // present here, although the fill then falls back to the variant's colour.
  const bool framed =
      o.contains("framed?"_kw) ? exactly(o.get("framed?"_kw), true) : fancy && !o.contains("bg"_kw) && !primary;

  const styles::ButtonColors colors = styles::button_colors(variant);
  const QColor fill = o.get("bg"_kw).truthy() ? color_from(o.get("bg"_kw), qcolor(colors.bg)) : qcolor(colors.bg);
  const QColor fg = o.get("fg"_kw).truthy() ? color_from(o.get("fg"_kw), qcolor(colors.fg)) : qcolor(colors.fg);

  // Built from the resolved foreground, so a caller's :fg colours the label as well as the close
  // mark.
  Value label_style = styles::button_text(app::styles::Color{static_cast<std::uint32_t>(fg.rgba())});
  if (compact) label_style = std::move(label_style).assoc("size"_kw, kCompactLabelSize);
  const std::string label = options::label_text(o.get("label"_kw));
  // A name of any length (a scene's) is cut with "…" at its own size; a caption is scaled down.
  Element content = exactly(o.get("elide?"_kw), true) ? text(label, Value::map({{"style"_kw, std::move(label_style)},
                                                                                {"max-lines"_kw, 1},
                                                                                {"soft-wrap"_kw, false},
                                                                                {"align"_kw, "center"_kw}}))
                                                      : options::one_line_scaled_label(label, std::move(label_style));
  // Any truthy value makes room for the mark, but pressable() lets only a function on an active
  // button respond.
  if (o.get("trailing-on-press"_kw).truthy())
    content = with_close_mark(std::move(content), fg, pressable(o.get("trailing-on-press"_kw), !inactive));

  Element body = padding(spacing(framed, compact), align(Alignment::center(), std::move(content), 1.0, 1.0));
  // Danger buttons get no outline even when framed, while secondary ones get it even when
  // unframed.
  if ((framed || secondary) && !danger) {
    Decoration outline;
    const QColor line = primary || secondary ? qcolor(themes::accent_primary) : qcolor(visual_style::border_strong());
    outline.borders.fill(BorderSide{primary && !compact ? 2.0 : 1.6, line});
    outline.radii.fill(styles::radius_pill);
    // A primary button is framed only when :framed? is true, so the glow never appears by default.
    if (framed && primary && !compact) outline.shadows = visual_style::glow_shadows();
    body = decorated_box(std::move(outline), std::move(body));
  }

  // The tap area and the semantics node share this value, so both go inert together when the
  // button is disabled or loading.
  const Value on_press = pressable(o.get("on-press"_kw), !inactive);
  Element pressed =
      ink_well(Value::map({{"on-tap"_kw, on_press}, {"radius"_kw, styles::radius_pill}}), std::move(body));
  Decoration surface;
  surface.fill = fill;
  surface.radii.fill(styles::radius_pill);
  // Dimming covers surface, outline and label together. The trace is added outside it and keeps
  // its full strength while loading makes the button inactive.
  Element button = opacity(inactive ? kInactiveOpacity : 1.0, decorated_box(std::move(surface), std::move(pressed)));
  button = semantics(
      Value::map({{"role"_kw, "button"_kw}, {"label"_kw, label}, {"enabled"_kw, !inactive}, {"on-tap"_kw, on_press}}),
      std::move(button));

  const QColor trace = secondary ? qcolor(themes::accent_primary) : qcolor(visual_style::text_primary());
  // The loader wraps the button even when idle and only its active flag changes, so the element
  // structure stays the same when loading starts or ends.
  return widgets::BorderTraceLoader{.child = std::move(button),
                                    .active = tracing,
                                    .color = trace,
                                    .borderRadius = styles::radius_pill,
                                    .strokeWidth = kTraceStrokeWidth,
                                    .periodMs = kTraceLapMs};
}

Element primary_button(const Value& options) {
  // Only these four options are passed on; others, such as :bg or :compact?, have no effect. Since
  // :framed? is left out, the result is unframed and has no outline.
  return pill_button(Value::map({{"label"_kw, options.get("label"_kw)},
                                 {"loading?"_kw, options.get("loading?"_kw)},
                                 {"disabled?"_kw, options.get("disabled?"_kw)},
                                 {"on-press"_kw, options.get("on-press"_kw)},
                                 {"variant"_kw, "primary"_kw}}));
}

}  // namespace zorva::ui::components::general
