// The two volume rows of the playback panels, music above ambience, sharing one set of options.
// Holds no state. Loop thread only.
//
// volume_controls: :foreground-color and :label-width (passed on, nil when absent), :scale (1.0
// for nil and false; the rows get the defaulted value, and the rows stand 12 × scale apart),
// :mobile? (passed on).
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr double kVolumeRowsGap = 12;

// The options both rows get.
Value volume_row_options(const Value& options);

Element volume_controls(const Value& options = Value::map({}));

}  // namespace zorva::ui::views::session
