/*
 * Starts the app's services and picks the root screen. screen() calls the three starters and then
 * routing(), which nests four watches; the innermost build hands all four values to route().
 * Before choosing a screen, route() also brings the login fields, the account messages and the
 * orientation policy in line with the sign-in state. The services and the system UI are reached
 * through slots, so other implementations can be installed.
 */
#include "shell/screen.h"

#include "app/action/sign_in_flow.h"
#include "app/audio/playback_coordinator.h"
#include "app/data/config.h"
#include "app/session/lifecycle.h"
#include "app/state/queries.h"
#include "app/styles/themes.h"
#include "shell/loading_screen.h"
#include "shell/login.h"
#include "shell/notices.h"
#include "shell/session_screen.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/watch.h"
#include "ui/views/admin_metrics.h"
#include "ui/views/login_signup.h"
#include "ui/views/session_history_screen.h"

namespace zorva::shell {

using namespace literals;
namespace queries = app::state::queries;

namespace {

// Nil equals neither keyword, so the first update after the start or after a reset always goes
// out.
Value applied_policy;

RootServices default_services() {
  const auto start_playback = [] {
    // The stall watch is added only when start() reports a truthy result; a start that declines
    // brings no watcher with it.
    if (app::audio::playback::coordinator::start().truthy()) app::audio::playback::coordinator::watch_for_stalls();
  };
  // The order must match the fields of RootServices. All three have the same type, so a swap would
  // still compile and start the wrong service.
  return {app::auth::start, start_playback, app::session::lifecycle::start};
}

// What one account was told stays with it.
void forget_account_messages(const Value& signed_in) {
  static bool was_signed_in = false;
  // Acts only on the step from signed in to signed out. The states out, in, in, out clear the
  // message once, at the last; a first build while signed out clears nothing.
  if (was_signed_in && !signed_in.truthy()) ui::views::session::forget_history_message();
  was_signed_in = signed_in.truthy();
}

ui::Element route(const Value& signed_in, const Value& api_state, const Value& stage, const Value& fullscreen_view) {
  // These three calls stand before every return, so they run whichever screen is chosen, the
  // metrics preview included.
  clear_login_fields_on_sign_out(signed_in);
  forget_account_messages(signed_in);
  update_orientation_policy(signed_in, is_mobile_layout());
  if (api::config::current().admin_metrics_preview) return ui::views::admin_metrics::admin_metrics();
  if (!signed_in.truthy()) {
    // Other loading actions, such as one begun from the login view itself, leave that view in
    // place.
    if (api_state.get("loading-action"_kw) == "auth-restore"_kw) return auth_loading_screen(stage);
    return ui::colored_box(app::styles::qcolor(app::styles::themes::bg_primary),
                           ui::views::login_signup::login_signup(login_view_props(is_mobile_layout())));
  }
  if (fullscreen_view == "admin-metrics"_kw) return ui::views::admin_metrics::admin_metrics();
  if (fullscreen_view == "scene-builder"_kw) return scene_builder_screen();
  // Any other full-screen value lands here too. The session screen reads the same value again and
  // handles :transcript-history itself.
  return zorva_session_screen();
}

}  // namespace

Slot<RootServices>& root_services_slot() {
  static Slot<RootServices> slot(default_services());
  return slot;
}

Slot<SystemUi>& system_ui_slot() {
  // The defaults do nothing but are callable, so callers need no check for an empty function.
  static Slot<SystemUi> slot(SystemUi{[](const Value&) {}, [] {}});
  return slot;
}

void hide_system_chrome() { system_ui_slot().get().hide_system_chrome(); }

Value orientation_policy() { return applied_policy; }

// Clears only the record and asks nothing of the system UI; the next update sends its policy
// again.
void reset_orientation_policy_for_testing() { applied_policy = Value(); }

void update_orientation_policy(const Value& signed_in, bool mobile) {
  // Portrait needs both conditions, signed out and mobile. A desktop gets landscape in either
  // sign-in state.
  const Value wanted = !signed_in.truthy() && mobile ? "portrait"_kw : "landscape"_kw;
  if (wanted == applied_policy) return;
  // Recorded before the calls out, so a nested update with the same policy returns above instead
  // of asking twice.
  applied_policy = wanted;
  const SystemUi& ui = system_ui_slot().get();
  ui.set_orientation_policy(wanted);
  hide_system_chrome();
}

ui::Element routing() {
  // Every screen shows its tooltips, dialogs and sheets in the overlay above it, and the run's
  // notices at its top.
  ui::Element routed = ui::watch(
      Value(), [](const Value&) { return queries::is_subscribe_to_authenticated(); },
      [](ui::RenderNode&, const Value& signed_in) {
        // Each inner build captures the outer values by copy, because it can run again later on
        // its own, long after the outer build has returned.
        return ui::watch(
            Value(), [](const Value&) { return queries::subscribe_to_api_state(); },
            [signed_in](ui::RenderNode&, const Value& api_state) {
              return ui::watch(
                  Value(),
                  [](const Value&) {
                    return queries::subscribe_to_ui_value("ui/loading-stage"_kw, Value(), "auth-loading-stage"_kw);
                  },
                  [signed_in, api_state](ui::RenderNode&, const Value& stage) {
                    return ui::watch(
                        Value(),
                        [](const Value&) { return queries::subscribe_to_ui_value("ui/fullscreen-view"_kw, Value()); },
                        [signed_in, api_state, stage](ui::RenderNode&, const Value& view) {
                          return route(signed_in, api_state, stage, view);
                        });
                  });
            });
      });
  // The banner follows the routed screen in the stack and so lies over it, and the overlay host
  // encloses both.
  return ui::overlay_host(
      ui::stack({std::move(routed), ui::positioned(ui::Edges{0, 0, {}, {}, {}, {}}, notices_banner())},
                Value::map({{"fit"_kw, "expand"_kw}})));
}

ui::Element screen() {
  // The starters run before the watches are made, so the first build reads whatever UI state they
  // have already set.
  const RootServices& services = root_services_slot().get();
  services.start_auth();
  services.start_playback();
  services.start_session_lifecycle();
  return routing();
}

}  // namespace zorva::shell
