// The root screen: starts the long-lived services of the signed-in application once, then routes
// among the account loader, the sign-in view, the session screen, the scene builder and the usage
// metrics by four UI values, and keeps the allowed orientations in step with the sign-in state.
// Loop thread only.
//
// Invariants:
// (1) The four watches nest in the order signed in, API state, loading stage, full-screen view;
//     each rebuilds what is inside it only on a change by value.
// (2) The loader shows only while signed out with the loading action :auth-restore.
// (3) The orientation request and the chrome hiding go out only when the wanted policy changes,
//     so the first build asks once.
#pragma once

#include <functional>

#include "core/slot.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::shell {

// The services the root screen starts, each guarding itself so that only its first start acts.
struct RootServices {
  std::function<void()> start_auth;
  std::function<void()> start_playback;
  std::function<void()> start_session_lifecycle;
};
Slot<RootServices>& root_services_slot();

// The system UI: allowed orientations (:portrait or :landscape) and the immersive chrome. Both
// do nothing on a desktop.
struct SystemUi {
  std::function<void(const Value& policy)> set_orientation_policy;
  std::function<void()> hide_system_chrome;
};
Slot<SystemUi>& system_ui_slot();
// Asks the system UI for the immersive chrome (a desktop has none to hide).
void hide_system_chrome();

// The orientation policy last applied (nil before the first).
Value orientation_policy();
void update_orientation_policy(const Value& signed_in, bool mobile);
void reset_orientation_policy_for_testing();

// Starts the services, then returns the routing view.
ui::Element screen();
ui::Element routing();

}  // namespace zorva::shell
