// The device-wide appearance settings in the preferences (visual style, frame metrics, fill,
// border colour, outer line) and the frames remembered per location for an account. Loop thread
// only; the rules of preferences.h hold.
#pragma once

#include <string>
#include <string_view>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::preferences {

inline constexpr std::string_view kVisualStyleKey = "zorva.device.visual-style";
inline constexpr std::string_view kFrameFillKey = "zorva.device.frame.fill";
inline constexpr std::string_view kFrameSlateKey = "zorva.device.frame.slate";
inline constexpr std::string_view kFrameBorderColorKey = "zorva.device.frame.border-color";
inline constexpr std::string_view kFrameOuterLineKey = "zorva.device.frame.outer-line";

// The six metric attributes and their keys and defaults, in the table's order:
// {:ui/frame-glass-opacity "zorva.device.frame.glass-opacity" (18.0), …outer-radius (0.0),
//  …outer-inner-radius (0.0), …inner-radius (0.0), …inset (7.0), …gap (7.0)}.
const Value& frame_metric_keys();
const Value& frame_metric_defaults();

// The frame UI values stored on this device: the six metrics (defaults for missing ones), the
// fill (the fill text when it is exactly "glass" or "slate", else :slate when the slate flag is
// true, else :glass), :ui/frame-slate?, :ui/frame-outer-line? (true when missing) and
// :ui/frame-border-color (the keyword of a non-empty text; left out otherwise).
async::Task<Value> load_frame_metrics();
// REQUIRES: attr is one of the six metric attributes (Error otherwise) and value a number.
async::Task<void> save_frame_metric(Value attr, Value value);
// The fill keyword's name.
async::Task<void> save_frame_fill(Value fill);
// True exactly when the value is true.
async::Task<void> save_frame_slate(Value slate);
async::Task<void> save_frame_outer_line(Value outer_line);
// The keyword's name or the value's text; an empty name removes the key.
async::Task<void> save_frame_border_color(Value color);
// The style keyword's name.
async::Task<void> save_visual_style(Value style);
// The stored text, or nil.
async::Task<Value> load_visual_style();

// "zorva.account.<user id>.frame.location.<location name>"
std::string host_frame_override_key(const Value& user_id, const Value& location_name);
// Each does nothing (and reads nil) unless user id and location name are both non-empty.
// Stores the EDN text of the frame without its nil-valued entries (not normalized).
async::Task<void> save_host_frame_override(Value user_id, Value location_name, Value frame);
// The stored text read as EDN; nil when missing, empty or unreadable.
async::Task<Value> load_host_frame_override(Value user_id, Value location_name);
async::Task<void> delete_host_frame_override(Value user_id, Value location_name);

}  // namespace zorva::app::state::preferences
