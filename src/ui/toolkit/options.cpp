/*
 * Turns loosely typed option values into sizes, label strings and item spans, and builds a centred
 * single-line label whose box shrinks it to fit.
 */
#include "ui/toolkit/options.h"

#include <cmath>
#include <utility>

#include "app/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::options {

using namespace literals;

Element one_line_scaled_label(std::string content, Value style) {
  // Laid out without a width limit, so the text keeps its one line and the box does the fitting.
  Element line = text(std::move(content), Value::map({{"style"_kw, std::move(style)},
                                                      {"max-lines"_kw, 1},
                                                      {"ellipsis"_kw, false},
                                                      {"soft-wrap"_kw, false},
                                                      {"align"_kw, "center"_kw}}));
  return fitted_box(Fit::scale_down, std::move(line));
}

std::optional<double> extent(const Value& v) {
  // The type test comes first, so as_number() is not called on a value that is no number. Zero
  // passes as a size.
  if (!v.is_number() || !std::isfinite(v.as_number()) || v.as_number() < 0) return std::nullopt;
  return v.as_number();
}

std::string label_text(const Value& label) { return app::styles::visual_style::display_label(label); }

// The span owns nothing, so the sequence has to outlive it.
std::span<const Value> elements(const Value& seq) {
  if (seq.is_vector() || seq.is_list() || seq.is_set()) return seq.items();
  return {};
}

}  // namespace zorva::ui::options
