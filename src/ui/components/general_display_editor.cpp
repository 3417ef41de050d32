/*
 * Assembles the display editor panel from top to bottom: title, name input, optional note, colour
 * dots and the two buttons, wrapped so that Escape cancels. State comes in through the options map
 * and goes out through its callbacks, and the parts read that same map directly. The name input
 * takes one of two forms, a desktop text field or a mobile box opening a sheet, and both end in
 * the same submit callback as the Save button. The mark among the dots is found in two steps:
 * first a column by hue, then the closest colour within it.
 */
#include "ui/components/general_display_editor.h"

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/components/general_display_colors.h"
#include "ui/components/text_entry.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
using app::styles::color_int;
using app::styles::qcolor;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;

constexpr double kGap = 12;
constexpr double kPanelPadding = 16;
constexpr double kPanelRadius = 12;
constexpr double kFocusedOutline = 1.5;
const char* const kNameLabel = "Display name";

Element gap(double h) { return sized_box(std::nullopt, h); }

Element title() {
  return basics::general::outlined_label(
      "Edit display name and color",
      Value::map({{"color"_kw, color_int(themes::text_primary)}, {"size"_kw, 16}, {"weight"_kw, 700}}));
}

// Enter in the name field saves, as "Save" does.
Value submit_on_enter(const Value& o) {
  const Value on_submit = options::callable(o.get("on-submit"_kw));
  if (on_submit.is_nil()) return Value();
  // The wrapper drops whatever arguments the field passes, because :on-submit takes none; the text
  // has to reach the caller through :on-draft-change.
  return make_fn("member-display-name-enter", [on_submit](std::span<const Value>) {
    call_fn(on_submit, {});
    return Value();
  });
}

// The desktop field: keyed, so it stays one field across rebuilds and takes :draft only when new.
Element name_field(const Value& o) {
  const Value draft = o.get("draft"_kw);
  const Value hint_color = styles::input_hint_text().get("color"_kw);
  // A nil draft is turned into an empty text here, while the mobile box passes nil on to its sheet
  // and shows the label in its place.
  return text_field(Value::map({{"initial-text"_kw, draft.is_nil() ? Value("") : Value(options::label_text(draft))},
                                {"label"_kw, kNameLabel},
                                {"autofocus"_kw, true},
                                {"style"_kw, styles::input_text()},
                                {"label-color"_kw, hint_color},
                                {"hint-color"_kw, hint_color},
                                {"fill-color"_kw, color_int(app::styles::Color{0})},
                                {"outline-color"_kw, color_int(themes::border_subtle)},
                                {"focused-outline-color"_kw, color_int(app::styles::visual_style::frame_primary())},
                                {"outline-width"_kw, 1},
                                {"focused-outline-width"_kw, kFocusedOutline},
                                {"radius"_kw, styles::radius_medium},
                                {"on-changed"_kw, options::callable(o.get("on-draft-change"_kw))},
                                {"on-submit"_kw, submit_on_enter(o)}}))
      .with_key(Value("member-display-name-field"));
}

// What the caller says of the name (its limit, or why it is refused) under the field.
std::optional<Element> name_note(const Value& o) {
  const Value note = o.get("name-note"_kw);
  // A note that is no string, or an empty one, yields no element at all, so the column gets no
  // blank line or extra padding.
  if (!note.is_string() || note.as_string().empty()) return std::nullopt;
  const bool refused = o.get("name-note-error?"_kw).truthy();
  Value style = styles::input_hint_text();
  // Only the colour of the hint style is replaced, so a refusal keeps the rest of the style.
  if (refused) style = std::move(style).assoc("color"_kw, color_int(themes::error_color));
  return padding(Insets{4, 4, 0, 0}, text(std::string(note.as_string()), Value::map({{"style"_kw, style}})))
      .with_key(Value("member-display-name-note"));
}

// The mobile box: the draft shown in a box that opens the text-entry sheet, whose confirmation
// reports the text as an edit and then submits.
Element name_box(const Value& o) {
  const Value draft = o.get("draft"_kw);
  const std::string shown = draft.is_nil() ? kNameLabel : options::label_text(draft);
  Decoration d;
  d.fill = qcolor(themes::bg_elevated);
  d.borders.fill(BorderSide{1, qcolor(themes::border_subtle)});
  d.radii.fill(styles::radius_medium);
  // An empty draft keeps the height of a line.
  const double line = measure_text("X", TextStyle{}.merged(styles::input_text())).height();
  Element box = decorated_box(std::move(d),
                              padding(Insets::symmetric(10, 8),
                                      constrained_box(Constraints{0, kInfinity, line, kInfinity},
                                                      text(shown, Value::map({{"style"_kw, styles::input_text()}})))));
  const Value on_submit = options::callable(o.get("on-submit"_kw));
  Value submit;
  if (!on_submit.is_nil())
    submit = make_fn("member-display-name-submit", [on_submit](std::span<const Value>) {
      call_fn(on_submit, {});
      return Value();
    });
  // The sheet gets the raw draft, not the text shown in the box, so the placeholder label is not
  // passed on as a typed name.
  return text_input_overlay(Value::map({{"value"_kw, draft},
                                        {"title"_kw, kNameLabel},
                                        {"hint"_kw, kNameLabel},
                                        {"on-changed"_kw, options::callable(o.get("on-draft-change"_kw))},
                                        {"on-submit"_kw, submit}}),
                            std::move(box));
}

Element color_grid(const Value& o) {
  const Value color = o.get("color"_kw);
  // Worked out once for all columns. The result is an element of the static column table, which is
  // what lets the identity test below hold for exactly one of them.
  const Value marked = marked_color_column(color);
  std::vector<Element> columns;
  for (const Value& column : display_color_columns().items()) {
    const Value choices = column.get("choices"_kw);
    std::vector<Value> values;
    // The key of a dot is the display colour map itself, so a tap reports that map through
    // :on-color-change, and a colour in :unavailable-colors must equal it to dim the dot.
    for (const Value& choice : choices.items())
      values.push_back(Value::map({{"key"_kw, choice}, {"color"_kw, color_int(hsv_to_color(choice))}}));
    // Only the marked column gets a selected key. For a nil colour that is the column of hue 0,
    // where the distances are 1.9, 11.6 and 1.45, so its third dot is marked although the caller
    // has chosen nothing.
    columns.push_back(color_choice_column(
        Value::map({{"values"_kw, Value::vector(std::move(values))},
                    {"selected-key"_kw, column.identical(marked) ? closest_color_choice(color, choices) : Value()},
                    {"unavailable-colors"_kw, o.get("unavailable-colors"_kw)},
                    {"on-select"_kw, o.get("on-color-change"_kw)}})));
  }
  return row(std::move(columns), Value::map({{"main-align"_kw, "space-around"_kw}, {"cross-align"_kw, "start"_kw}}));
}

// Save depends only on its callback, not on :name-note-error?, so a caller that wants it blocked
// must leave out :on-submit.
Element buttons(const Value& o) {
  return row(
      {text_button(Value::map({{"label"_kw, "Cancel"}, {"on-pressed"_kw, options::callable(o.get("on-cancel"_kw))}})),
       text_button(Value::map({{"label"_kw, "Save"}, {"on-pressed"_kw, options::callable(o.get("on-submit"_kw))}}))},
      Value::map({{"main-align"_kw, "end"_kw}}));
}

}  // namespace

// Hue 15 lies 15 from both column 0 and column 30 and goes to the later one; hue 350 lies 10 from
// column 0 and 30 from column 320, so it goes to column 0.
Value marked_color_column(const Value& color) {
  // Columns carry only a hue, so their distance to the bare hue is the hue distance alone.
  return closest_color_choice(Value::map({{"hue"_kw, color.get("hue"_kw)}}), display_color_columns());
}

Element member_display_editor(const Value& options) {
  const Value& o = options;
  Element name = o.get("mobile?"_kw).truthy() ? name_box(o) : name_field(o);
  std::vector<Element> parts{title(), gap(kGap), std::move(name)};
  // The note goes in after the name input, so the input keeps its place in the list whether or not
  // a note is shown.
  if (std::optional<Element> note = name_note(o)) parts.push_back(std::move(*note));
  // The temporary list lives until the loop ends, so moving its elements out by reference is
  // valid.
  for (Element& e : std::vector<Element>{gap(kGap), color_grid(o), buttons(o)}) parts.push_back(std::move(e));
  Element content =
      column(std::move(parts), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
  Decoration panel;
  panel.fill = qcolor(themes::bg_primary);
  panel.borders.fill(BorderSide{1, qcolor(themes::border_strong)});
  panel.radii.fill(kPanelRadius);
  // Aligned at the start, so the panel keeps to its width even where the slot around it is wider.
  // Escape cancels as "Cancel" does.
  return escape_scope(options::callable(o.get("on-cancel"_kw)),
                      padding(Insets{0, kGap, 0, 0},
                              align(Alignment::top_left(),
                                    constrained_box(Constraints{0, kDisplayEditorMaxWidth, 0, kInfinity},
                                                    decorated_box(std::move(panel), padding(Insets::all(kPanelPadding),
                                                                                            std::move(content)))),
                                    std::nullopt, 1.0)));
}

}  // namespace zorva::ui::components::general
