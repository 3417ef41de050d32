/*
 * Turns option lists into two-column grids of rendered cells. option_grid numbers plain options
 * into items and grouped_option_grid walks through sections, and both hand their items to
 * context_option_grid. That one has option_widgets render the cells at once and sizes them later,
 * when the width is known. The same props map goes to every grid, so one selected index and one
 * select handler serve all the sections.
 */
#include "ui/composites/option_grids.h"

#include <cstdint>
#include <span>
#include <utility>

#include "core/fn.h"
#include "ui/components/general_option_lists.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::composites::general {
namespace {

using namespace literals;
namespace styles = app::styles::styles;

constexpr double kHeaderGap = 8;

// Anything but a vector or list, nil included, counts as empty. The span only borrows the
// elements, so the sequence has to outlive it.
std::span<const Value> elements(const Value& seq) {
  if (seq.is_vector() || seq.is_list()) return seq.items();
  return {};
}

Element tight_column(std::vector<Element> children) {
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace

std::vector<Element> option_widgets(const Value& items, const Value& props) {
  const Value given = props.get("option-renderer"_kw);
  const Value renderer = is_fn(given) ? given : components::general::default_option_renderer_fn();
  const Value selected_index = props.get("selected-index"_kw);
  const Value layout = props.get("layout"_kw).is_nil() ? "grid"_kw : props.get("layout"_kw);
  const auto list = elements(items);
  // The guard keeps size() - 1 from wrapping round on an empty list.
  const std::size_t last = list.empty() ? 0 : list.size() - 1;
  std::vector<Element> cells;
  for (std::size_t p = 0; p < list.size(); ++p) {
    const Value idx = list[p].get("idx"_kw);
    // The nil test matters for items without an :idx: their nil would otherwise equal a missing
    // :selected-index and they would be drawn as selected.
    const Value cell_props = Value::map({{"idx"_kw, idx},
                                         {"label"_kw, list[p].get("label"_kw)},
                                         {"on-select"_kw, props.get("on-select"_kw)},
                                         {"layout"_kw, layout},
                                         {"selected?"_kw, !selected_index.is_nil() && idx == selected_index},
                                         {"last?"_kw, p == last},
                                         {"loading?"_kw, props.get("loading?"_kw)},
                                         {"disabled?"_kw, props.get("disabled?"_kw)}});
    cells.push_back(Element::from(call_fn(renderer, {cell_props})));
  }
  return cells;
}

Element context_option_grid(const Value& items, const Value& props) {
  // Rendered outside the layout builder, so a new width resizes the existing cells without calling
  // the renderer again.
  std::vector<Element> cells = option_widgets(items, props);
  return layout_builder([cells = std::move(cells)](RenderNode&, const Constraints& c) {
    const double width = c.has_bounded_width() ? c.max_w : 0;
    // A width of 350 gives cells of (350 - 10) / 2 = 170 by 170 / 1.7 = 100. An unbounded width
    // counts as 0, and the clamp keeps widths under 10 from giving negative sizes.
    const double cell_w = std::max(0.0, (width - kOptionGridGap) / 2);
    const double cell_h = cell_w / kOptionCellAspect;
    std::vector<Element> rows;
    for (std::size_t i = 0; i < cells.size(); i += 2) {
      if (i > 0) rows.push_back(sized_box(std::nullopt, kOptionGridGap));
      // An odd last item gets an empty box of cell size beside it, so its row is built like the
      // others: five items make three rows.
      Element right = i + 1 < cells.size() ? sized_box(cell_w, cell_h, cells[i + 1]) : sized_box(cell_w, cell_h);
      rows.push_back(row({sized_box(cell_w, cell_h, cells[i]), sized_box(kOptionGridGap, cell_h), std::move(right)},
                         Value::map({{"main-size"_kw, "min"_kw}})));
    }
    return column(std::move(rows), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
  });
}

Element option_grid(const Value& props) {
  std::vector<Value> items;
  std::int64_t i = 0;
  for (const Value& option : elements(props.get("options"_kw)))
    items.push_back(Value::map({{"idx"_kw, i++}, {"label"_kw, option}}));
  return context_option_grid(Value::vector(std::move(items)), props);
}

Element grouped_option_grid(const Value& props) {
  std::vector<Element> children;
  std::size_t i = 0;
  for (const Value& section : elements(props.get("sections"_kw))) {
    const Value header = section.get("header"_kw);
    if (!header.is_nil()) {
      Element line = text(options::label_text(header), Value::map({{"style"_kw, styles::section_subtitle_text()}}));
      // The gap above depends on the section's position, not on an earlier header: a header in the
      // second section gets it even when the first had none.
      children.push_back(padding(Insets{0, i == 0 ? 0.0 : kHeaderGap, 0, kHeaderGap}, std::move(line)));
    }
    const Value items = section.get("items"_kw);
    // A section without items keeps its header but adds no grid.
    if (!elements(items).empty()) children.push_back(context_option_grid(items, props));
    // Counts sections without a header or items too.
    ++i;
  }
  return tight_column(std::move(children));
}

}  // namespace zorva::ui::composites::general
