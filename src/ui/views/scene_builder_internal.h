// What the scene builder's views share: text styles in the fixed theme colours, gaps, and the
// readers of their option maps. Loop thread only.
#pragma once

#include <optional>
#include <string>

#include "app/styles/color.h"
#include "core/edn.h"
#include "core/fn.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::scene_builder::internal {

// A text style map: `color`, `size`, and `weight` / `line_height` when given.
Value style(app::styles::Color color, double size, std::optional<int> weight = std::nullopt,
            std::optional<double> line_height = std::nullopt);

// One line of `content` in `style_map`, cut with an ellipsis when too long.
Element one_line(std::string content, Value style_map);

// An empty box `height` high (a gap in a column) or `width` wide (a gap in a row).
Element vgap(double height);
Element hgap(double width);

// A function value calling `body` with no arguments; its result is ignored.
Value action(std::string name, std::function<void()> body);

}  // namespace zorva::ui::views::scene_builder::internal
