#include "ui/components/general_tabs.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "core/fn.h"
#include "ui/components/general_internal.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::components::general {

namespace styles = app::styles::styles;

Element simple_tabs(const Value& options) {
  const Value selected_index = options.get("selected-index"_kw);
  const Value on_select = options.get("on-select"_kw);
  const Value tabs = options.get("tabs"_kw);
  std::vector<Element> children;
  std::int64_t i = 0;
  for (const Value& label : (tabs.is_vector() || tabs.is_list() || tabs.is_set()) ? tabs.items() : std::span<const Value>{}) {
    const bool selected = Value(i) == selected_index;
    const std::string shown = internal::label_text(label);
    Element box = decorated_box(
        styles::segmented_tab_decoration(selected),
        padding(styles::pad_segmented_tab, text(shown, Value::map({{"style"_kw, styles::segmented_tab_text(selected)}}))));
    const Value on_tap = is_fn(on_select) ? make_fn("simple-tab", [on_select, i](std::span<const Value>) {
      invoke(on_select, {Value(i)});
      return Value();
    })
                                          : Value();
    children.push_back(semantics(
        Value::map({{"role"_kw, "button"_kw}, {"label"_kw, shown}, {"selected"_kw, selected}, {"on-tap"_kw, on_tap}}),
        ink_well(Value::map({{"on-tap"_kw, on_tap}, {"radius"_kw, styles::radius_pill}}), std::move(box))));
    ++i;
  }
  return wrap(std::move(children), Value::map({{"spacing"_kw, kTabSpacing}, {"run-spacing"_kw, 0}}));
}

}  // namespace zorva::ui::components::general
