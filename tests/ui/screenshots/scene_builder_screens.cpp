// The scene builder's parts with fixture values: the scene list beside the editor pane on the
// Moods & Locations tab (with a missing location) and on the Details tab with a trigger being
// edited, the locked pane, and the popup's save, warning and error forms.
#include "app/action/transactions_scene_builder.h"
#include "app/action/transactions_scene_draft.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries_scene_builder.h"
#include "core/edn.h"
#include "support/ui/screenshot_registry.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/theme.h"
#include "ui/views/scene_builder.h"
#include "ui/views/scene_builder_editor.h"
#include "ui/views/scene_builder_list.h"
#include "ui/views/scene_builder_popup.h"
#include "ui/views/scene_builder_state.h"
#include "ui/views/scene_builder_triggers.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace sb = views::scene_builder;

const QColor kBackground(0x0D, 0x10, 0x15);

// Lays the keys of the EDN map in extra over a fixed scene, so a caller writes only what differs:
// "{}" keeps the empty locations, while {:scene/locations ["Ocean"]} replaces them. The text must
// be a readable EDN map.
Value scene(const char* extra) {
  const Value base = edn::read(R"({:scene/id "scene-builder-ui" :scene/name "Moonlit Harbor" :scene/active? nil
      :scene/moods ["Calm" "Eerie"] :scene/locations []
      :scene/description "Fog rolls over the docks while the lanterns sway."
      :scene/triggers [{:scene-trigger/id "a" :scene-trigger/phrase "ship's bell"}
                       {:scene-trigger/id "b" :scene-trigger/phrase "smugglers" :scene-trigger/mood "Eerie"}
                       {:scene-trigger/id "c" :scene-trigger/phrase "New Trigger"}]})");
  return merge(base, edn::read(extra));
}

// Builds both panes from literal values, with no scene looked up in the store. When enabled is
// false the list has no selected scene and the editor is told it is disabled, though it still
// receives the scene.
Element builder_parts(const Value& tab, const Value& scene_map, bool enabled) {
  // The third name is overlong on purpose, to show how a pill treats text it can't hold.
  const Value options = edn::read(R"([{:scene/id "s1" :scene/name "Camp"} {:scene/id "s2" :scene/name "Moonlit Harbor"}
                                      {:scene/id "s3" :scene/name "A name far too long to fit on a pill of the list"}])");
  Element list = sb::scene_list_pane(Value::map({{"scene-builder-tab"_kw, "custom"_kw},
                                                 {"active-scene-options"_kw, options},
                                                 {"effective-selected-id"_kw, enabled ? Value("s2") : Value()}}));
  // The active tab is passed both as a keyword and as an index into content-tabs, and the two must
  // agree: details is entry 1, and anything else falls to 0. Reordering the tabs means changing
  // this choice too.
  Element pane = sb::scene_editor_pane(Value::map(
      {{"ui-scene"_kw, scene_map},
       {"selected-scene-id"_kw, "s2"},
       {"scene-builder-tab"_kw, "custom"_kw},
       {"editor-enabled?"_kw, enabled},
       {"content-tabs"_kw,
        edn::read(R"([{:key :moods-locations :label "Moods & Locations"} {:key :details :label "Details"}])")},
       {"active-content-tab"_kw, tab},
       {"active-content-tab-index"_kw, tab == "details"_kw ? 1 : 0},
       {"all-moods"_kw, edn::read(R"(["Calm" "Casual" "Eerie" "Tense"])")},
       {"all-locations"_kw, edn::read(R"(["Ocean" "Forest" "Tavern"])")}}));
  // The list keeps its own width and the expanded pane takes what remains after the padding and
  // the gap of 16; stretch gives both the full height.
  return colored_box(kBackground, padding(Insets::all(16), row({list, sized_box(16, std::nullopt), expanded(pane)},
                                                               Value::map({{"cross-align"_kw, "stretch"_kw}}))));
}

// Nothing is overridden, so the scene keeps two moods and no location, which is the
// missing-location case.
const RegisterScreen kMoods("scene_builder_moods_locations", {1280, 720},
                            [] { return builder_parts("moods-locations"_kw, scene("{}"), true); });
const RegisterScreen kDetails(
    "scene_builder_details", {1280, 720},
    [] {
      app::state::connection::init(app::state::db::default_conn_config());
      // The entry state is shared by the process, so it is replaced whole before the panes are
      // built. Its "s2" equals the selected-scene-id that builder_parts passes, and its id and
      // phrase are those of trigger b in the fixture scene.
      sb::trigger_entry() =
          sb::TriggerEntryCells{Value("smugglers"), true,
                                edn::read(R"({:scene-trigger/id "b" :scene-trigger/phrase "smugglers"})"), Value("s2")};
      return builder_parts("details"_kw, scene(R"({:scene/locations ["Ocean"]})"), true);
    },
    2, true);
// Emptying the moods leaves the scene with neither moods nor locations, beside a list with nothing
// selected.
const RegisterScreen kLocked("scene_builder_locked", {1280, 720},
                             [] { return builder_parts("moods-locations"_kw, scene("{:scene/moods []}"), false); });

// Lays the popup over the complete builder, whose scene has a location so that the
// missing-location state doesn't show behind it. The props are EDN text, and "{}" gives the plain
// save form.
Element popup(const char* props) {
  return stack({builder_parts("moods-locations"_kw, scene(R"({:scene/locations ["Ocean"]})"), true),
                positioned_fill(sb::save_preset_changes_popup(edn::read(props)))},
               Value::map({{"fit"_kw, "expand"_kw}}));
}

const RegisterScreen kPopupSave("scene_builder_popup_save", {1280, 720}, [] { return popup("{}"); });
const RegisterScreen kPopupWarnings("scene_builder_popup_warnings", {1280, 720}, [] {
  // The raw string passes the backslashes on unchanged, and the EDN reader then turns each escaped
  // quote into a quote inside the warning.
  return popup(R"({:validation-warnings ["Tavern: \"ship's bell rings\"" "Harbor Market: \"smugglers\""]})");
});
const RegisterScreen kPopupErrors("scene_builder_popup_errors", {1280, 720}, [] {
  // Errors, a conflicting trigger and the busy flag are combined, so one shot covers all three.
  return popup(
      R"({:validation-errors ["The scene name duplicates another scene." "No locations are selected for this scene."]
                  :conflicting-triggers ["Ocean: \"ship's bell\""] :busy? true})");
});

// The whole screen over the store: the Custom tab on a scene, and the Presets tab with the
// save check's popup open.
void builder_store() {
  // Starts from a newly initialised connection, so callers must run this before any transaction or
  // draft change of their own.
  app::state::connection::init(app::state::db::default_conn_config());
  // The strings under :db/id are temporary ids that tie the entities together within this one
  // transaction: "calm" in a scene's moods points to the mood declared above it. Camp was created
  // by the current user, Tavern and Harbor by the other one, and only Tavern is active.
  app::state::connection::app_transact(edn::read(R"([
    {:db/id "zorva" :user/id "zorva"} {:db/id "ada" :user/id "ada"}
    {:db/id "calm" :context-value/id "mood/calm" :context-value/type :mood :context-value/value "Calm"}
    {:db/id "tense" :context-value/id "mood/tense" :context-value/type :mood :context-value/value "Tense"}
    {:db/id "eerie" :context-value/id "mood/eerie" :context-value/type :mood :context-value/value "Eerie"}
    {:db/id "ocean" :context-value/id "location/ocean" :context-value/type :location :context-value/value "Ocean"}
    {:db/id "tavern" :context-value/id "location/tavern" :context-value/type :location :context-value/value "Tavern"}
    {:db/id "t1" :scene-trigger/id "t1" :scene-trigger/phrase "last call"}
    {:db/id "p1" :scene/id "p1" :scene/name "Tavern" :scene/creator "zorva" :scene/active? true :scene/moods ["calm" "tense"]
     :scene/locations ["tavern"] :scene/triggers ["t1"]}
    {:db/id "p2" :scene/id "p2" :scene/name "Harbor" :scene/creator "zorva" :scene/moods ["eerie"] :scene/locations ["ocean"]}
    {:db/id "c1" :scene/id "c1" :scene/name "Camp" :scene/creator "ada" :scene/moods ["calm"] :scene/locations ["ocean"]}
    {:catalog-metadata/id "asset-catalog" :catalog-metadata/context-values ["calm" "tense" "eerie" "ocean" "tavern"]}
    {:ui/id "main" :ui/current-user-id "ada"}])"));
}

const RegisterScreen kScreenCustom(
    "scene_builder_screen_custom", {1280, 720},
    [] {
      builder_store();
      // The cells outlive a single screen, so they are reset here; otherwise a popup left open by
      // another screen could show up in this one.
      sb::scene_builder_cells() = sb::SceneBuilderCells{};
      app::state::transactions::set_scene_builder_tab("custom"_kw);
      // "c1" is Camp, the scene builder_store gives to the current user.
      app::state::transactions::load_scene_builder_scene_from_catalog_id("c1");
      return sb::scene_builder(Value::map({{"mobile?"_kw, false}}));
    },
    2);
const RegisterScreen kScreenCheck(
    "scene_builder_screen_save_check", {1280, 720},
    [] {
      builder_store();
      app::state::transactions::set_scene_builder_tab("presets"_kw);
      app::state::transactions::select_preset_scene("p2");
      // "last calls" is one letter away from "last call", the trigger of the active preset Tavern,
      // so the check meets phrases that are close but not equal. Harbor has no triggers in the
      // store, so this is the only one in the draft.
      app::state::transactions::set_scene_builder_triggers(
          edn::read(R"([{:scene-trigger/id "x" :scene-trigger/phrase "last calls"}])"));
      // The reset comes before confirm_open is set, since the other order would wipe the flag and
      // leave the popup closed.
      sb::scene_builder_cells() = sb::SceneBuilderCells{};
      sb::scene_builder_cells().confirm_open = true;
      return sb::scene_builder(Value::map({{"mobile?"_kw, false}}));
    },
    2);

// The save check over the Details tab, in a window: the Title and Description fields' text shows
// dimmed under the popup's scrim.
const RegisterScreen kScreenCheckDetails(
    "scene_builder_screen_save_check_details", {1280, 720},
    [] {
      builder_store();
      app::state::transactions::set_scene_builder_tab("presets"_kw);
      app::state::transactions::select_preset_scene("p2");
      // Harbor is stored without a description, so the field would have no text to show under the
      // scrim. It is set after the scene is selected, so that selecting can't replace it.
      app::state::transactions::set_scene_builder_description("Gulls over the breakwater; lanterns swing on the quay.");
      sb::scene_builder_cells() = sb::SceneBuilderCells{};
      // Both cells are set after the reset, which would otherwise clear the chosen tab as well as
      // the open popup.
      sb::scene_builder_cells().content_tab = "details"_kw;
      sb::scene_builder_cells().confirm_open = true;
      return sb::scene_builder(Value::map({{"mobile?"_kw, false}}));
    },
    2, true);

// The narrow layout at the reference phone size: a stored Details tab shows as Description, with
// the description's tile and the name that opens the rename sheet.
const RegisterScreen kScreenNarrow(
    "scene_builder_screen_narrow", reference_mobile_size(),
    [] {
      builder_store();
      sb::scene_builder_cells() = sb::SceneBuilderCells{};
      // The Details tab is stored on purpose, although the narrow layout shows it as Description,
      // so the shot covers that mapping.
      sb::scene_builder_cells().content_tab = "details"_kw;
      app::state::transactions::set_scene_builder_tab("custom"_kw);
      app::state::transactions::load_scene_builder_scene_from_catalog_id("c1");
      // Camp has no description in the store either; this one follows the load, so loading the
      // scene can't overwrite it.
      app::state::transactions::set_scene_builder_description(
          "Smoke drifts between the tents; somewhere a dog barks at the treeline.");
      return sb::scene_builder(Value::map({{"mobile?"_kw, true}}));
    },
    2);

}  // namespace
}  // namespace zorva::ui::testing
