/*
 * Builds the sign-in form, its account link and the faint logo behind it. login_form picks the
 * options it knows, adds the loading flag and the error, and passes them to email_password_submit,
 * which lays out the fields, the button, the link and the error line. Typed text lives in the
 * controllers supplied by the caller, so nothing here reads it. The account link works apart from
 * the form's props: pressing it runs open_account_portal, which writes its outcome into a shared
 * cell that the link watches.
 */
#include "ui/features/login_signup.h"

#include <string>
#include <utility>

#include "app/data/config_defaults.h"
#include "app/styles/themes.h"
#include "core/fn.h"
#include "platform/url_launcher.h"
#include "ui/components/general_buttons.h"
#include "ui/components/text_entry.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/paint/image_view.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/tap.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::features::login_signup {

using namespace literals;
using app::styles::color_int;
namespace themes = app::styles::themes;
namespace styles = app::styles::styles;

namespace {

// Anything but a string becomes an empty text, so a missing title or subtitle does not fail.
std::string text_of(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

Element gap(double height) { return sized_box(std::nullopt, height); }

// Enter runs the form's submit action without arguments, whatever the field holds.
Value submit_from_field(const Value& on_submit) {
  // The closure keeps its own copy of the action, since it runs long after the field was built.
  return make_fn("submit-login-field", [on_submit](std::span<const Value>) {
    invoke(on_submit);
    return Value();
  });
}

// The first field takes the focus whenever the form appears (at start, after a sign-out).
Element desktop_field(const Value& key, const std::string& label, const Value& hint, const Value& controller,
                      bool obscured, const Value& on_submit, bool first) {
  // The field takes the hint's colour as a separate option, so it is pulled out of the style that
  // also serves the floating label.
  const Value hint_color = styles::input_hint_text().get("color"_kw);
  return text_field(Value::map({{"label"_kw, Value(label)},
                                {"autofocus"_kw, Value(first)},
                                {"hint"_kw, hint.is_string() ? hint : Value()},
                                {"controller"_kw, controller},
                                {"obscured"_kw, Value(obscured)},
                                {"style"_kw, styles::input_text()},
                                {"label-style"_kw, styles::input_label_text()},
                                {"floating-label-style"_kw, styles::input_hint_text()},
                                {"hint-color"_kw, hint_color},
                                {"fill-color"_kw, color_int(themes::bg_elevated)},
                                {"outline-color"_kw, color_int(themes::border_subtle)},
                                {"focused-outline-color"_kw, color_int(themes::accent_primary)},
                                {"outline-width"_kw, Value(1.0)},
                                {"focused-outline-width"_kw, Value(1.5)},
                                {"radius"_kw, Value(styles::radius_medium)},
                                {"on-submit"_kw, submit_from_field(on_submit)}}))
      .with_key(key);
}

// Has the same parameters as desktop_field so that either can be called through one pointer. The
// last one is unused, so no mobile field asks for the focus, and the key travels as an option
// instead of through with_key.
Element mobile_field(const Value& key, const std::string& label, const Value& hint, const Value& controller,
                     bool obscured, const Value& on_submit, bool /*first*/) {
  Value props = Value::map({{"label"_kw, Value(label)},
                            {"hint"_kw, hint.is_string() ? hint : Value()},
                            {"controller"_kw, controller},
                            {"enabled?"_kw, Value(true)},
                            {"on-submitted"_kw, submit_from_field(on_submit)},
                            {"value-key"_kw, key}});
  // The option is added for the password alone; the email field leaves the key out.
  if (obscured) props = props.assoc("obscure-text?"_kw, Value(true));
  return components::general::text_input(props);
}

bool shows_create_account_link(const Value& props) {
  // Looks the key up instead of reading its value because absence means yes: without the key the
  // link is shown, while a given nil or false hides it.
  const Value* v = props.find("show-create-account-link?"_kw);
  return v == nullptr || v->truthy();
}

}  // namespace

Element email_password_submit(const Value& p) {
  const bool mobile = p.get("mobile?"_kw).truthy();
  const bool loading = p.get("loading?"_kw).truthy();
  const Value on_submit = p.get("on-submit"_kw);
  // A plain function pointer, which compiles only while both field builders keep identical
  // signatures.
  const auto field = mobile ? mobile_field : desktop_field;
  const Value email_label = p.get("email-label"_kw);
  // The caller can rename the email field, for which "Email" stands in when no string is given,
  // but the password label is fixed. Email is passed as the first field and is not obscured; the
  // password is the reverse.
  std::vector<Element> items{
      field("login-email"_kw, email_label.is_string() ? text_of(email_label) : std::string("Email"),
            p.get("email-placeholder"_kw), p.get("email-controller"_kw), false, on_submit, true),
      gap(12),
      field("login-password"_kw, "Password", p.get("password-placeholder"_kw), p.get("password-controller"_kw), true,
            on_submit, false),
      gap(16),
      components::general::primary_button(Value::map({{"label"_kw, p.get("submit-label"_kw)},
                                                      {"loading?"_kw, Value(loading)},
                                                      {"disabled?"_kw, Value(loading)},
                                                      {"on-press"_kw, on_submit}}))
          .with_key("login-submit"_kw)};
  // The gap is added together with the link, so hiding the link leaves no double space.
  if (shows_create_account_link(p)) {
    items.push_back(gap(12));
    items.push_back(create_account_link());
  }
  const Value error = p.get("error"_kw);
  // Without a string neither the line nor its gap is added, so the form grows only while there is
  // an error to show.
  if (error.is_string()) {
    items.push_back(gap(12));
    items.push_back(
        text(text_of(error), Value::map({{"style"_kw, Value::map({{"color"_kw, color_int(themes::error_color)},
                                                                  {"size"_kw, Value(13.0)},
                                                                  {"line-height"_kw, Value(1.3)}})},
                                         {"align"_kw, "center"_kw}}))
            .with_key("login-error"_kw));
  }
  // Stretching gives the fields and the button the full width, and it gives the centred error text
  // a line to be centred in.
  return column(std::move(items), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

Element create_account_link() {
  // The handler ignores its arguments and reports through the shared cell, not through its return
  // value.
  const Value open = make_fn("open-account-portal", [](std::span<const Value>) {
    open_account_portal();
    return Value();
  });
  const Value style = Value::map(
      {{"color"_kw, color_int(themes::accent_primary)}, {"size"_kw, Value(13.0)}, {"underline"_kw, Value(true)}});
  // Built once, outside the watch, and reused for each message. The same handler serves the
  // accessible tap and the pointer, and the padding lies inside the tap region, so it can be
  // pressed too.
  Element link =
      semantics(Value::map({{"role"_kw, "button"_kw}, {"label"_kw, Value(kCreateAccountText)}, {"on-tap"_kw, open}}),
                tap_region(open, padding(Insets::symmetric(0, 8),
                                         text(kCreateAccountText,
                                              Value::map({{"style"_kw, style}, {"align"_kw, "center"_kw}})))))
          .with_key("create-account-press"_kw);
  return watch_cell(
             account_portal_message(),
             [link](RenderNode&, const Value& message) {
               // With no message the link stands alone; a failed launch puts the text beneath it.
               if (!message.is_string() || message.as_string().empty()) return link;
               const Value said = Value::map({{"style"_kw, Value::map({{"color"_kw, color_int(themes::warning_color)},
                                                                       {"size"_kw, Value(13.0)},
                                                                       {"line-height"_kw, Value(1.3)}})},
                                              {"align"_kw, "center"_kw}});
               return column({link, text(std::string(message.as_string()), said).with_key("create-account-message"_kw)},
                             Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
             })
      .with_key("create-account-link"_kw);
}

const Ref<app::state::Cell>& account_portal_message() {
  // Created on the first call and shared for the life of the process, so a message survives a
  // rebuild of the form and stays until the next attempt replaces it.
  static const Ref<app::state::Cell> cell = app::state::make_cell(Value(""));
  return cell;
}

void open_account_portal() {
  const std::string url = api::config::defaults::kAccountPortalUrl;
  const bool opened = platform::launch_url(url);
  // Written after every attempt, so a successful launch also clears the text of an earlier
  // failure. The failure text includes the address so that the user can open it by hand.
  account_portal_message()->reset(
      Value(opened ? std::string() : "No web browser could be opened. To create an account, visit " + url + "."));
}

Element login_form(const Value& props, const Value& api_state, const Value& error) {
  // The options are copied one by one, so a new option of email_password_submit has no effect
  // through this form until it is added here. Any :loading-action that is not nil counts as
  // loading, whichever action it names.
  const Value fields = Value::map({{"email-label"_kw, props.get("email-label"_kw)},
                                   {"email-placeholder"_kw, props.get("email-placeholder"_kw)},
                                   {"email-controller"_kw, props.get("email-controller"_kw)},
                                   {"password-placeholder"_kw, props.get("password-placeholder"_kw)},
                                   {"password-controller"_kw, props.get("password-controller"_kw)},
                                   {"submit-label"_kw, props.get("submit-label"_kw)},
                                   {"on-submit"_kw, props.get("on-submit"_kw)},
                                   {"loading?"_kw, Value(!api_state.get("loading-action"_kw).is_nil())},
                                   {"error"_kw, error},
                                   {"mobile?"_kw, props.get("mobile?"_kw)}});
  const Value* link = props.find("show-create-account-link?"_kw);
  // Copied only when given. Reading it like the others would turn a missing key into a nil one,
  // and shows_create_account_link would then hide the link.
  const Value field_props = link == nullptr ? fields : fields.assoc("show-create-account-link?"_kw, *link);
  const auto centred = [](const Value& content, const Value& style) {
    return text(text_of(content), Value::map({{"style"_kw, style}, {"align"_kw, "center"_kw}}));
  };
  // The width is capped and the height left free. The padding lies inside the cap, so the fields
  // get at most the maximum width less the padding on both sides.
  return constrained_box(Constraints{0, kFormMaxWidth, 0, kInfinity},
                         padding(Insets::all(kFormPadding),
                                 column({centred(props.get("title"_kw), styles::shell_title_text()), gap(4),
                                         centred(props.get("subtitle"_kw), styles::shell_subtitle_text()), gap(16),
                                         email_password_submit(field_props)},
                                        Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}))))
      .with_key("login-form"_kw);
}

Element login_background_logo(const Constraints& c) {
  // An unbounded side counts as 0, which keeps an infinite size away from the image. A space of
  // 1000 by 500 gives the logo a box of 800 by 400.
  const double w = c.has_bounded_width() ? c.max_w : 0;
  const double h = c.has_bounded_height() ? c.max_h : 0;
  // Pure decoration, so it is kept out of the accessible tree.
  return semantics(Value::map({{"hidden"_kw, Value(true)}}),
                   center(opacity(
                       0.08, paint::image("assets/images/AILogoMark.png", Value::map({{"width"_kw, Value(w * 0.8)},
                                                                                      {"height"_kw, Value(h * 0.8)},
                                                                                      {"fit"_kw, "contain"_kw}})))))
      .with_key("login-background-logo"_kw);
}

}  // namespace zorva::ui::features::login_signup
