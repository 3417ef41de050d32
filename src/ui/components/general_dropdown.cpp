/*
 * Builds one pill button from the inside out: a label on one line, padding, an ink layer for
 * presses, the filled pill, a fixed width and a semantics node. The enabled flag is settled first
 * because it decides the fill, the press handler and the semantics. The open flag only picks the
 * colour set and changes nothing about pressing.
 */
#include "ui/components/general_dropdown.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "app/styles/styles.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/semantics.h"

namespace zorva::ui::components::general {

using namespace literals;
using app::styles::color_int;
using app::styles::qcolor;
namespace styles = app::styles::styles;

namespace {

constexpr double kDefaultWidth = 120;
constexpr double kDefaultFontSize = 12;
constexpr double kOutlineWidth = 1.4;

double number_or(const Value& v, double fallback) { return v.is_number() ? v.as_number() : fallback; }

}  // namespace

Element selection_list_dropdown_button(const Value& options) {
  const Value& o = options;
  const bool enabled = !options::exactly(o.get("enabled?"_kw), false);
  const styles::ButtonColors colors = styles::button_colors(o.get("open?"_kw).truthy() ? "primary"_kw : "secondary"_kw);
  const double given_scale = number_or(o.get("scale"_kw), 1.0);
  // A given scale that is zero, negative or not finite collapses the padding to 0 instead of
  // falling back to 1; a scale of 0.5 gives 6 by 4.
  const double scale = std::isfinite(given_scale) && given_scale > 0 ? given_scale : 0.0;

  const std::string label = options::label_text(o.get("label"_kw));
  const Value style = Value::map({{"size"_kw, number_or(o.get("font-size"_kw), kDefaultFontSize)},
                                  {"weight"_kw, 600},
                                  {"color"_kw, color_int(colors.fg)}});
  Element content =
      padding(Insets::symmetric(12 * scale, 8 * scale),
              align(Alignment::center(), options::one_line_scaled_label(label, style), std::nullopt, 1.0));

  // A disabled button and a button without a function both end with a nil handler, and the same
  // value feeds the ink and the semantics, so the two cannot disagree.
  const Value on_press = enabled && is_fn(o.get("on-press"_kw)) ? o.get("on-press"_kw) : Value();
  Decoration pill;
  pill.fill = enabled ? qcolor(colors.bg) : QColor::fromRgba(kDropdownDisabledFill);
  pill.radii.fill(styles::radius_pill);
  // The outline depends on the style alone, so a disabled button keeps it.
  if (app::styles::visual_style::is_fancy())
    pill.borders.fill(BorderSide{kOutlineWidth, qcolor(app::styles::themes::accent_primary)});
  Element button = decorated_box(
      std::move(pill),
      ink_well(Value::map({{"on-tap"_kw, on_press}, {"radius"_kw, styles::radius_pill}}), std::move(content)));
  button = sized_box(options::extent(o.get("width"_kw)).value_or(kDefaultWidth), options::extent(o.get("height"_kw)),
                     std::move(button));
  return semantics(
      Value::map({{"role"_kw, "button"_kw}, {"label"_kw, label}, {"enabled"_kw, enabled}, {"on-tap"_kw, on_press}}),
      std::move(button));
}

}  // namespace zorva::ui::components::general
