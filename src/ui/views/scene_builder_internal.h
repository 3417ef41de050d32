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

// Callbacks that stay the same object from one build to the next, so that an element rebuilt
// with the same data compares equal and is neither laid out nor painted again. Each is kept in a
// process-wide cache under its key (a function value compares by identity), dropped wholesale
// once the cache grows past a few thousand entries.
//   bound_action: calls `fn` with `arg`.
Value bound_action(std::string name, const Value& fn, const Value& arg);
//   cached_fn: made by `make` the first time `key` is asked for.
Value cached_fn(const Value& key, const std::function<Value()>& make);

}  // namespace zorva::ui::views::scene_builder::internal
