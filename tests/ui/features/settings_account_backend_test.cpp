// The Account section's handlers against the development backend over loopback: the display-name
// save sends the trimmed name once and shows the backend's refusal; a submission that throws
// leaves the saving flag clear; the second press of the sign-out button signs the user out.
#include <gtest/gtest.h>

#include "app/action/session.h"
#include "app/action/transactions.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"
#include "ui/features/settings_account.h"

namespace zorva::ui::features::settings {
namespace settings_account_backend_test {

using devbackend::Reply;
namespace tx = app::state::transactions;
// The same path keys the scripted replies and the lookup of recorded requests, so a test cannot
// script one route and count another.
constexpr std::string_view kRoute = "/v1/user/update-display-name";

// Every test starts signed in as user_, with "Ada" as the display name in both the app database
// and the settings cells. The cells and the sync queue outlive a single test, so they are reset on
// the way in and on the way out.
class AccountBackendTest : public zorva::testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    app::state::connection::init(app::state::db::default_conn_config());
    app::sync::reconcile::reset_for_testing();
    cells() = Cells{};
    // The install call hands back the hydration that was in place, which is kept for TearDown.
    // Both lambdas read hydration_breaks_ when they are called, so a test may flip it after SetUp:
    // while false, the first reports success and the second does nothing; once true, the first
    // yields false and the second throws.
    previous_hydration_ = app::action::session::asset_hydration_slot().install(
        {[this](Value) { return async::Future<bool>::ready(!hydration_breaks_); },
         [this](Value) {
           if (hydration_breaks_) throw Error("retry queue refused");
         }});
    sign_in(user_);
    tx::publish_signed_in(user_.user_id, user_.email);
    // This seeds the row that stored_name() reads. A test that still finds "Ada" there after a
    // save knows that the save did not change the database.
    app::state::connection::app_transact(
        Value::vector({Value::map({{"user/id"_kw, user_.user_id}, {"user/display-name"_kw, "Ada"}})}));
    sync_settings_local_state(
        Value::map({{"current-user-id"_kw, user_.user_id}, {"current-user-display-name"_kw, "Ada"}}));
    // Clearing comes last, so requests recorded during the setup are not counted by a test that
    // expects exactly one.
    backend().clear_requests();
  }
  void TearDown() override {
    // The installed lambdas capture this fixture, so they must be replaced before it is destroyed.
    app::action::session::asset_hydration_slot().install(std::move(previous_hydration_));
    app::sync::reconcile::reset_for_testing();
    cells() = Cells{};
    DevBackendTest::TearDown();
  }
  // The change is applied at once and counted afterwards, so the handlers' cell writes are visible
  // as soon as they return. The callback captures the fixture and must not outlive it.
  Rebuild rebuild() {
    return [this](const Change& change) {
      change();
      ++rebuilds_;
    };
  }
  // The name is pulled from the database through the user's id, not taken from the cells, which
  // separates what was stored from what the field shows.
  Value stored_name() {
    return app::state::db_api::pull(app::state::connection::db(), edn::read("[:user/display-name]"),
                                    Value::vector({"user/id"_kw, user_.user_id}))
        .get("user/display-name"_kw);
  }

  int rebuilds_ = 0;
  bool hydration_breaks_ = false;
  app::action::session::AssetHydration previous_hydration_;
};

TEST_F(AccountBackendTest, ASaveSendsTheTrimmedNameOnceAndKeepsItInTheField) {
  begin_account_display_name_edit(rebuild());
  set_account_display_name_draft("  Ada L. ");
  // The future is held before being awaited so that the saving flag can be seen while the request
  // is still under way.
  auto saving = save_account_display_name(rebuild(), "Ada");
  EXPECT_TRUE(cells().account_display_name_saving);
  await<void>(saving);
  const auto sent = backend().requests_to(kRoute);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().parsed_body.get("user-display-name"_kw), Value("Ada L."));
  EXPECT_FALSE(cells().account_display_name_saving);
  EXPECT_FALSE(cells().account_display_name_editing);
  EXPECT_EQ(cells().account_display_name_draft, Value("Ada L."));
  EXPECT_EQ(stored_name(), Value("Ada L."));
}

TEST_F(AccountBackendTest, ARefusedSaveShowsTheBackendsMessageAndStaysInEditMode) {
  backend().set_reply(
      std::string(kRoute),
      Reply::edn(edn::read(R"({:success false :error {:code :invalid-name :message "Name is taken."}})"), 400));
  // The draft differs from the stored "Ada" and is not blank, so the save does reach the backend
  // and gets the scripted 400.
  begin_account_display_name_edit(rebuild());
  set_account_display_name_draft("Bo");
  await<void>(save_account_display_name(rebuild(), "Ada"));
  EXPECT_EQ(cells().account_display_name_error, Value("Name is taken."));
  EXPECT_TRUE(cells().account_display_name_editing);
  EXPECT_EQ(cells().account_display_name_draft, Value("Bo")) << "the draft stays as typed";
  EXPECT_EQ(stored_name(), Value("Ada"));
}

TEST_F(AccountBackendTest, ASubmissionThatThrowsLeavesTheSavingFlagClear) {
  // A reply carrying a snapshot whose assets cannot be fetched, with a retry queue that refuses:
  // the submission raises.
  hydration_breaks_ = true;
  // The reply itself reports success, so the error comes from handling the snapshot and not from a
  // refusal.
  backend().set_reply(std::string(kRoute),
                      Reply::edn(edn::read("{:success true :session-snapshot {:session/id \"x\"}}")));
  begin_account_display_name_edit(rebuild());
  set_account_display_name_draft("Bo");
  async::Future<void> saving = save_account_display_name(rebuild(), "Ada");
  // Pumping until the future is ready leaves the error inside it, where has_error() can check it.
  pump_until([&] { return saving.is_ready(); });
  EXPECT_TRUE(saving.has_error());
  EXPECT_FALSE(cells().account_display_name_saving);
  EXPECT_TRUE(cells().account_display_name_editing);
}

TEST_F(AccountBackendTest, TheSecondPressSignsOut) {
  await<void>(submit_sign_out(rebuild()));
  EXPECT_TRUE(cells().sign_out_confirm_visible);
  EXPECT_EQ(app::state::queries::is_authenticated(), Value(true));
  // The count is taken after the first press, so the comparison below covers the second press
  // alone.
  const int rebuilds = rebuilds_;
  await<void>(submit_sign_out(rebuild()));
  EXPECT_FALSE(cells().sign_out_confirm_visible);
  EXPECT_EQ(rebuilds_, rebuilds) << "the confirmation is hidden without a rebuild";
  // Comparing against true accepts either false or an empty value as signed out.
  EXPECT_NE(app::state::queries::is_authenticated(), Value(true));
}

}  // namespace settings_account_backend_test
}  // namespace zorva::ui::features::settings
