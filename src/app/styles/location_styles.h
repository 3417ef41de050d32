// The built-in frame style of each of the 24 locations a backdrop title or a session's location
// can name, and the rules that reduce such a text to its location. Loop thread only.
//
// (1) The tables are built on first use and never change.
// (2) A location name (as location_styles() writes it, "FeyWild") is a key of stored data: the
//     frames a host keeps per location are stored under it, so it is returned exactly as written.
// (3) Nothing here raises for a text that names no location: the answer is nil or nullptr.
#pragma once

#include <span>
#include <string_view>

#include "app/styles/color.h"
#include "core/value.h"

namespace zorva::app::styles::image_palette {

struct LocationStyle {
  std::string_view name;  // as written in the table: "FeyWild", "NineHells"
  Color border;           // a border palette colour
  Value fill;             // :glass or :slate
  double outer;           // outer corner radius, 0..24
  double step;            // outer-inner radius, 0..24
  double inner;           // inner corner radius, 0..24
  double inset;           // 4..16
  double gap;             // 0..12
  bool outer_line;
};

// The 24 locations in the table's order (the order in which a host's stored frames are looked up).
std::span<const LocationStyle> location_styles();

// The location token of a title or location text: its first word (a keyword's printed text
// counts as text, colon and all) without trailing digits, lower-cased, with plurals and other
// words folded onto a location ("Mountains3" gives "mountain"). Nil for nil, a blank text and a
// first word that is all digits.
Value location_token(const Value& v);

// The location's name as the table writes it when the token names one; else the token; nil
// when there is no token.
Value location_name(const Value& v);

// The built-in style of the location the value names, or nullptr. The pointer stays valid for
// the life of the process.
const LocationStyle* location_style_for(const Value& v);

// The built-in frame of the location the value names, as the frame values take it:
// {:border <palette key> :outer :fill :inset :inner :outer-line? :step :gap}; nil when the
// location has no built-in style.
Value location_frame(const Value& v);

}  // namespace zorva::app::styles::image_palette
