// The mood and location tabs over the store: the pending and selected options derived from this
// device's choice and the session's value, the fallback lists, the scene sections, the style's
// grid or rows, and the options blocked by a playback change another screen started; the scene
// tab's "No Scene" option, its own and preset sections by the signed-in user, and "Manage Scenes";
// the image preparer's three option sets, in order and once each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "core/edn.h"
#include "ui/components/general_controls_support.h"
#include "ui/composites/context_option_images.h"
#include "ui/composites/context_option_images_internal.h"
#include "ui/features/session_context_choosers.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"

namespace zorva::ui::features::session_context {
namespace session_choosers_tabs_test {

using namespace literals;
using namespace std::chrono_literals;
using components::general::testing::ControlHarness;
using components::general::testing::is_below;
using components::general::testing::text_of;
namespace conn = app::state::connection;
namespace tx = app::state::transactions;

// The option drawn as selected is the session's value, or the local choice when the session has
// none, and index 0 if that name is not listed. It is loading only when the session has a value
// that differs from the choice. The loading index is then the choice's position, or the selected
// index when the choice is not listed: "Eerie" against "Fighting" gives 2 and 2.
TEST(ChooserState, PendingSelectedAndLoadingIndices) {
  // Action is 0, Casual 1 and Fighting 2. "Eerie" is left out on purpose, to stand for a name the
  // list does not know.
  const Value opts = edn::read("[\"Action\" \"Casual\" \"Fighting\"]");
  struct Case {
    const char* what;
    Value selected, session_value;
    bool loading;
    // These are Values and not integers so that nil can say that nothing is loading, which 0 could
    // not.
    Value selected_index, loading_index;
  };
  const std::vector<Case> cases = {
      {"no session value: never pending", Value("Fighting"), Value(), false, Value(2), Value()},
      {"agreeing values", Value("Casual"), Value("Casual"), false, Value(1), Value()},
      {"the session holds another: its option selected, the chosen one loading", Value("Casual"), Value("Fighting"),
       true, Value(2), Value(1)},
      {"a local choice not among the options: the first", Value("Eerie"), Value(), false, Value(0), Value()},
      {"a chosen name not among the options loads the session's option", Value("Eerie"), Value("Fighting"), true,
       Value(2), Value(2)},
      {"a session value not among the options: the first selected", Value("Casual"), Value("Eerie"), true, Value(0),
       Value(1)},
      {"case differences are differences", Value("casual"), Value("Casual"), true, Value(1), Value(1)},
  };
  for (const Case& c : cases) {
    const Value s = chooser_state(
        Value::map({{"options"_kw, opts}, {"selected"_kw, c.selected}, {"session-value"_kw, c.session_value}}));
    EXPECT_EQ(s.get("loading?"_kw), Value(c.loading)) << c.what;
    EXPECT_EQ(s.get("selected-index"_kw), c.selected_index) << c.what;
    EXPECT_EQ(s.get("loading-index"_kw), c.loading_index) << c.what;
  }
}

// A running transition blocks by itself, and so do the loading actions that affect the context or
// playback. Other actions, such as "join-session", leave the options free. No options or choice
// are passed, since this flag depends on neither.
TEST(ChooserState, BlockedByATransitionOrAPlaybackLoadingAction) {
  struct Case {
    Value transitioning, action;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {Value(false), Value(), false},         {Value(true), Value(), true},
      {Value(false), "set-context"_kw, true}, {Value(false), "accept-pending-context-changes"_kw, true},
      {Value(false), "play"_kw, true},        {Value(false), "join-session"_kw, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooser_state(Value::map({{"transitioning?"_kw, c.transitioning}, {"loading-action"_kw, c.action}}))
                  .get("playback-transitioning?"_kw),
              Value(c.blocked))
        << edn::print(c.action);
}

// One option tile as drawn: its label, whether it shows selected, pressable or busy.
struct Tile {
  std::string label;
  bool selected, pressable, busy;
  // Compares the label and all three flags, so one EXPECT_EQ on a list of tiles checks order,
  // names and states together.
  friend bool operator==(const Tile&, const Tile&) = default;
  // Lets a failed comparison print a tile in words, such as "Fighting selected pressable", in
  // place of its raw bytes.
  friend std::ostream& operator<<(std::ostream& o, const Tile& t) {
    return o << t.label << (t.selected ? " selected" : "") << (t.pressable ? " pressable" : "")
             << (t.busy ? " busy" : "");
  }
};

class ChooserTabTest : public ::testing::Test {
 protected:
  void SetUp() override { conn::init(app::state::db::default_conn_config()); }
  // Mounting a bare box takes the tab down here, while the fixture is still whole. A derived
  // fixture can then clear shared state after calling this, with no tab left that uses it.
  void TearDown() override { h.h.mount(sized_box(1, 1)); }

  // Shows `tab` once `tiles` option tiles have their pictures prepared.
  void show(Element tab, std::size_t tiles = 1) {
    h.show(tab, 420);
    // Tiles appear only after asynchronous picture work, so the loop is pumped and a frame stepped
    // until enough of them exist, for at most 10 seconds. ASSERT returns from the enclosing
    // function, so on a timeout the test is marked failed but the caller carries on.
    ASSERT_TRUE(h.h.loop().pump_until(
        [&] {
          h.h.step();
          return h.all("ink-well").size() >= tiles;
        },
        10s));
    h.h.step(2);
  }
  // Writes to the store and then steps two frames, so that the mounted tab has rebuilt before the
  // test looks at it. set_ui does the same for a single UI value.
  void transact(const char* tx_edn) {
    conn::app_transact(edn::read(tx_edn));
    h.h.step(2);
  }
  void set_ui(const char* attr, Value v) {
    tx::set_ui_value(Value::keyword(attr), std::move(v));
    h.h.step(2);
  }

  // Rebuilds the visible state from the tree alone: each ink-well is one tile, and everything else
  // is found by its position above or below that node. The result follows the order in which the
  // wells are found, which the tests take as the order on screen.
  std::vector<Tile> tiles() const {
    std::vector<Tile> out;
    for (RenderNode* well : h.all("ink-well")) {
      // The braces set the flags to false, which busy needs because it is built up by or-ing with
      // its own earlier value.
      Tile t{};
      for (RenderNode* text : h.all("text"))
        if (is_below(text, well)) t.label = text_of(text);
      // Selection has no property to read, so it is recognised by the fill of the overlay: black
      // at alpha 0x22. A tile with no overlay, or with another fill, counts as unselected.
      const RenderNode* overlay = ui::testing::UiHarness::find_in(
          well, [](const RenderNode& n) { return n.element().key() == "tile-overlay"_kw; });
      t.selected = overlay != nullptr &&
                   components::general::testing::decoration_of(overlay).fill == QColor::fromRgba(0x22000000);
      t.pressable = !well->element().prop("on-tap"_kw).is_nil();
      // Climbs from the well to the loader that encloses it, or to nullptr at the root. The loader
      // alone does not mean busy; only a custom-paint node beneath it does.
      RenderNode* loader = well;
      while (loader != nullptr && loader->element().kind_name() != "border-trace-loader"_kw) loader = loader->parent();
      for (RenderNode* p : h.all("custom-paint")) t.busy = t.busy || (loader != nullptr && is_below(p, loader));
      out.push_back(t);
    }
    return out;
  }
  // Keeps the texts that lie under no tile, which leaves titles and section headers. A tab with a
  // single unnamed section therefore gives an empty list.
  std::vector<std::string> headers() const {
    std::vector<std::string> out;
    for (RenderNode* text : h.all("text")) {
      bool in_tile = false;
      for (RenderNode* well : h.all("ink-well")) in_tile = in_tile || is_below(text, well);
      if (!in_tile) out.push_back(text_of(text));
    }
    return out;
  }

  ControlHarness h{QSizeF(420, 1200)};
};

TEST_F(ChooserTabTest, AnEmptyCatalogOffersTheSortedFallbacks) {
  // Waits for seven tiles, six moods and one location, because the two tabs prepare their pictures
  // separately and one could be complete before the other.
  show(column({mood_context_tab(), location_context_tab()}), 7);
  const std::vector<Tile> want = {{"Action", false, true, false},    {"Casual", true, true, false},
                                  {"Fighting", false, true, false},  {"Lamenting", false, true, false},
                                  {"Ominous", false, true, false},   {"Whimsical", false, true, false},
                                  {"Unspecified", true, true, false}};
  EXPECT_EQ(tiles(), want);
  EXPECT_TRUE(headers().empty()) << "no title, no sections";
}

// One mounted tab is taken through a series of store writes, each building on the one before: a
// pending choice, agreement with the session, a scene that splits the list, and then two kinds of
// blocking. The order of the steps matters.
TEST_F(ChooserTabTest, SessionMoodPendingSceneSectionsAndBlockedOptions) {
  // The moods are written as Fighting, Casual, Eerie while the tiles are expected alphabetically,
  // so the sorting has to come from the tab. The vectors such as [:context-value/id "mood/eerie"]
  // refer to entities by their id.
  transact(R"([{:context-value/id "mood/fighting" :context-value/type :mood :context-value/value "Fighting"}
               {:context-value/id "mood/casual" :context-value/type :mood :context-value/value "Casual"}
               {:context-value/id "mood/eerie" :context-value/type :mood :context-value/value "Eerie"}
               {:catalog-metadata/id "asset-catalog"
                :catalog-metadata/context-values [[:context-value/id "mood/fighting"] [:context-value/id "mood/casual"]
                                                  [:context-value/id "mood/eerie"]]}
               {:session/id "s1" :session-context/mood [:context-value/id "mood/fighting"]}])");
  // The session's mood counts only once s1 is the current session.
  set_ui("ui/current-session-id", Value("s1"));
  show(mood_context_tab());
  // Nothing chosen here yet reads "Casual": pending until the selection follows the session.
  EXPECT_EQ(tiles(),
            (std::vector<Tile>{
                {"Casual", false, false, true}, {"Eerie", false, false, false}, {"Fighting", true, false, false}}));

  // The choice now agrees with the session, so nothing is loading and all three tiles take presses
  // again. The value stored is a reference to the mood's entity, not its name.
  set_ui("ui/selected-mood", edn::read("[:context-value/id \"mood/fighting\"]"));
  EXPECT_EQ(tiles(),
            (std::vector<Tile>{
                {"Casual", false, true, false}, {"Eerie", false, true, false}, {"Fighting", true, true, false}}));

  transact(
      R"([{:scene/id "sc-crypt" :scene/name "Crypt" :scene/moods [[:context-value/id "mood/eerie"] [:context-value/id "mood/fighting"]]}])");
  set_ui("ui/selected-scene", edn::read("[:scene/id \"sc-crypt\"]"));
  // Choosing a scene puts its own moods first and the remaining ones under "Other". Fighting moves
  // from third place to second and is still the selected tile, so the selection follows the option
  // and not its position.
  EXPECT_EQ(headers(), (std::vector<std::string>{"Scene: Crypt", "Other"}));
  EXPECT_EQ(tiles(),
            (std::vector<Tile>{
                {"Eerie", false, true, false}, {"Fighting", true, true, false}, {"Casual", false, true, false}}));

  // Another screen's playback change blocks the choosers.
  set_ui("ui/loading-action", "accept-pending-context-changes"_kw);
  for (const Tile& t : tiles()) EXPECT_FALSE(t.pressable) << t;
  // Cleared first, so that the next check rests on the transition flag alone.
  set_ui("ui/loading-action", Value());
  set_ui("ui/playback-transitioning?", Value(true));
  for (const Tile& t : tiles()) EXPECT_FALSE(t.pressable) << t;
}

// The style is changed while the tab stays mounted, and changed back again, so the tab must follow
// the stored value without being shown anew.
TEST_F(ChooserTabTest, TheSimpleStyleShowsRowsTheFancyOneAGrid) {
  show(mood_context_tab());
  // Two tiles with the same top edge stand side by side, which only the grid does. The wells are
  // fetched on every call because a change of style rebuilds them, and at() throws if there are
  // fewer than two.
  auto same_row = [&] {
    const auto wells = h.all("ink-well");
    return ControlHarness::rect(wells.at(0)).top() == ControlHarness::rect(wells.at(1)).top();
  };
  EXPECT_TRUE(same_row()) << "fancy by default";
  set_ui("ui/visual-style", "simple"_kw);
  EXPECT_FALSE(same_row());
  for (RenderNode* w : h.all("ink-well")) EXPECT_EQ(ControlHarness::rect(w).height(), 52);
  set_ui("ui/visual-style", "fancy"_kw);
  EXPECT_TRUE(same_row());
}

// "No Scene" is put at the front exactly once: a copy already in the list moves there and the
// other names keep their order. Choosing it stores nil, meaning no scene. The match is exact, so
// "no scene" in lower case passes through like any other name.
TEST(SceneOptions, NoSceneFirstAndItsSelectionValue) {
  EXPECT_EQ(with_no_scene_option(Value()), edn::read("[\"No Scene\"]"));
  EXPECT_EQ(with_no_scene_option(edn::read("[]")), edn::read("[\"No Scene\"]"));
  EXPECT_EQ(with_no_scene_option(edn::read("[\"Crypt\" \"No Scene\" \"Den\"]")),
            edn::read("[\"No Scene\" \"Crypt\" \"Den\"]"));
  for (const Value& v : {Value(), Value(""), Value("No Scene")})
    EXPECT_EQ(scene_selection_value(v), Value()) << edn::print(v);
  EXPECT_EQ(scene_selection_value(Value("no scene")), Value("no scene"));
  EXPECT_EQ(scene_selection_value(Value("Crypt")), Value("Crypt"));
}

// An item's index is its place in the full list, not in its section, so Den keeps 2 although it is
// the first item under its header. That way a press can be matched to the one shared option list.
TEST(SceneOptions, CustomAndPresetSectionsKeepFullListIndices) {
  const Value options = edn::read("[\"No Scene\" \"Crypt\" \"Den\" \"Inn\"]");
  struct Case {
    const char* what;
    const char* custom;
    const char* preset;
    const char* expected;
  };
  // A custom name that is not among the options, like "Attic", opens no section, and without a
  // custom section the result is nil and not a single preset group. The presets take every option
  // that is not custom, plus those named as preset. Inn is in neither set in the third row and so
  // still lands there, while in the fourth it is in both and appears twice.
  const std::vector<Case> cases = {
      {"none of the user's own is active", "#{\"Attic\"}", "#{\"Crypt\" \"Inn\"}", "nil"},
      {"no own scenes", "#{}", "#{\"Crypt\"}", "nil"},
      {"own scene active: No Scene opens the presets", "#{\"Den\"}", "#{\"Crypt\"}",
       "[{:header \"Custom Scenes\" :items [{:idx 2 :label \"Den\"}]}"
       " {:header \"Preset Scenes\" :items [{:idx 0 :label \"No Scene\"} {:idx 1 :label \"Crypt\"} {:idx 3 :label "
       "\"Inn\"}]}]"},
      {"a name both own and preset is in both", "#{\"Inn\"}", "#{\"Inn\"}",
       "[{:header \"Custom Scenes\" :items [{:idx 3 :label \"Inn\"}]}"
       " {:header \"Preset Scenes\" :items [{:idx 0 :label \"No Scene\"} {:idx 1 :label \"Crypt\"} {:idx 2 :label "
       "\"Den\"}"
       " {:idx 3 :label \"Inn\"}]}]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scene_sections(options, edn::read(c.custom), edn::read(c.preset)), edn::read(c.expected)) << c.what;
}

class SceneTabTest : public ChooserTabTest {
 protected:
  void show_scenes() {
    h.show(sized_box(420, 1000, scene_context_tab()), 420);
    wait_shown();
  }
  // A new option set shows once its pictures are prepared.
  void wait_shown() {
    // Waits for a semantics node and not for tiles as show does, so the same wait serves the
    // simple style's pills and the fancy style's tiles.
    ASSERT_TRUE(h.h.loop().pump_until(
        [&] {
          h.h.step();
          return !h.all("semantics").empty();
        },
        10s));
    h.h.step(2);
  }
  // The texts and whether each pill takes presses, in tree order ("Manage Scenes" first).
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (RenderNode* t : h.all("text")) out.push_back(text_of(t));
    return out;
  }
  // Only an explicit true counts, so a node without the flag reads as disabled.
  std::vector<bool> enabled() const {
    std::vector<bool> out;
    for (RenderNode* s : h.all("semantics")) out.push_back(s->element().prop("enabled"_kw) == Value(true));
    return out;
  }
};

TEST_F(SceneTabTest, SectionsFollowTheUsersOwnActiveScenesAndTheSignedInUser) {
  set_ui("ui/visual-style", "simple"_kw);
  show_scenes();
  EXPECT_EQ(texts(), (std::vector<std::string>{"Manage Scenes", "No Scene"})) << "no scene at all";

  // "tavern" and "Tavern" differ only in case and are written in the reverse of their expected
  // order. Attic is the only scene of u2 and is inactive; Den is active and belongs to u1.
  transact(R"([{:user/id "zorva"} {:user/id "u1"} {:user/id "u2"}
               {:scene/id "p-inn" :scene/name "tavern" :scene/creator [:user/id "zorva"]}
               {:scene/id "p-tav" :scene/name "Tavern" :scene/creator [:user/id "zorva"]}
               {:scene/id "p-crypt" :scene/name "Crypt" :scene/creator [:user/id "zorva"]}
               {:scene/id "u-den" :scene/name "Den" :scene/creator [:user/id "u1"]}
               {:scene/id "u-attic" :scene/name "Attic" :scene/creator [:user/id "u2"] :scene/active? false}])");
  set_ui("ui/current-user-id", Value("u2"));
  wait_shown();
  // The own scene of u2 is inactive: no sections; names in case-blind order, exact text breaking ties.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Manage Scenes", "No Scene", "Crypt", "Tavern", "tavern"}));

  // Only the signed-in user changes here. Den now counts as an own active scene, which opens the
  // custom section and moves "No Scene" to the head of the presets.
  set_ui("ui/current-user-id", Value("u1"));
  EXPECT_EQ(texts(), (std::vector<std::string>{"Manage Scenes", "Custom Scenes", "Den", "Preset Scenes", "No Scene",
                                               "Crypt", "Tavern", "tavern"}));
}

TEST_F(SceneTabTest, BlockedOptionsLeaveManageScenesPressable) {
  set_ui("ui/visual-style", "simple"_kw);
  transact(R"([{:user/id "zorva"} {:scene/id "p-crypt" :scene/name "Crypt" :scene/creator [:user/id "zorva"]}])");
  set_ui("ui/selected-scene", edn::read("[:scene/id \"p-crypt\"]"));
  show_scenes();
  // The three entries are "Manage Scenes", "No Scene" and "Crypt". No session is current, so the
  // chosen scene is not pending and nothing starts out disabled.
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true}));
  set_ui("ui/loading-action", "set-context"_kw);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false}));
  // Tapped while the options are still blocked, to show that the button really acts and is not
  // merely drawn as enabled. Its effect is read from the store: the full-screen view becomes the
  // scene builder.
  h.tap(h.all("semantics").at(0));
  EXPECT_EQ(app::state::queries::ui_value("ui/fullscreen-view"_kw, Value()), "scene-builder"_kw);
}

TEST_F(SceneTabTest, TheFancyStyleShowsTextTilesTwoToARow) {
  transact(R"([{:user/id "zorva"} {:scene/id "p-crypt" :scene/name "Crypt" :scene/creator [:user/id "zorva"]}])");
  show_scenes();
  const auto tiles = h.all("ink-well");
  ASSERT_GE(tiles.size(), 2u);
  // The two options are counted from the end of the list, so an ink-well belonging to an earlier
  // control would not shift them.
  const QRectF no_scene = ControlHarness::rect(tiles[tiles.size() - 2]);
  const QRectF crypt = ControlHarness::rect(tiles.back());
  EXPECT_EQ(no_scene.top(), crypt.top());
  EXPECT_LT(no_scene.right(), crypt.left());
  EXPECT_EQ(texts(), (std::vector<std::string>{"Manage Scenes", "No Scene", "Crypt"}));
}

class ImagePreparerTest : public ChooserTabTest {
 protected:
  // The image cells are shared by the whole process, so sets prepared by another test would
  // already count as ready. They are replaced before each test and once more afterwards.
  void SetUp() override {
    ChooserTabTest::SetUp();
    images() = composites::general::internal::OptionImageCells{};
  }
  void TearDown() override {
    // The base class takes the widget down first, so nothing mounted still uses the cells when
    // they are replaced.
    ChooserTabTest::TearDown();
    images() = composites::general::internal::OptionImageCells{};
  }
  // Returns a reference, which lets SetUp and TearDown assign a fresh value straight into the
  // shared cells.
  static composites::general::internal::OptionImageCells& images() { return composites::general::internal::cells(); }
  static Value key(const char* options) { return composites::general::context_option_image_key(edn::read(options)); }
  void settle_until_ready(std::size_t sets) {
    ASSERT_TRUE(h.h.loop().pump_until(
        [&] {
          h.h.step();
          // Counts finished sets, and at least that many is enough. The tests compare the exact
          // number themselves afterwards.
          return images().ready_keys.items().size() >= sets;
        },
        10s));
  }
  // No shipped pictures: each preparation ends as soon as the asset index is read, in the order
  // the preparations were started.
  SlotScope<composites::general::AssetManifest> no_pictures{composites::general::asset_manifest_slot(),
                                                            [] { return std::vector<QString>{}; }};
};

TEST_F(ImagePreparerTest, PreparesMoodsLocationsThenScenesOncePerSet) {
  const Element preparer = column({context_option_image_preparer()});
  h.show(preparer, 420);
  settle_until_ready(3);
  EXPECT_EQ(ControlHarness::rect(h.all("sized-box").back()).size(), QSizeF(0, 0)) << "it shows nothing";
  EXPECT_EQ(images().ready_keys.items().size(), 3u);
  const std::vector<Value> first(images().ready_keys.items().begin(), images().ready_keys.items().end());
  EXPECT_EQ(first,
            (std::vector<Value>{key("[\"Casual\" \"Fighting\" \"Action\" \"Ominous\" \"Whimsical\" \"Lamenting\"]"),
                                key("[\"Unspecified\"]"), key("[\"No Scene\"]")}));

  // Built again from above, and after a write that changes none of the lists: nothing new.
  h.show(preparer, 420);
  // Crypt is inactive, so the scene options are still just "No Scene" and their key does not
  // change.
  transact(
      R"([{:user/id "zorva"} {:scene/id "p-crypt" :scene/name "Crypt" :scene/creator [:user/id "zorva"] :scene/active? false}])");
  h.h.step(4);
  // The futures count the preparations that were started, while ready_keys lists the finished
  // ones. Checking the futures would also reveal a needless fourth one that was still running.
  EXPECT_EQ(images().prepare_futures.size(), 3u);

  // One more active scene: one preparation, for the whole new scene set.
  transact(R"([{:scene/id "p-crypt" :scene/active? true}])");
  settle_until_ready(4);
  EXPECT_EQ(images().prepare_futures.size(), 4u);
  EXPECT_EQ(images().ready_keys.items().back(), key("[\"No Scene\" \"Crypt\"]"));
}

}  // namespace session_choosers_tabs_test
}  // namespace zorva::ui::features::session_context
