/*
 * Turns one props map into a column of rows: output, microphone, sensitivity, language, then the
 * recognition mode. The two device blocks append to the vector that the section goes on filling,
 * so the order of the push_back calls is the order on screen. Within a device block the line comes
 * first, then any notice or prompt, then the open picker's list. A single keyword, :open-dropdown,
 * says which picker is open, so no two lists show together. Presses leave through the callbacks in
 * the props, and the next build brings their effect back in.
 */
#include "ui/features/settings_speech_section.h"

#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/components/general_switches.h"
#include "ui/features/settings_options.h"
#include "ui/features/settings_prompt.h"
#include "ui/features/settings_sliders.h"
#include "ui/features/settings_state.h"
#include "ui/features/settings_status.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/semantics.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;
namespace themes = app::styles::themes;
using app::styles::color_int;
using app::styles::qcolor;

constexpr double kModeGap = 16;
// The 24 by 24 spinner is centred in this 52 by 32 slot, with 14 free on each side and 4 above and
// below. Because the slot is fixed, the words around it do not move when the spinner takes the
// switch's place.
constexpr double kSwitchSlotWidth = 52;
constexpr double kSwitchSlotHeight = 32;
constexpr double kModeSpinnerSize = 24;
constexpr double kInfoIconSize = 18;
// The pickers' lines are inset this far inside their tappable rows; the rows between them keep
// the same edge.
constexpr double kRowInset = 12;
// Between the mode's words and its switch, whose thumb reaches the end of its slot.
constexpr double kModeWordGap = 6;

Element row_edge(Element child) { return padding(Insets::symmetric(kRowInset, 0), std::move(child)); }

bool flag(const Value& props, const char* key) { return props.get(Value::keyword(key)).truthy(); }

// The sequence test comes first, so empty() is asked only of a sequence; any other value counts as
// an empty list.
bool is_empty_list(const Value& v) { return !v.is_sequential() || v.empty(); }

// A function of no arguments calling `f` with `arg`; nil without `f`.
Value bound(const Value& f, Value arg) {
  if (f.is_nil()) return Value();
  // The closure owns its copies of the callback and the argument because it is called after this
  // build has returned. Whatever arguments it is given are ignored.
  return make_fn("toggle-dropdown", [f, arg = std::move(arg)](std::span<const Value>) { return call_fn(f, {arg}); });
}

// An indicator that is not a map means that nothing is pending, so callers can pass the prop on
// unchecked.
bool pending(const Value& indicator) { return indicator.is_map() && indicator.get("state"_kw) == "pending"_kw; }

void add_prompt(std::vector<Element>& out, const Value& props, const Value& role) {
  const Value record = props.get("shared-device-confirmation"_kw);
  // Both device blocks read the same confirmation record. Its :role decides which of them shows
  // the prompt, so a record for :output adds nothing to the microphone block.
  if (!record.is_map() || record.get("role"_kw) != role) return;
  out.push_back(
      shared_device_prompt(record, props.get("on-cancel-shared-device"_kw), props.get("on-confirm-shared-device"_kw)));
}

Value no_outputs_text(const Value& props) {
  // Only an error that is text replaces the stock sentence; an error of another kind is not shown
  // here.
  const Value error = props.get("output-error"_kw);
  return error.is_string() ? error : Value("No output devices found.");
}

void output_block(std::vector<Element>& out, const Value& props) {
  const Value open = props.get("open-dropdown"_kw);
  const Value indicator = props.get("output-indicator"_kw);
  // The title worked out from the options and the indicator wins, and :output-label stands in when
  // that is nil. If both are nil there is no line to toggle, only a text row giving the loading
  // state, the error or the lack of devices.
  Value title = indicated_title(props.get("output-options"_kw), indicator);
  if (title.is_nil()) title = props.get("output-label"_kw);
  if (!title.is_nil()) {
    out.push_back(
        speech_setting_line(Value::map({{"label"_kw, "Output device"},
                                        {"selected"_kw, title},
                                        {"open?"_kw, open == "output"_kw},
                                        {"on-toggle"_kw, bound(props.get("on-toggle-dropdown"_kw), "output"_kw)}})));
  } else {
    out.push_back(speech_empty_options_row(flag(props, "output-loading?") ? Value("Loading output devices...")
                                                                          : no_outputs_text(props)));
  }
  if (const Value notice = props.get("output-notice"_kw); notice.truthy()) out.push_back(speech_notice(notice));
  add_prompt(out, props, "output"_kw);
  // What was added above shows whether the picker is open or closed; only the list itself depends
  // on it.
  if (open != "output"_kw) return;
  // Loading is tested before emptiness, so a list that is still being fetched is not reported as
  // having no devices.
  if (flag(props, "output-loading?")) {
    out.push_back(speech_empty_options_row("Loading output devices..."));
  } else if (is_empty_list(props.get("output-options"_kw))) {
    out.push_back(speech_empty_options_row(no_outputs_text(props)));
  } else {
    Value list = Value::map({{"options"_kw, props.get("output-options"_kw)},
                             {"on-select"_kw, props.get("on-select-output"_kw)},
                             {"show-all?"_kw, flag(props, "show-all-output-devices?")},
                             {"on-toggle-show-all"_kw, props.get("on-toggle-show-all-output-devices"_kw)},
                             {"show-device-toggle?"_kw, flag(props, "output-has-additional-devices?")},
                             {"indicator"_kw, indicator},
                             {"pending?"_kw, pending(indicator)}});
    // The extra row exists only when the host supplies the callback; otherwise the list is passed
    // without an :action key.
    if (const Value picker = props.get("on-show-output-picker"_kw); !picker.is_nil()) {
      list = std::move(list).assoc("action"_kw,
                                   Value::map({{"label"_kw, "Select Other…"},
                                               {"semantic-label"_kw, "Select Other. Opens the system output picker."},
                                               {"on-press"_kw, picker}}));
    }
    out.push_back(speech_setting_options_list(list));
  }
}

void microphone_block(std::vector<Element>& out, const Value& props) {
  const Value open = props.get("open-dropdown"_kw);
  const Value options = props.get("microphone-options"_kw);
  const Value indicator = props.get("microphone-indicator"_kw);
  Value title = indicated_title(options, indicator);
  if (title.is_nil()) title = props.get("microphone-label"_kw);
  const bool permission = flag(props, "microphone-permission-required?");
  const bool loading = flag(props, "microphone-loading?");
  // A missing permission locks the line in any case. With permission, an empty list locks it only
  // once loading is over: loading with no options leaves it usable, while not loading with no
  // options disables it.
  const bool disabled = permission || (!loading && is_empty_list(options));
  // The loading row replaces the line only when there is no title to show, so a relisting with a
  // known microphone keeps its line in place. A missing permission takes precedence, so its
  // message is not hidden behind the loading text.
  const bool still_loading = loading && title.is_nil() && !permission;
  if (still_loading) {
    out.push_back(speech_empty_options_row("Loading microphones..."));
  } else {
    Value line = Value::map({{"label"_kw, "Microphone"},
                             {"selected"_kw, permission ? Value("Permission Required") : title},
                             {"disabled?"_kw, disabled},
                             {"open?"_kw, !disabled && open == "microphone"_kw},
                             {"on-toggle"_kw, bound(props.get("on-toggle-dropdown"_kw), "microphone"_kw)}});
    if (permission) line = std::move(line).assoc("selected-color"_kw, color_int(themes::error_color));
    out.push_back(speech_setting_line(line));
  }
  // The prompt arrives as a finished element wrapped in a Value, so it is unwrapped rather than
  // laid out here. It shows with the picker closed as well.
  if (const Value prompt = props.get("input-endpoint-loss-prompt"_kw); !prompt.is_nil())
    out.push_back(Element::from(prompt));
  add_prompt(out, props, "input"_kw);
  // :open-dropdown can still name the microphone after the line has become disabled. Testing
  // disabled here keeps the list shut, in step with the :open? given to the line.
  if (open != "microphone"_kw || disabled) return;
  // There is no branch for an empty list as in output_block: options that are empty while nothing
  // is loading have set disabled and returned above.
  if (loading) {
    out.push_back(speech_empty_options_row("Loading microphones..."));
  } else {
    out.push_back(speech_setting_options_list(
        Value::map({{"options"_kw, options},
                    {"on-select"_kw, props.get("on-select-microphone"_kw)},
                    {"show-all?"_kw, flag(props, "show-all-input-devices?")},
                    {"on-toggle-show-all"_kw, props.get("on-toggle-show-all-input-devices"_kw)},
                    {"show-device-toggle?"_kw, flag(props, "input-has-additional-devices?")},
                    {"indicator"_kw, indicator},
                    {"pending?"_kw, pending(indicator)}})));
  }
}

}  // namespace

Element speech_notice(const Value& text) {
  return settings_copy(text, Value::map({{"font-size"_kw, 12}, {"color"_kw, color_int(themes::warning_color)}}));
}

Element local_asr_setting(const Value& props) {
  // The outer node carries the explanation as both label and tooltip, while the icon inside is
  // hidden from semantics so that it adds no second entry of its own.
  const Element info = semantics(Value::map({{"label"_kw, kLocalAsrInfo}, {"tooltip"_kw, kLocalAsrInfo}}),
                                 semantics(Value::map({{"hidden"_kw, true}}),
                                           icon("info_outline", kInfoIconSize, qcolor(themes::text_secondary))));
  Element control;
  // While a change runs there is no switch to press, so a second change cannot be started from
  // here. Afterwards :locked? is inverted into the switch's :enabled?, so a missing :locked?
  // leaves it usable.
  if (flag(props, "changing?")) {
    control =
        sized_box(kModeSpinnerSize, kModeSpinnerSize,
                  circular_progress(Value::map({{"size"_kw, kModeSpinnerSize},
                                                {"stroke-width"_kw, 2},
                                                {"color"_kw, color_int(app::styles::visual_style::frame_primary())}})))
            .with_key("asr-mode-spinner");
  } else {
    control = components::general::switch_fn(Value::map({{"value"_kw, flag(props, "enabled?")},
                                                         {"enabled?"_kw, !flag(props, "locked?")},
                                                         {"on-changed"_kw, props.get("on-changed"_kw)}}))
                  .with_key("asr-mode-switch");
  }
  return column({row({settings_copy("Mode:", Value::map({{"font-weight"_kw, 500}})), sized_box(6, std::nullopt), info},
                     Value::map({{"main-size"_kw, "min"_kw}})),
                 row({settings_copy("Cloud"), sized_box(kModeWordGap, std::nullopt),
                      sized_box(kSwitchSlotWidth, kSwitchSlotHeight, center(std::move(control))),
                      sized_box(kModeWordGap, std::nullopt), settings_copy("Local")},
                     Value::map({{"main-size"_kw, "min"_kw}}))},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
}

Element speech_recognition_section(const Value& props) {
  std::vector<Element> out;
  output_block(out, props);
  microphone_block(out, props);
  // The slider is added whatever the state of the microphone block, even when permission is
  // missing or no device is listed.
  out.push_back(
      row_edge(sensitivity_slider(Value::map({{"value"_kw, props.get("microphone-sensitivity-db"_kw)},
                                              {"on-changed"_kw, props.get("on-sensitivity-changed"_kw)},
                                              {"on-change-end"_kw, props.get("on-sensitivity-change-end"_kw)}}))));
  const Value open = props.get("open-dropdown"_kw);
  out.push_back(
      speech_setting_line(Value::map({{"label"_kw, "Language"},
                                      {"selected"_kw, props.get("selected-language"_kw)},
                                      {"open?"_kw, open == "language"_kw},
                                      {"on-toggle"_kw, bound(props.get("on-toggle-dropdown"_kw), "language"_kw)}})));
  // The language table is fixed, so this picker has no loading, empty or error row. It marks its
  // choice by label through :selected, where the device lists pass an :indicator.
  if (open == "language"_kw) {
    out.push_back(speech_setting_options_list(Value::map({{"options"_kw, speech_language_options()},
                                                          {"selected"_kw, props.get("selected-language"_kw)},
                                                          {"on-select"_kw, props.get("on-select-language"_kw)}})));
  }
  out.push_back(sized_box(std::nullopt, kModeGap));
  out.push_back(row_edge(local_asr_setting(Value::map({{"enabled?"_kw, flag(props, "asr-enabled?")},
                                                       {"locked?"_kw, flag(props, "asr-locked?")},
                                                       {"changing?"_kw, flag(props, "asr-changing?")},
                                                       {"on-changed"_kw, props.get("on-asr-changed"_kw)}}))));
  // Stretching gives each row the full width of the column, while the minimal main size keeps the
  // column only as tall as its rows.
  return column(std::move(out), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace zorva::ui::features::settings
