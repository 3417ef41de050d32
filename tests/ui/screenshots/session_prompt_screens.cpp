// The session screen's prompts over a dark page: the inactivity banner across the top, the
// floating lost-microphone prompt offering a route, and the settings tab's inline form of it.
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/styles/themes.h"
#include "session_fixture.h"
#include "support/fake_audio.h"
#include "support/ui/screenshot_registry.h"
#include "ui/features/session_prompts.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace fs = features::session;

Element prompts() {
  app::state::connection::init(app::state::db::default_conn_config());
  app::state::connection::app_transact(Value::vector(
      {Value::map({{"db/id"_kw, app::state::db::ui_ref()}, {"ui/session-inactivity-notice"_kw, "closed"}})}));
  // Installed for the rest of the program: the prompts read the process's input runtime.
  static auto& runtime = kept_input_runtime();
  runtime->lose(7, "USB Headset");
  return colored_box(
      app::styles::qcolor(app::styles::themes::bg_primary),
      stack(
          {positioned_fill(fs::input_endpoint_loss_prompt()),
           positioned(Edges{20, std::nullopt, std::nullopt, 20, std::nullopt, std::nullopt},
                      sized_box(420, std::nullopt, fs::input_endpoint_loss_prompt(Value::map({{"inline?"_kw, true}})))),
           positioned(Edges{0, 0, 0, std::nullopt, std::nullopt, std::nullopt}, fs::inactivity_notice_banner())}));
}
const RegisterScreen kPrompts("session_prompts", {1000, 600}, prompts, 4);

}  // namespace
}  // namespace zorva::ui::testing
