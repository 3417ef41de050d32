// Single-child layout elements: padding, alignment, sized and constrained boxes, offstage,
// opacity, translation, scale and fitted boxes. Sizes are logical pixels; an absent size (nil)
// leaves that axis to the constraints. Loop thread only.
#pragma once

#include <optional>

#include "ui/toolkit/element.h"
#include "ui/toolkit/geometry.h"

namespace zorva::ui {

Element padding(Insets insets, Element child);
// Places the child at `alignment` inside the biggest size offered (or, along an axis given a
// factor, the child's size times that factor).
Element align(Alignment alignment, Element child, std::optional<double> width_factor = std::nullopt,
              std::optional<double> height_factor = std::nullopt);
Element center(Element child);
// A box of the given width and/or height (kInfinity: as large as offered), the child forced to it.
Element sized_box(std::optional<double> width, std::optional<double> height, Element child = {});
// The child laid out under `extra` kept within what the parent offers.
Element constrained_box(Constraints extra, Element child);
// Lays the child out (its state stays) but neither paints nor hit-tests it; takes no space.
Element offstage(bool hidden, Element child);
// Paints the child at `opacity` (0..1); at 0 nothing is painted.
Element opacity(double opacity, Element child);
Element translate(QPointF offset, Element child);
// Scales the child's painting around `origin` (an alignment in its box) without changing layout.
Element scale(double factor, Element child, Alignment origin = Alignment::center());

enum class Fit { contain, cover, scale_down };
// Lays the child out unconstrained and scales it to fit this box.
Element fitted_box(Fit fit, Element child, Alignment alignment = Alignment::center());

}  // namespace zorva::ui
