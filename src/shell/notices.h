// Notices about this run that hold on every screen: what the app cannot keep past the run (a
// preferences file it cannot write, no keyring for the sign-in) or could not do where no other
// screen part would tell. They show at the top of the window, the oldest first, each until
// dismissed; one notice is given once per run, however often its cause comes back. Loop thread
// only.
#pragma once

#include <memory>
#include <string>

#include "app/state/cell.h"
#include "ui/toolkit/element.h"

namespace zorva::platform {
class Preferences;
class CredentialStore;
}  // namespace zorva::platform

namespace zorva::shell {

inline constexpr const char* kSettingsNotKeptTitle = "Settings will not be kept";
inline constexpr const char* kSignInNotKeptTitle = "Your sign-in will not be remembered";
inline constexpr const char* kModelNotStoredTitle = "Speech is recognised by the hosted service";

// The notices not yet dismissed, oldest first: a vector of {:title :text} maps.
const Ref<app::state::Cell>& notices();
// Adds a notice unless one with this title was given before in this run.
void give_notice(const std::string& title, const std::string& text);
// The oldest notice goes.
void dismiss_notice();
// Forgets every notice (tests).
void reset_notices();

// The oldest notice as a card with a Dismiss button; nothing while there is none.
ui::Element notices_banner();

// The on-device speech model could not be stored here: the notice says why, and where listening
// goes instead.
void give_model_not_stored_notice(const std::string& reason);

// Each store gives its notice the first time it keeps something only in memory.
void install_store_notices(const std::shared_ptr<platform::Preferences>& preferences,
                           const std::shared_ptr<platform::CredentialStore>& credentials);

}  // namespace zorva::shell
