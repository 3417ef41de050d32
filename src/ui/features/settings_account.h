// The Account section's handlers (display name, sign-out with one confirmation) and the
// application-state export of the Help & Feedback section. Loop thread only.
//
// Invariants:
// (1) The export is single-flight: its running flag is set before the first wait and cleared
//     last in every case.
// (2) The display-name saving flag is cleared in every case, also when the submission throws
//     (the error then goes on to the caller).
// (3) The sign-out confirmation sequence only grows, so each confirmation has its own countdown.
#pragma once

#include "core/async_future.h"
#include "core/value.h"
#include "ui/features/settings_state.h"

namespace zorva::ui::features::settings {

// Writes the draft without a rebuild.
void set_account_display_name_draft(const Value& text);
void begin_account_display_name_edit(const Rebuild& rebuild);
async::Task<void> save_account_display_name(Rebuild rebuild, Value current_display_name);
void cancel_account_display_name_edit(const Rebuild& rebuild, const Value& current_display_name);

// First press: shows "Confirm"; a press while it shows signs out.
async::Task<void> submit_sign_out(Rebuild rebuild);
// The confirmation's countdown ran out: hides it while still signed in.
void cancel_sign_out_confirm(const Rebuild& rebuild);

async::Task<void> export_app_state(Rebuild rebuild);

}  // namespace zorva::ui::features::settings
