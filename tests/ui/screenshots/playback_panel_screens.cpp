// The desktop playback panel at the foot of a dark-blue page: wide in each style with a session
// mood, location and scene and a song playing, compact, and for a member without control.
#include <utility>

#include "app/audio/playback.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "support/ui/screenshot_registry.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/views/playback_control_panel.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace visual_style = app::styles::visual_style;

// Sets up the process-wide state again on every call, so a screen doesn't depend on which one was
// built before it. The connection has to be initialised before the transaction that fills it.
Element panel(const char* style, bool compact, bool can_control) {
  app::state::connection::init(app::state::db::default_conn_config());
  visual_style::ui_value_reader_slot().install(app::state::queries::ui_value);
  // One entity map addressed to the UI entity; the style arrives as plain text such as "fancy" and
  // is stored as a keyword.
  app::state::connection::app_transact(Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()},
                                                                  {"ui/visual-style"_kw, Value::keyword(style)},
                                                                  {"ui/frame-border-color"_kw, "gold"_kw},
                                                                  {"ui/music-volume"_kw, 70.0},
                                                                  {"ui/ambience-volume"_kw, 35.0}})}));
  // Runtime volumes are set through the audio channels and not by the transaction above, so both
  // channels are given an empty Value here.
  for (const char* channel : {"music", "ambience"})
    app::audio::channels::set_runtime_output_volume(Value::keyword(channel), Value());
  // The colour is 4280562762 as a number, beyond a signed 32-bit integer, so the cast to 64 bits
  // keeps it positive.
  const Value input =
      Value::map({{"playback-visual"_kw, Value::map({{"base-color"_kw, static_cast<std::int64_t>(0xFF24344A)}})},
                  {"authority"_kw, Value::map({{"can-control?"_kw, can_control}})},
                  {"compact?"_kw, compact}});
  // Alignment 0, 1 centres the panel across the page and puts it at the bottom.
  return colored_box(QColor(0x1c, 0x2a, 0x3c), align(Alignment{0, 1}, views::session::playback_control_panel(input)));
}

const RegisterScreen kFancy(
    "playback_panel_fancy", {1280, 300}, [] { return panel("fancy", false, true); }, 20);
const RegisterScreen kSimple(
    "playback_panel_simple", {1280, 300}, [] { return panel("simple", false, true); }, 20);
const RegisterScreen kCompact(
    "playback_panel_compact", {700, 260}, [] { return panel("fancy", false, true); }, 20);
// Differs from kFancy in its narrower size and in passing false for can_control, which reaches the
// panel as "can-control?" under "authority".
const RegisterScreen kMember(
    "playback_panel_member", {1000, 300}, [] { return panel("fancy", false, false); }, 20);

}  // namespace
}  // namespace zorva::ui::testing
