/*
 * Decides when a web user is pointed at the play button and builds the two elements for it. The
 * visibility rule combines the playback state with a compile-time switch. The prompt and the halo
 * round a button both use PulsingHalo in the accent colour, and neither checks the rule itself, so
 * the caller has to ask it first.
 */
#include "ui/views/web_playback_prompt.h"

#include <optional>
#include <utility>

#include "app/styles/themes.h"
#include "ui/basics/general.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/stack.h"
#include "ui/widgets/pulsing_halo.h"

#ifndef ZORVA_WEB_BUILD
// Applies only when the build does not define the macro; a nonzero definition turns the web form
// on.
#define ZORVA_WEB_BUILD 0
#endif

namespace zorva::ui::views::session {

using namespace literals;
using app::styles::qcolor;
using options::exactly;
namespace themes = app::styles::themes;

bool is_web_build() { return ZORVA_WEB_BUILD != 0; }

// Nil is treated differently per argument: for `can_control` and `settled` it does not hide the
// prompt, since only an exact false does, while a nil `paused` hides it. Taking `web_build` as an
// argument lets both outcomes be reached in one build.
bool is_web_playback_prompt_visible_impl(bool web_build, const Value& can_control, const Value& paused,
                                         const Value& settled) {
  if (exactly(can_control, false)) return false;
  if (!paused.truthy()) return false;
  if (exactly(settled, false)) return false;
  return web_build;
}

bool is_web_playback_prompt_visible(const Value& can_control, const Value& paused, const Value& settled) {
  return is_web_playback_prompt_visible_impl(is_web_build(), can_control, paused, settled);
}

Element web_playback_prompt() {
  // The cast makes the colour, opaque white, a signed 64-bit integer; the bare literal is
  // unsigned.
  const Value style =
      Value::map({{"color"_kw, static_cast<std::int64_t>(0xFFFFFFFF)}, {"size"_kw, 12}, {"weight"_kw, 700}});
  Decoration box;
  // Black at alpha 136 of 255, so a little under half of what lies behind shows through.
  box.fill = QColor(0, 0, 0, 136);
  box.radii = {9, 9, 9, 9};
  Element label = decorated_box(
      box,
      padding(Insets::symmetric(12, 6), basics::general::outlined_label(Value(kWebPlaybackPromptText), style,
                                                                        Value::map({{"text-align"_kw, "center"_kw}}))));
  Element halo = widgets::PulsingHalo{
      .child = std::move(label), .color = qcolor(themes::accent_primary), .spread = 4, .fullyRounded = false};
  return column({std::move(halo), icon("arrow_downward", 22, qcolor(themes::accent_primary))},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "center"_kw}}));
}

Element web_playback_halo(Element child, const Value& size, double scale) {
  QColor color = qcolor(themes::accent_primary);
  // Changes a local copy, so the theme's accent colour keeps its own alpha.
  color.setAlpha(kWebHaloAlpha);
  const double spread = kWebHaloSpread * scale;
  Element halo =
      widgets::PulsingHalo{.child = std::move(child), .color = color, .spread = spread, .fullyRounded = true};
  // One number serves as width and height; a value that is not a number leaves both unconstrained.
  const std::optional<double> side = size.is_number() ? std::optional<double>(size.as_number()) : std::nullopt;
  return sized_box(
      side, side,
      stack({positioned(Edges{.left = -spread,
                              .top = -spread,
                              .right = -spread,
                              .bottom = -spread,
                              .width = std::nullopt,
                              .height = std::nullopt},
                        std::move(halo))},
            Value::map({{"alignment"_kw, Value::vector({0, 0})}, {"clip"_kw, false}, {"fit"_kw, "expand"_kw}})));
}

}  // namespace zorva::ui::views::session
