/*
 * Draws a round button from a mute state and wires its press to the mute toggle of one channel.
 * `get_mute_button_props` turns the state into a plain map of colours, glyph and enabled flag;
 * `volume_mute_button` reads that map, lets a foreground colour override part of it, and scales
 * the result. The press handler is attached last, and only when the map says enabled.
 */
#include "ui/components/volume_mute_button.h"

#include <string>
#include <utility>

#include "app/action/transactions_volumes.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/error.h"
#include "core/fn.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
using app::styles::color_int;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;
namespace tx = app::state::transactions;

// An alpha of zero in the 0xAARRGGBB form, so the unmuted button has no visible fill.
constexpr std::int64_t kTransparent = 0;

Value appearance(const char* icon, app::styles::Color icon_color, app::styles::Color border, Value bg, bool enabled) {
  return Value::map({{"bg"_kw, std::move(bg)},
                     {"border"_kw, color_int(border)},
                     {"icon-color"_kw, color_int(icon_color)},
                     {"icon"_kw, Value(icon)},
                     {"enabled?"_kw, enabled}});
}

}  // namespace

// The states are compared exactly, so nil or the string "muted" raises just as an unknown keyword
// does. The transitioning look keeps the unmuted glyph and is the one with the enabled flag off.
Value get_mute_button_props(const Value& mute_state) {
  if (mute_state == "unmuted"_kw)
    return appearance("volume_up", visual_style::text_secondary(), visual_style::border_subtle(), Value(kTransparent),
                      true);
  if (mute_state == "muted"_kw)
    return appearance("volume_off", themes::accent_primary, themes::accent_primary, color_int(themes::accent_soft),
                      true);
  if (mute_state == "transitioning"_kw)
    return appearance("volume_up", visual_style::text_muted(), visual_style::border_strong(),
                      color_int(themes::accent_soft), false);
  throw Error("Unsupported mute button state.", Value::map({{"mute-state"_kw, mute_state}}));
}

Element volume_mute_button(const Value& props) {
  const Value key = props.get("volume-key"_kw);
  (void)tx::volume_attrs(key);  // an unsupported channel is a broken contract
  const Value look = get_mute_button_props(props.get("mute-state"_kw));
  const double scale = options::scale_of(props.get("scale"_kw));
  QColor icon_color = color_from(look.get("icon-color"_kw));
  QColor border = color_from(look.get("border"_kw));
  // Replaces the icon and border colours of the state but keeps its fill and glyph, so muted and
  // unmuted can still be told apart. Anything but a number is ignored.
  if (const Value fg = props.get("foreground-color"_kw); fg.is_number()) {
    icon_color = color_from(fg);
    border = icon_color;
    // Applied to the border's own copy, so the icon keeps the alpha it was given.
    border.setAlpha(kMuteForegroundBorderAlpha);
  }
  // Half the size as radius makes the square a circle at any scale: at 1.5 the button is 45 wide
  // with a radius of 22.5 and an icon of 24.
  const double size = kMuteButtonSize * scale;
  Decoration d;
  d.fill = color_from(look.get("bg"_kw));
  d.borders.fill(BorderSide{1, border});
  d.radii.fill(size / 2);
  Element face =
      decorated_box(d, center(icon(std::string(look.get("icon"_kw).as_string()), kMuteIconSize * scale, icon_color)));
  Element body = sized_box(size, size, std::move(face));
  // Without the ink there is no press handler, which is how a transitioning button ignores
  // presses.
  if (!look.get("enabled?"_kw).truthy()) return body;
  const Value on_tap = make_fn("toggle-muted", [key](std::span<const Value>) {
    (void)tx::toggle_muted(key);
    return Value();
  });
  return ink_well(Value::map({{"on-tap"_kw, on_tap}, {"shape"_kw, "circle"_kw}}), std::move(body));
}

}  // namespace zorva::ui::components::general
