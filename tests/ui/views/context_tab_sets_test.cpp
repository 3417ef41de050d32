// The context panel's tab sets by role, the index/position mapping, the no-scene head of scene
// lists, and the option values the session screens share.
#include "ui/views/context_tab_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/edn.h"
#include "ui/views/context_option_values.h"

namespace zorva::ui::views::session {
namespace context_tab_sets_test {

using namespace literals;

// Copies the labels out in tab order as owned strings, so a whole tab set can be compared with a
// plain list of names, order and length included.
std::vector<std::string> labels(const Value& tabs) {
  std::vector<std::string> out;
  for (const Value& t : tabs.items()) out.emplace_back(t.get("label"_kw).as_string());
  return out;
}

TEST(ContextTabSets, EachRoleGetsItsSetAndTabsKeepTheirIndex) {
  struct Case {
    const char* what;
    Value collaborative;
    Value host;
    std::vector<std::string> labels;
  };
  // The arguments go in as collaboration first, then host. Host decides before collaboration does,
  // so true for both still gives the five tabs. A collaborator gets that set without Scene, and
  // nil for both counts like false for both.
  const std::vector<Case> cases = {
      {"host", Value(false), Value(true), {"Mood", "Location", "Scene", "Session", "Settings"}},
      {"host wins over collaboration", Value(true), Value(true), {"Mood", "Location", "Scene", "Session", "Settings"}},
      {"collaborator", Value(true), Value(false), {"Mood", "Location", "Session", "Settings"}},
      {"member", Value(false), Value(false), {"Session", "Settings"}},
      {"outside a session", Value(), Value(), {"Session", "Settings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(labels(visible_context_tabs(c.collaborative, c.host)), c.labels);
  }
  // Whatever the set, a label always carries the same index.
  const std::vector<std::pair<std::string, std::int64_t>> fixed = {
      {"Mood", 0}, {"Location", 1}, {"Scene", 2}, {"Session", 3}, {"Settings", 4}};
  // An index belongs to the label and not to the place in the set. For a collaborator Session
  // stands third, at position 2, but still carries index 3, so a stored index keeps its meaning
  // when the role changes.
  for (const Value& set : {shared_context_tabs(), collaborative_context_tabs(), read_only_context_tabs()})
    for (const Value& t : set.items()) {
      // Without this flag a tab whose label is missing from the table would match nothing and pass
      // unchecked.
      bool found = false;
      for (const auto& [label, index] : fixed)
        if (t.get("label"_kw).as_string() == std::string_view(label)) {
          EXPECT_EQ(t.get("tab-index"_kw), Value(index)) << label;
          found = true;
        }
      EXPECT_TRUE(found);
    }
}

TEST(ContextTabSets, PositionOfATabIndexInEachSet) {
  struct Case {
    const char* set_name;
    const Value& set;
    Value tab_index;
    bool visible;
    int position;
  };
  // The position counts within the given set. The collaborative set holds indices 0, 1, 3 and 4,
  // so index 3 is at position 2, while index 2 is absent and gives 0. Position 0 is also the true
  // answer for index 3 in the read-only set, so only is_visible_tab tells a hit from a miss. Nil
  // and the text "2" match no tab.
  const std::vector<Case> cases = {
      {"collaborative", collaborative_context_tabs(), Value(2), false, 0},
      {"collaborative", collaborative_context_tabs(), Value(3), true, 2},
      {"collaborative", collaborative_context_tabs(), Value(4), true, 3},
      {"read-only", read_only_context_tabs(), Value(3), true, 0},
      {"read-only", read_only_context_tabs(), Value(4), true, 1},
      {"read-only", read_only_context_tabs(), Value(0), false, 0},
      {"shared", shared_context_tabs(), Value(2), true, 2},
      {"shared", shared_context_tabs(), Value(7), false, 0},
      {"shared", shared_context_tabs(), Value(-1), false, 0},
      {"shared", shared_context_tabs(), Value(), false, 0},
      {"shared", shared_context_tabs(), Value("2"), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.set_name) + " " + edn::print(c.tab_index));
    EXPECT_EQ(is_visible_tab(c.set, c.tab_index), c.visible);
    EXPECT_EQ(visible_tab_index(c.set, c.tab_index), c.position);
  }
}

TEST(ContextTabSets, NoSceneOptionLeadsExactlyOnce) {
  // Empty and nil lists give the same result, so a caller need not tell them apart. Copies of the
  // entry are dropped wherever they stand and the rest keep their order. The match is exact: "no
  // scene" stays as a scene of its own.
  EXPECT_EQ(with_no_scene_option(Value::vector({})), edn::read("[\"No Scene\"]"));
  EXPECT_EQ(with_no_scene_option(Value()), edn::read("[\"No Scene\"]"));
  EXPECT_EQ(with_no_scene_option(edn::read("[\"Tavern\" \"No Scene\" \"Forest\" \"No Scene\"]")),
            edn::read("[\"No Scene\" \"Tavern\" \"Forest\"]"));
  EXPECT_EQ(with_no_scene_option(edn::read("[\"no scene\"]")), edn::read("[\"No Scene\" \"no scene\"]"));
}

TEST(ContextOptionValues, OptionIndexTable) {
  const Value three = edn::read("[\"Casual\" \"Fighting\" \"Action\"]");
  struct Case {
    const char* what;
    Value options;
    Value value;
    Value fallback;
    Value expected;
  };
  // The fallback counts only when the value is nil: the unknown "Ominous" gives 0 even though the
  // fallback "Action" is at 2. Integers are not checked against the list, so 7 comes back as 7 for
  // three options, and a caller that indexes with the result must check the range itself.
  const std::vector<Case> cases = {
      {"found value", three, Value("Action"), Value("Casual"), Value(2)},
      {"found value, integer fallback", three, Value("Action"), Value(0), Value(2)},
      {"integer value passes through past the end", three, Value(7), Value("Action"), Value(7)},
      {"missing value gives 0, not the fallback's place", three, Value("Ominous"), Value("Action"), Value(0)},
      {"nil value takes the fallback's place", three, Value(), Value("Fighting"), Value(1)},
      {"nil value takes an integer fallback", three, Value(), Value(2), Value(2)},
      {"nil value and nil fallback", three, Value(), Value(), Value(0)},
      {"nil value and an unknown fallback", three, Value(), Value("Ominous"), Value(0)},
      {"first of duplicates", edn::read("[\"Fighting\" \"Casual\" \"Casual\"]"), Value("Casual"), Value(), Value(1)},
      {"case counts", three, Value("action"), Value(), Value(0)},
      {"no options", Value(), Value("Action"), Value(), Value(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(option_index(c.options, c.value, c.fallback), c.expected);
  }
}

TEST(ContextOptionValues, DefaultsAndSceneSelection) {
  // The order matters as well as the words, because option_index answers with a place in the list:
  // moving a mood would change which one a given index means.
  EXPECT_EQ(default_moods(), edn::read("[\"Casual\" \"Fighting\" \"Action\" \"Ominous\" \"Whimsical\" \"Lamenting\"]"));
  EXPECT_EQ(default_locations(), edn::read("[\"Unspecified\"]"));
  // Nil is the value for no scene, and the "No Scene" entry, an empty text and nil itself all turn
  // into it. Other text passes through unchanged, including the lower-case "no scene".
  EXPECT_EQ(scene_selection_value(Value("No Scene")), Value());
  EXPECT_EQ(scene_selection_value(Value("")), Value());
  EXPECT_EQ(scene_selection_value(Value()), Value());
  EXPECT_EQ(scene_selection_value(Value("no scene")), Value("no scene"));
  EXPECT_EQ(scene_selection_value(Value("Tavern")), Value("Tavern"));
}

}  // namespace context_tab_sets_test
}  // namespace zorva::ui::views::session
