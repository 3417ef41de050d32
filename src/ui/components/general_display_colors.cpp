/*
 * Turns display colour maps into drawable colours, measures how far apart two of them are, and
 * builds the dots that offer them. Hue, saturation and brightness are read through one helper that
 * filters out unusable values, but the substitute differs: drawing falls back to a default colour,
 * comparing to 0. A column works out from the keys which dots are marked or disabled and leaves
 * the drawing to the single-dot function. The offered colours are one static table, so repeated
 * calls hand out the same values, and the editor relies on that to recognise a column by identity.
 */
#include "ui/components/general_display_colors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "core/fn.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
using app::styles::qcolor;
namespace themes = app::styles::themes;

constexpr double kDefaultHue = 210;
constexpr double kDefaultSaturation = 0.7;
constexpr double kDefaultBrightness = 0.9;
constexpr double kSelectedBorder = 3;
constexpr double kBorder = 1;

// A component of a display colour map; nothing when missing. A NaN or an infinity has no place
// on the colour circle and counts as missing too.
std::optional<double> component(const Value& color, const Value& key) {
  const Value v = color.is_map() ? color.get(key) : Value();
  if (!v.is_number() || !std::isfinite(v.as_number())) return std::nullopt;
  return v.as_number();
}

// The cast cuts towards zero; it relies on a component already within 0 to 1, so the result fits
// one byte.
int channel(double component) { return static_cast<int>(255 * component); }

Value hsv(double hue, double saturation, double brightness) {
  return Value::map({{"hue"_kw, hue}, {"saturation"_kw, saturation}, {"brightness"_kw, brightness}});
}

Value column_of(double hue, std::vector<Value> choices) {
  return Value::map({{"hue"_kw, hue}, {"choices"_kw, Value::vector(std::move(choices))}});
}

bool holds(const Value& collection, const Value& key) {
  if (collection.is_set() || collection.is_map()) return collection.contains(key);
  const std::span<const Value> items = options::elements(collection);
  return std::find(items.begin(), items.end(), key) != items.end();
}

}  // namespace

app::styles::Color hsv_to_color(const Value& color) {
  // fmod keeps the sign of its argument: 390 becomes 30, but -30 stays -30 and needs the 360 added
  // below to become 330.
  double h = std::fmod(component(color, "hue"_kw).value_or(kDefaultHue), 360.0);
  if (h < 0) h += 360;
  if (h >= 360) h = 0;  // a tiny negative hue rounds up to 360 when wrapped
  const double s = std::clamp(component(color, "saturation"_kw).value_or(kDefaultSaturation), 0.0, 1.0);
  const double v = std::clamp(component(color, "brightness"_kw).value_or(kDefaultBrightness), 0.0, 1.0);

  // Each sector spans 60 degrees and f is the position within it, from 0 to 1. The cap at 5 keeps
  // the index valid should the division round up to 6.
  const int sector = std::min(5, static_cast<int>(h / 60));
  const double f = h / 60 - sector;
  // v is the strongest channel and p the weakest, while q falls and t rises across the sector. The
  // defaults (210, 0.7, 0.9) give sector 3, f 0.5, p 0.27 and q 0.585, so the channels are 68, 149
  // and 229: 0xFF4495E5.
  const double p = v * (1 - s);
  const double q = v * (1 - s * f);
  const double t = v * (1 - s * (1 - f));
  double r = v, g = t, b = p;
  switch (sector) {
    case 0:
      r = v, g = t, b = p;
      break;
    case 1:
      r = q, g = v, b = p;
      break;
    case 2:
      r = p, g = v, b = t;
      break;
    case 3:
      r = p, g = q, b = v;
      break;
    case 4:
      r = t, g = p, b = v;
      break;
    default:
      r = v, g = p, b = q;
      break;
  }
  const auto rgb = static_cast<std::uint32_t>(channel(r) * 65536 + channel(g) * 256 + channel(b));
  return app::styles::Color{0xFF000000u | rgb};
}

double hue_distance(double a, double b) {
  // Whole turns drop out first, then the shorter way round is taken: -30 and 350 differ by 380,
  // which leaves 20, and the other way is 340.
  const double d = std::fmod(std::abs(a - b), 360.0);
  return std::min(d, 360 - d);
}

Value closest_color_choice(const Value& color, const Value& choices) {
  // Missing parts count as 0 here, not as the drawing defaults, so a nil colour is drawn with hue
  // 210 but compared as hue 0.
  const auto part = [](const Value& c, const char* key) { return component(c, Value::keyword(key)).value_or(0); };
  Value best;
  double best_distance = INFINITY;
  for (const Value& x : options::elements(choices)) {
    const double d = hue_distance(part(x, "hue"), part(color, "hue")) +
                     std::abs(part(x, "saturation") - part(color, "saturation")) +
                     std::abs(part(x, "brightness") - part(color, "brightness"));
    // The tie rule matters to the offered colours: hues 15, 45 and 340 lie midway between two
    // column hues, and only the later column offers them. With < in place of <= the editor would
    // put the mark in the wrong column.
    if (d <= best_distance) {
      best = x;
      best_distance = d;
    }
  }
  return best;
}

const Value& display_color_columns() {
  static const Value columns = Value::vector({
      column_of(0, {hsv(0, 0.95, 0.95), hsv(350, 0.8, 0.8), hsv(0, 0.45, 1.0)}),
      column_of(30, {hsv(25, 0.95, 1.0), hsv(15, 0.9, 0.85), hsv(35, 0.45, 1.0)}),
      column_of(60, {hsv(60, 1.0, 0.95), hsv(45, 0.9, 0.85), hsv(55, 0.25, 1.0)}),
      column_of(120, {hsv(120, 0.9, 0.9), hsv(140, 0.8, 0.75), hsv(110, 0.35, 1.0)}),
      column_of(210, {hsv(220, 0.9, 0.95), hsv(235, 0.75, 0.85), hsv(200, 0.4, 1.0)}),
      column_of(270, {hsv(270, 0.8, 1.0), hsv(285, 0.8, 0.82), hsv(265, 0.35, 1.0)}),
      column_of(320, {hsv(320, 0.9, 0.95), hsv(340, 0.8, 0.8), hsv(315, 0.35, 1.0)}),
  });
  return columns;
}

Element color_choice_column(const Value& options) {
  const Value selected = options.get("selected-key"_kw);
  const Value unavailable = options.get("unavailable-colors"_kw);
  const Value on_select = options::callable(options.get("on-select"_kw));
  std::vector<Element> dots;
  for (const Value& choice : options::elements(options.get("values"_kw))) {
    const Value key = choice.get("key"_kw);
    Value on_press;
    if (!on_select.is_nil())
      on_press = make_fn("color-choice", [on_select, key](std::span<const Value>) {
        call_fn(on_select, {key});
        return Value();
      });
    dots.push_back(color_dot(Value::map({{"color"_kw, choice.get("color"_kw)},
                                         {"selected?"_kw, !selected.is_nil() && key == selected},
                                         {"disabled?"_kw, holds(unavailable, key)},
                                         {"on-press"_kw, on_press}})));
  }
  return column(std::move(dots), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
}

Element color_dot(const Value& options) {
  const bool selected = options.get("selected?"_kw).truthy();
  const bool disabled = options.get("disabled?"_kw).truthy();
  Decoration dot;
  dot.circle = true;
  if (options.get("color"_kw).truthy()) dot.fill = color_from(options.get("color"_kw), Qt::transparent);
  dot.borders.fill(selected ? BorderSide{kSelectedBorder, qcolor(themes::text_primary)}
                            : BorderSide{kBorder, qcolor(themes::border_subtle)});
  Element circle = sized_box(kColorDotSize, kColorDotSize, decorated_box(std::move(dot)));
  // The same handler goes to the semantics node below, so a disabled dot offers no tap action
  // there either.
  const Value on_press = disabled ? Value() : options::callable(options.get("on-press"_kw));
  if (!disabled) circle = tap_region(on_press, std::move(circle));
  circle = semantics(
      Value::map(
          {{"role"_kw, "button"_kw}, {"selected"_kw, selected}, {"enabled"_kw, !disabled}, {"on-tap"_kw, on_press}}),
      std::move(circle));
  if (disabled) circle = opacity(kDisabledDotOpacity, std::move(circle));
  // The margin goes on last, outside the tap region and the opacity, so the gaps between dots are
  // not part of any dot's tap area.
  return padding(Insets{0, 0, kColorDotMargin, kColorDotMargin}, std::move(circle));
}

}  // namespace zorva::ui::components::general
