// The root screen's three routes as start-up reaches them: the account loader while a remembered
// sign-in is restored, the sign-in form (typed into, after a refused attempt) and the signed-in
// session frame.
#include <chrono>

#include "app/action/transactions_ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/qtloop/qt_loop.h"
#include "session_fixture.h"
#include "shell/login.h"
#include "shell/screen.h"
#include "support/fake_audio.h"
#include "support/ui/screenshot_registry.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
using namespace std::chrono_literals;

// A fresh store whose UI entity holds `values`, then the root screen's routing (its services
// stay unstarted).
Element routed(const Value& values) {
  app::state::connection::init(app::state::db::default_conn_config());
  app::state::transactions::set_ui_many(values);
  return shell::routing();
}

// Waits for the logo's decode at `size` (decodes finish off the loop), so the picture shows it.
void preload_logo(QSize size) {
  auto* loop = dynamic_cast<async::QtLoop*>(async::Loop::current_or_null());
  if (loop == nullptr) return;
  bool done = false;
  paint::image_loader()
      .preload({QStringLiteral("assets/images/AILogoMark.png"), size, paint::Fit::contain, {}})
      .then([&](bool) { done = true; });
  loop->pump_until([&] { return done; }, 10s);
}

Element loading() {
  preload_logo(QSize(132, 132));
  return routed(Value::map({{"ui/authenticated?"_kw, false},
                            {"ui/loading-stage"_kw, "loading-library"_kw},
                            {"ui/api-state"_kw, Value::map({{"loading-action"_kw, "auth-restore"_kw}})}}));
}

Element sign_in() {
  preload_logo(QSize(1024, 576));  // 80 % of the window, behind the form
  shell::clear_login_fields();
  shell::auth_email_controller()->set_text("ada@zorva.test");
  shell::auth_password_controller()->set_text("not the password");
  return routed(Value::map(
      {{"ui/authenticated?"_kw, false},
       {"ui/api-state"_kw,
        Value::map({{"loading-action"_kw, Value()},
                    {"error"_kw, "We could not sign you in. Please check your credentials and try again."}})}}));
}

Element session_frame() {
  // The session screen's listen control and prompts read the process's input runtime.
  static auto& runtime = kept_input_runtime();
  (void)runtime;
  return routed(Value::map({{"ui/authenticated?"_kw, true}}));
}

// 360 frames: the ring has glided to the stage's fraction.
const RegisterScreen kLoading("entry_account_loading", {1280, 720}, loading, 360);
const RegisterScreen kSignIn("entry_sign_in", {1280, 720}, sign_in, 4, true);
const RegisterScreen kSession("entry_session_frame", {1280, 720}, session_frame, 4);

}  // namespace
}  // namespace zorva::ui::testing
