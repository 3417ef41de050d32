/*
 * Turns option data into a column of elements by calling a renderer once per option. Both list
 * forms first gather the shared settings in one context, then count their options, and only then
 * render, because each option is told whether it is the last. The renderer gets a single props map
 * and may be the caller's own; the default one draws a pill button and adds the gap below it. A
 * press travels from the button through a small closure to the caller's :on-select, carrying the
 * option's index.
 */
#include "ui/components/general_option_lists.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/fn.h"
#include "ui/components/general_buttons.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
namespace styles = app::styles::styles;

// What every option of one list shares.
struct ListContext {
  Value renderer;
  Value on_select;
  Value selected_index;
  Value loading;
  Value disabled;
  // Must be set before the first render call. It is a position and not an option index, since
  // grouped options carry indices chosen by the caller.
  std::int64_t last = -1;  // the position, over the whole list, of the option drawn last

  // The renderer is checked once here, so render can call it without testing it again; anything
  // that is no function is replaced by the default.
  explicit ListContext(const Value& o)
      : renderer(is_fn(o.get("option-renderer"_kw)) ? o.get("option-renderer"_kw) : default_option_renderer_fn()),
        on_select(o.get("on-select"_kw)),
        selected_index(o.get("selected-index"_kw)),
        loading(o.get("loading?"_kw)),
        disabled(o.get("disabled?"_kw)) {}

  // An absent selected index selects nothing, even an option whose index is nil.
  Element render(const Value& idx, const Value& label, std::int64_t position) const {
    // Position and idx are kept apart: idx decides the selection and is what gets reported,
    // position only decides :last?. Options that share an index equal to the selected one are all
    // marked selected.
    const Value props = Value::map({{"idx"_kw, idx},
                                    {"label"_kw, label},
                                    {"on-select"_kw, on_select},
                                    {"selected?"_kw, !selected_index.is_nil() && idx == selected_index},
                                    {"last?"_kw, position == last},
                                    {"loading?"_kw, loading},
                                    {"disabled?"_kw, disabled}});
    return Element::from(call_fn(renderer, {props}));
  }
};

using options::elements;

std::int64_t count_of(const Value& seq) { return static_cast<std::int64_t>(elements(seq).size()); }

// Stretching gives the options one common width, and the minimal main size keeps the column only
// as tall as its children.
Element full_width_column(std::vector<Element> children) {
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace

Element option_list(const Value& options) {
  ListContext list(options);
  const Value labels = options.get("options"_kw);
  // An empty list gives -1, which no position equals, and the loop below then adds nothing.
  list.last = count_of(labels) - 1;
  std::vector<Element> children;
  std::int64_t i = 0;
  for (const Value& label : elements(labels)) {
    children.push_back(list.render(Value(i), label, i));
    ++i;
  }
  return full_width_column(std::move(children));
}

Element grouped_option_list(const Value& options) {
  ListContext list(options);
  const Value sections = options.get("sections"_kw);
  std::int64_t total = 0;
  // The whole list is counted ahead because the last option may sit several sections further on.
  // With sections of 2, 0 and 3 items the total is 5 and the last position 4.
  for (const Value& s : elements(sections)) total += count_of(s.get("items"_kw));
  list.last = total - 1;
  std::vector<Element> children;
  std::int64_t offset = 0;
  for (const Value& section : elements(sections)) {
    const Value header = section.get("header"_kw);
    if (header.truthy()) {
      Element line = text(options::label_text(header), Value::map({{"style"_kw, styles::section_subtitle_text()}}));
      // The gap above depends on options drawn so far, not on the section's number, so a header
      // that follows only empty sections still starts flush at the top.
      children.push_back(padding(Insets{0, offset == 0 ? 0.0 : kOptionGap, 0, kOptionGap}, std::move(line)));
    }
    std::int64_t j = 0;
    const Value items = section.get("items"_kw);
    for (const Value& item : elements(items)) {
      // Offset counts the options of earlier sections. With 2, 0 and 3 items the sections start at
      // 0, 2 and 2, so the final item has position 2 + 2 = 4 and matches the last one.
      children.push_back(list.render(item.get("idx"_kw), item.get("label"_kw), offset + j));
      ++j;
    }
    offset += j;
  }
  return full_width_column(std::move(children));
}

Element default_option_renderer(const Value& props) {
  const Value idx = props.get("idx"_kw);
  const Value on_select = props.get("on-select"_kw);
  const bool selected = props.get("selected?"_kw).truthy();
  Value on_press;
  // Without a function on_press stays nil. The closure holds its own copies of the handler and the
  // index, so it does not depend on the props map after this call.
  if (is_fn(on_select))
    on_press = make_fn("option-select", [on_select, idx](std::span<const Value>) {
      call_fn(on_select, {idx});
      return Value();
    });
  // The list's loading flag reaches every option, so it is narrowed here to the selected one; the
  // disabled flag is passed on for all.
  Element button = pill_button(Value::map({{"label"_kw, props.get("label"_kw)},
                                           {"variant"_kw, selected ? "primary"_kw : "secondary"_kw},
                                           {"disabled?"_kw, props.get("disabled?"_kw)},
                                           {"loading?"_kw, selected && props.get("loading?"_kw).truthy()},
                                           {"on-press"_kw, on_press}}));
  // The gap belongs to the option and not to the column, so the last one returns bare and leaves
  // no empty strip at the end.
  if (props.get("last?"_kw).truthy()) return button;
  return padding(Insets{0, 0, 0, kOptionGap}, std::move(button));
}

const Value& default_option_renderer_fn() {
  // Made on the first call and shared afterwards, so each caller gets the same function value. A
  // call without arguments renders from nil props.
  static const Value fn = make_fn("default-option-renderer", [](std::span<const Value> args) {
    return default_option_renderer(args.empty() ? Value() : args[0]).value();
  });
  return fn;
}

}  // namespace zorva::ui::components::general
