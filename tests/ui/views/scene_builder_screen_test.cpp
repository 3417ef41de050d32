// The scene builder screen on the store and the development backend, in a window on the fake
// clock: the chain of live inputs, tab and scene switching, the unsaved-changes guard and its
// popup, the saves with their checks and refusals, delete and reset, and opening the builder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/api/auth/invalidation_internal.h"
#include "app/api/auth/session.h"
#include "app/api/auth/session_internal.h"
#include "app/data/config.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_scene_lists.h"
#include "core/async_dynamic.h"
#include "devbackend/dev_backend.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/keys.h"
#include "ui/views/scene_builder.h"
#include "ui/views/scene_builder_state.h"
#include "ui/views/scene_builder_support.h"
#include "ui/views/scene_builder_triggers.h"

namespace zorva::ui::views::scene_builder {
namespace scene_builder_screen_test {

using namespace literals;
using namespace std::chrono_literals;
using devbackend::Reply;
using testing::SceneBuilderWindow;
using testing::ui_scene;
namespace tx = app::state::transactions;
namespace queries = app::state::queries;
namespace session = api::auth::session;

// Runs the whole screen against a development backend started for each test, so a click travels
// through the store and a real request and comes back as drawn nodes. The fixture points the
// config at the backend, signs ada in and marks the builder as the open view; a test then shows a
// scene, presses labels or keys, and reads the store, the popup and the requests the backend
// recorded. A special reply has to be queued before the press that sends its request. Settling
// runs frames, but a save also needs until_requests, which pumps the real I/O.
constexpr std::string_view kCreate = "/v1/scene/create", kUpdate = "/v1/scene/update", kDelete = "/v1/scene/delete";

// A function and not a constant setup step, so that its result can initialise the `backend` member
// directly.
devbackend::DevBackend::Options quiet() {
  devbackend::DevBackend::Options o;
  o.log_requests = false;
  return o;
}

// The shape of a reply that arrives but says no. The code varies by test; the message "Refused" is
// what the footer is later expected to show.
Value refusal(const char* code) {
  return Value::map({{"success"_kw, false},
                     {"error"_kw, Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, "Refused"}})}});
}

struct SceneBuilderScreen : SceneBuilderWindow {
  devbackend::DevBackend backend{quiet()};
  // Held by pointer because it can be made only after the backend has started and has an origin to
  // point at.
  std::unique_ptr<api::config::ScopedConfig> config;
  devbackend::Account ada{"ada@zorva.test", "lovelace", "ada", false};

  // The order matters: the backend starts before its origin is read, leftovers of an earlier
  // session and the shared cells are cleared before signing in, and the account exists before a
  // token is minted for it.
  SceneBuilderScreen() {
    backend.start();
    config = std::make_unique<api::config::ScopedConfig>(api::config::Config::for_backend(backend.origin()));
    session::reset_for_testing();
    app::auth::invalidation::reset_for_testing();
    scene_builder_cells() = SceneBuilderCells{};
    trigger_entry() = TriggerEntryCells{};
    backend.add_account(ada);
    // The expiry is counted in seconds: the clock's milliseconds divided by 1000, plus 3600, which
    // is one hour ahead.
    session::set_auth_session(
        Value::map({{"user-id"_kw, ada.user_id},
                    {"email"_kw, ada.email},
                    {"id-token"_kw, backend.mint_id_token(ada, session::now_ms() / 1000 + 3600)}}));
    async::Task<Value> established = session::establish_auth_session();
    // Signing in does real I/O, so the loop is pumped here until the task is ready and the test
    // body starts with a session.
    pump_until([&] { return established.is_ready(); });
    tx::set_fullscreen_view("scene-builder"_kw);
  }
  // The screen goes first, while the session, the config and the backend it may use are still
  // there. The config is dropped by hand before the members are destroyed.
  ~SceneBuilderScreen() override {
    canvas.set_root(Element());
    session::reset_for_testing();
    app::auth::invalidation::reset_for_testing();
    config.reset();
  }

  // Sixty seconds is a ceiling on the wait, not its usual length. A timeout fails the test but
  // returns from this helper alone.
  void pump_until(const std::function<bool()>& done) {
    ASSERT_TRUE(loop.pump_until(done, std::chrono::seconds(60))) << "real I/O did not settle in time";
  }
  // Real I/O until the backend has `n` requests to `path`, then the replies and frames.
  void until_requests(std::string_view path, std::size_t n) {
    // `n` counts all requests to `path` since the test began, not new ones, so a second save waits
    // for 2 and a third for 3.
    pump_until([&] { return backend.requests_to(path).size() >= n; });
    for (int i = 0; i < 20; ++i) {
      // The request reaching the backend does not mean its reply has reached the screen. The
      // condition never holds, so each round pumps for its full 5 ms, about 100 ms over the twenty
      // rounds, with frames drawn in between.
      loop.pump_until([] { return false; }, 5ms);
      settle();
    }
  }
  // Real I/O until `done`, with frames in between.
  void frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      loop.pump_until(done, 10ms);
      frames(1);
    }
    settle();
    ASSERT_TRUE(done()) << "never happened";
  }
  void open_custom(const char* id) {
    tx::set_scene_builder_tab("custom"_kw);
    tx::load_scene_builder_scene_from_catalog_id(id);
    show_builder();
  }
  void open_preset(const char* id) {
    tx::set_scene_builder_tab("presets"_kw);
    tx::select_preset_scene(id);
    show_builder();
  }
  // The tests that open a scene through the helpers above see the wide layout; a test of the
  // narrow one calls show itself.
  void show_builder() { show(scene_builder(Value::map({{"mobile?"_kw, false}}))); }
  static Value selected() { return queries::get_scene_builder_selected_scene_id(); }
  static Value tab() { return queries::ui_value("ui/scene-builder-tab"_kw, Value()); }
  bool popup_open() { return keyed("scene-builder-popup"_kw) != nullptr; }
  void press(const char* label) {
    RenderNode* n = text_node(label);
    ASSERT_NE(n, nullptr) << label;
    click(n);
  }
  // The label as the footer or a list shows it: the last text node with it (the popup lies over
  // the footer).
  void press_last(const char* label) {
    RenderNode* found = nullptr;
    for (RenderNode* n : all("text"_kw))
      if (n->element().prop("text"_kw) == Value(label)) found = n;
    ASSERT_NE(found, nullptr) << label;
    click(found);
  }
};

// --- the chain ---------------------------------------------------------------------------------------

// The cells the chain follows, as the screen's scope keys them.
std::vector<Ref<app::state::Cell>> chain_cells(const Value& user) {
  // The scope has to stay bound while the whole list below is built, hence a named local. Under
  // another scope the subscriptions would not be keyed as the screen's are.
  async::Binding<Value> scope(app::state::connection::subscription_scope, "ui.views.scene-builder/scene-builder"_kw);
  // The position in this list is the view's number less one: index 3, the custom scenes of `user`,
  // is view 4. Tests index into it, so the order has to stay that of the chain.
  return {queries::subscribe_to_ui_value("ui/scene-builder-tab"_kw, "presets"_kw),
          queries::subscribe_to_ui_value("ui/current-user-id"_kw, Value()),
          queries::subscribe_to_catalog_scene_options_by_creator(Value::vector()),
          queries::subscribe_to_custom_scene_options_by_creator(user, Value::vector()),
          queries::subscribe_to_scene_builder_ui_scene(),
          queries::subscribe_to_scene_builder_selected_scene_id(),
          queries::subscribe_to_scene_builder_effective_scene_id(),
          queries::subscribe_to_active_scene_trigger_metadata(),
          queries::subscribe_to_ui_value("ui/loading-action"_kw, Value()),
          queries::subscribe_to_catalog_moods(Value::vector()),
          queries::subscribe_to_catalog_locations(Value::vector())};
}

TEST_F(SceneBuilderScreen, TheChainSubscribesElevenTimesFollowsTheUserAndReleasesEveryCallbackOnLeaving) {
  // The counters are running totals, so the test works with differences from this starting point.
  const auto before = scene_builder_chain_subscriptions();
  open_custom("ada-camp");
  auto after = scene_builder_chain_subscriptions();
  for (int k = 0; k < kChainLength; ++k) EXPECT_EQ(after[k] - before[k], 1u) << "view " << k + 1;
  // One watcher per cell, the screen's own: asking for the cells through chain_cells adds no
  // watcher.
  for (const auto& cell : chain_cells("ada")) EXPECT_EQ(cell->watch_count(), 1u);

  // A write that leaves every value equal rebuilds nothing.
  const std::uint64_t builds = scene_builder_controller_builds();
  tx::set_scene_builder_tab("custom"_kw);
  tx::set_ui_value("ui/loading-action"_kw, Value());
  settle();
  EXPECT_EQ(scene_builder_controller_builds(), builds);

  // Another user: only view 4 subscribes again.
  tx::set_ui_value("ui/current-user-id"_kw, "bo");
  settle();
  const auto moved = scene_builder_chain_subscriptions();
  // At k == 3 the difference is 1, for the view that takes the user as an argument; the other ten
  // must keep the subscriptions they had.
  for (int k = 0; k < kChainLength; ++k) EXPECT_EQ(moved[k] - after[k], k == 3 ? 1u : 0u) << "view " << k + 1;
  // The old user's cell has to be let go as the new one is taken up, or callbacks would pile up
  // with each change of user.
  EXPECT_EQ(chain_cells("ada")[3]->watch_count(), 0u);
  EXPECT_EQ(chain_cells("bo")[3]->watch_count(), 1u);
  EXPECT_TRUE(texts() != std::vector<std::string>{}) << "still drawn";
  EXPECT_EQ(text_node("Camp"), nullptr) << "ada's scenes are no longer listed";

  // Taking the screen away is the leaving: after it no cell may still hold a callback.
  canvas.set_root(Element());
  settle();
  for (const auto& cell : chain_cells("bo")) EXPECT_EQ(cell->watch_count(), 0u);
}

// --- switching --------------------------------------------------------------------------------------------

TEST_F(SceneBuilderScreen, TheNarrowLayoutSplitsDetailsIntoDescriptionAndTriggersAndReadsAStoredDetailsAsDescription) {
  tx::set_scene_builder_tab("custom"_kw);
  tx::load_scene_builder_scene_from_catalog_id("ada-camp");
  // Written into the cells before the first show, as if the Details tab had been left chosen on
  // the wide layout.
  scene_builder_cells().content_tab = "details"_kw;
  show(scene_builder(Value::map({{"mobile?"_kw, true}})));
  for (const char* label : {"Moods & Locations", "Description", "Triggers"})
    EXPECT_NE(text_node(label), nullptr) << label;
  EXPECT_EQ(text_node("Details"), nullptr);
  EXPECT_NE(text_node("By the fire"), nullptr) << "the stored Details tab shows the description";
  EXPECT_TRUE(all("editable-trigger-field-with-context"_kw).empty()) << "the triggers have a tab of their own";
  press("Triggers");
  // The press replaces the stored "details" with one of the narrow layout's own tabs.
  EXPECT_EQ(scene_builder_cells().content_tab, "triggers"_kw);
  EXPECT_FALSE(all("editable-trigger-field-with-context"_kw).empty());
  EXPECT_EQ(text_node("By the fire"), nullptr);
}

TEST_F(SceneBuilderScreen, TabSwitchesResetTheContentTabAndLandOnTheRememberedPresetOrTheFirstCustomScene) {
  open_preset("p-tavern");
  // Moved off its default first, so that the reset by the tab switch can be seen.
  scene_builder_cells().content_tab = "details"_kw;
  press("Custom");
  EXPECT_EQ(tab(), "custom"_kw);
  EXPECT_EQ(selected(), Value("ada-camp")) << "the first custom scene by name";
  EXPECT_EQ(scene_builder_cells().content_tab, "moods-locations"_kw);
  // The preset is remembered at the moment its list is left, which is what the way back relies on
  // further down.
  EXPECT_EQ(scene_builder_cells().last_selected_preset_scene_id, Value("p-tavern"));

  press("Custom");
  EXPECT_EQ(selected(), Value("ada-camp")) << "the shown tab again changes nothing";
  scene_builder_cells().content_tab = "details"_kw;
  press("Presets");
  EXPECT_EQ(tab(), "presets"_kw);
  EXPECT_EQ(selected(), Value("p-tavern")) << "back to the remembered preset";
  // The preset p-tavern has an override of ada's, so the name loaded is "My Tavern" and not the
  // preset's own "Tavern".
  EXPECT_EQ(ui_scene().get("scene/name"_kw), Value("My Tavern")) << "its override is loaded";
  EXPECT_EQ(scene_builder_cells().content_tab, "moods-locations"_kw);

  // A remembered preset that is gone: the first preset by name.
  press("Custom");
  // An id that matches no preset. The fallback goes by name, and Forest comes before Tavern.
  scene_builder_cells().last_selected_preset_scene_id = "gone";
  press("Presets");
  EXPECT_EQ(selected(), Value("p-forest"));

  // No custom scenes: the working scene is cleared.
  tx::set_ui_value("ui/current-user-id"_kw, "bo");
  settle();
  press("Custom");
  EXPECT_EQ(selected(), Value());
  EXPECT_EQ(ui_scene().get("scene/name"_kw), Value(""));
  // The remembered id follows the fallback: "gone" led to p-forest, and leaving the Presets tab
  // then stored p-forest in its place.
  EXPECT_EQ(scene_builder_cells().last_selected_preset_scene_id, Value("p-forest"));
}

TEST_F(SceneBuilderScreen, WithoutChangesNavigationsActAtOnceAndASelectionFromTheOtherListCountsAsNone) {
  open_custom("ada-camp");
  press("Cave");
  EXPECT_FALSE(popup_open());
  EXPECT_EQ(selected(), Value("ada-cave"));

  // A preset selected while the Custom tab shows: nothing effective, nothing guarded.
  tx::select_preset_scene("p-tavern");
  tx::set_scene_builder_name("Edited");
  settle();
  // The pane is drawn at half opacity while nothing is effective. The 1 is the default for a pane
  // that sets no opacity, so a missing property fails the check.
  EXPECT_DOUBLE_EQ(keyed("scene-editor-pane"_kw)->element().number("opacity"_kw, 1), 0.5);
  press("Camp");
  // The name was edited, yet there is no popup: unsaved changes count against the effective scene,
  // and here there is none.
  EXPECT_FALSE(popup_open());
  EXPECT_EQ(selected(), Value("ada-camp"));
}

// --- the guard and the popup ----------------------------------------------------------------------------

TEST_F(SceneBuilderScreen, WithUnsavedChangesANavigationWaitsForThePopup) {
  open_custom("ada-camp");
  tx::set_scene_builder_name("Camp!");
  settle();
  press("Cave");
  ASSERT_TRUE(popup_open());
  EXPECT_EQ(selected(), Value("ada-camp"));
  // Counted from the end because the popup's texts come last, after those of the screen beneath
  // it.
  EXPECT_EQ(texts()[texts().size() - 5], "Save scene changes?") << "the question form, three buttons";
  EXPECT_EQ(text_node("Return to Scene"), nullptr);

  // Don't Save Changes runs the navigation; the edits go with the scene it replaces.
  press("Don't Save Changes");
  EXPECT_FALSE(popup_open());
  EXPECT_EQ(selected(), Value("ada-cave"));
  // "Camp!" is not carried over: the working scene now holds the stored values of Cave.
  EXPECT_EQ(ui_scene().get("scene/name"_kw), Value("Cave"));

  // Closing is guarded too; an error form lets the user return and keep the edits.
  tx::toggle_scene_builder_mood("Calm");
  tx::toggle_scene_builder_mood("Calm");
  tx::set_scene_builder_name("Cave!");
  settle();
  click(keyed("close-scene-builder"_kw));
  ASSERT_TRUE(popup_open());
  EXPECT_NE(text_node("Cannot save this scene due to errors:"), nullptr) << "no mood and no location";
  press("Return to Scene");
  EXPECT_FALSE(popup_open());
  // Returning drops the waiting close altogether. If it were kept, a later answer in the popup
  // could still run it.
  EXPECT_EQ(scene_builder_cells().pending_action, Value());
  EXPECT_EQ(ui_scene().get("scene/name"_kw), Value("Cave!"));
  EXPECT_EQ(queries::ui_value("ui/fullscreen-view"_kw, Value()), "scene-builder"_kw);
}

TEST_F(SceneBuilderScreen, SaveChangesSavesThenNavigatesAndARefusedSaveKeepsThePopupAndTheNavigation) {
  open_custom("ada-camp");
  tx::set_scene_builder_name("Camp Two");
  settle();
  // One refusal is queued, so it answers the first save; the second save gets the backend's
  // ordinary reply.
  backend.queue_reply(std::string(kUpdate), Reply::edn(refusal("boom")));
  press("Cave");
  press("Save Changes");
  until_requests(kUpdate, 1);
  ASSERT_TRUE(popup_open()) << "a refused save keeps the popup";
  EXPECT_FALSE(scene_builder_cells().confirm_busy);
  // The pending action is a function, kept after the refusal so that the next try can still run
  // it.
  EXPECT_TRUE(is_fn(scene_builder_cells().pending_action)) << "and the navigation";
  EXPECT_EQ(selected(), Value("ada-camp"));

  press("Save Changes");
  until_requests(kUpdate, 2);
  EXPECT_FALSE(popup_open());
  // The last recorded body belongs to the second try: the edited name survived the refused one and
  // was sent again.
  EXPECT_EQ(get_in(backend.requests_to(kUpdate).back().parsed_body, {"definition"_kw, "name"_kw}), Value("Camp Two"));
  EXPECT_EQ(selected(), Value("ada-cave")) << "the navigation ran after the save";
  EXPECT_EQ(tx::catalog_scene_by_id("ada-camp").get("scene/name"_kw), Value("Camp Two"));
}

TEST_F(SceneBuilderScreen, SaveAsCustomStoresANewSceneWithoutSelectingItThenNavigates) {
  open_preset("p-forest");
  tx::set_scene_builder_name("Deep Forest");
  settle();
  // Pressing another preset with an edited name is the navigation that the popup holds back.
  press("Tavern");
  press_last("Save As Custom");  // the popup's, over the footer's
  until_requests(kCreate, 1);
  EXPECT_FALSE(popup_open());
  const Value created = backend.requests_to(kCreate).back().parsed_body;
  // " copy" is added to the edited name, not to the preset's own: "Deep Forest" becomes "Deep
  // Forest copy".
  EXPECT_EQ(get_in(created, {"definition"_kw, "name"_kw}), Value("Deep Forest copy"));
  // The scene id is read from the request itself, so this checks that the store holds the scene
  // under the id that was sent.
  EXPECT_FALSE(tx::catalog_scene_by_id(created.get("scene-id"_kw)).is_nil()) << "stored";
  EXPECT_EQ(tab(), "presets"_kw);
  EXPECT_EQ(selected(), Value("p-tavern")) << "the navigation, not the new scene";
}

TEST_F(SceneBuilderScreen, ADirectSaveWithWarningsOpensThePopupWhosePrimaryChoiceRunsThePrimarySave) {
  open_custom("ada-camp");
  // "last calls" is close to the phrase "last call" of the scene Forest Walk but not equal to it,
  // which makes a warning and not an error.
  tx::set_scene_builder_triggers(edn::read(R"([{:scene-trigger/id "x" :scene-trigger/phrase "last calls"}])"));
  settle();
  press_last("Save As New");
  ASSERT_TRUE(popup_open());
  EXPECT_NE(text_node("Potential trigger overlap:"), nullptr);
  EXPECT_NE(text_node("• Forest Walk: \"last call\""), nullptr);
  // The popup was opened by a save, so no navigation is waiting behind it.
  EXPECT_FALSE(scene_builder_cells().confirm_navigation);
  press("Save Changes");
  until_requests(kUpdate, 1);
  // Save As New was pressed first, but Save Changes in the popup updates the open scene, so no
  // create may be sent.
  EXPECT_TRUE(backend.requests_to(kCreate).empty()) << "the primary save, whichever button opened it";
  EXPECT_FALSE(popup_open());
  EXPECT_EQ(selected(), Value("ada-camp"));
}

TEST_F(SceneBuilderScreen, TheSaveCheckShowsErrorsOrWarningsInThePopupAndOtherwiseSavesAtOnce) {
  struct Case {
    const char* name;
    const char* triggers;
    bool no_locations;
    const char* title;  // nullptr: saved at once
  };
  // The phrases differ in how near they come to another scene's "last call": the same phrase is an
  // error, "last calls" a warning, "campfire tales" neither. The first case has no phrase at all
  // and fails for its missing location.
  const Case cases[] = {
      {"errors", "[]", true, "Cannot save this scene due to errors:"},
      {"an error conflict", R"([{:scene-trigger/id "x" :scene-trigger/phrase "last call"}])", false,
       "Cannot save this scene due to errors:"},
      {"warnings only", R"([{:scene-trigger/id "x" :scene-trigger/phrase "last calls"}])", false,
       "Save scene changes?"},
      {"none", R"([{:scene-trigger/id "x" :scene-trigger/phrase "campfire tales"}])", false, nullptr},
  };
  // The backend's record grows through the whole loop, so the expected total is carried along: 0
  // for the first three cases, 1 after the last.
  std::size_t updates = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading the scene again drops the triggers and the location change of the case before.
    open_custom("ada-camp");
    tx::set_scene_builder_triggers(edn::read(c.triggers));
    // Forest is the chosen location of this scene, so one toggle takes it away and leaves none.
    if (c.no_locations) tx::toggle_scene_builder_location("Forest");
    settle();
    press_last("Save Scene");
    if (c.title != nullptr) {
      ASSERT_TRUE(popup_open());
      EXPECT_NE(text_node(c.title), nullptr);
      // Save Changes belongs to the question form; with errors in the list the popup must not
      // offer it.
      EXPECT_EQ(text_node("Save Changes") != nullptr, std::string(c.title) == "Save scene changes?");
      settle();
      EXPECT_EQ(backend.requests_to(kUpdate).size(), updates) << "nothing saved";
      press("Return to Scene");
      EXPECT_FALSE(popup_open());
    } else {
      EXPECT_FALSE(popup_open());
      until_requests(kUpdate, ++updates);
      EXPECT_EQ(get_in(backend.requests_to(kUpdate).back().parsed_body, {"definition"_kw, "triggers"_kw}).count(), 1u);
    }
  }
}

TEST_F(SceneBuilderScreen, AnInvalidDefinitionStartsTheFlashAndASecondRefusalRestartsIt) {
  open_custom("ada-camp");
  const Value invalid = edn::read(R"({:success false :error {:code :invalid-scene-definition
      :message "Choose at least one mood and one location." :details {:missing-fields [:locations]}}})");
  // Two identical refusals, one for each press below; the second must not be answered by an
  // ordinary success.
  backend.queue_reply(std::string(kUpdate), Reply::edn(invalid));
  backend.queue_reply(std::string(kUpdate), Reply::edn(invalid));
  const std::int64_t seq = scene_builder_cells().validation_flash_seq;
  press_last("Save Scene");
  until_requests(kUpdate, 1);
  EXPECT_TRUE(scene_builder_cells().validation_flash);
  // The reply names the missing fields in a vector, the cells hold them as a set.
  EXPECT_EQ(scene_builder_cells().validation_flash_fields, Value::set({"locations"_kw}));
  // The flag is already true when the second refusal comes, so it alone could not show a restart.
  // The sequence number goes up by one per refusal, here to seq + 1 and then seq + 2.
  EXPECT_EQ(scene_builder_cells().validation_flash_seq, seq + 1);
  press_last("Save Scene");
  until_requests(kUpdate, 2);
  EXPECT_EQ(scene_builder_cells().validation_flash_seq, seq + 2);
}

TEST_F(SceneBuilderScreen, APopupSaveThatThrowsLeavesTheBusyFlagClearAndTheErrorGoesOn) {
  // popup_save is called directly, without a screen, so the popup has to be marked open by hand to
  // see that a failure leaves it open.
  scene_builder_cells().confirm_open = true;
  int redraws = 0;
  // The lambda holds no co_await or co_return, so it is a plain function and not a coroutine: it
  // throws when it is called, before there is a task to wait on. The second argument stands in for
  // the screen's redraw and counts the calls.
  async::Task<Value> save =
      popup_save([]() -> async::Task<Value> { throw Error("save exploded"); }, [&] { ++redraws; });
  pump_until([&] { return save.is_ready(); });
  EXPECT_FALSE(scene_builder_cells().confirm_busy);
  EXPECT_TRUE(scene_builder_cells().confirm_open);
  EXPECT_EQ(redraws, 3) << "busy drawn, the failure said, then busy cleared";
  EXPECT_EQ(scene_builder_cells().save_error, Value("That did not work. Please try again."));
  // The caller still gets the error through the task, after the cells have been put in order.
  EXPECT_THROW(save.get(), Error);
}

// A blank name was once sent, refused by the backend without a word. The save check now refuses
// it in the popup, and nothing is sent.
TEST_F(SceneBuilderScreen, ABlankNameIsRefusedBeforeAnythingIsSent) {
  open_custom("ada-camp");
  // Three spaces: not an empty string, but blank to the save check.
  tx::set_scene_builder_name("   ");
  settle();
  press_last("Save Scene");
  ASSERT_TRUE(popup_open());
  EXPECT_NE(text_node("Cannot save this scene due to errors:"), nullptr);
  EXPECT_NE(text_node("• The scene name is blank."), nullptr);
  // The popup is still open at this point; pressing the footer's button beneath it must not lead
  // to a request either.
  press_last("Save As New");
  settle();
  EXPECT_TRUE(backend.requests_to(kUpdate).empty());
  EXPECT_TRUE(backend.requests_to(kCreate).empty());
  press("Return to Scene");
  for (RenderNode* n : all("text"_kw)) {
    const Value t = n->element().prop("text"_kw);
    // The search for a character other than a space also fails on an empty string, so the last
    // condition is needed to let empty texts pass and catch "   " alone.
    EXPECT_FALSE(t.is_string() && t.as_string().find_first_not_of(" ") == std::string_view::npos &&
                 !t.as_string().empty())
        << "no blank entry anywhere";
  }
}

// A save the backend refused, or that could not reach it, once ended without a word. Its reason
// now shows above the footer's buttons until the next save or another scene.
TEST_F(SceneBuilderScreen, AFailedSaveSaysWhyAboveTheButtonsUntilTheNextSaveOrAnotherScene) {
  open_custom("ada-camp");
  // An absent line and an empty one both read as "", so the checks below need no separate test for
  // the node.
  const auto said = [&] {
    RenderNode* line = keyed("save-error"_kw);
    return line == nullptr ? std::string() : std::string(line->element().prop("text"_kw).as_string());
  };
  EXPECT_EQ(said(), "");
  backend.queue_reply(std::string(kUpdate), Reply::edn(refusal("busy")));
  press_last("Save Scene");
  until_requests(kUpdate, 1);
  EXPECT_EQ(said(), "Refused");
  // A dropped reply carries no message, so the text expected next is the screen's own, unlike
  // "Refused", which came with the reply.
  backend.queue_reply(std::string(kUpdate), Reply::dropped());
  press_last("Save Scene");
  until_requests(kUpdate, 2);
  EXPECT_EQ(said(), "Couldn't reach the server. Check your connection and try again.");
  // Nothing is queued for the third save, so it goes through and the message is cleared.
  press_last("Save Scene");
  until_requests(kUpdate, 3);
  EXPECT_EQ(said(), "") << "saved";

  backend.queue_reply(std::string(kUpdate), Reply::dropped());
  press_last("Save Scene");
  until_requests(kUpdate, 4);
  EXPECT_NE(said(), "");
  // The scene was not edited, so Cave opens without the popup even though the last save failed.
  press("Cave");
  settle();
  EXPECT_EQ(said(), "") << "another scene";
}

TEST_F(SceneBuilderScreen, DeleteAndResetRunAtOnceWithoutThePopup) {
  open_custom("ada-cave");
  // An unsaved edit is made first, since without one the missing popup would prove nothing.
  tx::set_scene_builder_name("Cave edited");
  settle();
  press_last("Delete Scene");
  EXPECT_FALSE(popup_open()) << "not guarded";
  until_requests(kDelete, 1);
  EXPECT_TRUE(tx::catalog_scene_by_id("ada-cave").is_nil());
  // With the deleted scene gone, the selection falls to ada's remaining scene Camp.
  EXPECT_EQ(selected(), Value("ada-camp"));

  press("Presets");
  press("Tavern");
  EXPECT_EQ(ui_scene().get("scene/name"_kw), Value("My Tavern"));
  press_last("Reset to Default");
  // Resetting a preset is a delete as well, of the override stored over it, so this is the second
  // request to that path.
  until_requests(kDelete, 2);
  // ada-tavern is the override that gave the name "My Tavern"; once it is gone the preset shows
  // "Tavern" again.
  EXPECT_TRUE(tx::catalog_scene_by_id("ada-tavern").is_nil());
  EXPECT_EQ(ui_scene().get("scene/name"_kw), Value("Tavern")) << "the preset's own values";
}

TEST_F(SceneBuilderScreen, OpeningTheBuilderOnTheSessionsCustomSceneShowsItSelected) {
  // Writes the session's selected scene into the store as a reference by scene id, without going
  // through the builder.
  app::state::connection::app_transact(
      Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()},
                                 {"ui/selected-scene"_kw, Value::vector({"scene/id"_kw, "ada-cave"})}})}));
  // The fixture has already marked the builder as open, so it is closed first and the opening
  // below starts from a closed view.
  tx::close_fullscreen_view();
  tx::open_scene_builder();
  show_builder();
  EXPECT_EQ(queries::ui_value("ui/fullscreen-view"_kw, Value()), "scene-builder"_kw);
  EXPECT_EQ(tab(), "custom"_kw);
  EXPECT_EQ(selected(), Value("ada-cave"));
  // The name field is keyed by the scene's id and "::name", so finding it also shows which scene
  // is being edited.
  ASSERT_NE(line_edit(Value("ada-cave::name")), nullptr);
  EXPECT_EQ(line_edit(Value("ada-cave::name"))->text(), "Cave");
}

// --- the keyboard -------------------------------------------------------------------------------------

// What has the keys: the field's key, or the texts of the marked control; "" for an invisible stop.
std::string keyed_focus(Canvas& canvas) {
  InputNode* f = canvas.keys().focused();
  QWidget* w = QApplication::focusWidget();
  // Two focuses have to agree: the canvas marks a node, and Qt's focus lies on the canvas or on
  // that node's own widget. If they disagree, the user would see no mark where the keys go, which
  // counts as an invisible stop.
  if (f == nullptr || (w != &canvas && w != f->focus_widget())) return "";
  if (f->focus_widget() != nullptr) return "field " + edn::print(f->element().key());
  std::string label;
  // Gathers the texts below the control, parents before children, joined by single spaces.
  std::function<void(RenderNode&)> walk = [&](RenderNode& n) {
    if (n.element().kind_name() == "text"_kw && n.element().prop("text"_kw).is_string())
      label += (label.empty() ? "" : " ") + std::string(n.element().prop("text"_kw).as_string());
    for (std::size_t i = 0; i < n.child_count(); ++i) walk(n.child(i));
  };
  walk(*f);
  // A control without text gets a name of its own, so that it is not mistaken for the "" of an
  // invisible stop.
  return label.empty() ? "(unlabelled)" : label;
}

// The tabs, the scene list and the Moods and Locations lists are one stop each, entered at the
// chosen item where there is one; the arrows reach the rest of each.
TEST_F(SceneBuilderScreen, TabReachesTheListsMoodsLocationsAndFooterAndEscapeLeavesThePopupThenTheBuilder) {
  open_custom("ada-camp");
  canvas.setFocus();
  // Keys go to the widget with Qt's focus, as real typing would, and to the canvas when there is
  // none.
  const auto key = [this](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QWidget* w = QApplication::focusWidget();
    QTest::keyClick(w != nullptr ? w : &canvas, k, m);
    settle();
  };
  std::vector<std::string> seen;
  for (int i = 0; i < 60; ++i) {
    key(Qt::Key_Tab);
    seen.push_back(keyed_focus(canvas));
    ASSERT_NE(seen.back(), "") << "an invisible stop after " << ::testing::PrintToString(seen);
    // The first stop always equals itself, so the comparison starts with the second. Coming back
    // to it means one full round; 60 presses is the limit should that not happen.
    if (seen.size() > 1 && seen.back() == seen.front()) break;
  }
  const auto reached = [&](const std::string& label) {
    return std::find(seen.begin(), seen.end(), label) != seen.end();
  };
  for (const char* label : {"Custom", "Camp", "Calm", "Forest", "Save Scene"})
    EXPECT_TRUE(reached(label)) << label << " in " << ::testing::PrintToString(seen);
  // The neighbours of the chosen items: Tab must pass them by, and the walks below reach them with
  // the arrows.
  for (const char* label : {"Presets", "Cave", "Casual", "Tense", "Tavern"})
    EXPECT_FALSE(reached(label)) << label << " is in a group, not a stop of its own";
  EXPECT_EQ(seen.back(), seen.front()) << "round to the start " << ::testing::PrintToString(seen);
  // Inside each group, the arrows.
  struct Walk {
    const char* from;
    Qt::Key arrow;
    std::vector<std::string> to;
  };
  const std::vector<Walk> walks = {{"Custom", Qt::Key_Left, {"Presets"}},
                                   {"Camp", Qt::Key_Down, {"Cave"}},
                                   {"Calm", Qt::Key_Down, {"Casual", "Tense"}},
                                   {"Forest", Qt::Key_Down, {"Tavern"}}};
  for (const Walk& w : walks) {
    // Tabs on to the group's entry from wherever the last walk ended, again with a limit of 60.
    for (int i = 0; i < 60 && keyed_focus(canvas) != w.from; ++i) key(Qt::Key_Tab);
    ASSERT_EQ(keyed_focus(canvas), w.from);
    for (const std::string& to : w.to) {
      key(w.arrow);
      EXPECT_EQ(keyed_focus(canvas), to) << "from " << w.from;
    }
    // One step back in the other direction: from Presets to Custom and from Cave to Camp, but from
    // Tense no further than Casual.
    key(w.arrow == Qt::Key_Left ? Qt::Key_Right : Qt::Key_Up);
  }

  // Escape with unsaved changes: the guard's popup, which keeps the keys, and Escape returns.
  tx::set_scene_builder_name("Camp!");
  settle();
  key(Qt::Key_Escape);
  ASSERT_TRUE(popup_open()) << "the close is guarded";
  std::vector<std::string> in_popup;
  // Four presses for three buttons: the fourth has to be Save Changes again, which shows that Tab
  // stays inside the popup.
  for (int i = 0; i < 4; ++i) {
    key(Qt::Key_Tab);
    in_popup.push_back(keyed_focus(canvas));
  }
  EXPECT_EQ(in_popup,
            (std::vector<std::string>{"Save Changes", "Save As Custom", "Don't Save Changes", "Save Changes"}));
  key(Qt::Key_Escape);
  EXPECT_FALSE(popup_open()) << "Escape returns to the scene";
  EXPECT_EQ(ui_scene().get("scene/name"_kw), Value("Camp!"));
  // Escape in the popup answers the popup alone; the close that opened it is not carried out.
  EXPECT_EQ(queries::ui_value("ui/fullscreen-view"_kw, Value()), "scene-builder"_kw);

  // Escape again, then Don't Save Changes pressed with Enter: the builder closes.
  key(Qt::Key_Escape);
  ASSERT_TRUE(popup_open());
  // As in the round above, the first Tab lands on Save Changes, so the third reaches Don't Save
  // Changes.
  for (int i = 0; i < 3; ++i) key(Qt::Key_Tab);
  ASSERT_EQ(keyed_focus(canvas), "Don't Save Changes");
  key(Qt::Key_Return);
  // No value means no fullscreen view: the held-back close has now run.
  EXPECT_EQ(queries::ui_value("ui/fullscreen-view"_kw, Value()), Value());
}

}  // namespace scene_builder_screen_test
}  // namespace zorva::ui::views::scene_builder
