/*
 * Lays out the question about a shared Bluetooth device and its two answers. The record supplies
 * the message and, through its pairing, the wording of the confirming button; the handlers go
 * unchanged to the buttons, and nothing here applies or drops the held choice.
 */
#include "ui/features/settings_prompt.h"

#include <string>
#include <utility>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "ui/features/settings_selection.h"
#include "ui/features/settings_state.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/semantics.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;
using app::styles::color_int;

constexpr double kButtonPaddingH = 12;
constexpr double kButtonPaddingV = 8;
constexpr double kPromptGap = 8;

}  // namespace

// The same handler goes to the ink and to the accessibility node, whose visible text is hidden.
// Both must be kept in step, or touch and screen reader would behave differently. A nil handler
// leaves both out and marks the node as not enabled.
Element shared_device_button(const Value& label, const Value& semantic_label, const Value& on_press) {
  Element text =
      padding(Insets::symmetric(kButtonPaddingH, kButtonPaddingV),
              settings_copy(label, Value::map({{"font-size"_kw, 14},
                                               {"font-weight"_kw, 600},
                                               {"color"_kw, color_int(app::styles::visual_style::frame_primary())}})));
  if (!on_press.is_nil()) text = ink_well(Value::map({{"on-tap"_kw, on_press}, {"radius"_kw, 4}}), std::move(text));
  Value semantic =
      Value::map({{"role"_kw, "button"_kw}, {"label"_kw, semantic_label}, {"enabled"_kw, !on_press.is_nil()}});
  if (!on_press.is_nil()) semantic = std::move(semantic).assoc("on-tap"_kw, on_press);
  return semantics(std::move(semantic), semantics(Value::map({{"hidden"_kw, true}}), std::move(text)));
}

Element shared_device_prompt(const Value& record, const Value& on_cancel, const Value& on_confirm) {
  const std::string message = shared_device_message(record);
  // The pairing :other-device is the one case worded "Switch"; a different or absent pairing gets
  // "Continue". Both use on_confirm, so the handler has to know which case it confirms.
  const bool other = record.get("pairing"_kw) == "other-device"_kw;
  Element buttons =
      row({shared_device_button("No", "Keep the current device.", on_cancel),
           other ? shared_device_button("Switch", "Switch the other device to the system default.", on_confirm)
                 : shared_device_button("Continue", "Use input and output from the same device.", on_confirm)},
          Value::map({{"main-align"_kw, "end"_kw}}));
  // The visible message is hidden from accessibility because the live region around the body
  // carries the same string as its label; it would otherwise be read twice. The buttons are not
  // hidden, so they stay reachable.
  Element body = column(
      {semantics(Value::map({{"hidden"_kw, true}}),
                 settings_copy(
                     Value(message),
                     Value::map({{"font-size"_kw, 13}, {"color"_kw, color_int(app::styles::themes::warning_color)}}))),
       sized_box(std::nullopt, kPromptGap), std::move(buttons)},
      Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
  return semantics(Value::map({{"label"_kw, message}, {"live"_kw, true}}), std::move(body));
}

}  // namespace zorva::ui::features::settings
