/*
 * Turns an option map into the frame around the playback content. It resolves the lengths first
 * and pads the content the same way for every style, then chooses by the current visual style: the
 * multi-line frame for fancy, the notched panel otherwise. The style is read during the call and
 * not watched, so a caller must sync it first and build again when it changes.
 */
#include "ui/views/playback_panel_shell.h"

#include <utility>

#include "app/styles/visual_style.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/props.h"
#include "ui/widgets/notched_playback_panel.h"

namespace zorva::ui::views::session {
namespace {

using namespace literals;
namespace visual_style = app::styles::visual_style;
using options::finite_or;

Insets margin_of(const Value& v, double fallback) {
  if (v.is_number()) return Insets::all(finite_or(v, fallback));
  // A vector of any other length falls back, like any other type, to the default on all four
  // sides.
  if (v.is_vector() && v.count() == 4) return props::insets(v);
  return Insets::all(fallback);
}

}  // namespace

const Value& playback_frame_scope_key() {
  static const Value key = Value::keyword("ui.views.session/playback-multi-line-frame");
  return key;
}

Element playback_panel_shell(const Value& options) {
  const Value o = options.is_map() ? options : Value::map({});
  const double s = finite_or(o.get("scale"_kw), 1.0);
  const double horizontal = finite_or(o.get("horizontal-inset"_kw), kPanelHorizontalInset * s);
  const double vertical = finite_or(o.get("vertical-padding"_kw), kPanelVerticalPadding * s);
  const double inset = finite_or(o.get("vertical-inset"_kw), 0);
  // At scale 1 a vertical inset of 4 alone gives 8 + 4 = 12 above and below; with a bottom inset
  // of 0 as well it gives 12 above and 8 below.
  const double bottom = finite_or(o.get("bottom-inset"_kw), inset);
  const bool bump = !options::exactly(o.get("show-bump?"_kw), false);
  Element spaced =
      padding(Insets{horizontal, vertical + inset, horizontal, vertical + bottom}, Element::from(o.get("child"_kw)));

  if (!visual_style::is_fancy()) {
    // The notched panel leaves the bump out itself; it gets the sizes either way.
    return widgets::NotchedPlaybackPanel{.child = std::move(spaced),
                                         .showBump = bump,
                                         .bumpRadius = kPanelBumpRadius * s,
                                         .bumpProtrusion = kPanelBumpProtrusion * s,
                                         .glassTopAlpha = kPanelGlassTopAlpha,
                                         .glassBottomAlpha = kPanelGlassBottomAlpha,
                                         .glassFillAlpha = kPanelGlassFillAlpha,
                                         .slate = visual_style::is_slate(),
                                         .parchment = visual_style::is_parchment()};
  }
  const Value border = o.get("border-color"_kw);
  Value frame = Value::map(
      {{"child"_kw, spaced.value()},
       {"bump-radius"_kw, bump ? kPanelBumpRadius * s : 0.0},
       {"bump-protrusion"_kw, bump ? kPanelBumpProtrusion * s : 0.0},
       {"scope-key"_kw, playback_frame_scope_key()},
       {"border-color"_kw, border.truthy() ? border : app::styles::color_int(visual_style::frame_primary())}});
  // Moves the content down by the bump's protrusion, 22 at scale 1 and 33 at scale 1.5. This comes
  // on top of the padding already inside the child.
  if (bump) frame = frame.assoc("padding"_kw, props::insets(Insets{0, kPanelBumpProtrusion * s, 0, 0}));
  return padding(margin_of(o.get("margin"_kw), kPanelMargin * s), visual_style::multi_line_frame(frame));
}

}  // namespace zorva::ui::views::session
