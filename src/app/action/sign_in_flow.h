// The application's sign-in flow: an e-mail and password from the sign-in form, or the user the
// identity service remembers from an earlier run, become a signed-in application (identity user,
// backend auth session, the account's settings, the catalog, the session joined) before the
// signed-in state is published; and sign-out, asked for or forced, undoes it. Loop thread only.
//
// Progress and errors are written on the UI entity: :ui/loading-stage (only while a stored
// sign-in is restored at launch) and the pseudo key :ui/api-state {:error :loading-action}.
// Sign-in results are {:ok? <bool> :reason <kw>} (:reason only where a cause is named).
//
// Invariants:
// (1) At most one authenticate(), one bootstrap and one sign-out run at a time: each takes its
//     in-flight flag on entry (a second caller is refused) and gives it back on every exit,
//     exceptions included.
// (2) The sign-in generation grows at the start of every bootstrap and every sign-out. A bootstrap
//     that finds a later generation at one of its checks stops without publishing and without
//     undoing what the newer owner did; work it starts in the background starts only while it is
//     still current.
// (3) No password, token or credential is logged or written to the UI entity.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "app/api/auth/firebase.h"
#include "core/async_future.h"
#include "core/error.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::auth {

// The time the bootstrap waits for the session stream to place the user.
inline constexpr std::int64_t kPlacementWaitMs = 15000;

using IdentityError = api::auth::firebase::IdentityError;

// The identity service as the flow reaches it. The default is the identity layer
// (api::auth::firebase); tests install fakes to produce what the REST path never gives.
struct IdentityFacade {
  // A user summary with :id-token, nil, a failure map, or a thrown failure.
  std::function<async::Task<Value>(Value email, Value password)> sign_in_with_email_password;
  // A summary with a fresh :id-token, or nil when nobody is remembered.
  std::function<async::Task<Value>()> current_user_with_id_token;
  std::function<async::Task<bool>()> sign_out;
};
// The identity layer's operations: the slot's default, and the base a fake starts from.
IdentityFacade identity_layer();
// The facade in force. Every member must be set.
Slot<IdentityFacade>& identity_facade_slot();

// --- operations -----------------------------------------------------------------------------------
// Once per process: registers the forced sign-out, marks the restore as running and starts it
// without waiting. Returns at once.
void start();
async::Task<Value> restore_auth_session();
async::Task<Value> authenticate(Value email, Value password);
// Options: {:loading-action <kw>} (default :auth-sign-in).
async::Task<Value> bootstrap_authenticated_user(Value user, Value options = Value());
async::Task<bool> ensure_auth_session();
// force_sign_out({}) awaited; shows no error.
async::Task<void> sign_out();
// Reason map: only its :message is read; a message is shown as :auth-session-replaced. Completes
// with {:success true}, or {:already-in-progress? true :success true} while another runs.
async::Task<Value> force_sign_out(Value reason);
// The identity sign-out, every failure swallowed: {:ok? true}.
async::Task<Value> sign_out_firebase();
// Warms the backdrop of the current session's first image. True without an image URL or once
// loaded; false after a logged failure.
async::Task<bool> preload_initial_session_image();
async::Task<Value> preload_initial_session_image_in_background();

// --- pure parts -----------------------------------------------------------------------------------
// The e-mail and the password are not blank and the e-mail contains "@".
bool valid_credentials(const Value& email, const Value& password);
Value invalid_credentials_error();
// {:code :authentication-failed :message <by code> :details {:cause :cause-code}}; logs the failure.
Value authentication_failed_error(const Value& failure);
Value authentication_failed_error(std::exception_ptr failure);
// The user-facing message for an identity error code (nil: none).
Value authentication_failure_message(const Value& code_text);
Value auth_session_bootstrap_failed_error(const Value& result);
Value asset_catalog_bootstrap_failed_error(const Value& result);
Value session_bootstrap_failed_error(const Value& result);
// A map's :code, else an identity error's code; nil otherwise.
Value error_code(const Value& failure);
Value error_code(std::exception_ptr failure);
// A text itself, a map's :message or its printed form, an exception's message.
Value error_message(const Value& failure);
Value error_message(std::exception_ptr failure);
bool is_bootstrap_current(std::int64_t generation);
// Writes :ui/loading-stage when the loading action is :auth-restore; nothing otherwise.
void note_loading_stage(const Value& loading_action, const Value& stage);

// Back to the start-up state: flags down, generation kept, the identity layer's facade (tests).
void reset_for_testing();
// The sign-in generation (tests).
std::int64_t bootstrap_generation();

}  // namespace zorva::app::auth
