/*
 * Lays out the desktop playback panel from live state and from the width it is given. The entry
 * point nests its watches, syncs the visual style, derives a foreground colour and decides whether
 * the web prompt shows; a layout builder inside then sizes and places the volume, transport and
 * context parts. The sizing, colour and bump rules are plain functions of their arguments and
 * build no elements. The style has to be synced before the shell is made, because the shell reads
 * it while it is being built.
 */
#include "ui/views/playback_control_panel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/action/transactions_ui.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_playback.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/features/session.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/watch.h"
#include "ui/views/desktop_playback_context.h"
#include "ui/views/playback_panel_shell.h"
#include "ui/views/volume_controls.h"
#include "ui/views/web_playback_prompt.h"

namespace zorva::ui::views::session {
namespace {

using namespace literals;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;
namespace visual_style = app::styles::visual_style;
namespace themes = app::styles::themes;
using app::styles::Color;
using options::exactly;

// Turns a channel of 0 to 255 into linear light, with a straight piece near black. Channel 10
// gives 0.0392 and takes the straight piece (about 0.0030); channel 11 gives 0.0431 and takes the
// power curve.
double linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Opens a context tab; the transaction's answer is not read.
Value open_tab(const char* name, int tab) {
  return make_fn(name, [tab](std::span<const Value>) {
    (void)tx::set_context_tab(Value(static_cast<std::int64_t>(tab)));
    return Value();
  });
}

Element arranged(const Value& authority, const Value& mood, const Value& location, const Value& scene,
                 bool compact_asked, double width) {
  const PanelLayout layout = playback_panel_layout(width, compact_asked);
  const Value foreground = authority.get("foreground-color"_kw);
  // In reading order, left to right, which is the keys' order too: volume, transport, context.
  std::vector<Element> children;
  children.push_back(
      align(Alignment{-1, 0}, padding(Insets{kPanelSidePadding, 0, 0, 0},
                                      sized_box(layout.volume_width, std::nullopt,
                                                volume_controls(Value::map({{"foreground-color"_kw, foreground}}))))));
  // The transport is raised only when wide. There its 16 of bottom padding counts as part of the
  // centred box, which puts the controls themselves 8 above the middle.
  Element transport = features::session::desktop_playback_controls(authority.assoc("raised?"_kw, !layout.compact));
  if (layout.compact)
    children.push_back(align(Alignment{1, 0}, padding(Insets{0, 0, kPanelSidePadding, 0}, std::move(transport))));
  else
    children.push_back(center(padding(Insets{0, 0, 0, kPanelTransportLift}, std::move(transport))));
  // The tiles are left out entirely when compact, and the context width worked out for that case
  // goes unused.
  if (!layout.compact) {
    children.push_back(
        align(Alignment{1, 0},
              padding(Insets{0, 0, kPanelSidePadding, 0},
                      desktop_playback_context(Value::map({{"width"_kw, layout.context_width},
                                                           {"mood"_kw, mood},
                                                           {"location"_kw, location},
                                                           {"scene"_kw, scene},
                                                           {"on-mood-press"_kw, open_tab("open-mood-tab", 0)},
                                                           {"on-location-press"_kw, open_tab("open-location-tab", 1)},
                                                           {"on-scene-press"_kw, open_tab("open-scene-tab", 2)}})))));
  }
  return stack(std::move(children), Value::map({{"alignment"_kw, Value::vector({0, 0})}, {"clip"_kw, false}}));
}

}  // namespace

double relative_luminance(Color color) {
  const QColor c = app::styles::qcolor(color);
  return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

Color panel_foreground_for_luminance(double luminance) {
  // Strictly above the threshold: grey 186 has a luminance of about 0.49 and gets the dark colour,
  // grey 128 has about 0.22 and gets the light one.
  return luminance > 0.48 ? themes::bg_primary : themes::text_primary;
}

Color panel_foreground(const Value& base_color) {
  // Anything but a number counts as opaque black, luminance 0, and so gives the light foreground.
  // The 64-bit step keeps all 32 bits of a colour such as 0xFFFFFFFF, which does not fit a signed
  // 32-bit integer.
  const Color base{base_color.is_number()
                       ? static_cast<std::uint32_t>(static_cast<std::int64_t>(base_color.as_number()))
                       : 0xFF000000u};
  return panel_foreground_for_luminance(relative_luminance(base));
}

double desktop_volume_controls_width(double w) {
  // W = 1000 gives 500 - 92 - 12 - 24 = 372, and from W = 1056 the upper limit of 400 holds.
  return std::max(kDesktopVolumeControlsMinWidth,
                  std::min(kDesktopVolumeControlsMaxWidth,
                           w / 2 - kDesktopTransportControlsWidth / 2 - kPanelGap - kPanelSidePadding));
}

PanelLayout playback_panel_layout(double w, bool compact_asked) {
  // A NaN, infinite or negative width becomes 0, which is below the compact limit and gives both
  // parts a width of 0.
  const double width = std::isfinite(w) ? std::max(0.0, w) : 0.0;
  const bool compact = compact_asked || width < kDesktopPlaybackCompactWidth;
  const double fixed = kDesktopTransportControlsWidth + 2 * kPanelSidePadding + kPanelGap;
  // `fixed` is 184 + 48 + 12 = 244. Compact at 500 leaves 256 for the volume rows; the 240 minimum
  // does not apply here, so at 200 the result is 0.
  const double volume = compact ? std::max(0.0, std::min(kDesktopVolumeControlsMaxWidth, width - fixed))
                                : desktop_volume_controls_width(width);
  // At 1000 the volume takes 372 and leaves 384, so the share of 350 wins; at 760 it takes 252 and
  // leaves 264, less than the share of 266, so the remainder wins.
  const double context = std::max(0.0, std::min(kPanelContextShare * width, width - volume - fixed));
  return {compact, volume, context};
}

bool playback_panel_bump(bool prompt_visible, const Value& can_control, const Value& compact) {
  if (prompt_visible) return true;
  // Only an exact false denies control: with a nil flag a wide screen still gets the bump.
  if (exactly(can_control, false)) return false;
  return !compact.truthy();
}

Element playback_control_panel(const Value& input) {
  const Value visual = input.get("playback-visual"_kw);
  const Value authority_in = input.get("authority"_kw).is_map() ? input.get("authority"_kw) : Value::map({});
  const Value compact = input.get("compact?"_kw);
  // The values arrive in `v` in the order of this list, from v[0], the visual style, to v[7], the
  // frame fill. Inserting a query anywhere but at the end shifts the indexes used below.
  return watch_levels(
      {[] {
         return queries::subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw, "playback-panel-visual-style"_kw);
       },
       [] { return queries::subscribe_to_session_mood(); },
       [] { return queries::subscribe_to_session_location(Value()); },
       [] { return queries::subscribe_to_session_scene(); },
       [] { return queries::is_subscribe_to_effective_session_paused(); },
       [] {
         return queries::subscribe_to_ui_value("ui/playback-transitioning?"_kw, false,
                                               "desktop-playback-panel-prompt"_kw);
       },
       [] {
         return queries::subscribe_to_ui_value("ui/loading-action"_kw, Value(),
                                               "desktop-playback-panel-prompt-loading"_kw);
       },
       [] { return queries::subscribe_to_ui_value("ui/frame-fill"_kw, "glass"_kw, "playback-panel-frame-fill"_kw); }},
      [visual, authority_in, compact](RenderNode&, const std::vector<Value>& v) {
        visual_style::sync(v[0]);
        visual_style::sync_frame_fill(v[7]);
        // Overwrites any foreground the caller put in the authority map, so the volume rows and
        // the transport receive the same derived colour.
        const Value authority = authority_in.assoc(
            "foreground-color"_kw, app::styles::color_int(panel_foreground(visual.get("base-color"_kw))));
        const bool loading = features::session::is_playback_transitioning(v[5], v[6]);
        const bool prompt = is_web_playback_prompt_visible(authority.get("can-control?"_kw), v[4], Value(!loading));
        const Value mood = v[1], location = v[2], scene = v[3];
        const bool compact_asked = compact.truthy();
        Element content =
            layout_builder([authority, mood, location, scene, compact_asked](RenderNode&, const Constraints& c) {
              return arranged(authority, mood, location, scene, compact_asked, c.has_bounded_width() ? c.max_w : 0);
            });
        std::vector<Element> layers{playback_panel_shell(
            Value::map({{"child"_kw, content.value()},
                        {"show-bump?"_kw, playback_panel_bump(prompt, authority.get("can-control?"_kw), compact)}}))};
        // The prompt's top lies above the panel's own top edge, so the stack must not clip or the
        // prompt would be cut off.
        if (prompt)
          layers.push_back(positioned(Edges{.left = 0,
                                            .top = -kWebPromptLift,
                                            .right = 0,
                                            .bottom = std::nullopt,
                                            .width = std::nullopt,
                                            .height = std::nullopt},
                                      align(Alignment{0, -1}, web_playback_prompt(), std::nullopt, 1.0)));
        return stack(std::move(layers), Value::map({{"clip"_kw, false}}));
      });
}

}  // namespace zorva::ui::views::session
