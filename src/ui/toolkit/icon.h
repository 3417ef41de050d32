// Icon glyphs by name, from the packed icon font ("play_arrow", "close", ...). The name table is
// generated at build time from the font's codepoint list. Loop thread only.
#pragma once

#include <QColor>
#include <optional>
#include <string_view>

#include "ui/toolkit/element.h"

namespace zorva::ui {

// The glyph's code point, or nothing for an unknown name.
std::optional<char32_t> icon_code_point(std::string_view name);

// A `size` × `size` box showing the glyph in `color`; an unknown name is logged and leaves the box
// empty.
Element icon(std::string_view name, double size = 24, QColor color = QColor(0xff, 0xff, 0xff));

}  // namespace zorva::ui
