/*
 * Builds the phone's playback panel from eight watched values and the props its caller hands in.
 * Each run of the watch callback gathers a fresh Built, and two nested layout callbacks turn it
 * into elements: the outer one reads the scale from the screen's size and makes the frame, the
 * inner one reads the width left inside the frame and splits it into bands. The band arithmetic
 * also stands on its own, so the session layout can work out the same positions from the screen's
 * width. The visual style must be synced before the frame is made, because the margin and the top
 * allowance depend on it.
 */
#include "ui/views/mobile_playback_panel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/action/transactions_playback.h"
#include "app/state/queries.h"
#include "app/state/queries_playback.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/features/session.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/watch.h"
#include "ui/views/mobile_layout_scale.h"
#include "ui/views/mobile_playback_controls.h"
#include "ui/views/playback_control_panel.h"
#include "ui/views/playback_panel_shell.h"
#include "ui/views/volume_controls.h"
#include "ui/views/web_playback_prompt.h"
#include "ui/widgets/panel_overflow.h"

namespace zorva::ui::views::session {
namespace {

using namespace literals;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;
namespace visual_style = app::styles::visual_style;

// Starts the playback transaction and lets it run; the panel never reads its result.
Value transport_action(const char* name, async::Task<Value> (*transaction)()) {
  return action_fn(name, [transaction] { (void)transaction(); });
}

// The results of one run of the watch callback. The layout callbacks capture it by value, so a
// layout that happens later, with no watched value changed, still has its own copy to work from.
struct Built {
  Value menu_control;
  Value selection_controls;
  Value can_control;
  Value foreground;
  Value transport;  // the transport props less the scale
  bool prompt = false;
};

// The five boxes take side, gap, centre, gap and side, which add up to the given width: at width
// 1000 and scale 1 they are 380, 10, 220, 10 and 380.
Element bands_row(const Built& b, double s, double width) {
  const MobileBands bands = mobile_playback_bands(width, s);
  Element menu =
      is_fn(b.menu_control) ? Element::from(call_fn(b.menu_control, {Value(s)})) : sized_box(0, std::nullopt);
  // The menu and the spacer take their own widths and the volume rows get what is left of the side
  // band, so a wider menu button narrows the rows and leaves the centre where it is.
  Element left = row({std::move(menu), sized_box(kMobileMenuSpacer * s, std::nullopt),
                      expanded(volume_controls(Value::map({{"foreground-color"_kw, b.foreground},
                                                           {"mobile?"_kw, true},
                                                           {"label-width"_kw, kMobileVolumeLabelWidth * s},
                                                           {"scale"_kw, s}})))});
  // The selectors are told the width of their band as well as the scale. Without a function an
  // empty element goes in; the box around it still takes the side width, so the centre band stays
  // centred.
  Element selectors = is_fn(b.selection_controls)
                          ? Element::from(call_fn(b.selection_controls, {Value(bands.side_width), Value(s)}))
                          : Element();
  // The scale joins the transport props here because they were gathered before it was known; assoc
  // gives a new map and b stays as it was. The controls are lifted by padding, the selectors by a
  // shift with a negative y.
  return row({sized_box(bands.side_width, std::nullopt, std::move(left)), sized_box(bands.gap_width, std::nullopt),
              sized_box(bands.center_width, std::nullopt,
                        align(Alignment::center(),
                              padding(Insets{0, 0, 0, kMobileControlsLift * s},
                                      mobile_playback_controls(b.transport.assoc("scale"_kw, s))),
                              std::nullopt, 1.0)),
              sized_box(bands.gap_width, std::nullopt),
              sized_box(bands.side_width, std::nullopt,
                        translate(QPointF(0, -kMobileSelectorLift * s),
                                  align(Alignment{1, 0}, std::move(selectors), std::nullopt, 1.0)))},
             Value::map({{"main-size"_kw, "min"_kw}}));
}

Element outer(const Built& b, double s) {
  const bool fancy = visual_style::is_fancy();
  // The width comes from the constraints inside the frame, so margin and insets are already taken
  // off. An unbounded width is read as 0, which gives three zero bands instead of infinite ones.
  Element bands = layout_builder(
      [b, s](RenderNode&, const Constraints& c) { return bands_row(b, s, c.has_bounded_width() ? c.max_w : 0); });
  // The value that asks for the bump is also the one mobile_panel_top_allowance tests, so the bump
  // and the room for it are decided together.
  Value shell = Value::map({{"child"_kw, bands.value()},
                            {"scale"_kw, s},
                            {"show-bump?"_kw, b.can_control},
                            {"horizontal-inset"_kw, kMobileContentPad * s},
                            {"vertical-padding"_kw, 0},
                            {"vertical-inset"_kw, 0},
                            {"bottom-inset"_kw, kMobileBottomInset * s}});
  // The outer margin belongs to the fancy style and is 0 at the bottom. Together with the content
  // pad it is what mobile_playback_metrics takes off each side, so a change to either here must be
  // made there too.
  if (fancy) {
    const double m = kMobileEdgeMargin * s;
    shell = shell.assoc("margin"_kw, Value::vector({m, m, m, 0}));
  }
  std::vector<Element> layers{playback_panel_shell(shell)};
  // The prompt goes in after the shell and so lies over it. Its negative top puts it above the
  // panel's own box, which is why the stack is told not to clip.
  if (b.prompt)
    layers.push_back(positioned(Edges{.left = 0,
                                      .top = -kWebPromptLift,
                                      .right = 0,
                                      .bottom = std::nullopt,
                                      .width = std::nullopt,
                                      .height = std::nullopt},
                                align(Alignment{0, -1}, web_playback_prompt(), std::nullopt, 1.0)));
  return widgets::PanelOverflow{.top = mobile_panel_top_allowance(fancy, b.can_control, s),
                                .bottom = kMobileBottomInset * s,
                                .child = stack(std::move(layers), Value::map({{"clip"_kw, false}}))};
}

}  // namespace

MobileBands mobile_playback_bands(double width, double s) {
  const double w = std::isfinite(width) && width > 0 ? width : 0;
  // At scale 1 the minimum of 184 rules up to a width of about 836, the fraction beyond it. At
  // width 150 the outer min cuts the centre to 150, and nothing is left for gaps or sides.
  const double centre = std::min(std::max(kMobileCenterMinWidth * s, kMobileCenterFraction * w), w);
  // Capping a gap at a quarter of the room keeps the gaps from squeezing out the sides: at width
  // 186 and scale 1 the room is 2, so each gap is 0.5 rather than 1.86 and each side gets 0.5 as
  // well.
  const double gap = std::max(0.0, std::min(kMobileGapFraction * w, (w - centre) / 4));
  const double side = std::max(0.0, (w - centre - 2 * gap) / 2);
  return {side, centre, gap};
}

MobilePlaybackMetrics mobile_playback_metrics(double screen_width, double s) {
  const double margin = kMobileEdgeMargin * s;
  const double pad = kMobileContentPad * s;
  // A screen 800 wide at scale 1 leaves 752 for the bands: centre 184, gaps 7.52, sides 276.48. A
  // screen narrower than the insets gives 0, not a negative width. The margin is counted without
  // asking the style, so the result describes the fancy panel.
  const double content = std::max(0.0, screen_width - 2 * (margin + pad));
  return {mobile_playback_bands(content, s), margin + pad, pad};
}

double mobile_panel_top_allowance(bool fancy, const Value& can_control, double s) {
  if (!fancy) return 0;
  // At scale 0.5 this gives 6 + 11 = 17 with control and 6 without; nil counts as no control.
  return kMobileEdgeMargin * s + (can_control.truthy() ? kMobileBumpOverflow * s : 0);
}

Element mobile_playback_control_panel(const Value& input) {
  const Value visual = input.get("playback-visual"_kw);
  const Value authority = input.get("authority"_kw);
  const Value menu_control = input.get("menu-control"_kw);
  const Value selection_controls = input.get("selection-controls"_kw);
  // The callback gets the values by position, in the order the subscriptions are listed, so adding
  // or moving one shifts the indices v[0] to v[7]. The border colour, v[6], is subscribed to for
  // the rebuild it causes and is not read in the callback.
  return watch_levels(
      {[] {
         return queries::subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw,
                                               "mobile-playback-panel-visual-style"_kw);
       },
       [] { return queries::subscribe_to_session_playback_state(); },
       [] { return queries::is_subscribe_to_effective_session_paused(); },
       [] {
         return queries::subscribe_to_ui_value("ui/playback-transitioning?"_kw, false,
                                               "mobile-playback-panel-transition"_kw);
       },
       [] {
         return queries::subscribe_to_ui_value("ui/loading-action"_kw, Value(), "mobile-playback-panel-loading"_kw);
       },
       [] {
         return queries::subscribe_to_ui_value("ui/frame-fill"_kw, "glass"_kw, "mobile-playback-panel-frame-fill"_kw);
       },
       [] {
         return queries::subscribe_to_ui_value("ui/frame-border-color"_kw, Value(),
                                               "mobile-playback-panel-frame-border"_kw);
       },
       [] { return queries::subscribe_to_song_credits(); }},
      [visual, authority, menu_control, selection_controls](RenderNode&, const std::vector<Value>& v) {
        // Both syncs come before the frame is built: outer() asks is_fancy() and takes no style
        // argument, so without them the panel could be laid out for the previous style.
        visual_style::sync(v[0]);
        visual_style::sync_frame_fill(v[5]);
        Built b;
        b.menu_control = menu_control;
        b.selection_controls = selection_controls;
        b.can_control = authority.get("can-control?"_kw);
        // The foreground is worked out once from the visual's base colour and shared by the volume
        // rows and the transport controls, so the two match.
        b.foreground = app::styles::color_int(panel_foreground(visual.get("base-color"_kw)));
        const bool transitioning = features::session::is_playback_transitioning(v[3], v[4]);
        b.prompt = is_web_playback_prompt_visible(b.can_control, v[2], Value(!transitioning));
        // The credits name the song heard, which a hand-off may not have left yet.
        const Value state = merge(v[1], v[7]);
        // Playing is the inverse of the paused flag, so a nil flag reads as playing. The buttons
        // are turned off by an exact false; a nil can-control? leaves them on, while the top
        // allowance treats nil as no control.
        b.transport =
            Value::map({{"foreground-color"_kw, b.foreground},
                        {"playing?"_kw, !v[2].truthy()},
                        {"show-playback-buttons?"_kw, !options::exactly(b.can_control, false)},
                        {"transitioning?"_kw, transitioning},
                        {"on-play-toggle"_kw, transport_action("mobile-play-pause", &tx::toggle_session_playback)},
                        {"on-prev"_kw, transport_action("mobile-previous", &tx::seek_previous_song)},
                        {"on-next"_kw, transport_action("mobile-next", &tx::seek_next_song)},
                        {"current-song-name"_kw, state.get("current-song-name"_kw)},
                        {"current-song-artist"_kw, state.get("current-song-artist"_kw)},
                        {"current-image-artist"_kw, state.get("current-image-artist"_kw)}});
        // This layout callback is here for the context's screen size. The constraints it also
        // receives are ignored, since the width that matters is the one inside the frame, which
        // outer() reads a level further in.
        return layout_builder([b](RenderNode& context, const Constraints&) {
          return outer(b, mobile_layout_scale(context.media().size));
        });
      });
}

}  // namespace zorva::ui::views::session
