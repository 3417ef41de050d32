#include "app/styles/visual_style.h"

#include "app/data/data_structures/customization.h"

namespace zorva::app::styles::visual_style {

namespace {

Value& style_cell() {
  static Value style = "fancy"_kw;
  return style;
}

Value& frame_fill_cell() {
  static Value fill = "glass"_kw;
  return fill;
}

}  // namespace

Value current_style() { return style_cell(); }

bool is_fancy() { return style_cell() == "fancy"_kw; }

bool is_slate() { return frame_fill_cell() == "slate"_kw; }

bool is_parchment() { return frame_fill_cell() == "parchment"_kw; }

Value sync(const Value& style) {
  style_cell() = data_structures::customization::normalize_visual_style(style);
  return style_cell();
}

Value normalize_fill(const Value& fill) { return data_structures::customization::normalize_fill(fill); }

Value sync_frame_fill(const Value& fill) {
  frame_fill_cell() = normalize_fill(fill);
  return frame_fill_cell();
}

}  // namespace zorva::app::styles::visual_style
