/*
 * Lays out the mood and location choices as two columns of tiles. The row waits for its layout
 * width, turns it into column and tile sizes, and works out for each field whether it is missing
 * and whether it flashes. Each column then sorts its options, builds one tile per option and, if
 * it has a message, puts a chip beside its title. The selection is read from :ui-scene on each
 * build and a press goes to a transaction, so the columns keep no selection of their own. The one
 * piece of local state is the animation behind a flashing chip.
 */
#include "ui/views/scene_builder_pickers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/action/transactions_scene_draft.h"
#include "app/styles/themes.h"
#include "ui/composites/context_option_images.h"
#include "ui/composites/imaged_toggle_button.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_style.h"
#include "ui/views/scene_builder_internal.h"

namespace zorva::ui::views::scene_builder {

namespace {

using namespace literals;
namespace themes = app::styles::themes;
namespace tx = app::state::transactions;
namespace composites = ui::composites::general;
using app::styles::qcolor;
using internal::style;
using options::elements;

// The error message on its chip, filled with `fill`.
Element error_content(const std::string& message, QColor fill) {
  Decoration chip;
  chip.fill = fill;
  chip.radii = {3, 3, 3, 3};
  return decorated_box(std::move(chip),
                       padding(Insets{4, 1, 4, 1}, internal::one_line(message, style(themes::error_color, 11, 500))));
}

// Accent-soft with its alpha at zero, so the two ends of the fade differ in opacity alone.
// Qt::transparent has black colour channels, so fading towards it would change the hue as well.
QColor transparent_soft() {
  QColor c = qcolor(themes::accent_soft);
  c.setAlpha(0);
  return c;
}

// The chip while a flash runs: accent-soft held, then eased out to transparent. The element's key
// carries the flash number, so each number gets a state, and so a run, of its own.
class ValidationFlashState final : public State {
 public:
  // Each tick asks for a rebuild, and build() reads the controller's value then. The end function
  // is looked up when the run completes rather than captured here, so it comes from the element
  // held at that moment.
  void init() override {
    controller_ = std::make_unique<AnimationController>(context(), kValidationFlashDuration);
    controller_->add_listener([this] { rebuild(); });
    controller_->add_status_listener([this](AnimationStatus s) {
      if (s == AnimationStatus::completed) invoke(element().prop("on-end"_kw));
    });
    // Started last, so both listeners are attached before the first tick or status change.
    controller_->forward(0.0);
  }
  // The listeners capture this state, so the controller that calls them must not outlive it.
  void dispose() override { controller_.reset(); }
  Element build() override {
    // Without a controller the chip is drawn as it looks after the run, fully transparent.
    const double t = controller_ ? controller_->value() : 1.0;
    // At 600 ms t is 0.4, still in the held half, so fade is 0 and the chip is plain accent-soft.
    // At 1125 ms t is 0.75, halfway through the second half, so the ease-out is given 0.5. The end
    // skips the curve to land on exactly 1, and the clamp keeps the colour mix within its two
    // ends.
    const double fade = t >= 1 ? 1.0 : std::clamp(curve_(t), 0.0, 1.0);
    return error_content(to_text(element().prop("message"_kw)),
                         lerp_color(qcolor(themes::accent_soft), transparent_soft(), fade));
  }

 private:
  Curve curve_ = curves::interval(0.5, 1.0, curves::ease_out());
  std::unique_ptr<AnimationController> controller_;
};
const StateKind<ValidationFlashState> kValidationFlash("scene-validation-flash");

// Both paths draw through error_content with the same insets and text style, so the message does
// not move when a flash begins or ends.
Element error_chip(const Value& props, const std::string& title) {
  const std::string message = to_text(props.get("error-message"_kw));
  if (!props.get("validation-flash?"_kw).truthy()) return error_content(message, QColor(Qt::transparent));
  // The title is part of the key because both columns receive the same sequence number: with
  // number 3 the keys end in "Moods-3" and "Locations-3".
  const std::string key = "scene-validation-error-" + title + "-" + to_text(props.get("validation-flash-seq"_kw));
  return Element(kValidationFlash,
                 Value::map({{"message"_kw, message}, {"on-end"_kw, props.get("on-validation-flash-end!"_kw)}}), {},
                 Value(key));
}

Element tile(const Value& option, bool selected, double width, double height, const Value& on_toggle) {
  return padding(
      Insets{0, 5, 0, 5},
      center(composites::imaged_toggle_button(Value::map(
          {{"selected?"_kw, selected},
           {"enabled?"_kw, true},
           {"image-asset"_kw, composites::context_option_to_image_asset(option)},
           {"width"_kw, width},
           {"height"_kw, height},
           {"on-press"_kw, internal::bound_action("toggle-option", on_toggle, option)},
           {"label-builder"_kw, internal::cached_fn(Value::vector({"option-label"_kw, option, selected}), [&] {
              // Captures by value, because the button calls this after tile() has returned.
              return make_fn("option-label", [option, selected](std::span<const Value> args) {
                // A call without arguments counts as not hovered. A hovered label takes the
                // selected look, while the button's own :selected? stays as it was.
                const bool hovered = !args.empty() && args[0].get("hovered?"_kw).truthy();
                return composites::imaged_toggle_button_label(
                           Value::map({{"text"_kw, option}, {"selected?"_kw, selected || hovered}}))
                    .value();
              });
            })}}))));
}

}  // namespace

// The narrow layout ignores the width. On the desktop a width of 600 gives columns of (600 - 12) /
// 2 = 294 and tiles of 270; at 800 the half is 394, so the column stops at 350 and the tile at
// 300.
PickerSizes picker_sizes(double available_width, bool mobile) {
  if (mobile) return {240, 220, 44};
  const double column = std::min(350.0, (available_width - kPickerGap) / 2);
  return {column, std::min(300.0, column - 24), 52};
}

// A stable split in one pass: options [a b c d] with b and d selected give [b d a c], whatever
// order the selection came in. Selected values that are not among the options are not added.
Value sorted_options_by_selection(const Value& options, const Value& selected_values) {
  SetBuilder chosen;
  for (const Value& v : elements(selected_values)) chosen.conj(v);
  const Value set = std::move(chosen).build();
  VectorBuilder first, rest;
  for (const Value& o : elements(options)) (set.contains(o) ? first : rest).conj(o);
  Value out = std::move(first).build();
  const Value others = std::move(rest).build();
  for (const Value& o : others.items()) out = std::move(out).conj(o);
  return out;
}

Element selectable_column(const Value& props) {
  const std::string title = to_text(props.get("title"_kw));
  std::vector<Element> header{text(title, Value::map({{"style"_kw, style(themes::text_secondary, 14, 700)}}))};
  // Only nil means no error; an empty string would still put a chip in the header.
  if (!props.get("error-message"_kw).is_nil()) {
    header.push_back(expanded(padding(Insets{12, 2, 0, 0}, align(Alignment{-1, 0}, error_chip(props, title)))));
  }
  const auto options = elements(props.get("options"_kw));
  Element body;
  if (options.empty()) {
    body = padding(Insets::all(12),
                   text("No options available.", Value::map({{"style"_kw, style(themes::text_muted, 12)}})));
  } else {
    // One set serves both the sorting and the selected mark of each tile, so the two cannot
    // disagree.
    SetBuilder chosen;
    for (const Value& v : elements(props.get("selected-values"_kw))) chosen.conj(v);
    const Value selected = std::move(chosen).build();
    const double width = props::number(props.get("option-width"_kw), 300);
    const double height = props::number(props.get("option-height"_kw), composites::kImagedToggleHeight);
    const Value on_toggle = props.get("on-toggle"_kw);
    // A tile changes position when its option is selected, since selected ones come first. Keying
    // it by the option lets its identity follow the option instead of the position.
    std::vector<Element> tiles;
    for (const Value& o : sorted_options_by_selection(props.get("options"_kw), selected).items())
      tiles.push_back(
          tile(o, selected.contains(o), width, height, on_toggle).with_key(Value::vector({"option"_kw, o})));
    body = scroll_view(Value::map(),
                       padding(Insets::symmetric(12, 0),
                               focus_group(column(std::move(tiles), Value::map({{"main-size"_kw, "min"_kw},
                                                                                {"cross-align"_kw, "stretch"_kw}})))));
  }
  return column({padding(Insets{12, 8, 12, 4}, row(std::move(header), Value::map({{"cross-align"_kw, "start"_kw}}))),
                 expanded(std::move(body))},
                Value::map({{"cross-align"_kw, "stretch"_kw}}))
      .with_key(Value::vector({"selectable-column"_kw, title}));
}

// The callback runs during layout, after this function has returned, so it holds its own copy of
// the props.
Element moods_locations_picker_row(const Value& props) {
  return layout_builder([props](RenderNode&, const Constraints& c) {
    // Only an exact true chooses the narrow sizes; another truthy value gets the desktop ones.
    const PickerSizes sizes = picker_sizes(c.has_bounded_width() ? c.max_w : 0, props.get("mobile?"_kw) == Value(true));
    const Value missing = props.get("missing-fields"_kw);
    const bool flash = props.get("validation-flash?"_kw).truthy();
    const Value flash_fields = props.get("validation-flash-fields"_kw);
    const Value scene = props.get("ui-scene"_kw);
    auto has = [](const Value& coll, const Value& k) {
      for (const Value& x : elements(coll))
        if (x == k) return true;
      return false;
    };
    // Builds one column. The message is nil unless the field is missing, and a column without a
    // message has no chip, so a flash shows only for a field that is both missing and listed to
    // flash. If both columns flash, each chip calls the shared end function itself.
    auto column_of = [&](const char* title, const Value& options, const Value& selected, Value on_toggle,
                         const Value& field, const char* message) {
      return sized_box(
          sizes.column_width, std::nullopt,
          selectable_column(Value::map({{"title"_kw, title},
                                        {"options"_kw, options},
                                        {"selected-values"_kw, selected},
                                        {"on-toggle"_kw, std::move(on_toggle)},
                                        {"error-message"_kw, has(missing, field) ? Value(message) : Value()},
                                        {"validation-flash?"_kw, flash && has(flash_fields, field)},
                                        {"validation-flash-seq"_kw, props.get("validation-flash-seq"_kw)},
                                        {"on-validation-flash-end!"_kw, props.get("on-validation-flash-end!"_kw)},
                                        {"option-width"_kw, sizes.tile_width},
                                        {"option-height"_kw, sizes.tile_height}})));
    };
    // Static, so every build hands on the same function value. An empty argument list is passed to
    // the transaction as nil.
    static const Value toggle_mood = make_fn("toggle-mood", [](std::span<const Value> a) {
      return tx::toggle_scene_builder_mood(a.empty() ? Value() : a[0]);
    });
    static const Value toggle_location = make_fn("toggle-location", [](std::span<const Value> a) {
      return tx::toggle_scene_builder_location(a.empty() ? Value() : a[0]);
    });
    return row({column_of("Moods", props.get("all-moods"_kw), scene.get("scene/moods"_kw), toggle_mood, "moods"_kw,
                          "Required \u2014 choose at least one mood."),
                internal::hgap(kPickerGap),
                column_of("Locations", props.get("all-locations"_kw), scene.get("scene/locations"_kw), toggle_location,
                          "locations"_kw, "Required \u2014 choose at least one location.")},
               Value::map({{"cross-align"_kw, "stretch"_kw}}));
  });
}

}  // namespace zorva::ui::views::scene_builder
