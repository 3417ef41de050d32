// The choosers' shared body: finding an option's index, grouping options by the current scene
// with full-list indices kept, picking rows or grids, flat or grouped, the props each renderer
// gets (a loading list is a disabled one), the picture tile's busy rule and gaps, and the scroll
// view without its bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/edn.h"
#include "core/fn.h"
#include "ui/components/general_controls_support.h"
#include "ui/features/session_context_choosers.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/scroll.h"

namespace zorva::ui::features::session_context {
namespace session_choosers_test {

using namespace literals;
using components::general::testing::ControlHarness;
using components::general::testing::text_of;

// Pins down what option_index gives back for each kind of value. An integer counts as an index
// already and returns without a bounds check, so 3 survives a list of two labels. A label is
// compared exactly and gives its position, or the fallback when nothing matches. The fallback
// itself comes back untouched, even when it is nil, as the last row shows.
TEST(OptionIndex, IntegersPassNilAndUnknownFallBackFirstEqualWins) {
  // "Calm" sits at 0 and again at 2, so the duplicate row can tell a search that stops at the
  // first match from one that keeps the last.
  const Value opts = edn::read("[\"Calm\" \"Tense\" \"Calm\"]");
  struct Case {
    const char* what;
    Value options, value, fallback, expected;
  };
  const std::vector<Case> cases = {
      {"an integer is returned unchecked", edn::read("[\"A\" \"B\"]"), Value(3), Value(0), Value(3)},
      {"nil gives the fallback", opts, Value(), Value(7), Value(7)},
      {"a label not held gives the fallback", opts, Value("Eerie"), Value(1), Value(1)},
      {"the first of two equal labels", opts, Value("Calm"), Value(9), Value(0)},
      {"a later label", opts, Value("Tense"), Value(0), Value(1)},
      {"no options", Value(), Value("Calm"), Value(0), Value(0)},
      {"case matters", opts, Value("calm"), Value(), Value()},
  };
  for (const Case& c : cases) EXPECT_EQ(option_index(c.options, c.value, c.fallback), c.expected) << c.what;
}

// A nil result means there is nothing to group by: no options, no truthy scene name, or no scene
// labels. Otherwise items follow the order of the full list, not of the scene's list, so a scene
// list of C, B, A still gives A, B, C with indices 0, 1, 2. A section left without items is
// dropped rather than shown as a bare header.
TEST(SceneGroupedSections, SceneOptionsFirstWithFullListIndices) {
  const Value abc = edn::read("[\"A\" \"B\" \"C\"]");
  struct Case {
    const char* what;
    Value options, scene, scene_options;
    // EDN text, read in the loop and compared by value. The text "nil" reads as the nil value,
    // which is different from an empty vector of sections.
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"no scene name", abc, Value(), edn::read("[\"A\"]"), "nil"},
      {"false scene name", abc, Value(false), edn::read("[\"A\"]"), "nil"},
      {"an empty scene list", abc, Value("Keep"), edn::read("[]"), "nil"},
      {"no scene list", abc, Value("Keep"), Value(), "nil"},
      {"no options", edn::read("[]"), Value("Keep"), edn::read("[\"A\"]"), "nil"},
      {"none in the scene: Other only", abc, Value("Keep"), edn::read("[\"Z\"]"),
       "[{:header \"Other\" :items [{:label \"A\" :idx 0} {:label \"B\" :idx 1} {:label \"C\" :idx 2}]}]"},
      {"all in the scene: the scene only", abc, Value("Keep"), edn::read("[\"C\" \"B\" \"A\"]"),
       "[{:header \"Scene: Keep\" :items [{:label \"A\" :idx 0} {:label \"B\" :idx 1} {:label \"C\" :idx 2}]}]"},
      {"one in the scene keeps its index", abc, Value("Keep"), edn::read("[\"C\"]"),
       "[{:header \"Scene: Keep\" :items [{:label \"C\" :idx 2}]}"
       " {:header \"Other\" :items [{:label \"A\" :idx 0} {:label \"B\" :idx 1}]}]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scene_grouped_sections(c.options, c.scene, c.scene_options), edn::read(c.expected)) << c.what;
}

// A renderer that records the props it is given and draws a small keyed box.
struct Recorder {
  // The :idx values, taken in call order, give the order in which the list asked for its options.
  std::vector<Value> calls;
  // The lambda captures this, so the recorder must stay at its address for as long as a mounted
  // tree can call fn. A copied Recorder would carry a function that still writes to the first
  // one's calls.
  Value fn = make_fn("renderer", [this](std::span<const Value> args) {
    calls.push_back(args[0]);
    // The key is the full-list index, which is how the geometry checks find an option's box again.
    return sized_box(40, 20).with_key(args[0].get("idx"_kw)).value();
  });
};

TEST(ContextOptionList, LayoutBySectionsAndGridAndLoadingDisables) {
  const Value abc = edn::read("[\"A\" \"B\" \"C\"]");
  // C alone is in the scene, so the grouped order is C, A, B, or 2, 0, 1 by full-list index. That
  // differs from the flat 0, 1, 2, which lets the order column show whether grouping took place.
  const Value sections = scene_grouped_sections(abc, Value("Keep"), edn::read("[\"C\"]"));
  struct Case {
    const char* what;
    Value grid, sections, loading, disabled;
    Value layout;
    std::vector<std::int64_t> order;  // the renderer's calls by index
    // headers says whether the two section titles should be drawn. disabled_seen is the truthiness
    // of :disabled? as the renderer receives it, after :loading? and :disabled? have been
    // combined.
    bool headers, disabled_seen;
  };
  const std::vector<Case> cases = {
      {"rows, flat", Value(false), Value(), Value(), Value(), "column"_kw, {0, 1, 2}, false, false},
      {"rows, grouped", Value(), sections, Value(), Value(), "column"_kw, {2, 0, 1}, true, false},
      {"grid, flat", Value(true), Value(false), Value(), Value(), "grid"_kw, {0, 1, 2}, false, false},
      {"grid, grouped", Value(true), sections, Value(), Value(), "grid"_kw, {2, 0, 1}, true, false},
      {"loading with disabled false disables",
       Value(),
       Value(),
       Value(true),
       Value(false),
       "column"_kw,
       {0, 1, 2},
       false,
       true},
      {"loading grid disables", Value(true), sections, Value(true), Value(), "grid"_kw, {2, 0, 1}, true, true},
      {"disabled alone", Value(), Value(), Value(false), Value(true), "column"_kw, {0, 1, 2}, false, true},
  };
  for (const Case& c : cases) {
    // Declared before the harness so that it is destroyed after it, because the mounted tree holds
    // a function pointing into this recorder.
    Recorder r;
    ControlHarness h;
    // The selected index 2 refers to the full list, so C must be the selected option even when
    // grouping draws it first. The title is passed only to show that no text is drawn for it.
    h.show(context_option_tab(Value::map({{"options"_kw, abc},
                                          {"sections"_kw, c.sections},
                                          {"grid?"_kw, c.grid},
                                          {"loading?"_kw, c.loading},
                                          {"disabled?"_kw, c.disabled},
                                          {"selected-index"_kw, 2},
                                          {"title"_kw, "ignored"},
                                          {"option-renderer"_kw, r.fn}})),
           300);
    std::vector<std::int64_t> order;
    for (const Value& p : r.calls) {
      order.push_back(p.get("idx"_kw).as_int());
      EXPECT_EQ(p.get("layout"_kw), c.layout) << c.what;
      EXPECT_EQ(p.get("disabled?"_kw).truthy(), c.disabled_seen) << c.what;
      // The whole value is compared, so :selected? must be a real true or false. The :disabled?
      // check above asks only for truthiness and would accept nil as false.
      EXPECT_EQ(p.get("selected?"_kw), Value(p.get("idx"_kw) == Value(2))) << c.what;
    }
    EXPECT_EQ(order, c.order) << c.what;
    std::vector<std::string> texts;
    for (RenderNode* t : h.all("text")) texts.push_back(text_of(t));
    const std::vector<std::string> want_texts =
        c.headers ? std::vector<std::string>{"Scene: Keep", "Other"} : std::vector<std::string>{};
    EXPECT_EQ(texts, want_texts) << c.what << ": headers only, no title";
    // Grids put two options side by side; rows stack them.
    const QRectF first = ControlHarness::rect(h.h.find_key(Value(c.order[0])));
    const QRectF second = ControlHarness::rect(h.h.find_key(Value(c.order[1])));
    // Only a flat grid puts the first two options on one line. In the grouped cases they are C and
    // A, which belong to different sections, so A lies below C even in a grid.
    if (c.layout == "grid"_kw && !c.sections.truthy())
      EXPECT_EQ(first.top(), second.top()) << c.what;
    else
      EXPECT_LT(first.top(), second.top()) << c.what;
  }
}

// The tap goes to the second semantics node, option B, and the log must read "select 1": the
// callback gets the zero-based index, not the label.
TEST(ContextOptionList, WithoutARendererTheDefaultPillsReportTheirIndex) {
  ControlHarness h;
  h.show(context_option_list(
             Value::map({{"options"_kw, edn::read("[\"A\" \"B\"]")}, {"on-select"_kw, h.record("select")}})),
         300);
  std::vector<std::string> texts;
  for (RenderNode* t : h.all("text")) texts.push_back(text_of(t));
  EXPECT_EQ(texts, (std::vector<std::string>{"A", "B"}));
  h.tap(h.all("semantics").at(1));
  EXPECT_EQ(h.log, std::vector<std::string>{"select 1"});
}

TEST(ImagedOptionTile, BusyRuleAndPropsByLayout) {
  struct Case {
    const char* what;
    // Nil here means that the key is left out of the props, which is a different input from an
    // explicit false.
    Value loading, selected, loading_selected;
    bool busy;
  };
  const std::vector<Case> cases = {
      {"idle", Value(), Value(false), Value(), false},
      {"loading and selected", Value(true), Value(true), Value(), true},
      {"loading, another selected", Value(true), Value(false), Value(), false},
      {"loading-selected false wins", Value(true), Value(true), Value(false), false},
      {"loading-selected true wins", Value(), Value(false), Value(true), true},
  };
  for (const Case& c : cases)
    for (const Value& layout : {"grid"_kw, "column"_kw}) {
      Value props = Value::map({{"idx"_kw, 4},
                                {"label"_kw, "Ominous"},
                                {"layout"_kw, layout},
                                {"loading?"_kw, c.loading},
                                {"selected?"_kw, c.selected}});
      // Adding the key only when it is given keeps absence and false apart. When absent, busy is
      // loading and selected together; when present, its value decides alone, so loading and
      // selected with false here is not busy.
      if (!c.loading_selected.is_nil()) props = props.assoc("loading-selected?"_kw, c.loading_selected);
      const Value tile = imaged_option_tile_props(props);
      // Comparing with true lets an idle tile carry either false or nil.
      EXPECT_EQ(tile.get("loading?"_kw) == Value(true), c.busy) << c.what;
      EXPECT_EQ(tile.get("enabled?"_kw), Value(true)) << c.what;
      EXPECT_EQ(tile.get("image-asset"_kw), Value("assets/images/ominous.png")) << c.what;
      // A grid tile expands to fill its cell and so gets no height, but has a zoom and a corner
      // radius. A row tile has a fixed height of 52 and leaves the other two nil.
      const bool grid = layout == "grid"_kw;
      EXPECT_EQ(tile.get("expand?"_kw), Value(grid));
      EXPECT_EQ(tile.get("height"_kw), grid ? Value() : Value(52.0));
      EXPECT_EQ(tile.get("image-zoom"_kw), grid ? Value(2.0) : Value());
      EXPECT_EQ(tile.get("border-radius"_kw), grid ? Value(16.0) : Value());
    }
  EXPECT_EQ(imaged_option_tile_props(Value::map({{"disabled?"_kw, true}})).get("enabled?"_kw), Value(false));
}

TEST(ImagedOptionTile, RowsHaveEightBetweenAndAPressReportsTheFullListIndex) {
  ControlHarness h;
  const Value abc = edn::read("[\"A\" \"B\" \"C\"]");
  h.show(
      context_option_tab(Value::map({{"options"_kw, abc},
                                     {"sections"_kw, scene_grouped_sections(abc, Value("Keep"), edn::read("[\"C\"]"))},
                                     {"on-select"_kw, h.record("select")},
                                     {"option-renderer"_kw, imaged_context_option_renderer_fn()}})),
      300);
  const auto tiles = h.all("ink-well");
  ASSERT_EQ(tiles.size(), 3u);
  for (RenderNode* t : tiles) EXPECT_EQ(ControlHarness::rect(t).height(), 52);
  // The gap is measured between the second and third tiles, A and B, because both are in the Other
  // section. Between the first and second lies a section header, which would add to the distance.
  EXPECT_EQ(ControlHarness::rect(tiles[2]).top() - ControlHarness::rect(tiles[1]).bottom(), 8);
  EXPECT_EQ(ControlHarness::rect(h.find("column")).bottom(), ControlHarness::rect(tiles[2]).bottom())
      << "nothing below the last";
  // The position within the section would be 0, so a 2 in the log shows that the press reports the
  // index kept from the full list.
  h.tap(tiles[0]);
  EXPECT_EQ(h.log, std::vector<std::string>{"select 2"}) << "C, first on screen, is option 2";
}

TEST(ImagedOptionTile, ALoadingListTakesNoPress) {
  ControlHarness h;
  h.show(context_option_list(Value::map({{"options"_kw, edn::read("[\"A\" \"B\"]")},
                                         {"selected-index"_kw, 0},
                                         {"loading?"_kw, true},
                                         {"on-select"_kw, h.record("select")},
                                         {"option-renderer"_kw, imaged_context_option_renderer_fn()}})),
         300);
  // The two tiles refuse the press for different reasons worth keeping apart: option 0 is selected
  // and loading, hence busy, while option 1 is not busy and is blocked only because a loading list
  // passes its options on as disabled.
  for (RenderNode* t : h.all("ink-well")) h.tap(t);
  EXPECT_TRUE(h.log.empty());
}

TEST(WithoutScrollbar, HidesTheBarAndKeepsTheRest) {
  const Element child = sized_box(10, 900);
  // The key and the axis are set before the call, so the checks below show that without_scrollbar
  // changes one property of the view and carries its key, children and kind over.
  const Element view = scroll_view(Value::map({{"axis"_kw, "vertical"_kw}}), child).with_key("list"_kw);
  const Element bare = without_scrollbar(view);
  EXPECT_EQ(bare.prop("scrollbar"_kw), Value(false));
  EXPECT_EQ(bare.prop("axis"_kw), Value("vertical"_kw));
  EXPECT_EQ(bare.key(), Value("list"_kw));
  ASSERT_EQ(bare.children().size(), 1u);
  EXPECT_TRUE(bare.children()[0].same(child));
  EXPECT_EQ(bare.kind_name(), view.kind_name());
}

}  // namespace session_choosers_test
}  // namespace zorva::ui::features::session_context
