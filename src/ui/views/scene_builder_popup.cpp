/*
 * Builds the scene pill and the popup that asks what to do with unsaved changes. The popup first
 * chooses between an error form and a save form; each returns a flat list of children with the
 * title in front. A failed save's reason may then be slipped in below the title, and the list is
 * wrapped in a card, a dimming layer that swallows taps, and a key scope for Escape. Nothing is
 * kept here: the caller's map decides what is shown, and presses go back through its functions.
 */
#include "ui/views/scene_builder_popup.h"

#include <string>
#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "ui/components/general_buttons.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text.h"
#include "ui/views/scene_builder_internal.h"

namespace zorva::ui::views::scene_builder {

namespace {

using namespace literals;
namespace themes = app::styles::themes;
using app::styles::color_int;
using app::styles::qcolor;
using internal::style;
using internal::vgap;
using options::elements;

// Sits inside the card's maximum width, so the contents get at most 440 - 2 * 24 = 392.
constexpr double kCardPadding = 24;

// `loading` marks the button that may show progress, and it does so only while busy. With busy
// set, "Save Changes" is disabled and loading, whereas the other buttons are merely disabled.
Element popup_button(const char* label, const char* variant, bool busy, const Value& on_press, bool loading = false) {
  return scene_pill(Value::map({{"label"_kw, label},
                                {"variant"_kw, Value::keyword(variant)},
                                {"disabled?"_kw, busy},
                                {"loading?"_kw, loading && busy},
                                {"on-press"_kw, on_press}}));
}

bool has_items(const Value& v) { return !elements(v).empty(); }

// Unlike popup_validation_list, this sets no font weight and leaves no gap below each line.
Element bullet_lines(const Value& labels, app::styles::Color color) {
  std::vector<Element> lines;
  for (const Value& label : elements(labels))
    lines.push_back(text("• " + to_text(label), Value::map({{"style"_kw, style(color, 12, std::nullopt, 1.3)}})));
  return column(std::move(lines), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
}

// The two lists are independent: conflicts alone still bring up this form, with the error list and
// its gap left out. There is no save button, so a scene with errors cannot be saved from the
// popup.
std::vector<Element> error_form(const Value& props, bool busy) {
  std::vector<Element> items{
      text("Cannot save this scene due to errors:", Value::map({{"style"_kw, style(themes::text_primary, 20, 700)}}))};
  const Value errors = props.get("validation-errors"_kw);
  if (has_items(errors)) {
    items.push_back(vgap(8));
    items.push_back(popup_validation_list(errors, themes::error_color));
  }
  const Value conflicts = props.get("conflicting-triggers"_kw);
  if (has_items(conflicts)) {
    items.push_back(vgap(8));
    items.push_back(text("conflicting triggers:", Value::map({{"style"_kw, style(themes::error_color, 12, 600)}})));
    items.push_back(vgap(8));
    items.push_back(padding(Insets{12, 0, 0, 0}, popup_validation_list(conflicts, themes::error_color)));
  }
  items.push_back(vgap(12));
  items.push_back(popup_button("Return to Scene", "secondary", busy, props.get("on-return-to-scene"_kw)));
  items.push_back(vgap(8));
  items.push_back(popup_button("Don't Save Changes", "danger", busy, props.get("on-dont-save"_kw)));
  return items;
}

// The title has to stay the first item, because save_preset_changes_popup inserts the failure
// message directly after it.
std::vector<Element> save_form(const Value& props, bool busy) {
  std::vector<Element> items{
      text("Save scene changes?", Value::map({{"style"_kw, style(themes::text_primary, 20, 700)}}))};
  const Value warnings = props.get("validation-warnings"_kw);
  const bool warned = has_items(warnings);
  // Warnings replace the general question but do not block saving; the three choices below stay
  // the same either way.
  if (warned) {
    items.push_back(
        text("Potential trigger overlap:", Value::map({{"style"_kw, style(themes::warning_color, 12, 600)}})));
    items.push_back(bullet_lines(warnings, themes::warning_color));
  } else {
    items.push_back(vgap(8));
    items.push_back(text("You have unsaved scene changes. What would you like to do before continuing?",
                         Value::map({{"style"_kw, style(themes::text_secondary, 13, std::nullopt, 1.3)}})));
  }
  items.push_back(vgap(12));
  items.push_back(popup_button("Save Changes", "primary", busy, props.get("on-save-changes"_kw), true));
  items.push_back(vgap(8));
  items.push_back(popup_button("Save As Custom", "secondary", busy, props.get("on-save-as-custom"_kw)));
  items.push_back(vgap(8));
  items.push_back(popup_button("Don't Save Changes", "danger", busy, props.get("on-dont-save"_kw)));
  // Without warnings this button is absent, yet Escape still calls the same return function.
  if (warned) {
    items.push_back(vgap(8));
    items.push_back(popup_button("Return to Scene", "secondary", busy, props.get("on-return-to-scene"_kw)));
  }
  return items;
}

}  // namespace

// The two colours are put in last and so override a :bg or :fg the caller gave for a primary pill.
// The caller's map itself is left unchanged.
Element scene_pill(const Value& props) {
  if (props.get("variant"_kw) != "primary"_kw) return components::general::pill_button(props);
  return components::general::pill_button(
      props.assoc("bg"_kw, color_int(themes::accent_primary)).assoc("fg"_kw, color_int(themes::bg_primary)));
}

Element popup_validation_list(const Value& texts, app::styles::Color color) {
  std::vector<Element> lines;
  for (const Value& t : elements(texts)) {
    lines.push_back(
        padding(Insets{0, 0, 0, 4}, text("• " + to_text(t), Value::map({{"style"_kw, style(color, 12, 500, 1.3)}}))));
  }
  return column(std::move(lines), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
}

Element save_preset_changes_popup(const Value& props) {
  const bool busy = props.get("busy?"_kw).truthy();
  // Beyond choosing the form, this hides :save-error, which belongs to a save and has no place in
  // a form that offers none.
  const bool errors = has_items(props.get("validation-errors"_kw)) || has_items(props.get("conflicting-triggers"_kw));
  std::vector<Element> items = errors ? error_form(props, busy) : save_form(props, busy);
  // A save made from here that failed says why under the title, where the user acted.
  if (const Value failed = props.get("save-error"_kw); failed.is_string() && !errors) {
    items.insert(items.begin() + 1,
                 text(to_text(failed), Value::map({{"style"_kw, style(themes::error_color, 13, 600, 1.3)}}))
                     .with_key("popup-save-error"_kw));
    // Goes in at the same index after the message, which pushes the message down. The order
    // becomes title, gap of 8, message, then the rest of the form.
    items.insert(items.begin() + 1, vgap(8));
  }
  Decoration card;
  card.fill = qcolor(themes::bg_primary);
  card.borders.fill(BorderSide{1, qcolor(themes::border_subtle)});
  card.radii = {16, 16, 16, 16};
  // The minimal main size lets the card be as tall as its contents, while stretching gives the
  // buttons the full inner width.
  Element content =
      column(std::move(items), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
  // The scrim takes every tap, so nothing beneath the popup can be used while it is open; the
  // keys stay in it too, and Escape returns to the scene as that button does.
  return escape_scope(
      props.get("on-return-to-scene"_kw),
      tap_region(Value(),
                 colored_box(QColor(0, 0, 0, 0x99),
                             center(constrained_box(Constraints{0, kPopupMaxWidth, 0, kInfinity},
                                                    decorated_box(std::move(card), padding(Insets::all(kCardPadding),
                                                                                           std::move(content)))))))
          .with_key("scene-builder-popup"_kw),
      true);
}

}  // namespace zorva::ui::views::scene_builder
