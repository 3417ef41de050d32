// Rows and columns: children in a line along the main axis, with flexible children sharing the
// room left. Options (a Value map):
//   :main-size   :max (default: as long as offered) or :min (as long as the children)
//   :main-align  :start (default) :end :center :space-between :space-around :space-evenly
//   :cross-align :center (default) :start :end :stretch
// A flexible child under an unbounded main axis cannot share anything: it is logged and laid
// out at zero length. Loop thread only.
#pragma once

#include <vector>

#include "ui/toolkit/element.h"

namespace zorva::ui {

Element row(std::vector<Element> children, Value options = Value());
Element column(std::vector<Element> children, Value options = Value());
// A child of a row or column taking `flex` shares of the free room: exactly its share (tight,
// the default) or at most it (loose).
Element flexible(Element child, int flex = 1, bool tight = true);
inline Element expanded(Element child, int flex = 1) { return flexible(std::move(child), flex, true); }

}  // namespace zorva::ui
