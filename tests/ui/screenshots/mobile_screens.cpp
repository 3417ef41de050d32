// The phone's playback bar at the foot of a dark-blue page of the reference phone size, in each
// style, for a user who controls the session and for one who does not.
#include <utility>

#include "app/audio/playback.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "support/ui/screenshot_registry.h"
#include "ui/components/general_mobile.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/views/mobile_playback_panel.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace visual_style = app::styles::visual_style;

void store_with(const char* style) {
  app::state::connection::init(app::state::db::default_conn_config());
  visual_style::ui_value_reader_slot().install(app::state::queries::ui_value);
  app::state::connection::app_transact(Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()},
                                                                 {"ui/visual-style"_kw, Value::keyword(style)},
                                                                 {"ui/frame-border-color"_kw, "gold"_kw},
                                                                 {"ui/music-volume"_kw, 70.0},
                                                                 {"ui/ambience-volume"_kw, 35.0}})}));
  for (const char* channel : {"music", "ambience"}) app::audio::channels::set_runtime_output_volume(Value::keyword(channel), Value());
}

Element mobile_panel(const char* style, bool can_control) {
  store_with(style);
  const Value menu = make_fn("menu", [](std::span<const Value> a) {
    return components::general::mobile_menu_button(Value::map({{"scale"_kw, a[0]}})).value();
  });
  // Three tiles' worth of room where the selectors stand.
  const Value selectors = make_fn("selectors", [](std::span<const Value> a) {
    return sized_box(a[0].as_number(), 60 * a[1].as_number(), colored_box(QColor(255, 255, 255, 40))).value();
  });
  const Value input = Value::map({{"menu-control"_kw, menu},
                                  {"selection-controls"_kw, selectors},
                                  {"playback-visual"_kw, Value::map({{"base-color"_kw, static_cast<std::int64_t>(0xFF24344A)}})},
                                  {"authority"_kw, Value::map({{"can-control?"_kw, can_control}})}});
  return colored_box(QColor(0x1c, 0x2a, 0x3c), align(Alignment{0, 1}, views::session::mobile_playback_control_panel(input)));
}

const QSizeF kPhone{6400.0 / 7, 2880.0 / 7};
const RegisterScreen kPanelFancy("mobile_playback_panel_fancy", kPhone, [] { return mobile_panel("fancy", true); }, 20);
const RegisterScreen kPanelSimple("mobile_playback_panel_simple", kPhone, [] { return mobile_panel("simple", true); }, 20);
const RegisterScreen kPanelMember("mobile_playback_panel_member", kPhone, [] { return mobile_panel("fancy", false); }, 20);

}  // namespace
}  // namespace zorva::ui::testing
