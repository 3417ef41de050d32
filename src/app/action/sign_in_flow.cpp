/*
 * Takes a user from an identity to a placed session, and back out again. authenticate() and
 * restore_auth_session() get the identity through a replaceable facade and hand it to
 * bootstrap_authenticated_user(), which sets up the auth session, settings, catalog and session
 * stream in that order and publishes the signed-in state last. They share one set of cells:
 * in-flight flags turn away a second run, and a generation number, raised by a bootstrap and by a
 * sign-out, tells a suspended bootstrap that it was overtaken. force_sign_out() undoes the work;
 * start() registers it for invalidated auth sessions and begins the restore.
 */
#include "app/action/sign_in_flow.h"

#include <utility>

#include "app/action/asset_catalog.h"
#include "app/action/recording.h"
#include "app/action/transactions_devices.h"
#include "app/action/transactions_sign_out.h"
#include "app/action/transactions_ui.h"
#include "app/action/transactions_volumes.h"
#include "app/api/auth/firebase.h"
#include "app/api/auth/invalidation.h"
#include "app/api/auth/session.h"
#include "app/api/channels/session_sync.h"
#include "app/audio/playback.h"
#include "app/data/action_result.h"
#include "app/state/queries.h"
#include "app/state/queries_playback.h"
#include "app/styles/background_image.h"
#include "app/sync/sync_queue.h"
#include "core/best_effort.h"
#include "core/edn.h"
#include "core/flag_guard.h"
#include "core/log.h"
#include "core/text.h"

namespace zorva::app::auth {

namespace catalog = action::asset_catalog;
namespace session = api::auth::session;
namespace session_sync = api::channels::session_sync;
namespace tx = state::transactions;

namespace {

// The flags are held by a FlagGuard for as long as the coroutine that took them runs. The
// generation only grows: a bootstrap that took 5 is outdated once a sign-out has made it 6.
struct Cells {
  bool started = false;
  bool authentication_in_flight = false;
  bool bootstrap_in_flight = false;
  bool sign_out_in_flight = false;
  std::int64_t bootstrap_generation = 0;
};
Cells cells;

// A value that is not text is judged by its printed form; text of nothing but whitespace is blank.
bool is_blank(const Value& v) { return v.is_nil() || text::trim(v.is_string() ? v.as_string() : to_text(v)).empty(); }

Value result(bool ok) { return Value::map({{"ok?"_kw, ok}}); }
Value refused(const Value& reason) { return Value::map({{"ok?"_kw, false}, {"reason"_kw, reason}}); }

Value api_state(const Value& error, const Value& loading_action) {
  return Value::map({{"error"_kw, error}, {"loading-action"_kw, loading_action}});
}

// The flow's failure exits: signed out, with the error shown and nothing loading.
void show_signed_out(const Value& error) {
  tx::set_ui_many(Value::map({{"ui/authenticated?"_kw, false}, {"ui/api-state"_kw, api_state(error, Value())}}));
}

// Forgets the identity on this side only; the facade's sign_out() is called by force_sign_out(),
// not here.
void clear_identity() {
  session::clear_auth_session();
  tx::clear_current_user_id();
  tx::clear_current_user_email();
}

// The message is the fixed text for the user, while the cause stays under :details, nil when the
// result has no :error.
Value bootstrap_error(const char* code, const char* message, const Value& result) {
  return Value::map({{"code"_kw, Value::keyword(code)},
                     {"message"_kw, std::string(message)},
                     {"details"_kw, result.get("error"_kw)}});
}

// The code as text: a keyword by its name, a text as it is, nil as nil.
Value code_text(const Value& code) {
  // Brings codes to one form for the comparisons in authentication_failure_message(): both
  // :wrong-password and "wrong-password" become the text wrong-password.
  if (code.is_nil()) return Value();
  if (code.is_keyword()) return Value(std::string(code.name()));
  if (code.is_string()) return code;
  return Value(to_edn(code));
}

}  // namespace

IdentityFacade identity_layer() {
  return IdentityFacade{
      [](Value email, Value password) {
        return api::auth::firebase::sign_in_with_email_password(std::move(email), std::move(password));
      },
      [] { return api::auth::firebase::current_user_with_id_token(false); },
      [] { return api::auth::firebase::sign_out(); },
  };
}

// Holds the real identity layer until another facade is installed, so the flow itself never names
// Firebase's calls.
Slot<IdentityFacade>& identity_facade_slot() {
  static Slot<IdentityFacade> slot(identity_layer());
  return slot;
}

namespace {

const IdentityFacade& facade() { return identity_facade_slot().get(); }

// Starts the task without waiting for it; its failure ends in the loop's boundary.
template <class T>
void detach(async::Task<T> task) {
  (void)task;
}

// The revalidation once the assets of the catalog the sign-in used are in (side by side, both
// writing an asset a turn, the older assets could land over the fetched ones), unless another
// sign-in or a sign-out came meanwhile.
async::Task<Value> revalidate_after(std::int64_t generation, async::Task<bool> assets, Value revalidation) {
  co_await assets;
  // The wait for the assets can outlast the sign-in, so the generation is compared after it; an
  // outdated one yields nil and no request.
  if (!is_bootstrap_current(generation)) co_return Value();
  co_return co_await catalog::revalidate_current_user_in_background(std::move(revalidation));
}

}  // namespace

// --- pure parts -------------------------------------------------------------------------------------

bool valid_credentials(const Value& email, const Value& password) {
  // A rough check before any request, not a validation of the address: "a@b" passes, "ab" does
  // not, and a password of only spaces is refused.
  return !is_blank(email) && !is_blank(password) && email.is_string() &&
         email.as_string().find('@') != std::string_view::npos;
}

Value invalid_credentials_error() {
  return Value::map(
      {{"code"_kw, "invalid-credentials"_kw}, {"message"_kw, "Please enter a valid email and password."}});
}

// The three credential codes share one text, so the form does not tell whether an account exists.
// A nil or unlisted code gets the general text.
Value authentication_failure_message(const Value& code) {
  const std::string c = code.is_string() ? std::string(code.as_string()) : std::string();
  if (c == "invalid-credential" || c == "wrong-password" || c == "user-not-found")
    return Value("We could not sign you in. Please check your credentials and try again.");
  if (c == "network-request-failed")
    return Value("We could not reach the sign-in service. Check your connection and try again.");
  if (c == "too-many-requests") return Value("Too many sign-in attempts. Please wait and try again.");
  return Value("Sign-in failed. Please try again.");
}

namespace {

// The user sees the text chosen from the code; the original message goes to the log and to
// :details, so the cause is not lost.
Value authentication_failed(const Value& code, const Value& message) {
  const Value code_as_text = code_text(code);
  log::line("frontend authentication failed", Value::map({{"code"_kw, code_as_text}, {"message"_kw, message}}));
  return Value::map({{"code"_kw, "authentication-failed"_kw},
                     {"message"_kw, authentication_failure_message(code_as_text)},
                     {"details"_kw, Value::map({{"cause"_kw, message}, {"cause-code"_kw, code_as_text}})}});
}

}  // namespace

Value authentication_failed_error(const Value& failure) {
  return authentication_failed(error_code(failure), error_message(failure));
}

Value authentication_failed_error(std::exception_ptr failure) {
  return authentication_failed(error_code(failure), error_message(failure));
}

Value auth_session_bootstrap_failed_error(const Value& result) {
  return bootstrap_error("auth-session-bootstrap-failed",
                         "Sign-in succeeded but application authentication setup failed. Please try again.", result);
}

Value asset_catalog_bootstrap_failed_error(const Value& result) {
  return bootstrap_error("asset-catalog-bootstrap-failed",
                         "Your account is ready, but the session assets are still unavailable. Please try again.",
                         result);
}

Value session_bootstrap_failed_error(const Value& result) {
  return bootstrap_error("session-bootstrap-failed", "Sign-in succeeded but session setup failed. Please try again.",
                         result);
}

Value error_code(const Value& failure) { return failure.is_map() ? failure.get("code"_kw) : Value(); }

// Rethrowing is how the type behind an exception_ptr is found. Only an IdentityError carries a
// code; any other failure gives nil and so ends in the general sign-in text.
Value error_code(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const IdentityError& e) {
    return Value(e.code());
  } catch (...) {
    return Value();
  }
}

// A map that has the :message key returns its value even if that is nil; a map without the key, or
// any other value, is printed as EDN.
Value error_message(const Value& failure) {
  if (failure.is_string()) return failure;
  if (failure.is_map() && failure.contains("message"_kw)) return failure.get("message"_kw);
  return Value(to_edn(failure));
}

Value error_message(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return Value(std::string(e.what()));
  } catch (...) {
    return Value("Unknown failure.");
  }
}

// To be asked again after each wait that a sign-out could have used; an answer from before a
// co_await says nothing about the state after it.
bool is_bootstrap_current(std::int64_t generation) { return generation == cells.bootstrap_generation; }

// Stages are shown for the restore at start-up only; a sign-in from the form leaves
// :ui/loading-stage untouched.
void note_loading_stage(const Value& loading_action, const Value& stage) {
  if (loading_action == "auth-restore"_kw) tx::set_ui_value("ui/loading-stage"_kw, stage);
}

// --- the flow ---------------------------------------------------------------------------------------

async::Task<Value> authenticate(Value email_in, Value password_in) {
  // The guard lives in the coroutine's frame, so it covers the bootstrap awaited below as well and
  // is released on every exit.
  const FlagGuard in_flight(cells.authentication_in_flight);
  if (!in_flight) co_return refused("authentication-in-flight"_kw);
  // The email is trimmed but the password is kept as typed, since spaces can be part of it. Nil
  // becomes empty text, which the check below refuses.
  const Value email(text::trim(email_in.is_nil() ? std::string() : to_text(email_in)));
  const Value password = password_in.is_nil() ? Value("") : password_in;
  if (!valid_credentials(email, password)) {
    show_signed_out(invalid_credentials_error());
    co_return result(false);
  }
  tx::set_ui_many(Value::map({{"ui/api-state"_kw, api_state(Value(), "auth-sign-in"_kw)}}));
  std::exception_ptr failure;
  try {
    const Value user = co_await facade().sign_in_with_email_password(email, password);
    // The bootstrap is awaited inside the try, so an error it raises also ends signed out below,
    // shown as a failed authentication.
    if (!user.is_nil()) co_return co_await bootstrap_authenticated_user(user, Value());
    // A sign-in that neither raised nor gave a user is treated as a failure, because the bootstrap
    // needs a uid and an email.
    clear_identity();
    show_signed_out(authentication_failed_error(Value("No user returned from Firebase.")));
    co_return result(false);
  } catch (...) {
    failure = std::current_exception();
  }
  clear_identity();
  show_signed_out(authentication_failed_error(failure));
  co_return result(false);
}

// On failure it has already cleared the identity and shown the error, so a caller that gets false
// only has to return.
async::Task<bool> ensure_auth_session() {
  const Value established = co_await session::establish_auth_session();
  if (action_result::is_success(established)) co_return true;
  clear_identity();
  show_signed_out(auth_session_bootstrap_failed_error(established));
  co_return false;
}

async::Task<Value> bootstrap_authenticated_user(Value user, Value options) {
  // A second bootstrap is turned away before the generation is raised, so the one that is running
  // stays current.
  const FlagGuard in_flight(cells.bootstrap_in_flight);
  if (!in_flight) co_return refused("auth-bootstrap-in-flight"_kw);
  const Value action = options.get("loading-action"_kw).truthy() ? options.get("loading-action"_kw) : "auth-sign-in"_kw;

  // This run's number. Every later comparison with g asks whether a sign-out has come since.
  const std::int64_t g = ++cells.bootstrap_generation;
  const Value uid = user.get("user-id"_kw);
  const Value email = user.get("email"_kw);
  // Checked before the user is stored as the auth session. If both are blank, the uid is the one
  // reported.
  if (is_blank(uid) || is_blank(email)) {
    clear_identity();
    show_signed_out(
        authentication_failed_error(Value(is_blank(uid) ? "Missing Firebase uid." : "Missing Firebase email.")));
    co_return result(false);
  }

  note_loading_stage(action, "opening-account"_kw);
  session::set_auth_session(user);
  // Nothing has been awaited since g was taken, so this fails only if storing the auth session
  // itself led to a sign-out.
  if (!is_bootstrap_current(g)) co_return result(false);
  if (!co_await ensure_auth_session()) co_return result(false);

  note_loading_stage(action, "restoring-settings"_kw);
  // Restored one after another and before the stream is joined, so the account's own settings are
  // in place when the session's state arrives.
  co_await tx::restore_account_speech_device_settings(uid);
  co_await tx::restore_volume_settings(uid);
  co_await tx::restore_asr_provider(uid);
  // The identity is written while the action still shows as loading; the signed-in state is
  // published only after the placement.
  tx::set_ui_many(Value::map({{"ui/current-user-admin?"_kw, session::is_admin()},
                              {"ui/api-state"_kw, api_state(Value(), action)},
                              {"ui/current-user-id"_kw, uid},
                              {"ui/current-user-email"_kw, email}}));

  note_loading_stage(action, "loading-library"_kw);
  // The catalog comes from the first source that works: the cache, then the bundle, then the
  // backend. If reading the cache raises, cached is nil and counts as no success, so the bundle is
  // tried; if that raises too, its :success false leads to the fetch below.
  Value cached;
  try {
    cached = co_await catalog::load_cached_for_current_user();
  } catch (...) {
    best_effort::gave_up("the cached catalog", "the bundled catalog is loaded instead", std::current_exception());
    cached = Value();
  }
  Value bundled;
  if (!action_result::is_success(cached)) {
    try {
      bundled = co_await catalog::load_bundled_public_catalog();
    } catch (...) {
      best_effort::gave_up("the bundled catalog", "the catalog is fetched from the backend instead",
                           std::current_exception());
      bundled = Value::map({{"success"_kw, false}});
    }
  }
  // A sign-in from the form moves on to the :asset-catalog action here, while a restore keeps
  // :auth-restore throughout.
  tx::set_ui_many(
      Value::map({{"ui/api-state"_kw, api_state(Value(), action == "auth-sign-in"_kw ? "asset-catalog"_kw : action)}}));

  Value catalog_result;
  // A cached or bundled catalog is accepted without asking the backend, so the sign-in does not
  // wait for the network here; its freshness is checked after the user is signed in.
  if (action_result::is_success(cached)) {
    catalog_result = action_result::success(Value::map({{"source"_kw, "cached"_kw}}));
  } else if (action_result::is_success(bundled)) {
    catalog_result = action_result::success(Value::map({{"source"_kw, "bundled"_kw}}));
  } else {
    std::exception_ptr failure;
    try {
      catalog_result = co_await catalog::refresh_for_current_user(Value());
    } catch (...) {
      failure = std::current_exception();
    }
    // A raised error becomes a failure result, so a refused fetch and a thrown one leave through
    // the same exit below.
    if (failure) catalog_result = action_result::failure("asset-catalog-bootstrap-failed"_kw, error_message(failure));
  }
  if (!action_result::is_success(catalog_result)) {
    clear_identity();
    show_signed_out(asset_catalog_bootstrap_failed_error(catalog_result));
    co_return result(false);
  }
  // An overtaken run must not clear the identity, which may belong to a newer state. It takes down
  // the loading state only while nobody is signed in.
  if (!is_bootstrap_current(g)) {
    if (state::queries::is_authenticated() != Value(true))
      tx::set_ui_many(Value::map({{"ui/api-state"_kw, api_state(Value(), Value())}}));
    co_return refused("auth-session-replaced"_kw);
  }

  note_loading_stage(action, "joining-session"_kw);
  const Value connected = co_await session_sync::connect_session_stream();
  bool placed = false;
  // A connected stream is not enough: the user must also be placed in a session within
  // kPlacementWaitMs. A failed connection skips the wait and leaves placed false.
  if (action_result::is_success(connected)) placed = co_await session_sync::wait_for_placement(kPlacementWaitMs);
  // Read once after both waits and used for both outcomes. If g is 3 and a sign-out has made the
  // generation 4, the run neither publishes the user nor tears down the stream and state below.
  const bool current = is_bootstrap_current(g);
  if (placed && current) {
    tx::publish_signed_in(uid, email);
    // Asked again before each background start, because publishing and starting a task both run
    // other code that could end this sign-in.
    if (is_bootstrap_current(g)) detach(preload_initial_session_image_in_background());
    if (is_bootstrap_current(g)) {
      const Value revalidation = Value::map({{"bundle-result"_kw, bundled}, {"cached-catalog"_kw, cached}});
      // With neither a cached nor a bundled catalog, the catalog was fetched from the backend
      // moments ago, so there is nothing to revalidate.
      if (action_result::is_success(cached)) {
        detach(revalidate_after(g, catalog::apply_cached_assets_in_background(cached), revalidation));
      } else if (action_result::is_success(bundled)) {
        detach(revalidate_after(g, catalog::apply_bundled_assets_in_background(bundled), revalidation));
      }
    }
    co_return result(true);
  }
  if (!current) co_return refused("auth-session-replaced"_kw);
  // The stream is closed before the sync state is reset, so no late message fills it again. The
  // error is shown last, so the sign-out's own writes to the UI entity cannot replace it.
  session_sync::disconnect_session_stream();
  session::clear_auth_session();
  sync::reconcile::reset_session_sync_state();
  tx::sign_out();
  show_signed_out(session_bootstrap_failed_error(connected));
  co_return result(false);
}

void start() {
  if (cells.started) return;
  // Registered before the restore begins, so an auth session invalidated during the restore
  // already leads to a sign-out.
  invalidation::register_handler(
      [](Value reason) -> async::Future<Value> { return force_sign_out(std::move(reason)); });
  cells.started = true;
  // Set here at once, before the restore has done anything; restore_auth_session() sets the same
  // values because it can also be called by itself.
  tx::set_ui_many(Value::map(
      {{"ui/loading-stage"_kw, "checking-account"_kw}, {"ui/api-state"_kw, api_state(Value(), "auth-restore"_kw)}}));
  detach(restore_auth_session());
}

async::Task<Value> restore_auth_session() {
  // The one end state for a restore that finds nobody, fails or raises: no stage, no error,
  // nothing loading.
  const Value signed_out = Value::map({{"ui/loading-stage"_kw, Value()},
                                       {"ui/authenticated?"_kw, false},
                                       {"ui/api-state"_kw, api_state(Value(), Value())}});
  try {
    tx::set_ui_many(Value::map(
        {{"ui/loading-stage"_kw, "checking-account"_kw}, {"ui/api-state"_kw, api_state(Value(), "auth-restore"_kw)}}));
    const Value user = co_await facade().current_user_with_id_token();
    if (user.is_nil()) {
      clear_identity();
      tx::set_ui_many(signed_out);
      co_return refused("no-session"_kw);
    }
    Value options = Value::map({{"loading-action"_kw, "auth-restore"_kw}});
    const Value bootstrapped = co_await bootstrap_authenticated_user(user, std::move(options));
    // A failed restore ends on the sign-in form without a message, even one the bootstrap showed.
    if (bootstrapped.get("ok?"_kw) != Value(true)) tx::set_ui_many(signed_out);
    // The reason still reaches the caller although the screen shows no message.
    co_return bootstrapped;
  } catch (...) {
    // A restore that fails for any reason ends signed out, like one that finds nobody. The line
    // carries the failure's message only (URL secrets stripped), never the user's summary.
    log::line("auth restore failed", Value::map({{"error"_kw, log::describe(std::current_exception())}}));
  }
  clear_identity();
  tx::set_ui_many(signed_out);
  co_return refused("restore-failed"_kw);
}

async::Task<Value> force_sign_out(Value reason) {
  const Value message = reason.get("message"_kw);
  const FlagGuard in_flight(cells.sign_out_in_flight);
  // The second caller gets success at once and does not wait for the first sign-out to finish.
  if (!in_flight) co_return action_result::success(Value::map({{"already-in-progress?"_kw, true}}));
  // Raised before the first wait, so a bootstrap that resumes during the teardown already finds
  // itself outdated.
  ++cells.bootstrap_generation;
  session_sync::disconnect_session_stream();
  sync::reconcile::reset_session_sync_state();
  // Playback and recording are stopped while the auth session still exists, so requests they make
  // while stopping can still use it.
  co_await audio::playback::teardown();
  co_await action::recording::stop_listening_for_sign_out();
  session::clear_auth_session();
  tx::sign_out();
  // Comes last because it depends on an outside service; by now the local sign-out is complete
  // whatever the answer.
  co_await sign_out_firebase();
  // Shown after the sign-out's own writes, which could otherwise wipe it. The code is
  // :auth-session-replaced for any reason that carries a message.
  if (!message.is_nil()) {
    const Value error = Value::map({{"code"_kw, "auth-session-replaced"_kw}, {"message"_kw, message}});
    tx::set_ui_many(Value::map({{"ui/api-state"_kw, api_state(error, Value())}}));
  }
  co_return action_result::success();
}

// The empty map has no :message, so a sign-out the user asked for leaves no error on screen.
async::Task<void> sign_out() { co_await force_sign_out(Value::map()); }

// Answers :ok? true even when the service failed; the failure is only logged, so it cannot undo or
// interrupt the sign-out.
async::Task<Value> sign_out_firebase() {
  try {
    co_await facade().sign_out();
  } catch (...) {
    best_effort::gave_up("signing out of the identity service", "the local sign-out has happened",
                         std::current_exception());
  }
  co_return Value::map({{"ok?"_kw, true}});
}

async::Task<bool> preload_initial_session_image() {
  try {
    const Value playback = state::queries::get_session_playback_state();
    const Value url = playback.get("current-image-url"_kw);
    // No image to load counts as success; false is kept for a preload that raised.
    if (is_blank(url)) co_return true;
    const Value asset_id = playback.get("current-image-asset-id"_kw);
    // The key joins the asset id and the trimmed URL: id 7 with URL "u" gives "7|u", and without
    // an id "no-asset|u". The same asset under a new URL therefore gets a new key.
    const std::string key =
        (asset_id.truthy() ? to_text(asset_id) : std::string("no-asset")) + "|" + text::trim(to_text(url));
    co_await styles::background_image::preload_image(key, to_text(url));
    co_return true;
  } catch (...) {
    log::line("frontend initial session image preload failed",
              Value::map({{"error"_kw, error_message(std::current_exception())}}));
  }
  co_return false;
}

async::Task<Value> preload_initial_session_image_in_background() {
  try {
    const bool loaded = co_await preload_initial_session_image();
    co_return Value(loaded);
  } catch (...) {
    log::line("frontend initial session image background preload failed",
              Value::map({{"error"_kw, error_message(std::current_exception())}}));
  }
  // Nil sets an error raised out of the preload apart from the false it returns for a failure it
  // handled itself.
  co_return Value();
}

void reset_for_testing() {
  const std::int64_t generation = cells.bootstrap_generation;
  cells = Cells{};
  // Carried over the reset: starting again from 0 would reach old numbers a second time, and a
  // task left over from before could then pass is_bootstrap_current().
  cells.bootstrap_generation = generation;
  identity_facade_slot().reset();
}

std::int64_t bootstrap_generation() { return cells.bootstrap_generation; }

}  // namespace zorva::app::auth
