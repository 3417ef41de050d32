// The channels' volume rows over a dark page in each style: music playing at 70, ambience muted
// with its ghost at 60; and the pair at scale 1.4 with a dark foreground on a light page.
#include <utility>

#include "app/audio/playback.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/styles/visual_style.h"
#include "support/ui/screenshot_registry.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/views/volume_controls.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace visual_style = app::styles::visual_style;

// Puts a fixed set of volumes into a fresh store and shows the app's own volume controls reading
// them. The connection has to be started before the values are transacted, and both come before
// the view is built. The store is global, so each screen sets it up again through a lambda that
// picks style and scale.
Element volume_rows(const char* style, bool scaled) {
  app::state::connection::init(app::state::db::default_conn_config());
  // The style code reads UI values through this slot; the reader must be installed for the style
  // written below to take effect.
  visual_style::ui_value_reader_slot().install(app::state::queries::ui_value);
  app::state::connection::app_transact(Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()},
                                                                  {"ui/visual-style"_kw, Value::keyword(style)},
                                                                  {"ui/frame-border-color"_kw, "gold"_kw},
                                                                  {"ui/music-volume"_kw, 70.0},
                                                                  {"ui/music-ghost-volume"_kw, 70.0},
                                                                  {"ui/ambience-volume"_kw, 0.0},
                                                                  {"ui/ambience-ghost-volume"_kw, 60.0},
                                                                  {"ui/ambience-mute-state"_kw, "muted"_kw}})}));
  // Nil clears a level set through the audio code, so the rows show the stored volumes.
  for (const char* channel : {"music", "ambience"})
    app::audio::channels::set_runtime_output_volume(Value::keyword(channel), Value());
  // One row per channel may be on screen at a time.
  if (!scaled)
    return colored_box(QColor(0x1a, 0x1d, 0x24),
                       center(sized_box(420, std::nullopt, views::session::volume_controls())));
  // The colour travels as an ARGB integer with full alpha. With the top byte at 0xFF it exceeds a
  // signed 32-bit integer, hence the 64-bit cast.
  return colored_box(
      QColor(0xd8, 0xd0, 0xc0),
      center(sized_box(560, std::nullopt,
                       views::session::volume_controls(Value::map(
                           {{"scale"_kw, 1.4}, {"foreground-color"_kw, static_cast<std::int64_t>(0xFF0D1015)}})))));
}

const RegisterScreen kFancy(
    "volume_rows_fancy", {560, 200}, [] { return volume_rows("fancy", false); }, 20);
const RegisterScreen kSimple(
    "volume_rows_simple", {560, 200}, [] { return volume_rows("simple", false); }, 20);
// Larger than the other two screens because the rows are 560 wide here instead of 420, and scaled
// by 1.4.
const RegisterScreen kScaled(
    "volume_rows_scaled", {720, 260}, [] { return volume_rows("fancy", true); }, 20);

}  // namespace
}  // namespace zorva::ui::testing
