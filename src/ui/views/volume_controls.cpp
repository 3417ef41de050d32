/*
 * Stacks the music and ambience sliders in a column, handing both the same reduced set of options.
 */
#include "ui/views/volume_controls.h"

#include <cmath>

#include "ui/composites/volume_rows.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"

namespace zorva::ui::views::session {

using namespace literals;

// Builds a new map, so other keys in `options` do not reach the sliders.
Value volume_row_options(const Value& options) {
  const double s = options::scale_of(options.get("scale"_kw));
  return Value::map({{"foreground-color"_kw, options.get("foreground-color"_kw)},
                     {"mobile?"_kw, options.get("mobile?"_kw)},
                     {"label-width"_kw, options.get("label-width"_kw)},
                     {"scale"_kw, s}});
}

Element volume_controls(const Value& options) {
  const Value rows = volume_row_options(options);
  // Read back from the row options, where the default is already applied, so gap and rows share
  // one scale: 1.5 gives a gap of 18.
  const double s = rows.get("scale"_kw).as_number();
  return column({composites::general::music_playback_slider(rows), sized_box(std::nullopt, kVolumeRowsGap * s),
                 composites::general::ambience_playback_slider(rows)},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace zorva::ui::views::session
