/*
 * Lays out a row of text tabs above a divider, each sized from its own measured label, and gives
 * the entry to the Session tab. top_nav_tabs reads the props and turns the labels into display
 * text; the layout builder inside it then measures them against the width on offer and builds the
 * tabs from the result.
 */
#include "ui/features/session_context_tab_bar.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/features/session_context_session_tab.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::features::session_context {

using namespace literals;
namespace general = components::general;
namespace styles = app::styles::styles;
namespace visual_style = app::styles::visual_style;

namespace {

// Drawn at each side of a label by tab() and added twice to the measured width, so both places
// have to use this one constant.
constexpr double kTabLabelSide = 4;
constexpr double kTabRowSide = 8;

// Serves both the measuring and the drawing of labels; the computed widths fit only while the two
// use the same style.
Value tab_label_style() {
  return styles::outlined_text(
      Value::map({{"color"_kw, static_cast<std::int64_t>(0xFFFFFFFF)}, {"size"_kw, 13}, {"weight"_kw, 600}}));
}

Element text_label(const std::string& content, Value style) {
  return text(
      content,
      Value::map(
          {{"style"_kw, std::move(style)}, {"max-lines"_kw, 1}, {"soft-wrap"_kw, false}, {"align"_kw, "center"_kw}}));
}

// One tab `width` wide; its label keeps its style's size and is cut with "…" only where even the
// window's minimum leaves too little room.
Element tab(const std::string& text, double width, bool selected, Value on_tap) {
  Element shown = padding(Insets{kTabLabelSide, 8, kTabLabelSide, 2}, text_label(text, tab_label_style()));
  Element area = ink_well(Value::map({{"on-tap"_kw, on_tap}}),
                          decorated_box(styles::top_nav_item_decoration(selected), std::move(shown)));
  // The tap goes to the semantics node as well as to the ink well, so that assistive activation
  // does the same as a pointer press.
  return sized_box(
      width, std::nullopt,
      semantics(
          Value::map({{"role"_kw, "button"_kw}, {"label"_kw, text}, {"selected"_kw, selected}, {"on-tap"_kw, on_tap}}),
          std::move(area)));
}

}  // namespace

Element top_nav_tabs(const Value& props) {
  const Value on_select = options::callable(props.get("on-select"_kw));
  const Value selected = props.get("selected-index"_kw);
  std::vector<std::string> labels;
  for (const Value& label : options::elements(props.get("tabs"_kw)))
    labels.push_back(visual_style::display_label(label));
  // Each tab takes its label's width and an equal share of what is left, so that every label is
  // drawn at one size; where the labels do not fit, the tabs share the row equally.
  Element tabs = layout_builder([labels, on_select, selected](RenderNode&, const Constraints& c) {
    const TextStyle style = TextStyle().merged(tab_label_style());
    std::vector<double> widths;
    double natural = 0;
    for (const std::string& l : labels) {
      // Rounded up so that a fraction of a pixel does not cut the label: a text 40.3 wide counts
      // as 41, and with 4 on each side the tab needs 49.
      widths.push_back(std::ceil(measure_text(l, style).width()) + 2 * kTabLabelSide);
      natural += widths.back();
    }
    // Without a width limit the spare comes out as 0 and the tabs keep their natural widths.
    const double room = c.has_bounded_width() ? c.max_w : natural;
    // At least 1, so the divisor is not zero when there are no labels.
    const double n = static_cast<double>(std::max<std::size_t>(1, labels.size()));
    const double spare = room - natural;
    std::vector<Element> row_tabs;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const auto index = static_cast<std::int64_t>(i);
      const Value on_tap =
          on_select.is_nil() ? Value() : make_fn("select-tab", [on_select, index](std::span<const Value>) {
            call_fn(on_select, {Value(index)});
            return Value();
          });
      // Natural widths of 50, 70 and 60 need 180. A row of 240 has 60 to spare, 20 for each tab,
      // giving 70, 90 and 80; a row of 150 gives each tab 50, whatever its label.
      const double width = spare >= 0 ? widths[i] + spare / n : room / n;
      row_tabs.push_back(tab(labels[i], width, selected.is_number() && selected == Value(index), on_tap));
    }
    return row(std::move(row_tabs));
  });
  // One stop of the keys; the arrows go from tab to tab.
  Element tab_row = padding(Insets::symmetric(kTabRowSide, 8), focus_group(std::move(tabs)));
  if (!visual_style::is_fancy())
    tab_row = colored_box(app::styles::qcolor(visual_style::bg_surface()), std::move(tab_row));
  return column({std::move(tab_row), basics::general::divider()},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

Element session_tab(const Value& authority) { return in_session_tab(authority, false); }

}  // namespace zorva::ui::features::session_context
