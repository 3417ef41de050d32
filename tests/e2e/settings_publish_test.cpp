// The appearance settings over loopback: the style, the frames and the override reach the backend
// through the client facade as authenticated EDN posts on their routes.
#include <gtest/gtest.h>

#include <memory>

#include "app/action/transactions_appearance.h"
#include "app/action/transactions_location_frames.h"
#include "app/action/transactions_settings_internal.h"
#include "app/action/transactions_ui.h"
#include "app/data/data_structures/customization.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "app/state/queries_session.h"
#include "core/edn.h"
#include "platform/preferences.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::app {
namespace settings_publish_test {

namespace tx = state::transactions;

// Sends three appearance settings through the client facade and compares what the backend received
// with what the application's store keeps. SetUp opens the store's connection, signs the user in
// and adds the user's entity, and the writes under test come after that. only_body() takes the
// single post from a route and record() reads a setting back from the store, so one test can hold
// the two against each other.
class SettingsPublishTest : public zorva::testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    state::connection::init(state::db::default_conn_config());
    tx::settings_internal::reset_appearance_cells();
    // The slot hands back the store it held, which TearDown needs to put back for the tests that
    // follow.
    previous_store_ = state::preferences::store_slot().install(std::make_shared<platform::MemoryPreferences>());
    sign_in(user_);
    tx::publish_signed_in(user_.user_id, user_.email);
    state::connection::app_transact(Value::vector({Value::map({{"user/id"_kw, user_.user_id}})}));
    // Requests made while signing in are dropped here, because the tests look only at what comes
    // after.
    backend().clear_requests();
  }
  void TearDown() override {
    state::preferences::store_slot().install(previous_store_);
    DevBackendTest::TearDown();
  }

  // The one request on the path: its EDN body, after checking its credentials.
  Value only_body(std::string_view path) {
    const auto requests = backend().requests_to(path);
    EXPECT_EQ(requests.size(), 1u) << path;
    // EXPECT_EQ does not stop the function, so an empty list must return before requests[0] is
    // read.
    if (requests.empty()) return Value();
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].header("authorization").has_value()) << "an authenticated call";
    return requests[0].parsed_body;
  }
  Value record(const char* attr) {
    return state::queries::db_user_attr(state::connection::db(), Value(user_.user_id), Value::keyword(attr));
  }

 private:
  std::shared_ptr<platform::Preferences> previous_store_;
};

TEST_F(SettingsPublishTest, StyleFramesAndOverrideArePostedToTheirRoutes) {
  EXPECT_EQ(await<Value>(tx::persist_visual_style("simple")), "simple"_kw);
  EXPECT_EQ(only_body("/v1/user/save-visual-style"), edn::read("{:visual-style :simple}"));

  // Of the two entries only "Forest" counts as a location: the blank name " " is gone once the
  // frames are parsed, which gives the count of 1 below.
  await<void>(tx::publish_location_frames(user_.user_id, edn::read(R"({"Forest" {:gap 3} " " {:gap 1}})")));
  const Value frames = only_body("/v1/user/save-location-frames");
  EXPECT_EQ(frames.get("location-frames"_kw), record("user/location-frames"));
  EXPECT_EQ(data_structures::customization::parse_location_frames(frames.get("location-frames"_kw)).count(), 1u);

  await<Value>(tx::persist_location_style_override(false));
  // The override travels as EDN text inside a string, not as a nested map, and false comes out as
  // the empty map.
  EXPECT_EQ(only_body("/v1/user/save-location-style-override"), edn::read(R"({:location-style-override "{}"})"));
}

}  // namespace settings_publish_test
}  // namespace zorva::app
