// Option grids: a chooser's options in two columns of cells with the aspect 1.7, flat or under
// section headers. The grid draws no option itself: it hands each one, with its index, selection
// and state, to an option renderer (a function value of one renderer props map returning an
// element; default_option_renderer by default). Stateless. Loop thread only.
//
// Grid props: :options (option_grid: option values, numbered from 0), :sections
// (grouped_option_grid: [{:header text-or-nil :items [{:idx :label} ...]} ...], indices the
// caller's), :selected-index, :on-select, :loading?, :disabled?, :option-renderer, :layout
// (default :grid).
//
// Renderer props, exactly these eight keys: :idx, :label, :on-select, :layout, :selected? (:idx
// equals :selected-index; nothing is selected without one), :last? (the last item of this grid),
// :loading?, :disabled?.
#pragma once

#include <vector>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::composites::general {

inline constexpr double kOptionCellAspect = 1.7;
inline constexpr double kOptionGridGap = 10;

// The grid of `options` numbered from 0 into items.
Element option_grid(const Value& props);
// Two columns, filled row by row in item order; as tall as its rows.
Element context_option_grid(const Value& items, const Value& props);
// One renderer call per item, in item order.
std::vector<Element> option_widgets(const Value& items, const Value& props);
// Headers and grids of the sections in one column stretched to its width: a header has 8 below
// it and 8 above it, except in the first section.
Element grouped_option_grid(const Value& props);

}  // namespace zorva::ui::composites::general
