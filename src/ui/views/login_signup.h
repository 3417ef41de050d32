// The sign-in view: the faint logo behind the centred sign-in form, generic over its texts and
// handlers (the props of features/login_signup.h plus :title and :subtitle). It watches the
// store's API state under its own subscription scope and rebuilds when that changes by value.
// Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::login_signup {

// The subscription scope the view's watches are registered under.
const Value& scope_key();

Element login_signup(const Value& props);

}  // namespace zorva::ui::views::login_signup
