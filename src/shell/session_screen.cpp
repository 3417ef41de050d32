/*
 * Builds the frames around the session screen and the scene builder. Five nested watches gather
 * the session's values; the innermost build syncs the style module, reads the theme from it and
 * wraps the page in an overlay. layout_chooser then picks the view from those values and the
 * page's constraints. The normal session layout and the desktop scene builder take their size from
 * desktop_surface_size and scroll through desktop_surface.
 */
#include "shell/session_screen.h"

#include <algorithm>

#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "app/state/subscriptions.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/async_dynamic.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/animated.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/watch.h"
#include "ui/views/scene_builder.h"
#include "ui/views/session.h"
#include "ui/widgets/location_transition_host.h"

namespace zorva::shell {

using namespace literals;
namespace queries = app::state::queries;
namespace views = ui::views;

namespace {

// A watch of one UI value.
ui::Element watch_ui_value(const Value& attr, const Value& default_value, const Value& suffix, ui::WatchBuild build) {
  // The three query arguments travel as one vector and are taken apart by position: attribute,
  // default, suffix.
  return ui::watch(
      Value::vector({attr, default_value, suffix}),
      [](const Value& args) { return queries::subscribe_to_ui_value(args.nth(0), args.nth(1), args.nth(2)); },
      std::move(build));
}

// The page of a screen: its background colour under the whole body. The on-screen keyboard of
// phones never resizes it; a desktop has none.
ui::Element page(QColor background, ui::Element body) { return ui::colored_box(background, std::move(body)); }

ui::Element layout_chooser(const Value& authority, const Value& fullscreen_view, const Value& cinematic) {
  return ui::layout_builder([authority, fullscreen_view, cinematic](ui::RenderNode&, const ui::Constraints& c) {
    // The history is tested first and so wins over both the mobile and the cinematic view. It and
    // the mobile view return without the switcher, so moving to or from them does not fade.
    if (fullscreen_view == "transcript-history"_kw) return views::session::transcript_history_screen(authority);
    if (is_mobile_layout()) return views::session::mobile_session_view(authority);
    // Each layout keys its frames apart: while the two cross, both draw their playback panel.
    const ui::Element layout =
        cinematic.truthy()
            ? ui::global_key_scope(ui::padding(ui::Insets::all(0), views::session::session(authority)))
                  .with_key("cinematic"_kw)
            : ui::global_key_scope(constrained_desktop_session_layout(authority, c)).with_key("normal"_kw);
    // A resize rebuilds the normal layout under the same key, so it changes in place; only a swap
    // of the two keys starts the fade.
    return ui::animated_switcher(layout, kLayoutCrossfade, "ease-in-out-cubic"_kw);
  });
}

}  // namespace

Slot<bool>& mobile_platform_slot() {
  static Slot<bool> slot(false);
  return slot;
}

bool is_mobile_layout() { return mobile_platform_slot().get(); }

QSizeF desktop_surface_size(QSizeF available) {
  // Each side is raised separately: 800 x 700 becomes 960 x 700, which scrolls sideways only.
  return {std::max(kMinSurfaceWidth, available.width()), std::max(kMinSurfaceHeight, available.height())};
}

double context_panel_width(double surface_width) {
  // The share matters only in a narrow band. A surface of 960 gives 270, raised to 350; 1264 gives
  // 355.5; from 1280 on the result stays at 360.
  return std::max(kPanelMinWidth, std::min(kPanelMaxWidth, kPanelShare * surface_width));
}

ui::Element desktop_surface(ui::Element child, double w, double h) {
  // A horizontal scroll view leaves its child's width open, so the outer box fixes it at w. Its
  // height stays unset, which lets the vertical view take the page's height, while the inner box
  // gives the child its full w x h. When the surface equals the page there is nothing to scroll.
  return ui::scroll_view(
      Value::map({{"axis"_kw, "horizontal"_kw}}),
      ui::sized_box(w, std::nullopt,
                    ui::scroll_view(Value::map({{"axis"_kw, "vertical"_kw}}), ui::sized_box(w, h, std::move(child)))));
}

ui::Element desktop_session_layout(const Value& authority, double panel_width) {
  return views::session::session(authority, panel_width);
}

ui::Element constrained_desktop_session_layout(const Value& authority, const ui::Constraints& c) {
  // An unbounded side counts as 0 and is then raised to its minimum, so an unbounded width gives
  // 960. Passing the infinity on would ask for a surface without end.
  const QSizeF available(c.has_bounded_width() ? c.max_w : 0, c.has_bounded_height() ? c.max_h : 0);
  const QSizeF surface = desktop_surface_size(available);
  // The panel is measured against the surface, not the page: on a page 800 wide the surface is 960
  // and the panel 350.
  return desktop_surface(desktop_session_layout(authority, context_panel_width(surface.width())), surface.width(),
                         surface.height());
}

ui::Element zorva_session_screen() {
  // The binding lasts until this function returns, so the outermost watch has to be created here,
  // while it is in force.
  async::Binding<Value> scope(app::state::connection::subscription_scope,
                              Value::keyword("app.main/session-screen-root"));
  return ui::watch(
      Value(), [](const Value&) { return queries::subscribe_to_current_user_authority(); },
      [](ui::RenderNode&, const Value& authority) {
        return watch_ui_value(
            "ui/fullscreen-view"_kw, Value(), Value(), [authority](ui::RenderNode&, const Value& view) {
              return watch_ui_value(
                  "ui/cinematic-mode?"_kw, Value(false), "desktop-cinematic-layout"_kw,
                  [authority, view](ui::RenderNode&, const Value& cinematic) {
                    return watch_ui_value(
                        "ui/visual-style"_kw, "fancy"_kw, "session-screen-visual-style"_kw,
                        [authority, view, cinematic](ui::RenderNode&, const Value& style) {
                          return watch_ui_value(
                              "ui/frame-fill"_kw, "glass"_kw, "session-screen-frame-fill"_kw,
                              [authority, view, cinematic, style](ui::RenderNode&, const Value& fill) {
                                // Both syncs have to come before theme_data() and bg_primary(),
                                // which read the module's current state. Read earlier, they would
                                // give the previous style's theme and colour for this build.
                                app::styles::visual_style::sync(style);
                                app::styles::visual_style::sync_frame_fill(fill);
                                const ui::Theme theme = app::styles::visual_style::theme_data();
                                const QColor background = app::styles::qcolor(app::styles::visual_style::bg_primary());
                                // The overlay inside the theme: dialogs and sheets take the visual style.
                                return ui::theme_scope(
                                    theme, ui::overlay_host(
                                               page(background, ui::widgets::location_transition_host(
                                                                    layout_chooser(authority, view, cinematic)))));
                              });
                        });
                  });
            });
      });
}

ui::Element scene_builder_screen() {
  // The colour comes straight from the themes and nothing is synced here, so the page does not
  // depend on the session screen having been built.
  return page(app::styles::qcolor(app::styles::themes::bg_primary),
              ui::layout_builder([](ui::RenderNode&, const ui::Constraints& c) {
                // The mobile form takes the page as it is, with no minimum size and no scroll
                // views around it.
                if (is_mobile_layout())
                  return views::scene_builder::scene_builder(Value::map({{"mobile?"_kw, Value(true)}}));
                // As in the session layout, an unbounded side becomes 0 and then the minimum.
                const QSizeF surface = desktop_surface_size(
                    QSizeF(c.has_bounded_width() ? c.max_w : 0, c.has_bounded_height() ? c.max_h : 0));
                return desktop_surface(views::scene_builder::scene_builder(Value::map({{"mobile?"_kw, Value(false)}})),
                                       surface.width(), surface.height());
              }));
}

}  // namespace zorva::shell
