// Customization values: the visual style and the texts that carry frames. Pure; loop thread
// (they make Values).
#pragma once

#include <cstddef>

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

}  // namespace zorva::data_structures::customization
