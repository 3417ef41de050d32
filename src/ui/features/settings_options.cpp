/*
 * Builds the rows of a device or value picker from plain property maps. The options list turns
 * every option into a row, then adds the action row and the show-all toggle when they apply, in
 * that order. A row compares its option's identity with the indicator's key, or with :selected
 * when there is no indicator, and derives text, mark, tap handler and accessibility label from the
 * result. A nil handler is how the helpers express a disabled control: it removes the ink and the
 * accessibility tap together.
 */
#include "ui/features/settings_options.h"

#include <string>
#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/features/settings_state.h"
#include "ui/features/settings_status.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/semantics.h"

namespace zorva::ui::features::settings {

Value start_column() { return Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}); }

namespace {

using namespace literals;
namespace themes = app::styles::themes;
using app::styles::color_int;
using app::styles::qcolor;

constexpr double kRowPaddingH = 12;
constexpr double kRowPaddingV = 10;
constexpr double kLineChevronSize = 20;
constexpr double kActionChevronSize = 16;
constexpr double kGap = 8;

Value white() { return color_int(app::styles::Color{0xFFFFFFFF}); }

Value frame() { return color_int(app::styles::visual_style::frame_primary()); }

Element gap(double w) { return sized_box(w, std::nullopt); }

Value copy_options(std::initializer_list<std::pair<Value, Value>> entries) { return Value::map(entries); }

Element row_inset(Element child) { return padding(Insets::symmetric(kRowPaddingH, kRowPaddingV), std::move(child)); }

// A tappable area with ink, or the bare content without a handler.
Element tappable(const Value& on_tap, Element child) {
  if (on_tap.is_nil()) return child;
  return ink_well(Value::map({{"on-tap"_kw, on_tap}}), std::move(child));
}

// Binds the option now and ignores what the tap passes. A nil handler gives nil rather than a
// function that does nothing, because tappable and the semantics below test for nil.
Value call_with(const Value& f, Value arg) {
  if (f.is_nil()) return Value();
  return make_fn("select-option", [f, arg = std::move(arg)](std::span<const Value>) { return call_fn(f, {arg}); });
}

// Handles both option forms: a plain value is its own identity and title, while a map supplies
// them by key and may add a subtitle and the missing mark.
Element option_row(const Value& o, const Value& props) {
  const bool map = o.is_map();
  const Value identity = map ? o.get("selection-id"_kw) : o;
  const Value title = map ? o.get("title"_kw) : o;
  const Value subtitle = map ? o.get("subtitle"_kw) : Value();
  const bool missing = map && o.get("missing?"_kw).truthy();
  const Value indicator = props.get("indicator"_kw);
  const bool pending = props.get("pending?"_kw).truthy();
  const bool has_indicator = !indicator.is_nil();
  const bool indicated = has_indicator && identity == indicator.get("key"_kw);
  // An indicator overrides :selected entirely. With :selected "a" and an indicator {:key "b"
  // :state :failed}, row "b" shows the failure but is not selected, and row "a" is not selected
  // either. With state :stored, row "b" is selected.
  const bool selected =
      has_indicator ? indicated && indicator.get("state"_kw) != "failed"_kw : identity == props.get("selected"_kw);
  // Pending locks the whole list, because it comes from the shared props; missing locks this row
  // alone.
  const bool enabled = !pending && !missing;

  // Pending is tested before selected, so a locked list is muted throughout; the chosen row then
  // still stands out by its weight of 600.
  Value title_color = white();
  if (pending)
    title_color = color_int(themes::text_muted);
  else if (selected)
    title_color = frame();
  std::vector<Element> texts{settings_copy(
      title, copy_options({{"font-weight"_kw, selected ? 600 : 400}, {"color"_kw, title_color}, {"max-lines"_kw, 1}}))};
  // A nil, non-string or empty subtitle adds no line, so the row does not keep blank space for it.
  const bool has_subtitle = subtitle.is_string() && !subtitle.as_string().empty();
  if (has_subtitle) {
    texts.push_back(settings_copy(
        subtitle, copy_options({{"font-size"_kw, 11},
                                {"color"_kw, color_int(missing ? themes::warning_color : themes::text_secondary)},
                                {"max-lines"_kw, 1}})));
  }
  // The status text belongs to the row whose key matches, and a nil status line adds nothing.
  if (indicated) {
    const Value status = selection_status_line(indicator);
    if (!status.is_nil()) {
      texts.push_back(settings_copy(
          status.get("text"_kw),
          copy_options({{"font-size"_kw, 11}, {"color"_kw, status.get("color"_kw)}, {"max-lines"_kw, 2}})));
    }
  }
  std::vector<Element> content{expanded(column(std::move(texts), start_column()))};
  // The mark comes from the indicator on the row it is about. Without an indicator the selected
  // row gets a check, or a spinner while pending. Other rows leave it empty.
  Element mark;
  if (indicated) {
    mark = selection_trailing(indicator);
  } else if (selected && !has_indicator) {
    mark =
        pending ? status_spinner() : icon("check", kStatusMarkSize, qcolor(app::styles::visual_style::frame_primary()));
  }
  // The gap is added together with the mark, so a row without one gives its full width to the
  // texts.
  if (!mark.is_empty()) {
    content.push_back(gap(kGap));
    content.push_back(std::move(mark));
  }
  // The handler receives the option itself, map or plain value, and not its identity.
  const Value on_tap = enabled ? call_with(props.get("on-select"_kw), o) : Value();
  // The label gathers what the hidden texts and marks show. The indicator is passed for its own
  // row alone; otherwise other rows would be read out with a status that is not theirs. A nil
  // title stays nil and is not sent through display_label.
  const std::string label = selection_semantic_label(
      Value::map({{"label"_kw, title.is_nil() ? Value() : Value(app::styles::visual_style::display_label(title))},
                  {"subtitle"_kw, subtitle},
                  {"selected?"_kw, selected},
                  {"missing?"_kw, missing},
                  {"indicator"_kw, indicated ? indicator : Value()}}));
  Value semantic =
      Value::map({{"role"_kw, "button"_kw}, {"label"_kw, label}, {"enabled"_kw, enabled}, {"selected"_kw, selected}});
  // The tap is repeated on the outer node because the subtree with the ink is hidden from
  // accessibility. Without a handler the key is left out.
  if (!on_tap.is_nil()) semantic = std::move(semantic).assoc("on-tap"_kw, on_tap);
  return semantics(std::move(semantic),
                   semantics(Value::map({{"hidden"_kw, true}}), tappable(on_tap, row_inset(row(std::move(content))))));
}

}  // namespace

// Name and value form one text, such as "Microphone: Headset", so the one-line limit applies to
// both together. A nil :selected-color means white.
Element speech_setting_line(const Value& props) {
  const Value selected = props.get("selected"_kw);
  const std::string text = app::styles::visual_style::display_label(props.get("label"_kw)) + ": " +
                           app::styles::visual_style::display_label(selected);
  const Value color = props.get("selected-color"_kw);
  const bool disabled = props.get("disabled?"_kw).truthy();
  const bool open = props.get("open?"_kw).truthy();
  Element content = row_inset(
      row({expanded(settings_copy(Value(text), copy_options({{"font-weight"_kw, 500},
                                                             {"max-lines"_kw, 1},
                                                             {"color"_kw, color.is_nil() ? white() : color}}))),
           icon(open ? "expand_less" : "expand_more", kLineChevronSize,
                qcolor(disabled ? themes::text_muted : themes::text_secondary))}));
  // Disabling drops the toggle handler, which also removes the ink; the chevron keeps its
  // direction and is muted.
  return tappable(disabled ? Value() : props.get("on-toggle"_kw), std::move(content));
}

Element speech_setting_options_list(const Value& props) {
  std::vector<Element> rows;
  const Value options = props.get("options"_kw);
  // Options that are not a sequence yield no rows, yet the action and the toggle below can still
  // appear.
  if (options.is_sequential())
    for (const Value& o : options.items()) rows.push_back(option_row(o, props));
  const Value action = props.get("action"_kw);
  if (action.is_map()) {
    // The list's :pending? decides here and replaces a :disabled? in the action map, so the action
    // locks together with the options. The caller's map is not changed.
    rows.push_back(speech_action_row(Value(action).assoc("disabled?"_kw, props.get("pending?"_kw).truthy())));
  }
  const Value on_toggle = props.get("on-toggle-show-all"_kw);
  // Both the flag and a handler are needed, so the row is not shown as a control that cannot act.
  if (props.get("show-device-toggle?"_kw).truthy() && !on_toggle.is_nil()) {
    // The text names the view a tap leads to, not the present one: while all devices are shown it
    // reads "Show Standard Devices".
    const char* text = props.get("show-all?"_kw).truthy() ? "Show Standard Devices" : "Show All Devices";
    rows.push_back(align(
        Alignment{-1, 0},
        tappable(on_toggle,
                 row_inset(settings_copy(
                     text, copy_options({{"font-weight"_kw, 500}, {"font-size"_kw, 13}, {"color"_kw, frame()}}))))));
  }
  return column(std::move(rows), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

// Looks and reads like a button whose handler is withheld while disabled, so neither the ink nor
// the accessibility node can trigger it. The visible label is hidden from accessibility, which
// gets :semantic-label instead.
Element speech_action_row(const Value& props) {
  const bool disabled = props.get("disabled?"_kw).truthy();
  const Value on_press = disabled ? Value() : props.get("on-press"_kw);
  Element content = row_inset(
      row({expanded(settings_copy(
               props.get("label"_kw),
               copy_options({{"max-lines"_kw, 1}, {"color"_kw, disabled ? color_int(themes::text_muted) : white()}}))),
           icon("chevron_right", kActionChevronSize,
                disabled ? qcolor(themes::text_muted) : qcolor(app::styles::visual_style::frame_primary()))}));
  Value semantic =
      Value::map({{"role"_kw, "button"_kw}, {"label"_kw, props.get("semantic-label"_kw)}, {"enabled"_kw, !disabled}});
  if (!on_press.is_nil()) semantic = std::move(semantic).assoc("on-tap"_kw, on_press);
  return semantics(std::move(semantic),
                   semantics(Value::map({{"hidden"_kw, true}}), tappable(on_press, std::move(content))));
}

Element speech_empty_options_row(const Value& text) {
  return row_inset(settings_copy(text, copy_options({{"font-size"_kw, 13}})));
}

// A failed indicator yields nil, since its key names a choice that did not take effect. Plain
// options are skipped because they have no :selection-id, and the first match wins if an id occurs
// twice.
Value indicated_title(const Value& options, const Value& indicator) {
  if (!indicator.is_map() || indicator.get("state"_kw) == "failed"_kw || !options.is_sequential()) return Value();
  const Value key = indicator.get("key"_kw);
  for (const Value& o : options.items())
    if (o.is_map() && o.get("selection-id"_kw) == key) return o.get("title"_kw);
  return Value();
}

}  // namespace zorva::ui::features::settings
