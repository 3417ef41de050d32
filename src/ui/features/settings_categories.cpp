/*
 * Draws one collapsible settings category and handles the tap that opens or closes it. The
 * expanded category is a single cell, so opening one closes the one before it. category_panel only
 * reads its props; select_category changes the cell through rebuild and, when the speech category
 * opens, starts the device listings that fill its pickers.
 */
#include "ui/features/settings_categories.h"

#include <utility>

#include "app/styles/themes.h"
#include "ui/basics/general.h"
#include "ui/features/settings_devices.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;

constexpr double kHeaderPaddingV = 14;
constexpr double kHeaderPaddingH = 12;
// Against the header's 12, the body starts 4 further in than its label.
constexpr double kBodyIndent = 16;
constexpr double kBodyBottom = 12;
constexpr double kChevronSize = 24;

}  // namespace

const Value& category_labels() {
  static const Value labels = Value::map({{"account"_kw, "Account"},
                                          {"speech-recognition"_kw, "Speech Recognition/Audio"},
                                          {"session-management"_kw, "Session Management"},
                                          {"customization"_kw, "Customization"},
                                          {"help-feedback"_kw, "Help & Feedback"},
                                          {"admin"_kw, "Admin"}})
                                  .make_immortal();
  return labels;
}

std::string category_label(const Value& category) {
  const Value label = category_labels().get(category);
  if (label.is_string()) return std::string(label.as_string());
  // An unlisted keyword such as :other shows as "other"; a value that is no keyword gives an empty
  // string.
  return category.is_keyword() ? std::string(category.name()) : std::string();
}

Element category_panel(const Value& props) {
  const bool selected = props.get("selected?"_kw).truthy();
  Element header = padding(
      Insets::symmetric(kHeaderPaddingH, kHeaderPaddingV),
      row({expanded(settings_copy(Value(category_label(props.get("category"_kw))),
                                  Value::map({{"font-size"_kw, 16}, {"font-weight"_kw, selected ? 700 : 500}}))),
           icon(selected ? "expand_less" : "expand_more", kChevronSize)}));
  const Value on_select = props.get("on-select"_kw);
  // Wrapped only when there is a handler, so a header without one has no tap target at all.
  if (!on_select.is_nil()) header = ink_well(Value::map({{"on-tap"_kw, on_select}}), std::move(header));
  std::vector<Element> children{std::move(header)};
  // The body keeps the header's right inset (end-aligned buttons line up with the chevron) and
  // leaves room above the divider.
  if (selected)
    children.push_back(
        padding(Insets{kBodyIndent, 0, kHeaderPaddingH, kBodyBottom}, Element::from(props.get("body"_kw))));
  children.push_back(basics::general::divider());
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

async::Task<void> select_category(Rebuild rebuild, Value category) {
  // Compared before the rebuild, since that overwrites the selected category; the test after it
  // still needs the old answer.
  const bool differs = category != cells().selected_category;
  rebuild([&] {
    Cells& c = cells();
    if (!differs) {
      c.selected_category = Value();
      return;
    }
    c.selected_category = category;
    // Keeps a picker from being found open when the user returns to the speech category from
    // another one.
    if (category != "speech-recognition"_kw) c.speech_open_dropdown = Value();
  });
  // Collapsing, or opening another category, needs no device listing.
  if (!differs || category != "speech-recognition"_kw) co_return;
  // Side by side: the microphone listing runs on its own, the output listing is the result.
  refresh_speech_microphones(rebuild);
  // A failed output listing becomes an error text within the refresh, so the failure does not end
  // this handler.
  co_await refresh_speech_outputs(rebuild);
}

}  // namespace zorva::ui::features::settings
