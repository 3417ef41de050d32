// The scene builder's views as their options make them: the pill, the popup's two forms and its
// inert buttons while busy, the scene list, the compact tabs, the picker columns' sizes and order,
// the editor pane's content by tab and its lock, the metadata line and the details arrangement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "ui/components/general_buttons.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"
#include "ui/views/scene_builder_details.h"
#include "ui/views/scene_builder_editor.h"
#include "ui/views/scene_builder_list.h"
#include "ui/views/scene_builder_pickers.h"
#include "ui/views/scene_builder_popup.h"
#include "ui/views/scene_builder_support.h"

namespace zorva::ui::views::scene_builder {
namespace scene_builder_views_test {

using namespace literals;
using testing::SceneBuilderWindow;
using testing::ui_scene;
namespace themes = app::styles::themes;
using app::styles::qcolor;

// The default tolerance of 6 lets a pixel read from the drawn picture count as a theme colour
// without matching it exactly. Comparisons that need an exact match use EXPECT_EQ on the colours
// instead.
bool close(const QColor& a, const QColor& b, int tolerance = 6) { return ui::testing::near(a, b, tolerance); }

using Texts = std::vector<std::string>;

// --- pill and popup -------------------------------------------------------------------------------

struct SceneBuilderViews : SceneBuilderWindow {
  // `e` at the top left, `width` wide.
  void show_at(Element e, double width = 400) {
    // The height is left open (nullopt), so only the width is imposed on `e` and its height comes
    // from its own content.
    show(align(Alignment::top_left(), sized_box(width, std::nullopt, std::move(e))));
  }
  // A point inside a pill's fill, clear of its label.
  QColor pill_fill(const RenderNode* n) {
    // Samples 8 pixels in from the left edge at mid-height. The pixel comes from the surface's
    // current image, so the node must belong to the tree that was last shown.
    const QRectF r = n->window_rect();
    return pixel({r.left() + 8, r.center().y()});
  }
};

// Each variant is drawn twice from the same props, once as a scene pill and once as the general
// pill button. Only "primary" is compared with the theme. The others are compared with their plain
// twin, so a restyled pill button does not break this test as long as both follow it.
TEST_F(SceneBuilderViews, APrimaryScenePillTakesTheAccentFillWhileOtherVariantsKeepThePillButtonsLook) {
  struct Case {
    const char* variant;
    bool accent;
  };
  for (const Case& c : {Case{"primary", true}, Case{"secondary", false}, Case{"danger", false}}) {
    SCOPED_TRACE(c.variant);
    const Value props = Value::map({{"label"_kw, "Go"}, {"variant"_kw, Value::keyword(c.variant)}});
    // The keys tell the two pills apart, since both carry the label "Go". The start alignment lets
    // each pill keep its own width, so the sample near the left edge falls at the same place in
    // both.
    show_at(
        column({scene_pill(props).with_key("ours"_kw), components::general::pill_button(props).with_key("plain"_kw)},
               Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}})));
    const QColor ours = pill_fill(keyed("ours"_kw));
    if (c.accent) {
      EXPECT_TRUE(close(ours, qcolor(themes::accent_primary))) << ours.name().toStdString();
      // text_node() returns the first match in tree order, and the scene pill is the column's
      // first child, so this is its label and not the plain button's.
      const RenderNode* label = text_node("Go");
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(color_from(label->element().prop("style"_kw).get("color"_kw)), qcolor(themes::bg_primary));
    } else {
      // No tolerance here: both fills are sampled at the same offset and have to be identical.
      EXPECT_EQ(ours, pill_fill(keyed("plain"_kw)));
    }
  }
}

// The three lists alone decide the form. Any error or conflict brings up the error form, which
// leaves the warnings out. Otherwise the save form appears, with "Return to Scene" added only when
// there are warnings.
TEST_F(SceneBuilderViews, ThePopupShowsTheSaveFormOrTheErrorFormFromItsLists) {
  const Value label = Value("Tavern: \"brawl\"");
  struct Case {
    const char* name;
    Value errors, conflicts, warnings;
    Texts shown;
  };
  const std::string question = "You have unsaved scene changes. What would you like to do before continuing?";
  // Nil and an empty vector are mixed on purpose among the absent lists, as both have to count as
  // "nothing to report". In "errors" a warning is passed as well and must not appear among the
  // texts.
  const Case cases[] = {
      {"no warnings",
       Value(),
       Value(),
       Value::vector(),
       {"Save scene changes?", question, "Save Changes", "Save As Custom", "Don't Save Changes"}},
      {"warnings",
       Value::vector(),
       Value(),
       Value::vector({label}),
       {"Save scene changes?", "Potential trigger overlap:", "• Tavern: \"brawl\"", "Save Changes", "Save As Custom",
        "Don't Save Changes", "Return to Scene"}},
      {"errors",
       Value::vector({"No moods are selected for this scene."}),
       Value(),
       Value::vector({label}),
       {"Cannot save this scene due to errors:", "• No moods are selected for this scene.", "Return to Scene",
        "Don't Save Changes"}},
      {"errors and conflicts",
       Value::vector({"The scene name duplicates another scene."}),
       Value::vector({label}),
       Value(),
       {"Cannot save this scene due to errors:", "• The scene name duplicates another scene.",
        "conflicting triggers:", "• Tavern: \"brawl\"", "Return to Scene", "Don't Save Changes"}},
      {"conflicts alone",
       Value(),
       Value::vector({label}),
       Value(),
       {"Cannot save this scene due to errors:", "conflicting triggers:", "• Tavern: \"brawl\"", "Return to Scene",
        "Don't Save Changes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(save_preset_changes_popup(Value::map({{"validation-errors"_kw, c.errors},
                                               {"conflicting-triggers"_kw, c.conflicts},
                                               {"validation-warnings"_kw, c.warnings}})));
    // Compares the whole list of drawn texts, so an extra line, a missing one or a changed order
    // fails as well as wrong wording.
    EXPECT_EQ(texts(), c.shown);
  }
}

// Runs the same presses on an idle and a busy popup. The recorders write to the fixture's log, so
// the log shows which handlers ran, in what order and with which arguments.
TEST_F(SceneBuilderViews, PopupButtonsCallTheirHandlersUnlessBusyAndTheScrimTakesEveryTap) {
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "idle");
    // The log belongs to the fixture and outlives one pass of the loop, so the idle pass's entries
    // would otherwise be counted in the busy one.
    log.clear();
    // The warning is needed for the fourth button: without one the save form has no "Return to
    // Scene" to press.
    const Value popup_props = Value::map({{"validation-warnings"_kw, Value::vector({"A: \"b\""})},
                                          {"busy?"_kw, busy},
                                          {"on-save-changes"_kw, record("save")},
                                          {"on-save-as-custom"_kw, record("save-as")},
                                          {"on-dont-save"_kw, record("dont")},
                                          {"on-return-to-scene"_kw, record("return")}});
    // A button under the scrim, where nothing of the card lies.
    show(stack({align(Alignment::top_left(), components::general::pill_button(Value::map(
                                                 {{"label"_kw, "Below"}, {"on-press"_kw, record("below")}}))),
                positioned_fill(save_preset_changes_popup(popup_props))},
               Value::map({{"fit"_kw, "expand"_kw}})));
    // Each label is looked up again just before its press, because a press runs further frames and
    // an earlier node pointer might no longer be valid. A label that is not found is reported by
    // click(), which then sends nothing.
    for (const char* label : {"Save Changes", "Save As Custom", "Don't Save Changes", "Return to Scene"})
      click(text_node(label));
    // This point lies over the "Below" button in the top left corner. If the press passed through
    // the scrim, "below" would be logged, and neither expectation that follows allows it.
    click(QPointF(20, 20));
    if (busy) {
      EXPECT_TRUE(log.empty());
    } else {
      // The bare names also show that the handlers are called without arguments, since a recorder
      // appends each argument it receives to its line.
      EXPECT_EQ(log, (Texts{"save", "save-as", "dont", "return"}));
    }
  }
}

// --- scene list and tabs --------------------------------------------------------------------------

Value options(std::initializer_list<std::pair<const char*, const char*>> entries) {
  // Builds the list pane's entries from {id, name} pairs and keeps their order, so a test can give
  // names that differ only in case, or an order of its own.
  VectorBuilder out;
  for (const auto& [id, name] : entries) out.conj(Value::map({{"scene/id"_kw, id}, {"scene/name"_kw, name}}));
  return std::move(out).build();
}

// Checks the pane by its complete text list, then by the presence of the button and the progress
// ring. The button is looked up by key, because its label is gone while a scene is being created.
TEST_F(SceneBuilderViews, TheListPaneShowsItsTabsEmptyStateButtonAndEntriesInTheGivenOrder) {
  struct Case {
    const char* name;
    Value tab, scenes, loading;
    Texts shown;
    bool button, progress;
  };
  const Value three = options({{"a1", "Alpha"}, {"a2", "alpha"}, {"b", "Beta"}});
  // A nil tab behaves as Presets, so it has no button. "update-scene" leaves the button's label in
  // place, while "create-scene" replaces the label with the progress ring: the texts then start at
  // "Alpha", though the button itself is still there.
  const Case cases[] = {
      {"empty presets", "presets"_kw, Value(), Value(), {"No scene presets available."}, false, false},
      {"empty custom", "custom"_kw, Value::vector(), Value(), {"+ New Scene"}, true, false},
      {"presets listed", Value(), three, Value(), {"Alpha", "alpha", "Beta"}, false, false},
      {"custom while saving",
       "custom"_kw,
       three,
       "update-scene"_kw,
       {"+ New Scene", "Alpha", "alpha", "Beta"},
       true,
       false},
      {"custom while creating", "custom"_kw, three, "create-scene"_kw, {"Alpha", "alpha", "Beta"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the height is fixed at 500. The width is left open so that the check against
    // kSceneListWidth measures the pane's own choice.
    show(align(Alignment::top_left(), sized_box(std::nullopt, 500,
                                                scene_list_pane(Value::map({{"scene-builder-tab"_kw, c.tab},
                                                                            {"active-scene-options"_kw, c.scenes},
                                                                            {"loading-action"_kw, c.loading}})))));
    EXPECT_EQ(texts(), c.shown);
    EXPECT_EQ(keyed("new-scene-button"_kw) != nullptr, c.button);
    EXPECT_EQ(!all("circular-progress"_kw).empty(), c.progress);
    EXPECT_EQ(keyed("scene-list-pane"_kw)->window_rect().width(), kSceneListWidth);
  }
}

// A scene name of any length stays at the pill's own size and is cut with "…" inside the list.
TEST_F(SceneBuilderViews, ALongSceneNameIsCutWithAnEllipsisNotShrunk) {
  // The phrase is 30 characters long, so ten copies reach 300. The resize keeps the length at 300
  // should the phrase be changed to one that does not divide it.
  std::string name;
  while (name.size() < 300) name += "The flooded catacombs beneath ";
  name.resize(300);
  show(align(Alignment::top_left(),
             sized_box(std::nullopt, 500,
                       scene_list_pane(
                           Value::map({{"scene-builder-tab"_kw, "custom"_kw},
                                       {"active-scene-options"_kw, options({{"s", name.c_str()}, {"b", "Beta"}})}})))));
  // The lookup by the full name works because the element keeps the uncut text in its property.
  // The cut exists only in what is drawn, which shown_text() reports.
  const RenderNode* long_one = text_node(name);
  const RenderNode* short_one = text_node("Beta");
  ASSERT_NE(long_one, nullptr);
  ASSERT_NE(short_one, nullptr);
  // Drawn at the same size as a short name, on one line, within the list.
  EXPECT_DOUBLE_EQ(long_one->window_rect().height(), short_one->window_rect().height());
  // Equal heights alone would also hold if both names had been shrunk together; the lower bound of
  // 14 rules that out.
  EXPECT_GE(long_one->window_rect().height(), 14);
  EXPECT_LE(long_one->window_rect().right(), keyed("scene-list-pane"_kw)->window_rect().right());
  // U+2026 is the single ellipsis character, not three full stops.
  EXPECT_TRUE(shown_text(*long_one).endsWith(QChar(0x2026))) << shown_text(*long_one).toStdString();
  EXPECT_EQ(shown_text(*short_one), QStringLiteral("Beta"));
}

// Two parts share one list: first which presses get through while an action loads, then which
// entry is highlighted. "Alpha" and "alpha" differ only in case, so the highlight has to follow
// the id and not a name compared without case.
TEST_F(SceneBuilderViews, NewSceneIsInertWhileAnyActionLoadsAndOnlyAListedSelectionIsHighlighted) {
  const Value three = options({{"a1", "Alpha"}, {"a2", "alpha"}, {"b", "Beta"}});
  for (const Value& loading : {Value(), Value("update-scene"_kw), Value("create-scene"_kw)}) {
    SCOPED_TRACE(edn::print(loading));
    log.clear();
    show(align(Alignment::top_left(),
               sized_box(std::nullopt, 500,
                         scene_list_pane(Value::map({{"scene-builder-tab"_kw, "custom"_kw},
                                                     {"active-scene-options"_kw, three},
                                                     {"effective-selected-id"_kw, "a2"},
                                                     {"loading-action"_kw, loading},
                                                     {"select-scene!"_kw, record("select")},
                                                     {"on-create-new-scene"_kw, record("create")}})))));
    click(keyed("new-scene-button"_kw));
    click(text_node("Beta"));
    // Any loading action silences the button, not only the creation of a scene. The entry's press
    // is logged in all three passes, with the id "b" in printed form, hence the quotes inside the
    // string.
    const Texts expected = loading.is_nil() ? Texts{"create", "select \"b\""} : Texts{"select \"b\""};
    EXPECT_EQ(log, expected) << "entries stay pressable while an action loads";
  }
  // The highlight: the entry of the selected id is filled with the accent, the others are not; an
  // id that is not listed highlights nothing.
  for (const Value& selected : {Value("a2"), Value("elsewhere"), Value()}) {
    // Covers a listed id, an unlisted id and no id at all. This pane gets no tab, so it is drawn
    // as Presets: the highlight does not depend on the custom tab.
    SCOPED_TRACE(edn::print(selected));
    show(
        align(Alignment::top_left(), sized_box(std::nullopt, 500,
                                               scene_list_pane(Value::map({{"active-scene-options"_kw, three},
                                                                           {"effective-selected-id"_kw, selected}})))));
    int accented = 0;
    for (const char* name : {"Alpha", "alpha", "Beta"}) {
      const QRectF r = text_node(name)->window_rect();
      // The sample's x is measured from the pane's edge and its y from the entry's label, so all
      // three rows are probed in the same column whatever the length of their names.
      const QColor left = pixel({keyed("scene-list-pane"_kw)->window_rect().left() + 20, r.center().y()});
      if (close(left, qcolor(themes::accent_primary))) {
        ++accented;
        EXPECT_EQ(std::string(name), "alpha");
      }
    }
    // The check inside the loop catches a wrong entry being filled; this count catches none being
    // filled, or one being filled for an unknown id.
    EXPECT_EQ(accented, selected == Value("a2") ? 1 : 0);
  }
}

// The selected position comes in as a property, and the test never feeds a press back into it.
// Each case therefore keeps its underline and colours whatever was pressed before.
TEST_F(SceneBuilderViews, CompactTabsUnderlineAndColourTheSelectedTabAndCallOnSelectWithThePosition) {
  struct Case {
    const char* name;
    Value selected, label_color;
    int underlined;  // -1: none
  };
  // Positions start at 0, so with two tabs 5 is out of range and must behave like nil: nothing is
  // underlined and both labels take the secondary colour. 0xFFFFFFFF is opaque white.
  const Case cases[] = {{"first", 0, Value(), 0},
                        {"second", 1, Value(), 1},
                        {"white labels", 1, Value(0xFFFFFFFF), 1},
                        {"out of range", 5, Value(), -1},
                        {"none", Value(), Value(), -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    show(
        align(Alignment::top_left(), compact_top_nav_tabs(Value::map({{"tabs"_kw, Value::vector({"Presets", "Custom"})},
                                                                      {"selected-index"_kw, c.selected},
                                                                      {"label-color"_kw, c.label_color},
                                                                      {"tab-width"_kw, 116},
                                                                      {"on-select"_kw, record("select")}}))));
    for (int i = 0; i < 2; ++i) {
      const RenderNode* tab = keyed(Value::vector({"nav-tab"_kw, i}));
      ASSERT_NE(tab, nullptr);
      EXPECT_EQ(tab->window_rect().width(), 116);
      // The underline is read one pixel above the tab's bottom edge, at its horizontal middle.
      const QColor line = pixel({tab->window_rect().center().x(), tab->window_rect().bottom() - 1});
      // Compares two truth values, so one line checks both that the selected tab has the line and
      // that the other has not. With -1 no `i` matches, and both tabs must be without it.
      EXPECT_EQ(close(line, qcolor(themes::accent_primary)), i == c.underlined) << i;
      const QColor label =
          color_from(text_node(i == 0 ? "Presets" : "Custom")->element().prop("style"_kw).get("color"_kw));
      // A given label colour wins over the selection: in "white labels" the second tab is
      // underlined in the accent while both labels stay white.
      const QColor expected = !c.label_color.is_nil() ? QColor(Qt::white)
                              : i == c.underlined     ? qcolor(themes::accent_primary)
                                                      : qcolor(themes::text_secondary);
      EXPECT_EQ(label, expected) << i;
    }
    // Tab 1 goes first, then tab 0, so in each in-range case one of the two presses lands on the
    // tab already selected.
    click(keyed(Value::vector({"nav-tab"_kw, 1})));
    click(keyed(Value::vector({"nav-tab"_kw, 0})));
    EXPECT_EQ(log, (Texts{"select 1", "select 0"})) << "the selected tab reports too";
  }
  log.clear();
  // The same tabs without a handler. The test looks for the absence of any ink well, since a press
  // that does nothing would leave no trace in the log.
  show(align(Alignment::top_left(),
             compact_top_nav_tabs(Value::map({{"tabs"_kw, Value::vector({"A", "B"})}, {"selected-index"_kw, 0}}))));
  EXPECT_TRUE(all("ink-well"_kw).empty()) << "without :on-select the tabs are inert";
}

// --- pickers ----------------------------------------------------------------------------------------

TEST(SceneBuilderPickers, SortedOptionsBySelectionPutsTheSelectedFirstEachGroupInCatalogOrder) {
  // Pure data in and out, so no window is needed. Within the selected group the catalog's order
  // counts, not the order of selection: selecting "Tense" and then "Calm" still gives "Calm",
  // "Tense", "Dark". A selected name that the options lack ("Gone") is dropped, and nil options
  // give an empty vector.
  struct Case {
    const char* options;
    const char* selected;
    const char* expected;
  };
  const Case cases[] = {
      {R"(["Calm" "Dark" "Tense"])", R"(["Tense"])", R"(["Tense" "Calm" "Dark"])"},
      {R"(["Calm" "Dark" "Tense"])", R"(["Tense" "Calm"])", R"(["Calm" "Tense" "Dark"])"},
      {R"(["Calm" "Dark"])", "nil", R"(["Calm" "Dark"])"},
      {R"(["Calm" "Dark"])", R"(["Gone" "Dark"])", R"(["Dark" "Calm"])"},
      {"nil", R"(["Calm"])", "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorted_options_by_selection(edn::read(c.options), edn::read(c.selected)), edn::read(c.expected))
        << c.options << " " << c.selected;
  }
}

// Checks the sizes twice: as laid out in the window, and as picker_sizes() returns them for the
// same input. The tile's width is covered only by the second check.
TEST_F(SceneBuilderViews, PickerColumnsAndTilesTakeTheirSizesFromTheWidthTheyAreGiven) {
  struct Case {
    double width;
    bool mobile;
    double column, tile, height;
  };
  // At 1000 the column stands at 350 rather than filling its half. At 500 two columns of 244 take
  // 488 and leave 12 between them. On mobile the column is 240 even with 1000 available, and the
  // tiles are 44 high instead of 52.
  for (const Case& c :
       {Case{1000, false, 350, 300, 52}, Case{500, false, 244, 220, 52}, Case{1000, true, 240, 220, 44}}) {
    SCOPED_TRACE(c.width);
    show(align(Alignment::top_left(),
               sized_box(c.width, 400,
                         moods_locations_picker_row(Value::map({{"all-moods"_kw, Value::vector({"Calm"})},
                                                                {"all-locations"_kw, Value::vector({"Forest"})},
                                                                {"mobile?"_kw, c.mobile}})))));
    const RenderNode* moods = keyed(Value::vector({"selectable-column"_kw, "Moods"}));
    const RenderNode* locations = keyed(Value::vector({"selectable-column"_kw, "Locations"}));
    ASSERT_NE(moods, nullptr);
    ASSERT_NE(locations, nullptr);
    EXPECT_EQ(moods->window_rect().width(), c.column);
    EXPECT_EQ(locations->window_rect().left() - moods->window_rect().right(), kPickerGap);
    const RenderNode* tile = keyed(Value::vector({"option"_kw, "Calm"}));
    ASSERT_NE(tile, nullptr);
    // The keyed node includes the spacing around the tile, so a tile of 52 measures 62 here and
    // one of 44 measures 54.
    EXPECT_EQ(tile->window_rect().height(), c.height + 10) << "5 above and below each tile";
    EXPECT_EQ(picker_sizes(c.width, c.mobile), (PickerSizes{c.column, c.tile, c.height}));
  }
}

// --- editor pane, metadata line and details ---------------------------------------------------------

struct EditorPaneTest : SceneBuilderViews {
  // The defaults describe an unlocked custom scene on the moods and locations tab. The working
  // scene is read from the store at the moment of the call, so a test has to load its scene before
  // calling this.
  Value props(Value extra = Value::map()) {
    Value p = Value::map({{"ui-scene"_kw, ui_scene()},
                          {"selected-scene-id"_kw, "ada-camp"},
                          {"scene-builder-tab"_kw, "custom"_kw},
                          {"editor-enabled?"_kw, true},
                          {"content-tabs"_kw, edn::read(R"([{:key :moods-locations :label "Moods & Locations"}
                                                          {:key :details :label "Details"}])")},
                          {"active-content-tab"_kw, "moods-locations"_kw},
                          {"active-content-tab-index"_kw, 0},
                          {"all-moods"_kw, Value::vector({"Calm", "Casual", "Tense"})},
                          {"all-locations"_kw, Value::vector({"Forest", "Tavern", "Unspecified"})}});
    // Entries of `extra` are put in last, so they replace a default of the same key or add a new
    // one.
    for (const MapEntry& e : extra.entries()) p = std::move(p).assoc(e.key, e.val);
    return p;
  }
  void show_pane(Value p) { show(padding(Insets::all(16), scene_editor_pane(p))); }
  bool has_text(const std::string& t) { return text_node(t) != nullptr; }
};

// The pane knows two contents. The details, description and triggers tabs show the details column;
// anything else, including nil and an unknown key, falls back to moods and locations.
TEST_F(EditorPaneTest, TheContentFollowsTheActiveTabAndRequiredMessagesShowOnlyWhileEnabled) {
  app::state::transactions::load_scene_builder_scene_from_catalog_id("ada-cave");  // no moods, no locations
  struct Case {
    Value tab;
    bool details;
  };
  // The selected id stays "ada-camp" from the default properties although "ada-cave" is loaded.
  // Field keys are built from the selected id, which is why the description is looked up under
  // "ada-camp" below.
  for (const Case& c : {Case{"moods-locations"_kw, false}, Case{Value(), false}, Case{"other"_kw, false},
                        Case{"details"_kw, true}, Case{"description"_kw, true}, Case{"triggers"_kw, true}}) {
    for (bool enabled : {true, false}) {
      SCOPED_TRACE(edn::print(c.tab) + (enabled ? " enabled" : " disabled"));
      show_pane(props(Value::map({{"active-content-tab"_kw, c.tab}, {"editor-enabled?"_kw, enabled}})));
      EXPECT_EQ(has_text("Moods"), !c.details);
      // Either part of the details column is enough, since the triggers tab has no description
      // field to find.
      EXPECT_EQ(
          keyed(Value("ada-camp::description")) != nullptr || all("editable-trigger-field-with-context"_kw).size() > 0,
          c.details);
      // The loaded scene has no moods and no locations, so the messages depend only on the tab and
      // the lock: a locked pane does not ask for what cannot be entered.
      const bool required = !c.details && enabled;
      EXPECT_EQ(has_text("Required \u2014 choose at least one mood."), required);
      EXPECT_EQ(has_text("Required \u2014 choose at least one location."), required);
      // The fallback of -1 equals neither expected opacity, so a pane without the property fails
      // instead of passing as one of the two states.
      EXPECT_DOUBLE_EQ(keyed("scene-editor-pane"_kw)->element().number("opacity"_kw, -1), enabled ? 1.0 : 0.5);
    }
  }
}

// The same tile is pressed in both states, and the outcome is read from the store rather than from
// the drawing, so the test covers the way from the press to the working scene.
TEST_F(EditorPaneTest, ALockedPaneIgnoresPressesAndAnEnabledOneTogglesTheTilesMood) {
  app::state::transactions::load_scene_builder_scene_from_catalog_id("ada-camp");
  show_pane(props(Value::map({{"editor-enabled?"_kw, false}})));
  click(keyed(Value::vector({"option"_kw, "Tense"})));
  // The catalog lists the mood by its id "calm", while the working scene holds the display value
  // "Calm", the same form as the options and the tile keys.
  EXPECT_EQ(ui_scene().get("scene/moods"_kw), Value::vector({"Calm"})) << "a locked pane takes no press";
  show_pane(props());
  click(keyed(Value::vector({"option"_kw, "Tense"})));
  const Value moods = ui_scene().get("scene/moods"_kw);
  // Compared as sets, so the test does not fix whether a newly toggled mood goes before or after
  // the existing ones.
  EXPECT_EQ(Value::set(std::vector<Value>(moods.items().begin(), moods.items().end())), Value::set({"Calm", "Tense"}));
}

TEST_F(EditorPaneTest, TheMetadataLineShowsTheNameByTabTheActiveFlagAndTheDuplicateMessage) {
  struct Case {
    const char* name;
    Value tab, active;
    bool duplicate;
    bool field, switch_on;
  };
  // An unset active flag shows the switch as on; only an explicit false turns it off. The tab
  // decides between an editable name field (Custom) and plain text (Presets).
  const Case cases[] = {{"custom, active unset", "custom"_kw, Value(), false, true, true},
                        {"presets, inactive", "presets"_kw, Value(false), false, false, false},
                        {"custom, duplicate", "custom"_kw, Value(true), true, true, true}};
  app::state::transactions::load_scene_builder_scene_from_catalog_id("ada-camp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The changed flag goes only into the scene handed to the pane. The store is not written, so
    // each case starts from the same loaded scene.
    const Value scene = ui_scene().assoc("scene/active?"_kw, c.active);
    show_pane(props(
        Value::map({{"ui-scene"_kw, scene}, {"scene-builder-tab"_kw, c.tab}, {"duplicate-name?"_kw, c.duplicate}})));
    // The name field's key is the selected scene's id followed by "::name". line_edit() gives
    // nullptr when no node has that key, which is what Presets expects.
    EXPECT_EQ(line_edit(Value("ada-camp::name")) != nullptr, c.field);
    if (c.field) {
      EXPECT_EQ(line_edit(Value("ada-camp::name"))->text(), "Camp");
    } else {
      EXPECT_TRUE(has_text("Camp")) << "plain text on Presets";
    }
    const auto switches = all("switch"_kw);
    // Has to stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0]->element().prop("value"_kw), Value(c.switch_on));
    EXPECT_EQ(has_text("Cannot create scenes with duplicate names"), c.duplicate);
  }
}

// Shows the details column alone, without the editor pane around it. "details" has both sections,
// and the other two tabs have only the section they are named after.
TEST_F(EditorPaneTest, TheDetailsColumnArrangesTheDescriptionAndTriggersByTab) {
  app::state::transactions::load_scene_builder_scene_from_catalog_id("ada-camp");
  for (const Value& tab : {Value("details"_kw), Value("description"_kw), Value("triggers"_kw)}) {
    SCOPED_TRACE(edn::print(tab));
    show(padding(Insets::all(16), details_column(Value::map({{"selected-scene-id"_kw, "ada-camp"},
                                                             {"description"_kw, "By the fire"},
                                                             {"active-content-tab"_kw, tab}}))));
    const RenderNode* description = text_node("Description");
    const RenderNode* triggers = text_node("Triggers");
    EXPECT_EQ(description != nullptr, tab != "triggers"_kw);
    EXPECT_EQ(triggers != nullptr, tab != "description"_kw);
    // Only the "details" tab gets here, the one case with both headings, where the description has
    // to stand above the triggers.
    if (description != nullptr && triggers != nullptr) {
      EXPECT_LT(description->window_rect().top(), triggers->window_rect().top());
    }
    // The heading alone would not show that the field was filled, so the text area itself is found
    // by its key and its content compared with the description passed in.
    if (description != nullptr) {
      ASSERT_NE(text_area(Value("ada-camp::description")), nullptr);
      EXPECT_EQ(text_area(Value("ada-camp::description"))->toPlainText(), "By the fire");
    }
  }
}

}  // namespace scene_builder_views_test
}  // namespace zorva::ui::views::scene_builder
