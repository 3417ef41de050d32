// A development backend test with the application's store, the catalog cache's preferences in
// memory, and helpers that read what the store and the cache hold of the catalog.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/api/auth/firebase_rest.h"
#include "app/api/auth/firebase_rest_internal.h"
#include "app/async/ui.h"
#include "app/cache/asset_catalog.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::testing {

class CatalogTest : public DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    app::state::connection::init(app::state::db::default_conn_config());
    app::sync::reconcile::reset_for_testing();
    prefs_ = std::make_shared<platform::MemoryPreferences>();
    credentials_ = std::make_shared<platform::MemoryCredentialStore>();
    api::auth::firebase_rest::stores_slot().install({prefs_, credentials_});
  }
  void TearDown() override {
    api::auth::firebase_rest::reset_for_testing();
    app::sync::reconcile::reset_for_testing();
    DevBackendTest::TearDown();
  }

  static void set_current_user(const Value& user_id) {
    app::state::connection::app_transact(
        Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()}, {"ui/current-user-id"_kw, user_id}})}));
  }
  // Signs the account in with the backend and makes it the store's current user.
  void sign_in_user(const devbackend::Account& account) {
    sign_in(account);
    set_current_user(Value(account.user_id));
  }

  std::size_t requests(std::string_view path) const {
    return const_cast<CatalogTest*>(this)->backend().requests_to(path).size();
  }
  // What the cache holds for the user key, parsed; nil when nothing.
  Value cached(const Value& user_key) const {
    const auto text = prefs_->get_string(app::cache::asset_catalog::storage_key(user_key));
    return text ? edn::read(*text) : Value();
  }
  // The stored ids of an identity attribute ("scene/id"), as a set.
  static Value stored(std::string_view id_attr) {
    SetBuilder ids;
    const Value rows =
        app::state::connection::app_query(edn::read("[:find ?id :where [?e :" + std::string(id_attr) + " ?id]]"));
    for (const Value& row : rows.items()) ids.conj(row.nth(0));
    return std::move(ids).build();
  }
  static Value stored_catalog_version() {
    return app::state::connection::app_query(edn::read(
        "[:find ?v . :where [?m :catalog-metadata/id \"asset-catalog\"] [?m :catalog-metadata/manifest-version ?v]]"));
  }
  static void frame_drawn() { app::async_ui::default_frame_scheduler().frame_drawn(); }

  std::shared_ptr<platform::MemoryPreferences> prefs_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_;
};

}  // namespace zorva::testing
