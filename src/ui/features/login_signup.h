// The parts of the sign-in form: the centred column, the fields with the submit button, the
// create-account link and its error line, and the faint logo behind. Stateless: the busy flag and
// the error come in as arguments (the store's UI values), the texts live in the controllers the
// caller passes. Loop thread only.
//
// Field props (email_password_submit): :email-label (default "Email"), :email-placeholder,
// :email-controller, :password-placeholder, :password-controller (boxed ui::TextControllerPtr),
// :submit-label, :on-submit [] (nil: submit does nothing), :loading?, :error (nil or a text),
// :show-create-account-link? (only a missing key shows the link), :mobile? (the boxed text inputs
// that open the text-entry sheet instead of fields edited in place).
//
// Invariants:
// (1) Enter in either field runs :on-submit with no arguments, whatever the text, also while busy.
// (2) The fields stay enabled while busy; the button is busy and takes no press exactly then.
// (3) No error text: neither the error line nor the gap before it is built.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/geometry.h"

namespace zorva::ui::features::login_signup {

inline constexpr double kFormMaxWidth = 460;
inline constexpr double kFormPadding = 24;
inline constexpr const char* kCreateAccountText = "Don't have an account? Create one";

// The column of title, subtitle and the block of fields, 24 in on every side, at most 460 wide.
// `props` are the view's props, `api_state` the store's {:error :loading-action}.
Element login_form(const Value& props, const Value& api_state, const Value& error);
Element email_password_submit(const Value& field_props);
// The link, and under it what happened when no browser could open the page.
Element create_account_link();
// Asks the browser to open the account page; when none takes it, the link's message says so and
// names the address, until a later press opens it.
void open_account_portal();
// That message: "" while there is nothing to say.
const Ref<app::state::Cell>& account_portal_message();
// The logo mark, contained in 80 % of the area `c` offers, at 8 % opacity, hidden from
// assistive technology.
Element login_background_logo(const Constraints& c);

}  // namespace zorva::ui::features::login_signup
