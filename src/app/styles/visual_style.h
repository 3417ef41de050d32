// The painter's copy of the visual style and of the frame fill: two process-wide cells that the
// drawing code reads while it builds. The lasting record is the UI entity's :ui/visual-style and
// :ui/frame-fill; whoever writes those (the settings, or a screen that watches them) brings the
// cells in step through sync() and sync_frame_fill(). Loop thread only.
//
// (1) The style cell holds :fancy or :simple, :fancy at start-up; only sync() writes it.
// (2) The fill cell holds :glass or :slate, :glass at start-up; only sync_frame_fill() writes it.
// (3) Writing a cell notifies nobody: screens rebuild from the store's subscriptions, not from
//     these cells.
#pragma once

#include "core/value.h"

namespace zorva::app::styles::visual_style {

// The style the painter draws in: :fancy or :simple.
Value current_style();
bool is_fancy();
// The fill of the frames: true for :slate.
bool is_slate();
// Always false once the fill cell holds a normalised fill: parchment is drawn only where a frame
// is given it explicitly, never through the cell.
bool is_parchment();

// Normalises any style value (:simple for "simple" and "current" in any case, with or without a
// colon; :fancy for everything else), stores it in the style cell and returns it.
Value sync(const Value& style);

// :slate when the value's name or text, lower-cased and without a leading colon, is "slate";
// :glass for anything else (parchment included).
Value normalize_fill(const Value& fill);

// Normalises the fill, stores it in the fill cell and returns it.
Value sync_frame_fill(const Value& fill);

}  // namespace zorva::app::styles::visual_style
