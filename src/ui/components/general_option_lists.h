// Option lists: one button per option, stacked top to bottom with the selected one highlighted,
// flat or under section headers. Each option is drawn by an option renderer, a function value of
// one argument (the option props) returning an element; default_option_renderer draws a pill
// button. Stateless: the caller owns the selection and rebuilds the list. Loop thread only.
//
// Option props, exactly these seven keys: :idx (the option index), :label, :on-select (the
// list's, unchanged), :selected? (:idx equals the list's :selected-index by value), :last? (only
// the option drawn last in the whole list), :loading? and :disabled? (the list's, for every
// option).
//
// Option map of option_list: :options (labels in display order), :selected-index, :on-select
// [idx], :loading?, :disabled?, :option-renderer (a function value; anything else, false and nil
// included, gives the default). grouped_option_list takes :sections, a sequence of
// {:header text-or-nil :items [{:idx :label} ...]}, in place of :options; the indices are the
// caller's and never renumbered.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr double kOptionGap = 8;

// A column of the renderer's elements, each stretched to the column's width; no spacing of its
// own.
Element option_list(const Value& options);

// A column of header rows and option elements. A header has 8 above it, except when no option
// precedes it, and 8 below it.
Element grouped_option_list(const Value& options);

// A pill button (:primary when selected, else :secondary; loading only when both :loading? and
// :selected?) whose press calls :on-select with :idx, with a gap of 8 below it unless :last?.
// Without a function in :on-select the button is inert.
Element default_option_renderer(const Value& props);
// default_option_renderer as a function value, for renderers that fall back to it.
const Value& default_option_renderer_fn();

}  // namespace zorva::ui::components::general
