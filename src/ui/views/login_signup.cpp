/*
 * Shows the sign-in form over its background logo and redraws from the stored API state. The watch
 * is created while the view's own scope is bound; its builder layers the logo, sized by the
 * constraints it gets, under the form, which receives the props, the state and that state's error.
 */
#include "ui/views/login_signup.h"

#include "app/state/queries.h"
#include "app/state/subscriptions.h"
#include "core/async_dynamic.h"
#include "ui/features/login_signup.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::views::login_signup {

using namespace literals;
namespace features = ui::features::login_signup;

const Value& scope_key() {
  static const Value key = Value::keyword("ui.views.login-signup/login-signup");
  return key;
}

Element login_signup(const Value& props) {
  async::Binding<Value> scope(app::state::connection::subscription_scope, scope_key());
  // The builder holds its own copy of the props, since it runs again on later state changes.
  return watch(
      Value(), [](const Value&) { return app::state::queries::subscribe_to_api_state(); },
      [props](RenderNode&, const Value& api_state) {
        return stack({positioned_fill(layout_builder(
                          [](RenderNode&, const Constraints& c) { return features::login_background_logo(c); })),
                      positioned_fill(center(features::login_form(props, api_state, api_state.get("error"_kw))))});
      });
}

}  // namespace zorva::ui::views::login_signup
