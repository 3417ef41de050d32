// Stacks and wraps. Loop thread only.
//
// stack options: :fit :loose (default: children as small as they like), :expand (children
// forced to the biggest size offered) or :passthrough (children get the stack's own constraints); :alignment [x y] of
// the non-positioned children (default top left); :clip (default true) cuts painting to the stack's box. The stack is
// as big as its largest non-positioned child (expand: as big as offered). Positioned children are placed by their edges
// (:left :top :right :bottom) and sizes (:width :height).
//
// wrap options: :direction :horizontal (default) or :vertical; :spacing between children of a
// run and :run-spacing between runs; :alignment of the children in a run and :cross-alignment of
// each child across its run (:start, :end, :center; the run alignment also takes the spaced forms
// of rows).
#pragma once

#include <optional>
#include <vector>

#include "ui/toolkit/element.h"

namespace zorva::ui {

Element stack(std::vector<Element> children, Value options = Value());

struct Edges {
  std::optional<double> left, top, right, bottom, width, height;
};
Element positioned(Edges edges, Element child);
// Positioned on every edge at 0: as big as the stack.
Element positioned_fill(Element child);

Element wrap(std::vector<Element> children, Value options = Value());

}  // namespace zorva::ui
