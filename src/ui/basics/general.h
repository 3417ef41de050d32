// The lowest building blocks of the screens: the outlined label drawn over pictures and frames,
// the divider bar, the error and information lines under fields, the section card and the title
// block of a screen. Pure functions of their arguments; none holds state or reports anything.
// Their colours are fixed and do not follow the visual style. Loop thread only.
#pragma once

#include <vector>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::basics::general {

inline constexpr double kOutlinedLabelInset = 2;

// `text` (nil and false show nothing, anything else its text form) in `style` (a style map) with
// its shadows replaced by a one-unit black outline, inside 2 of spacing and clipped to its box.
// Options: :max-lines (a whole number; lines beyond it are dropped without an ellipsis, and 1
// also stops wrapping), :ellipsis (truthy: a cut last line ends in "…"), :text-align (:start,
// :end, :left, :right, :center, :justify).
Element outlined_label(const Value& text, const Value& style, const Value& options = Value());

// A bar 3 high, as wide as its parent allows, light grey inside a black line of 1.
Element divider();

// Nothing for nil and false; otherwise a gap of 12 and the message, in the error colour at 13
// (diagnostic) or the secondary text colour at 12 (info), wrapping. Callers append the result to
// a column's children.
std::vector<Element> diagnostic_message(const Value& message);
std::vector<Element> info_message(const Value& message);

// :title, :subtitle and :child in a bordered card with 16 of spacing, aligned at its start edge.
Element section_card(const Value& options);

// :title over :subtitle, aligned at the start edge, with no box of its own.
Element shell_title(const Value& options);

}  // namespace zorva::ui::basics::general
