#include "ui/features/session_context_tab_bar.h"

#include <utility>
#include <vector>

#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/features/session_context_session_tab.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/semantics.h"

namespace zorva::ui::features::session_context {

using namespace literals;
namespace general = components::general;
namespace styles = app::styles::styles;
namespace visual_style = app::styles::visual_style;

namespace {

constexpr double kTabLabelSide = 4;

Element tab(const Value& label, bool selected, Value on_tap) {
  const std::string text = visual_style::display_label(label);
  Value style = styles::outlined_text(
      Value::map({{"color"_kw, static_cast<std::int64_t>(0xFFFFFFFF)}, {"size"_kw, 13}, {"weight"_kw, 600}}));
  // A few pixels at the sides keep scaled-down neighbours from running together.
  Element shown =
      padding(Insets{kTabLabelSide, 8, kTabLabelSide, 2}, options::one_line_scaled_label(text, std::move(style)));
  Element area = ink_well(Value::map({{"on-tap"_kw, on_tap}}),
                          decorated_box(styles::top_nav_item_decoration(selected), std::move(shown)));
  return semantics(
      Value::map({{"role"_kw, "button"_kw}, {"label"_kw, text}, {"selected"_kw, selected}, {"on-tap"_kw, on_tap}}),
      std::move(area));
}

}  // namespace

Element top_nav_tabs(const Value& props) {
  const Value on_select = options::callable(props.get("on-select"_kw));
  const Value selected = props.get("selected-index"_kw);
  std::vector<Element> tabs;
  std::int64_t i = 0;
  for (const Value& label : options::elements(props.get("tabs"_kw))) {
    const Value on_tap = on_select.is_nil() ? Value() : make_fn("select-tab", [on_select, i](std::span<const Value>) {
      call_fn(on_select, {Value(i)});
      return Value();
    });
    tabs.push_back(expanded(tab(label, selected.is_number() && selected == Value(i), on_tap)));
    ++i;
  }
  Element tab_row = padding(Insets::symmetric(16, 8), row(std::move(tabs)));
  if (!visual_style::is_fancy())
    tab_row = colored_box(app::styles::qcolor(visual_style::bg_surface()), std::move(tab_row));
  return column({std::move(tab_row), basics::general::divider()},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

Element session_tab(const Value& authority) { return in_session_tab(authority, false); }

}  // namespace zorva::ui::features::session_context
