// Customization values: the visual style, frames (the decorated border drawn around panels), the
// frames remembered per location and the one frame that overrides them all, and how they are read
// back from the EDN text they are stored in. Pure; loop thread (they make Values).
#pragma once

#include <cstddef>
#include <string>

#include "core/value.h"

namespace zorva::data_structures::customization {

// Longest customization text (location frames, style override), in characters.
inline constexpr std::size_t kMaxTextLength = 20000;

// True for :simple and :fancy only.
bool is_visual_style(const Value& v);

// The first EDN value of a text when it is a map; nil for any other value, for text that cannot
// be read, and for a first value that is not a map.
Value read_edn_map(const Value& v);

// A text of at most 20000 characters that reads as an EDN map (any map: the frames inside are
// not checked).
bool is_location_frames_string(const Value& v);
bool is_location_style_override_string(const Value& v);

// #{:simple :fancy}
const Value& visual_styles();
// The border colours a frame may name.
const Value& border_names();

// The lower-cased name of a value: a keyword's name (without namespace), "" for nil, the string
// form of anything else; a leading ":" is removed.
std::string token(const Value& v);

// :simple for the tokens "simple" and "current"; :fancy for every other value, the older style
// names and nil included.
Value normalize_visual_style(const Value& v);

// x as a double within [low, high]; the default when x is not a number (or is NaN).
double clamp_double(const Value& x, double fallback, double low, double high);

// :slate when the token is "slate", else :glass.
Value normalize_fill(const Value& v);

// A keyword's name, the string form of any other value (nil is empty), without white space at
// either end; nil when that is empty.
Value normalize_location_name(const Value& v);

// A complete frame from a map: the six numbers clamped into their ranges (defaults for missing or
// non-numeric ones), :outer-line? false only for false, :fill-set? true only for true, :fill
// exactly when :fill-set?, :border only for one of the border names. nil when m is not a map.
Value normalize_frame(const Value& m);

// Location name to frame, from a map or its text; entries whose name or frame does not normalize
// are dropped; unreadable text gives an empty map.
Value parse_location_frames(const Value& v);
// The EDN text of the parsed location frames.
std::string encode_location_frames(const Value& v);

// The override frame from a map or its text; nil for nil, an empty map and unreadable text.
Value parse_location_style_override(const Value& v);
// The EDN text of the parsed override, or "{}" when there is none.
std::string encode_location_style_override(const Value& v);

}  // namespace zorva::data_structures::customization
