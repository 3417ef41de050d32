// The Account, Help & Feedback and Admin sections of the settings, their sign-out and export
// buttons and the settings' action button with its press-again countdown. Pure functions of their
// props; every action goes out through a handler in the props. Loop thread only.
#pragma once

#include <chrono>

#include "app/state/cell.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::settings {

// How long a press-again confirmation waits for the second press.
inline constexpr std::chrono::milliseconds kConfirmCountdown{3200};
inline constexpr double kActionButtonHeight = 52;

// The category order, without :admin for anyone but an administrator.
Value visible_categories(bool admin);

// Props: :label, :on-press [], :variant, :disabled?, :loading?, :confirm-countdown?, :confirm-key
// ("settings-confirm" when absent), :confirm-seq, :on-confirm-timeout []. The countdown, keyed
// "<confirm-key>-<seq>", drains over 3200 ms and then calls the latest timeout once.
Element action_button(const Value& props);

// Props: :confirm-visible?, :confirm-seq, :on-press [], :on-timeout [].
Element sign_out_button(const Value& props);
// Props: :account-email, :display-name, :display-name-editing?, :display-name-error, :mobile?,
// :on-display-name-edit [], :on-display-name-change [text], :on-display-name-save [],
// :sign-out-confirm-visible?, :sign-out-confirm-seq, :on-sign-out [], :on-sign-out-timeout [].
Element account_section(const Value& props);

// Props: :running?, :on-press [].
Element export_button(const Value& props);
// A link {:label :url}: its label and an open-in-new icon; a tap hands the address to the URL
// launcher without waiting. When no browser takes it, help_link_message() says so and names it,
// until a later tap opens one.
Element help_feedback_link_row(const Value& link);
const Ref<app::state::Cell>& help_link_message();
// Props: :export-running?, :export-message, :on-export []. The link message shows under the links.
Element help_feedback_section(const Value& props);
// Props: :on-open-metrics [], :gpu-lab (an element, shown unchanged at the end).
Element admin_section(const Value& props);

}  // namespace zorva::ui::features::settings
