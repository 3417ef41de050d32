// Text entry: boxed fields on a page (value, hint, stars, disabled) with the one-line sheet open
// over them, and the multiline sheet.
#include <memory>

#include "app/styles/themes.h"
#include "core/async_loop.h"
#include "support/ui/screenshot_registry.h"
#include "ui/components/text_entry.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace general = components::general;

// Builds a page of text inputs and opens the text input sheet over it. with_sheet puts the page in
// a builder under overlay_host, and the first build queues show_text_input_overlay on the async
// loop, so the sheet opens after that build has returned. The props given to with_sheet go to the
// sheet alone; the page beneath is the same in both shots.
Element page() {
  auto password = make_text_controller();
  password->set_text("secret");
  return colored_box(
      app::styles::qcolor(app::styles::themes::bg_primary),
      padding(Insets::all(24),
              column({general::text_input(Value::map({{"initial-value"_kw, "Mira of the Vale"}, {"label"_kw, "Name"}})),
                      sized_box(std::nullopt, 12), general::text_input(Value::map({{"hint"_kw, "E-mail"}})),
                      sized_box(std::nullopt, 12),
                      general::text_input(Value::map({{"controller"_kw, box(password)}, {"obscure-text?"_kw, true}})),
                      sized_box(std::nullopt, 12),
                      general::text_input(Value::map({{"initial-value"_kw, "ABCD"}, {"enabled?"_kw, false}}))},
                     Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}))));
}

// The page with a sheet opened once it is mounted.
Element with_sheet(Value props) {
  // Held by shared pointer because the builder callback outlives this function and may run again;
  // its copies all see the same flag.
  auto opened = std::make_shared<bool>(false);
  return overlay_host(builder([props, opened](RenderNode& ctx) {
    // std::exchange sets the flag and returns its old value: false on the first build, which
    // schedules the sheet, and true on later ones, which skip it.
    if (!std::exchange(*opened, true)) {
      // A plain pointer that does not keep the node alive, so the node must still be mounted when
      // the scheduled task runs.
      RenderNode* at = &ctx;
      async::Loop::current().schedule([at, props] { (void)general::show_text_input_overlay(*at, props); });
    }
    return page();
  }));
}

const RegisterScreen kLine(
    "text_entry_line", {900, 560},
    [] {
      return with_sheet(
          Value::map({{"title"_kw, "Display name"}, {"initial-value"_kw, "Mira"}, {"hint"_kw, "Your name"}}));
    },
    40, true);
const RegisterScreen kMultiline(
    "text_entry_multiline", {900, 560},
    [] {
      // The initial value contains a line break, so the multiline sheet opens with two lines of
      // text.
      return with_sheet(Value::map({{"title"_kw, "Scene description"},
                                    {"initial-value"_kw, "A rain-soaked harbour.\nLanterns sway."},
                                    {"multiline?"_kw, true}}));
    },
    40, true);

}  // namespace
}  // namespace zorva::ui::testing
