// The UI entity's write side: generic writes, the API-state pseudo key and the sign-in write.
#include "app/action/transactions_ui.h"

#include <gtest/gtest.h>

#include "../state/state_fixture.h"
#include "app/state/queries.h"

namespace zorva::app::state::transactions {
namespace transactions_ui_test {

using testing::edn;
using testing::set_ui;

class UiValuesTest : public testing::StateTest {
 protected:
  // The fallback keyword tells a retracted attribute apart from a stored false, 0 or empty text,
  // which a nil fallback would blur for anyone reading the expectations.
  static Value ui(const Value& attr) { return queries::ui_value(attr, "absent"_kw); }
};

TEST_F(UiValuesTest, NilRetractsWhileFalseZeroAndEmptyTextAreStored) {
  set_ui_value("ui/fullscreen-view"_kw, "scene-builder"_kw);
  // The attribute holds a value first, so reading absent afterwards proves that nil removed it
  // rather than that it was never there.
  set_ui_value("ui/fullscreen-view"_kw, Value());
  EXPECT_EQ(ui("ui/fullscreen-view"_kw), "absent"_kw);

  // These three values are easily mistaken for nothing. Each must survive as written, since only
  // nil retracts.
  set_listening(false);
  set_context_tab(0);
  set_listening_error("");
  EXPECT_EQ(ui("ui/listening?"_kw), Value(false));
  EXPECT_EQ(ui("ui/context-tab"_kw), Value(0));
  EXPECT_EQ(ui("ui/listening-error-message"_kw), Value(""));
  clear_listening_error();
  EXPECT_EQ(ui("ui/listening-error-message"_kw), "absent"_kw);
}

TEST_F(UiValuesTest, ApiStatePseudoKeyExpandsIntoItsThreeAttributes) {
  struct Case {
    const char* name;
    const char* given;
    Value error, loading, diagnostic;  // "absent" for a retracted attribute
  };
  // A non-nil pseudo key writes all three attributes, so a key missing from its map retracts just
  // as an explicit nil does: the first case gives only :error, and loading and diagnostic still
  // end absent. A nil pseudo key expands to nothing, which leaves the other attributes as they
  // were.
  const Case cases[] = {
      {"a text error", "{:ui/api-state {:error \"Couldn't reach the server. Check your connection and try again.\"}}",
       "Couldn't reach the server. Check your connection and try again.", "absent"_kw, "absent"_kw},
      {"an error map shows its message",
       "{:ui/api-state {:error {:code :auth-session-replaced :message \"This account signed in elsewhere.\"} "
       ":loading-action nil}}",
       "This account signed in elsewhere.", "absent"_kw, "absent"_kw},
      {"an error map without a message", "{:ui/api-state {:error {:code :x} :diagnostic \"d\"}}", "absent"_kw,
       "absent"_kw, "d"},
      {"the pseudo key wins over the attribute", "{:ui/loading-action :x :ui/api-state {:loading-action nil}}",
       "absent"_kw, "absent"_kw, "absent"_kw},
      {"another value prints", "{:ui/api-state {:error :timeout :loading-action :join-session}}", ":timeout",
       "join-session"_kw, "absent"_kw},
      {"no pseudo key leaves the others", "{:ui/loading-action :y :ui/api-state nil}", "stale", "y"_kw, "stale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every attribute starts as stale, so one left untouched shows up as stale and one retracted
    // as absent. In the last case only the loading action is written, giving stale, :y, stale.
    set_ui_many(edn("{:ui/api-error-message \"stale\" :ui/loading-action :stale :ui/api-diagnostic \"stale\"}"));
    set_ui_many(edn(c.given));
    EXPECT_EQ(ui("ui/api-error-message"_kw), c.error);
    EXPECT_EQ(ui("ui/loading-action"_kw), c.loading);
    EXPECT_EQ(ui("ui/api-diagnostic"_kw), c.diagnostic);
    EXPECT_EQ(ui("ui/api-state"_kw), "absent"_kw) << "the pseudo key is never stored";
  }
}

TEST_F(UiValuesTest, SetUiManyIsOneTransaction) {
  const Value report = set_ui_many(edn("{:ui/listening? true :ui/session-stage :active}"));
  EXPECT_EQ(ui("ui/listening?"_kw), Value(true));
  EXPECT_EQ(ui("ui/session-stage"_kw), "active"_kw);
  EXPECT_FALSE(report.is_nil());
  // A map without the pseudo key comes back unchanged, even with attributes outside the ui
  // namespace.
  EXPECT_EQ(normalize_ui_values(edn("{:a 1}")), edn("{:a 1}"));
}

TEST_F(UiValuesTest, PublishSignedInClearsTheLeftoversOfAFailedAttempt) {
  // The failed attempt is written through the pseudo key, so its error, loading action and
  // diagnostic land in the separate attributes that the sign-in has to retract. Both flags start
  // false so that their change to true is visible.
  set_ui_many(
      edn("{:ui/loading-stage :opening-account :ui/authenticated? false :ui/listening? false"
          " :ui/api-state {:error \"Wrong password.\" :loading-action :sign-in :diagnostic \"401\"}}"));
  publish_signed_in("user-1", "ada@zorva.test");
  EXPECT_EQ(ui("ui/loading-stage"_kw), "absent"_kw);
  EXPECT_EQ(ui("ui/api-error-message"_kw), "absent"_kw);
  EXPECT_EQ(ui("ui/loading-action"_kw), "absent"_kw);
  EXPECT_EQ(ui("ui/api-diagnostic"_kw), "absent"_kw);
  EXPECT_EQ(ui("ui/authenticated?"_kw), Value(true));
  EXPECT_EQ(ui("ui/listening?"_kw), Value(true));
  EXPECT_EQ(ui("ui/current-user-id"_kw), Value("user-1"));
  EXPECT_EQ(ui("ui/current-user-email"_kw), Value("ada@zorva.test"));

  // Clearing retracts the identity attributes instead of storing empty text.
  clear_current_user_email();
  clear_current_user_id();
  EXPECT_EQ(ui("ui/current-user-email"_kw), "absent"_kw);
  EXPECT_EQ(ui("ui/current-user-id"_kw), "absent"_kw);
}

}  // namespace transactions_ui_test
}  // namespace zorva::app::state::transactions
