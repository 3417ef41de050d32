// The scene builder's derived values over the store: the content tab lists, the footer's loading
// and disabled states, the selection and defaults, the validation messages, and the trigger
// conflicts with their labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state/queries.h"
#include "app/state/queries_scene_builder.h"
#include "app/state/queries_scene_lists.h"
#include "ui/views/scene_builder.h"
#include "ui/views/scene_builder_main_content.h"
#include "ui/views/scene_builder_state.h"
#include "ui/views/scene_builder_support.h"

namespace zorva::ui::views::scene_builder {
namespace scene_builder_controller_test {

using namespace literals;
using testing::SceneBuilderWindow;
using testing::ui_scene;
namespace tx = app::state::transactions;
namespace queries = app::state::queries;
using app::state::connection::db;

TEST(SceneBuilderContentTabs, ListsPositionsAndKeysForBothLayouts) {
  EXPECT_EQ(content_tabs(Value(false)), edn::read(R"([{:key :moods-locations :label "Moods & Locations"}
                                                     {:key :details :label "Details"}])"));
  EXPECT_EQ(content_tabs(Value(true)), edn::read(R"([{:key :moods-locations :label "Moods & Locations"}
      {:key :description :label "Description"} {:key :triggers :label "Triggers"}])"));
  EXPECT_EQ(content_tabs(Value("true")), content_tabs(Value(false))) << "only exactly true is narrow";
  struct Case {
    Value key;
    bool mobile;
    std::int64_t index;
  };
  // A key missing from the layout's own list falls back to position 0. "details" is 1 in the wide
  // list but 0 in the narrow one, and "triggers" is 2 narrow but 0 wide. An unknown key and nil do
  // the same.
  for (const Case& c : {Case{"details"_kw, false, 1}, Case{"details"_kw, true, 0}, Case{"triggers"_kw, true, 2},
                        Case{"triggers"_kw, false, 0}, Case{"nope"_kw, false, 0}, Case{Value(), true, 0}}) {
    EXPECT_EQ(content_tab_index(c.key, Value(c.mobile)), c.index) << edn::print(c.key) << c.mobile;
  }
  struct KeyCase {
    Value index;
    bool mobile;
    Value key;
  };
  // A position outside the list gives the first tab's key. Position 2 is valid among the three
  // narrow tabs but past the end of the two wide ones, so there it gives moods-locations, as nil
  // does.
  for (const KeyCase& c :
       {KeyCase{1, false, "details"_kw}, KeyCase{2, true, "triggers"_kw}, KeyCase{2, false, "moods-locations"_kw},
        KeyCase{-1, true, "moods-locations"_kw}, KeyCase{Value(), false, "moods-locations"_kw}}) {
    EXPECT_EQ(content_tab_key(c.index, Value(c.mobile)), c.key) << edn::print(c.index) << c.mobile;
  }
}

// --- derived values ---------------------------------------------------------------------------------------

struct SceneBuilderValues : ::testing::Test {
  // Both the store and the cells behind scene_builder_cells() live outside the fixture, so they
  // are put back here; otherwise a scene opened by one test would leak into the next.
  void SetUp() override {
    testing::init_scene_store();
    scene_builder_cells() = SceneBuilderCells{};
  }
  // Collects the inputs from the store as it is at the moment of the call. The values are
  // positional and must follow the member order of SceneBuilderInputs; the queries given d all
  // read one database value.
  static SceneBuilderInputs inputs(Value loading = Value()) {
    const Value d = db();
    return {queries::ui_value("ui/scene-builder-tab"_kw, "presets"_kw),
            queries::db_scene_catalog_options_by_creator(d, Value::vector()),
            queries::db_custom_scene_options_by_creator(d, "ada", Value::vector()),
            queries::db_scene_builder_ui_scene(d),
            queries::db_scene_builder_selected_scene_id(d),
            queries::db_scene_builder_effective_scene_id(d),
            queries::db_active_scene_trigger_metadata(d),
            std::move(loading),
            Value::vector(),
            Value::vector(),
            Value::map({{"mobile?"_kw, false}})};
  }
  static Value values(Value loading = Value()) { return scene_builder_values(inputs(std::move(loading))); }
  static void open(const char* tab, const char* id) {
    tx::set_scene_builder_tab(Value::keyword(tab));
    if (std::string(tab) == "custom") {
      tx::load_scene_builder_scene_from_catalog_id(id);
    } else {
      tx::select_preset_scene(id);
    }
  }
  // Hands over the whole trigger list, so a trigger that should stay must be repeated in the text.
  static void triggers(const char* edn_text) { tx::set_scene_builder_triggers(edn::read(edn_text)); }
};

TEST_F(SceneBuilderValues, ASelectionFromTheOtherListCountsAsNoneAndDefaultsFillTheWorkingScene) {
  open("presets", "p-tavern");
  // Changes the tab but not the selection: the selected id is still the preset p-tavern, which the
  // custom list does not hold, so no effective selection remains and the editor is off.
  tx::set_scene_builder_tab("custom"_kw);
  tx::toggle_scene_builder_mood("Tense");  // the override loaded had one mood: none left
  Value v = values();
  EXPECT_EQ(v.get("effective-selected-id"_kw), Value());
  EXPECT_EQ(v.get("editor-enabled?"_kw), Value(false));
  EXPECT_EQ(v.get("base-validation-errors"_kw), Value::vector()) << "nothing counts while disabled";
  EXPECT_EQ(v.get("missing-fields"_kw), Value::set());

  SceneBuilderInputs bare = inputs();
  bare.ui_scene = Value();
  bare.scene_builder_tab = Value();
  const Value scene = scene_builder_values(bare).get("ui-scene"_kw);
  EXPECT_EQ(scene, edn::read(R"({:scene/name "" :scene/active? true :scene/id nil :scene/moods [] :scene/description ""
                                 :scene/triggers [] :scene/locations []})"));
  // Tells a missing value from a false one: defaults must be filled by a nil test, because a
  // truthiness test would turn the given false for scene/active? back into true.
  bare.ui_scene = edn::read(R"({:scene/name nil :scene/active? false :scene/description "d"})");
  const Value kept = scene_builder_values(bare).get("ui-scene"_kw);
  EXPECT_EQ(kept.get("scene/name"_kw), Value("")) << "nil is no value";
  EXPECT_EQ(kept.get("scene/active?"_kw), Value(false)) << "false is one";
  EXPECT_EQ(kept.get("scene/description"_kw), Value("d"));
}

TEST_F(SceneBuilderValues, ValidationMessagesComeInOrderDuplicateMoodsLocations) {
  open("custom", "ada-cave");
  EXPECT_EQ(values().get("base-validation-errors"_kw),
            Value::vector({"No moods are selected for this scene.", "No locations are selected for this scene."}));
  // The other scene is named "Camp", so the match ignores case and outer spaces. The duplicate
  // message goes ahead of the two that were already there.
  tx::set_scene_builder_name(" camp ");
  EXPECT_EQ(values().get("duplicate-name?"_kw), Value(true));
  EXPECT_EQ(values().get("base-validation-errors"_kw),
            Value::vector({"The scene name duplicates another scene.", "No moods are selected for this scene.",
                           "No locations are selected for this scene."}));
  // Choosing a location removes the location message. Going back to "Cave", the scene's own stored
  // name, clears the duplicate too, so a scene is not compared with its own stored copy.
  tx::toggle_scene_builder_location("Forest");
  tx::set_scene_builder_name("Cave");
  EXPECT_EQ(values().get("base-validation-errors"_kw), Value::vector({"No moods are selected for this scene."}));
  EXPECT_EQ(values().get("missing-fields"_kw), Value::set({"moods"_kw}));
}

TEST_F(SceneBuilderValues, ButtonsByTabAndLoadingAction) {
  // labels and loading_flags run in the order save, secondary save, reset or delete;
  // third_disabled concerns the last of these.
  struct Case {
    const char* tab;
    const char* scene;
    Value loading;
    std::vector<std::string> labels;
    std::vector<bool> loading_flags;
    bool third_disabled;
  };
  // In custom, each action lights its own button. In presets, create-scene lights both save
  // buttons, while update-scene lights just the first. p-tavern has an override, so its reset is
  // enabled; p-forest has none, so its reset is disabled even while its own loading flag is true.
  const Case cases[] = {
      {"custom", "ada-camp", Value(), {"Save Scene", "Save As New", "Delete Scene"}, {false, false, false}, false},
      {"custom",
       "ada-camp",
       "update-scene"_kw,
       {"Save Scene", "Save As New", "Delete Scene"},
       {true, false, false},
       false},
      {"custom",
       "ada-camp",
       "create-scene"_kw,
       {"Save Scene", "Save As New", "Delete Scene"},
       {false, true, false},
       false},
      {"custom",
       "ada-camp",
       "delete-scene"_kw,
       {"Save Scene", "Save As New", "Delete Scene"},
       {false, false, true},
       false},
      {"presets",
       "p-tavern",
       "create-scene"_kw,
       {"Save Scene", "Save As Custom", "Reset to Default"},
       {true, true, false},
       false},
      {"presets",
       "p-tavern",
       "update-scene"_kw,
       {"Save Scene", "Save As Custom", "Reset to Default"},
       {true, false, false},
       false},
      {"presets",
       "p-forest",
       "delete-scene"_kw,
       {"Save Scene", "Save As Custom", "Reset to Default"},
       {false, false, true},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tab) + " " + c.scene + " " + edn::print(c.loading));
    open(c.tab, c.scene);
    const Value v = values(c.loading);
    const Value buttons[] = {v.get("save-scene-button"_kw), v.get("secondary-save-button"_kw),
                             v.get("reset-or-delete-button"_kw)};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(buttons[i].get("label"_kw), Value(c.labels[i]));
      EXPECT_EQ(buttons[i].get("loading?"_kw), Value(c.loading_flags[i])) << i;
    }
    // disabled? stays false for ada-camp even during delete-scene: these derived values do not
    // block presses while loading. The footer does that from loading-action, as FooterTest shows.
    EXPECT_EQ(buttons[2].get("disabled?"_kw), Value(c.third_disabled));
    EXPECT_EQ(buttons[2].get("variant"_kw), std::string(c.tab) == "custom" ? "danger"_kw : "secondary"_kw);
  }
  tx::set_scene_builder_tab("custom"_kw);
  tx::clear_scene_builder_ui_scene();
  EXPECT_EQ(values().get("reset-or-delete-button"_kw).get("disabled?"_kw), Value(true)) << "nothing selected";
}

TEST_F(SceneBuilderValues, ConflictsReportOnlyNewOrEditedTriggersAndSkipPlaceholders) {
  // ada-camp gets a stored trigger identical to the Forest Walk preset's.
  app::state::connection::app_transact(
      edn::read(R"([{:db/id "k" :scene-trigger/id "k" :scene-trigger/phrase "last call"}
                                                    {:scene/id "ada-camp" :scene/triggers ["k"]}
                                                    {:db/id "nt" :scene-trigger/id "nt" :scene-trigger/phrase "new trigger"}
                                                    {:scene/id "p-forest" :scene/triggers ["nt"]}])"));
  open("custom", "ada-camp");
  const Value stored = values();
  EXPECT_EQ(stored.get("conflicts"_kw), Value::vector()) << "an unchanged overlap is not reported";
  // Read from the working scene because the id decides how a trigger is judged: the same id with
  // the same phrase is unchanged, the same id with another phrase is edited, and an unknown id is
  // new.
  const Value working_id = ui_scene().get("scene/triggers"_kw).nth(0).get("scene-trigger/id"_kw);

  struct Case {
    const char* name;
    std::string triggers;
    Value conflicting;
    Value warnings;
  };
  // The loaded trigger as it stands. It starts no conflict by itself, as the check on stored
  // showed, but it can be the other side of one.
  const std::string kept = "{:scene-trigger/id \"" + to_text(working_id) + "\" :scene-trigger/phrase \"last call\"}";
  // Phrases are compared without case, punctuation or extra spaces, so "Last call!" conflicts with
  // "last call", while "last calls" is only close and gives a warning. The preset also holds a
  // "new trigger" phrase, so the placeholder case would conflict if placeholders were not skipped.
  // Labels are listed once per trigger, not once per text: the new "last call." matches two others
  // yet appears once, whereas e1 and e2 share a label and both appear.
  const Case cases[] = {
      {"placeholders in any form", kept + R"( {:scene-trigger/id "a" :scene-trigger/phrase "NEW TRIGGER"}
                                             {:scene-trigger/id "b" :scene-trigger/phrase " new   trigger! "})",
       Value::vector(), Value::vector()},
      {"an edited trigger", "{:scene-trigger/id \"" + to_text(working_id) + "\" :scene-trigger/phrase \"Last call!\"}",
       Value::vector({"Camp: \"Last call!\"", "Forest Walk: \"last call\""}), Value::vector()},
      {"a new one, repeated labels dropped", kept + R"( {:scene-trigger/id "n" :scene-trigger/phrase "last call."})",
       Value::vector({"Camp: \"last call\"", "Camp: \"last call.\"", "Forest Walk: \"last call\""}), Value::vector()},
      {"two triggers of one name and phrase", kept + R"( {:scene-trigger/id "e1" :scene-trigger/phrase "ember"}
                                                        {:scene-trigger/id "e2" :scene-trigger/phrase "ember"})",
       Value::vector({"Camp: \"ember\"", "Camp: \"ember\""}), Value::vector()},
      {"a probable overlap warns, with the scene's own unchanged trigger too",
       kept + R"( {:scene-trigger/id "w" :scene-trigger/phrase "last calls"})", Value::vector(),
       Value::vector({"Camp: \"last call\"", "Camp: \"last calls\"", "Forest Walk: \"last call\""})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    triggers(("[" + c.triggers + "]").c_str());
    const Value v = values();
    EXPECT_EQ(v.get("conflicting-triggers"_kw), c.conflicting);
    EXPECT_EQ(v.get("validation-warnings"_kw), c.warnings);
  }
}

TEST_F(SceneBuilderValues, TheStoredCopyAndTheOverriddenPresetAreLeftOut) {
  open("presets", "p-tavern");  // loads ada's override, trigger "duel"
  const Value duel = ui_scene().get("scene/triggers"_kw).nth(0).get("scene-trigger/id"_kw);
  // The edited "Duel!" still equals the override's stored "duel" once case and punctuation are
  // dropped, and "brawl" is new, so both take part in the comparison.
  triggers(("[{:scene-trigger/id \"" + to_text(duel) +
            "\" :scene-trigger/phrase \"Duel!\"}"
            " {:scene-trigger/id \"b\" :scene-trigger/phrase \"brawl\"}]")
               .c_str());
  const Value v = values();
  // Both ids count as changed, which gives the empty lists below their meaning: the matches were
  // left out, not merely skipped as unchanged.
  EXPECT_EQ(v.get("changed-trigger-ids"_kw), Value::set({duel, "b"}));
  EXPECT_EQ(v.get("conflicting-triggers"_kw), Value::vector()) << "neither the override's own copy nor the preset";
  EXPECT_EQ(v.get("validation-warnings"_kw), Value::vector());
}

// --- the footer --------------------------------------------------------------------------------------------

struct FooterTest : SceneBuilderWindow {};

TEST_F(FooterTest, ButtonsAreDisabledWhileLoadingWithoutASelectionOrForADuplicateName) {
  struct Case {
    const char* name;
    Value loading;
    bool enabled, duplicate, third_disabled;
    std::vector<std::string> pressed;
  };
  // Several rules combine here. Any loading action or a disabled editor stops all three buttons; a
  // duplicate name stops the two saves but leaves the third; the third button's own disabled?
  // stops just that one.
  const Case cases[] = {
      {"idle", Value(), true, false, false, {"primary", "secondary", "third"}},
      {"any loading action", "play"_kw, true, false, false, {}},
      {"editor disabled", Value(), false, false, false, {}},
      {"duplicate name", Value(), true, true, false, {"third"}},
      {"no override to reset", Value(), true, false, true, {"primary", "secondary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // The values are written by hand instead of derived from the store, so the footer's own rules
    // alone decide which buttons react.
    show(scene_builder_main_content(Value::map(
        {{"scene-builder-tab"_kw, "presets"_kw},
         {"loading-action"_kw, c.loading},
         {"editor-enabled?"_kw, c.enabled},
         {"duplicate-name?"_kw, c.duplicate},
         {"save-scene-button"_kw, Value::map({{"label"_kw, "Save Scene"}, {"on-press"_kw, record("primary")}})},
         {"secondary-save-button"_kw,
          Value::map({{"label"_kw, "Save As Custom"}, {"on-press"_kw, record("secondary")}})},
         {"reset-or-delete-button"_kw, Value::map({{"label"_kw, "Reset to Default"},
                                                   {"disabled?"_kw, c.third_disabled},
                                                   {"variant"_kw, "secondary"_kw},
                                                   {"on-press"_kw, record("third")}})}})));
    // Clicks all three every time. A disabled button must swallow its click, so the log lists just
    // the buttons that were enabled, in click order.
    for (const char* key : {"primary-save", "secondary-save", "reset-or-delete"}) click(keyed(Value::keyword(key)));
    EXPECT_EQ(log, c.pressed);
  }
}

}  // namespace scene_builder_controller_test
}  // namespace zorva::ui::views::scene_builder
