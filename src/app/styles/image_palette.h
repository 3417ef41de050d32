// The colours of the session's backdrop, found without looking at its pixels: the border palette
// (the six colours a frame border may take), the image colour table (a glass and a border colour
// for each background-image title of the catalog) and the active title, the backdrop shown now.
// Loop thread only (they make and read Values).
//
// (1) The palette and the table are built on first use and never change; the table copies its
//     border colours from the palette, so every border of an entry is a palette colour.
// (2) Titles are compared as whole texts: case, blanks and digits all count.
// (3) Only activate() changes the active title; it starts with none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/styles/color.h"
#include "core/value.h"

namespace zorva::app::styles::image_palette {

// How long a change of location takes on screen (the backdrop's image switch).
inline constexpr std::int64_t location_transition_duration_ms = 3000;

struct PaletteEntry {
  Value key;  // :gray, :red, :green, :blue, :purple or :gold
  Color color;
};

// The six border colours, in the order gray, red, green, blue, purple, gold. They differ from
// one another, so a colour names at most one key.
std::span<const PaletteEntry> border_palette();

// The colour of a palette key given as a keyword or a text (nothing for nil or false). A text
// is taken as the keyword's name exactly: no colon removed, nothing trimmed, no case changed.
std::optional<Color> palette_color(const Value& key);
// The palette key of a colour, or nil when the palette has no such colour.
Value palette_name(std::optional<Color> color);

struct ColorEntry {
  Color glass;   // the tint of the glass panels and the backdrop's base colour
  Color border;  // a palette colour

  friend constexpr bool operator==(const ColorEntry&, const ColorEntry&) = default;
};

// One row of the image colour table as it is written down; `border` names a palette key.
struct ImageColorRow {
  std::string_view title;
  std::uint32_t glass;
  std::string_view border;
};
// The rows the table is built from, in the order they are written.
std::span<const ImageColorRow> image_color_rows();

// The entry of a title: a text as it is, any other value by its printed text (a keyword with its
// colon). Nothing for nil, false and titles the table does not hold.
std::optional<ColorEntry> colors_for(const Value& title);

// The border of the location the title's first word names; when that location has no built-in
// style, the border of the title's own entry; else nothing.
std::optional<Color> border_for(const Value& title);

// Makes the title (its text; nothing for nil or false) the active one and returns its entry.
std::optional<ColorEntry> activate(const Value& title);
// The active title: a text, or nil while none is active.
Value active_title();
std::optional<Color> active_border();
// The glass colour of the active title's entry; nothing when it has none.
std::optional<Color> active_background();

}  // namespace zorva::app::styles::image_palette
