/*
 * Builds a wrapping row of selectable tabs and a round icon button whose colour follows the
 * style's frame colour. Tabs are made one by one from their labels, and each closes over its own
 * position, which is what a tap reports. The circle is described by a drawing function that takes
 * a colour, and the transition helper is given that function, the target colour and a key text
 * derived from icon and size. In both controls a missing handler leaves the element drawn but
 * marked as not enabled.
 */
#include "ui/components/general_tabs.h"

#include <span>
#include <utility>
#include <vector>

#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/fn.h"
#include "ui/styles/styles.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/widgets/slate_fill.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
namespace styles = app::styles::styles;
namespace visual_style = app::styles::visual_style;

// White with the alpha in the top byte: 34, 22 and 46 of 255, so the splash is the strongest of
// the three and the face stays visible beneath them.
constexpr QRgb kCircleHover = 0x22FFFFFF;
constexpr QRgb kCircleHighlight = 0x16FFFFFF;
constexpr QRgb kCircleSplash = 0x2EFFFFFF;

// The glyph name of an :icon given as a text or a keyword; empty otherwise.
std::string icon_name(const Value& icon) {
  // Both forms give the same text, so "menu" and :menu lead to the same glyph and the same key.
  if (icon.is_string()) return std::string(icon.as_string());
  if (icon.is_keyword()) return std::string(icon.name());
  return {};
}

// The converted text is used for both the drawing and the semantics label, so what is read out
// matches what is shown.
Element tab(const Value& label, std::int64_t index, bool selected, const Value& on_select) {
  const std::string shown = options::label_text(label);
  Element box = decorated_box(styles::segmented_tab_decoration(selected),
                              padding(styles::pad_segmented_tab,
                                      text(shown, Value::map({{"style"_kw, styles::segmented_tab_text(selected)}}))));
  Value on_tap;
  // The handler was already reduced to a function or nil by the caller, so a nil test is enough.
  // With nil, on_tap stays nil too and the tab reports itself as not enabled.
  if (!on_select.is_nil())
    on_tap = make_fn("tab-select", [on_select, index](std::span<const Value>) {
      call_fn(on_select, {Value(index)});
      return Value();
    });
  // The tap handler is given to the semantics node as well as to the ink well, so assistive
  // activation selects the same index as a touch.
  return semantics(Value::map({{"role"_kw, "button"_kw},
                               {"label"_kw, shown},
                               {"selected"_kw, selected},
                               {"enabled"_kw, !on_tap.is_nil()},
                               {"on-tap"_kw, on_tap}}),
                   ink_well(Value::map({{"on-tap"_kw, on_tap}, {"radius"_kw, styles::radius_pill}}), std::move(box)));
}

}  // namespace

Element simple_tabs(const Value& options) {
  const Value selected = options.get("selected-index"_kw);
  const Value on_select = options::callable(options.get("on-select"_kw));
  std::vector<Element> tabs;
  std::int64_t i = 0;
  for (const Value& label : options::elements(options.get("tabs"_kw))) {
    // The nil test makes an absent selection highlight nothing. The index is wrapped in a Value so
    // that the comparison is between two values.
    tabs.push_back(tab(label, i, !selected.is_nil() && Value(i) == selected, on_select));
    ++i;
  }
  // Tabs that do not fit continue on a further line with no extra space between the lines, and the
  // focus group spans all of them.
  return focus_group(wrap(std::move(tabs), Value::map({{"spacing"_kw, kTabSpacing}, {"run-spacing"_kw, 0}})));
}

// Joins the glyph's code point and the printed size. Code point 65 at size 40 gives
// "playback-circle-65-40"; an icon without a code point leaves its place empty, as in
// "playback-circle--40".
std::string playback_circle_key_text(const Value& options) {
  const std::optional<char32_t> code = icon_code_point(icon_name(options.get("icon"_kw)));
  // A size that is nil or false is replaced by the default, so leaving it out and passing the
  // default value give the same key.
  const Value size = options.get("size"_kw).truthy() ? options.get("size"_kw) : Value(kCircleButtonSize);
  return "playback-circle-" + (code ? std::to_string(static_cast<std::uint32_t>(*code)) : std::string()) + "-" +
         edn::print(size);
}

Element playback_circle_button(const Value& options) {
  const std::string name = icon_name(options.get("icon"_kw));
  const double size = options::extent(options.get("size"_kw)).value_or(kCircleButtonSize);
  const double icon_size = options::extent(options.get("icon-size"_kw)).value_or(kCircleButtonIconSize);
  const Value on_press = options::callable(options.get("on-press"_kw));
  // Read once per build and captured, so a change of style shows only after the button is built
  // again.
  const bool fancy = visual_style::is_fancy();
  // Everything is captured by value, so the function does not rely on the options map or on this
  // call's locals. Only the colour varies between its calls.
  auto draw = [name, size, icon_size, on_press, fancy](QColor c) {
    // The fill covers the whole stack and the icon is centred over it; the expanding fit makes the
    // stack take the size of the box around it.
    Element face = clip_oval(stack({positioned_fill(widgets::SlateFill()), center(icon(name, icon_size, c))},
                                   Value::map({{"fit"_kw, "expand"_kw}})));
    // The ring uses the same colour as the icon, so both change together during a transition.
    if (fancy) {
      Decoration ring;
      ring.circle = true;
      ring.borders.fill(BorderSide{kCircleButtonBorder, c});
      face = decorated_box(std::move(ring), std::move(face), true);
    }
    Element pressed = ink_well(Value::map({{"on-tap"_kw, on_press},
                                           {"shape"_kw, "circle"_kw},
                                           {"hover-color"_kw, static_cast<std::int64_t>(kCircleHover)},
                                           {"highlight-color"_kw, static_cast<std::int64_t>(kCircleHighlight)},
                                           {"splash-color"_kw, static_cast<std::int64_t>(kCircleSplash)}}),
                               sized_box(size, size, std::move(face)));
    // The outer oval clip confines the ink effects to the circle as well, not just the face. The
    // label is the glyph's name, since the options hold no separate text.
    return semantics(Value::map({{"role"_kw, "button"_kw},
                                 {"label"_kw, name},
                                 {"enabled"_kw, !on_press.is_nil()},
                                 {"on-tap"_kw, on_press}}),
                     sized_box(size, size, clip_oval(std::move(pressed))));
  };
  // The key must be computed from the same options as the drawing, so that it changes when a
  // different glyph or size is asked for.
  return visual_style::with_transition_color(visual_style::frame_primary(), draw,
                                             Value(playback_circle_key_text(options)));
}

}  // namespace zorva::ui::components::general
