// The visual style at a glance: the slate and parchment fills at a panel's and a window's size,
// and the colour tokens, text styles and decorations of each style.
#include <string>
#include <utility>
#include <vector>

#include "core/fn.h"
#include "support/ui/screenshot_registry.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/styles/themes.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/widgets/parchment_fill.h"
#include "ui/widgets/slate_fill.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
using namespace app::styles;

// Draws two kinds of picture: one fill stretched over a whole surface, and a sheet that sets the
// tokens, text styles and decorations of one visual style side by side. Small helpers each turn a
// label and a style into a sample, and style_sheet arranges the samples. The current style is
// shared state, so style_sheet syncs the requested one, reads its values while building, and
// switches back to fancy before returning. The sheet therefore carries its colours with it, and
// its theme reaches the controls through theme_scope.
Element fill_screen(Element fill) { return stack({std::move(fill)}, Value::map({{"fit"_kw, "expand"_kw}})); }

// The expand fit makes the fill take the full surface, so the same widget is drawn at 400 × 300
// here and at 1280 × 720 below.
const RegisterScreen kSlateSmall("fill_slate_400x300", {400, 300}, [] { return fill_screen(widgets::SlateFill()); });
const RegisterScreen kSlateLarge("fill_slate_1280x720", {1280, 720}, [] { return fill_screen(widgets::SlateFill()); });
const RegisterScreen kParchmentSmall("fill_parchment_400x300", {400, 300},
                                     [] { return fill_screen(widgets::ParchmentFill()); });
const RegisterScreen kParchmentLarge("fill_parchment_1280x720", {1280, 720},
                                     [] { return fill_screen(widgets::ParchmentFill()); });

// Wraps a text style in the props map that text() takes.
Value styled(Value style) { return Value::map({{"style"_kw, std::move(style)}}); }
// Shrinks a column to its children and keeps them at the left edge, so samples are not stretched
// to the column's width.
Value min_column() { return Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}); }

// Stacks a 36-high colour box, a gap of 4 and the token's name.
Element token_swatch(const char* name, Color c) {
  Decoration d;
  d.fill = qcolor(c);
  d.radii.fill(6);
  // A white line at alpha 40 of 255, about 16 per cent, keeps an edge visible on swatches whose
  // colour is close to the sheet's background.
  d.borders.fill(BorderSide{1, QColor(255, 255, 255, 40)});
  // The outer width of 120 holds the label to the swatch's width, so a long token name cannot
  // widen its cell in the wrap.
  return sized_box(120, std::nullopt,
                   column({sized_box(120, 36, decorated_box(d)), sized_box(0, 4),
                           text(name, styled(styles::section_subtitle_text()))},
                          min_column()));
}

// The one selected flag goes to both the decoration and the text style, which keeps the label's
// colour matched to its background.
Element tab(const char* label, bool selected) {
  return decorated_box(styles::segmented_tab_decoration(selected),
                       padding(styles::pad_segmented_tab, text(label, styled(styles::segmented_tab_text(selected)))));
}

// Selection changes only the decoration; the label is in text_primary either way. The colour is
// passed as an integer because it travels inside a Value map.
Element nav_item(const char* label, bool selected) {
  return decorated_box(
      styles::top_nav_item_decoration(selected),
      padding(Insets{10, 6, 10, 6},
              text(label, styled(Value::map({{"color"_kw, color_int(visual_style::text_primary())}})))));
}

// The variant keyword yields a background and foreground pair: bg fills the pill and fg goes into
// the label's style. This is a drawn sample with no handler.
Element button(const char* label, const Value& variant) {
  const styles::ButtonColors c = styles::button_colors(variant);
  Decoration d;
  d.fill = qcolor(c.bg);
  d.radii.fill(styles::radius_pill);
  return decorated_box(d, padding(styles::pad_pill_button, text(label, styled(styles::button_text(c.fg)))));
}

// The fill comes first in the stack so that the label is painted over it. The box has a fixed 260
// × 90 because a positioned fill takes its size from the stack and gives it none.
Element over_fill(Element fill, Element label) {
  return sized_box(260, 90, stack({positioned_fill(std::move(fill)), center(std::move(label))}));
}

// Everything is read while building, in the style given.
Element style_sheet(const char* style) {
  // Must stay ahead of everything below: the tokens, decorations and theme are read from the style
  // in force at the time of the call.
  visual_style::sync(style);
  // Holds function pointers and not colours, so a token is read when the loop below calls it,
  // after the sync.
  const std::vector<std::pair<const char*, Color (*)()>> tokens = {
      {"bg-primary", visual_style::bg_primary},         {"bg-surface", visual_style::bg_surface},
      {"bg-elevated", visual_style::bg_elevated},       {"border-subtle", visual_style::border_subtle},
      {"border-strong", visual_style::border_strong},   {"text-primary", visual_style::text_primary},
      {"text-secondary", visual_style::text_secondary}, {"text-muted", visual_style::text_muted},
      {"frame-primary", visual_style::frame_primary},   {"frame-soft", visual_style::frame_soft},
      {"control-accent", visual_style::control_accent}, {"panel-background", visual_style::panel_background},
  };
  std::vector<Element> swatches;
  // Twelve swatches of 120 with a spacing of 12 need 1572, while the 1280 surface less 28 of
  // padding on each side leaves 1224. Nine fit, as 9 × 120 + 8 × 12 is 1176, and the other three
  // wrap to a second run.
  for (const auto& [name, token] : tokens) swatches.push_back(token_swatch(name, token()));

  // Gathers the panel background, the frame colour and the style's glow shadows in one decoration,
  // drawn as the last box of the right-hand column.
  Decoration glow;
  glow.fill = qcolor(visual_style::panel_background());
  glow.radii.fill(styles::radius_large);
  glow.borders.fill(BorderSide{1, qcolor(visual_style::frame_primary())});
  glow.shadows = visual_style::glow_shadows();

  Theme theme = visual_style::theme_data();
  // Set before the theme is handed to theme_scope, so the slider in the sheet is drawn with this
  // style's slider theme.
  theme.slider = styles::slider_theme();
  // Tabs, navigation items and buttons here are decorated text. The slider is a real control, so
  // it gets a value and an on-changed function, which ignores what it is given.
  Element sheet = decorated_box(
      Decoration{.fill = qcolor(visual_style::bg_primary()), .shadows = {}},
      padding(
          Insets::all(28),
          column(
              {text(std::string("Visual style: ") + style, styled(styles::shell_title_text())),
               text("Colour tokens, text styles and decorations", styled(styles::shell_subtitle_text())),
               sized_box(0, 18), wrap(std::move(swatches), Value::map({{"spacing"_kw, 12}, {"run-spacing"_kw, 10}})),
               sized_box(0, 18),
               row({decorated_box(
                        styles::section_card_decoration(),
                        padding(Insets::all(16),
                                column({text("Section title", styled(styles::section_title_text())),
                                        text("Section subtitle", styled(styles::section_subtitle_text())),
                                        sized_box(0, 10), text("Control label", styled(styles::control_label_text())),
                                        text("Input text", styled(styles::input_text())),
                                        text("Input hint", styled(styles::input_hint_text()))},
                                       min_column()))),
                    sized_box(20, 0),
                    column(
                        {row({tab("Scene", true), sized_box(8, 0), tab("Mood", false), sized_box(8, 0),
                              tab("Location", false)}),
                         sized_box(0, 14),
                         row({nav_item("Session", true), nav_item("Settings", false), nav_item("Usage", false)}),
                         sized_box(0, 14),
                         row({button("Primary", "primary"_kw), sized_box(8, 0), button("Secondary", "secondary"_kw),
                              sized_box(8, 0), button("Danger", "danger"_kw)}),
                         sized_box(0, 14),
                         sized_box(
                             300, std::nullopt,
                             slider(Value::map({{"value"_kw, 0.6},
                                                {"on-changed"_kw,
                                                 make_fn("ignore", [](std::span<const Value>) { return Value(); })}}))),
                         sized_box(0, 6),
                         sized_box(300, 40, decorated_box(styles::input_border(visual_style::frame_primary(), 1.5)))},
                        min_column()),
                    sized_box(20, 0),
                    column({over_fill(widgets::SlateFill(),
                                      text("On-image text", styled(styles::on_image_text(
                                                                Value::map({{"size"_kw, 20}, {"weight"_kw, 600}}))))),
                            sized_box(0, 12),
                            over_fill(widgets::ParchmentFill(),
                                      text("Parchment ink",
                                           styled(Value::map({{"size"_kw, 20},
                                                              {"weight"_kw, 600},
                                                              {"color"_kw, color_int(visual_style::parchment_ink)}})))),
                            sized_box(0, 12), sized_box(260, 48, decorated_box(glow))},
                           min_column())},
                   Value::map({{"cross-align"_kw, "start"_kw}}))},
              min_column())));
  // Puts fancy back so that builders that do not sync a style, such as the fill screens, do not
  // inherit the sheet's. It must stay after the last style read above.
  visual_style::sync("fancy");
  // Both objects were built under the requested style, so the switch back does not change the
  // values they hold.
  return theme_scope(std::move(theme), std::move(sheet));
}

const RegisterScreen kFancy("style_fancy", {1280, 720}, [] { return style_sheet("fancy"); });
const RegisterScreen kSimple("style_simple", {1280, 720}, [] { return style_sheet("simple"); });

}  // namespace
}  // namespace zorva::ui::testing
