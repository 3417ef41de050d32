/*
 * Stores one payload per user key as EDN text in the platform preferences and reads it back. Both
 * coroutines await the preferences instance first and then address the entry through storage_key,
 * so a read finds what a write stored only when both were given the same key. Exceptions raised
 * along the way are caught inside each coroutine and become failure results.
 */
#include "app/cache/asset_catalog.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/api/auth/firebase_rest.h"
#include "app/data/action_result.h"
#include "app/state/queries_session.h"
#include "core/edn.h"
#include "core/error.h"

namespace zorva::app::cache::asset_catalog {

std::string storage_key(const Value& user_key) {
  return std::string(kStoragePrefix) + (user_key.truthy() ? to_text(user_key) : std::string("public"));
}

Value cache_key() {
  Value id = state::queries::current_user_id();
  return id.truthy() ? id : Value("public");
}

async::Future<void> yield_for_ui() { return async::delay(async::Duration{0}); }

async::Task<Value> read(Value user_key) {
  try {
    const std::shared_ptr<platform::Preferences> prefs = co_await api::auth::firebase_rest::preferences_instance();
    const std::optional<platform::PreferenceValue> stored = prefs->get(storage_key(user_key));
    if (!stored) co_return action_result::failure("cache-missing"_kw);
    const std::string* text = std::get_if<std::string>(&*stored);
    // An entry of another preference type lands in the catch below, so the caller sees
    // :cache-read-failed, not :cache-missing.
    if (!text) throw Error("The cached catalog is not text.");
    // Copied: the entry may be rewritten while this read yields.
    const std::string edn_text = *text;
    // The parse runs in one go on the loop thread, so queued work gets its turn before it starts.
    co_await yield_for_ui();
    Value data = edn::read(edn_text);
    co_return action_result::success(Value::map({{"data"_kw, std::move(data)}}));
  } catch (const std::exception& e) {
    co_return action_result::failure("cache-read-failed"_kw, e.what());
  }
}

async::Task<Value> write(Value user_key, Value payload) {
  try {
    const std::shared_ptr<platform::Preferences> prefs = co_await api::auth::firebase_rest::preferences_instance();
    prefs->set_string(storage_key(user_key), edn::print(payload));
    co_return action_result::success();
  } catch (const std::exception& e) {
    co_return action_result::failure("cache-write-failed"_kw, e.what());
  }
}

}  // namespace zorva::app::cache::asset_catalog
