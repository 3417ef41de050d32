/*
 * Builds the side sheet overlay of the mobile layout and the two round buttons that go with it, as
 * plain element trees made from option maps. The overlay is a scrim and a panel returned as two
 * positioned children, whose order decides which of them lies on top. Both buttons come from one
 * helper, so they share size, colours and press handling and differ in glyph, label and placement.
 * Nothing is kept between calls: whether a sheet is open arrives as an option each time.
 */
#include "ui/components/general_mobile.h"

#include <utility>

#include "app/styles/styles.h"
#include "app/styles/themes.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
using app::styles::qcolor;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;

// Positions in the borders array of a Decoration; they must match that array's side order, or the
// sheet's line lands on the wrong edge.
constexpr int kLeft = 0;
constexpr int kRight = 2;

double options_scale(const Value& o) { return options::extent(o.get("scale"_kw)).value_or(1.0); }

Element round_button(const Value& o, const char* glyph, const char* label) {
  const double scale = options_scale(o);
  const styles::ButtonColors colors = styles::button_colors(o.get("open?"_kw).truthy() ? "primary"_kw : "secondary"_kw);
  // One handler value serves both the ink well and the semantics node, so a tap and an
  // accessibility action do the same thing.
  const Value on_press = options::callable(o.get("on-press"_kw));
  Decoration surface;
  // The sizes are multiplied by the scale before layout: at 1.5 the circle is 72 wide and its icon
  // 36.
  surface.fill = qcolor(colors.bg);
  surface.radii.fill(styles::radius_pill);
  Element face = sized_box(kMobileButtonSize * scale, kMobileButtonSize * scale,
                           center(icon(glyph, kMobileButtonIconSize * scale, qcolor(colors.fg))));
  Element button = decorated_box(
      std::move(surface),
      ink_well(Value::map({{"on-tap"_kw, on_press}, {"radius"_kw, styles::radius_pill}}), std::move(face)));
  return semantics(Value::map({{"role"_kw, "button"_kw},
                               {"label"_kw, label},
                               {"selected"_kw, o.get("open?"_kw).truthy()},
                               {"on-tap"_kw, on_press}}),
                   std::move(button));
}

}  // namespace

std::vector<Element> mobile_side_overlay(const Value& options) {
  const Value side = options.get("side"_kw);
  // Any side but :left takes the right-hand look with its line on the left edge, but pinning is
  // tested separately below, so an unknown side gets that line and no pinned edge.
  const bool left = side == "left"_kw;
  // The scrim takes the taps but is no stop for the keys.
  Element scrim = positioned_fill(gesture_detector(
      Value::map({{"behavior"_kw, "opaque"_kw}, {"on-tap"_kw, options::callable(options.get("on-dismiss"_kw))}}),
      colored_box(QColor::fromRgba(kScrimColor))));

  Element content = Element::from(options.get("child"_kw));
  // Only a literal false turns scrolling off; an absent or nil :scroll? still wraps the child.
  if (!options::exactly(options.get("scroll?"_kw), false)) content = scroll_view(Value::map(), std::move(content));
  Decoration sheet;
  sheet.fill = qcolor(themes::bg_primary);
  sheet.borders[left ? kRight : kLeft] = BorderSide{1, qcolor(themes::border_subtle)};
  Edges edges;
  // Pinning both top and bottom stretches the sheet to the stack's height, while the width stays
  // fixed and unscaled.
  edges.top = 0;
  edges.bottom = 0;
  edges.width = kMobileSheetWidth;
  if (left) edges.left = 0;
  if (side == "right"_kw) edges.right = 0;
  Element panel =
      positioned(edges, decorated_box(std::move(sheet), padding(Insets::all(kMobileSheetPadding), std::move(content))));
  // Later children of a stack are painted above earlier ones and hit first, so the panel must come
  // after the scrim.
  return {std::move(scrim), std::move(panel)};
}

Element mobile_session_button(const Value& options) {
  // The offset grows with the button: 12 at scale 1, 18 at scale 1.5.
  const double offset = kMobileSessionButtonOffset * options_scale(options);
  Edges edges;
  edges.top = offset;
  edges.right = offset;
  return positioned(edges, round_button(options, "meeting_room", "Session"));
}

Element mobile_menu_button(const Value& options) { return round_button(options, "menu", "Menu"); }

}  // namespace zorva::ui::components::general
