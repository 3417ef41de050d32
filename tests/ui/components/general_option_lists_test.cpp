// Option lists: the props each renderer gets, what the default renderer draws and reports, and
// the gaps of the grouped list.
#include "ui/components/general_option_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "ui/components/general_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/flex.h"

namespace zorva::ui::components::general {
namespace general_option_lists_test {

using namespace testing;
namespace themes = app::styles::themes;
using app::styles::qcolor;

// A renderer that keeps the props it is given and returns a fresh box for each.
struct Recorder {
  // Entry i belongs to call i, and pairs with entry i of returned.
  std::vector<Value> props;
  std::vector<Element> returned;
  // The function captures this, so the Recorder must stay in place and outlive whatever may still
  // call that function. A call appends to both vectors.
  Value fn() {
    return make_fn("recorder", [this](std::span<const Value> args) {
      props.push_back(args[0]);
      // The box is kept as well as returned, so that a test can look for this very element in the
      // finished list.
      returned.push_back(sized_box(10, 10));
      return returned.back().value();
    });
  }
};

// Makes an option of the grouped list, with its index stated by hand. The plain list takes bare
// labels instead and numbers them by position.
Value item(std::int64_t idx, const char* label) { return Value::map({{"idx"_kw, idx}, {"label"_kw, label}}); }
// Either argument may be void: a nil or false header stands for none, and an empty items vector
// gives a section that is present but has nothing to choose.
Value section(Value header, std::vector<Value> items) {
  return Value::map({{"header"_kw, std::move(header)}, {"items"_kw, Value::vector(std::move(items))}});
}

// The grouped example: one option with index 3, a section without options, one with index 0.
Value grouped_example() {
  // The indices run against the drawing order, 3 before 0, so a mix-up of index and position
  // shows. The empty middle section tests the gaps and the search for the last option.
  return Value::vector(
      {section("Moods", {item(3, "Calm")}), section("Places", {}), section("Scenes", {item(0, "Harbour")})});
}

// Calls the list with a recorder in place of the real renderer and compares whole prop maps, so an
// extra, absent or altered key fails.
TEST(OptionLists, EachRendererGetsExactlyTheSevenPropsAndItsResultIsPlacedUnchanged) {
  Recorder r;
  const Value on_select = make_fn("select", [](std::span<const Value>) { return Value(); });
  // The string "no" for :disabled? shows that the value is handed on as given and not turned into
  // a boolean. Selected index 2 is not the last one, so :selected? and :last? are true for
  // different options.
  const Element list = option_list(Value::map({{"options"_kw, Value::vector({"A", "B", "C", "D"})},
                                               {"selected-index"_kw, 2},
                                               {"on-select"_kw, on_select},
                                               {"loading?"_kw, true},
                                               {"disabled?"_kw, "no"},
                                               {"option-renderer"_kw, r.fn()}}));
  // Stops the test here on a wrong count, because the loop below indexes props and returned up to
  // 3.
  ASSERT_EQ(r.props.size(), 4u);
  for (std::int64_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // For i = 2 the label is 'A' + 2 = "C", :selected? is true and :last? is false; for i = 3 the
    // two flags swap. :loading? reaches the unselected options too, so it is up to the renderer to
    // show it on the selected one alone.
    const Value want = Value::map({{"idx"_kw, i},
                                   {"label"_kw, std::string(1, static_cast<char>('A' + i))},
                                   {"on-select"_kw, on_select},
                                   {"selected?"_kw, i == 2},
                                   {"last?"_kw, i == 3},
                                   {"loading?"_kw, true},
                                   {"disabled?"_kw, "no"}});
    EXPECT_EQ(r.props[static_cast<std::size_t>(i)], want) << edn::print(r.props[static_cast<std::size_t>(i)]);
    // The boxes are built with equal sizes, so a comparison by content could not tell a swapped
    // pair apart.
    EXPECT_TRUE(list.children().at(static_cast<std::size_t>(i)).same(r.returned[static_cast<std::size_t>(i)]));
  }
}

// Runs the grouped list over a table of section layouts and reads the flags back from the recorded
// props. Selection goes by equal index, while last goes by position across the sections.
TEST(OptionLists, SelectionLastFlagsAndHeadersOverSections) {
  struct Case {
    const char* name;
    Value sections;
    Value selected;
    std::vector<std::string> calls;  // idx selected? last? of each renderer call, in order
  };
  // In the case with a repeated index the options flatten to 5, 5, 6. Selected index 5 matches the
  // first two, and only the third call is last, although the first option also ends its own
  // section.
  const std::vector<Case> cases = {
      {"the grouped example, index 0 selected", grouped_example(), Value(0), {"3 false false", "0 true true"}},
      {"the last section has no options: the last option before it is last",
       Value::vector({section(Value(), {item(1, "a"), item(2, "b")}), section("Empty", {})}),
       Value(1),
       {"1 true false", "2 false true"}},
      {"two items with one index are both selected",
       Value::vector({section("x", {item(5, "a")}), section(false, {item(5, "b"), item(6, "c")})}),
       Value(5),
       {"5 true false", "5 true false", "6 false true"}},
      {"value equality: 1.0 selects index 1",
       Value::vector({section(Value(), {item(1, "a")})}),
       Value(1.0),
       {"1 true true"}},
      {"an absent selected index selects nothing, not even a nil index",
       Value::vector({section(Value(), {Value::map({{"label"_kw, "a"}})})}),
       Value(),
       {"nil false true"}},
      {"absent sections", Value(), Value(0), {}},
      {"sections of headers alone", Value::vector({section("a", {}), Value::map({{"header"_kw, "b"}})}), Value(0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder per case keeps the calls of earlier cases out of the comparison.
    Recorder r;
    const Element list = grouped_option_list(
        Value::map({{"sections"_kw, c.sections}, {"selected-index"_kw, c.selected}, {"option-renderer"_kw, r.fn()}}));
    std::vector<std::string> calls;
    // Printing the values makes an absent index read "nil", which the case without :idx expects.
    for (const Value& p : r.props)
      calls.push_back(edn::print(p.get("idx"_kw)) + " " + edn::print(p.get("selected?"_kw)) + " " +
                      edn::print(p.get("last?"_kw)));
    EXPECT_EQ(calls, c.calls);
  }
  // One recorder serves both lists below, so the check at the end covers absent options as well as
  // an empty vector.
  Recorder r;
  EXPECT_TRUE(option_list(Value::map({{"option-renderer"_kw, r.fn()}})).children().empty());
  EXPECT_TRUE(
      option_list(Value::map({{"options"_kw, Value::vector({})}, {"option-renderer"_kw, r.fn()}})).children().empty());
  EXPECT_TRUE(r.props.empty()) << "the renderer is never called";
}

// The default renderer's pills, read from their press areas' semantics.
struct Pill {
  // True when the fill is exactly the accent-primary colour, which is how a selected pill is told
  // from the others.
  bool primary;
  bool enabled;
  // True when a custom-paint node lies under the pill's loader.
  bool tracing;
};

// Gives one entry per semantics node, in the order the harness finds them, so entry i describes
// option i of a plain list.
std::vector<Pill> pills(const ControlHarness& h) {
  std::vector<Pill> out;
  for (RenderNode* s : h.all("semantics")) {
    // Takes the first decorated box below the press area and ignores later ones. A press area
    // without such a box would leave this null for decoration_of, so the helper is meant for the
    // default renderer's pills only.
    RenderNode* surface = nullptr;
    for (RenderNode* d : h.all("decorated-box"))
      if (surface == nullptr && is_below(d, s)) surface = d;
    // The trace paints beside the pill, inside the loader that holds both.
    RenderNode* loader = s;
    while (loader != nullptr && loader->element().kind_name() != "border-trace-loader"_kw) loader = loader->parent();
    // Stays false when the climb ends without finding a loader. Limiting the search to this pill's
    // own loader keeps a neighbour's trace from being counted here.
    bool tracing = false;
    for (RenderNode* p : h.all("custom-paint")) tracing = tracing || (loader != nullptr && is_below(p, loader));
    out.push_back({decoration_of(surface).fill == qcolor(themes::accent_primary),
                   s->element().prop("enabled"_kw) == Value(true), tracing});
  }
  return out;
}

// Writes a word per pill, with a space after it, the last included. A primary, inactive, traced
// pill becomes "P-~ ", so four options with the third busy read "s s P-~ s ".
std::string describe(const std::vector<Pill>& ps) {
  std::string s;
  for (const Pill& p : ps)
    s += std::string(p.primary ? "P" : "s") + (p.enabled ? "" : "-") + (p.tracing ? "~" : "") + " ";
  return s;
}

// For each case, draws the list, compares its look as a string, then taps one option and compares
// what was reported.
TEST(OptionLists, DefaultRendererDrawsPillsThatReportTheirIndex) {
  struct Case {
    const char* name;
    Value options;
    std::string pills;  // P primary, s secondary, - inactive, ~ traced
    // Position of the option to tap; in a plain list it equals the index that should be reported.
    std::size_t pressed;
    std::vector<std::string> log;
  };
  // The harness is shared by the cases, so its log has to be cleared before each of them.
  ControlHarness h;
  const Value select = h.record("select");
  const Value four = Value::vector({"Calm", "Tense", "Eerie", "Joyful"});
  // Index 9 matches none of the four options, which leaves :loading? with no pill to mark. The
  // case with a nil :on-select carries the key on purpose, so that the recording callback is not
  // filled in for it.
  const std::vector<Case> cases = {
      {"index 2 loading: only the third busy; the fourth reports 3",
       Value::map({{"options"_kw, four}, {"selected-index"_kw, 2}, {"loading?"_kw, true}}),
       "s s P-~ s ",
       3,
       {"select 3"}},
      {"index 2 loading: the busy third ignores a press",
       Value::map({{"options"_kw, four}, {"selected-index"_kw, 2}, {"loading?"_kw, true}}),
       "s s P-~ s ",
       2,
       {}},
      {"loading with no selection shows no busy option",
       Value::map({{"options"_kw, four}, {"selected-index"_kw, 9}, {"loading?"_kw, true}}),
       "s s s s ",
       0,
       {"select 0"}},
      {"the selected option reports its index again",
       Value::map({{"options"_kw, four}, {"selected-index"_kw, 1}}),
       "s P s s ",
       1,
       {"select 1"}},
      {"disabled: nothing reacts, the selection still primary",
       Value::map({{"options"_kw, four}, {"selected-index"_kw, 0}, {"disabled?"_kw, true}}),
       "P- s- s- s- ",
       0,
       {}},
      {"no :on-select: inert, drawn enabled",
       Value::map({{"options"_kw, four}, {"on-select"_kw, Value()}}),
       "s s s s ",
       0,
       {}},
      {"a renderer that is no function gives the default",
       Value::map({{"options"_kw, four}, {"option-renderer"_kw, "fancy"_kw}}),
       "s s s s ",
       3,
       {"select 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.log.clear();
    Value options = c.options;
    // Tests for the key and not for its value: a nil callback given by a case must survive, or the
    // inert case would report "select 0".
    if (!options.contains("on-select"_kw)) options = options.assoc("on-select"_kw, select);
    h.show(option_list(options), 300);
    // The look is read before the tap, so it describes the list as first drawn.
    EXPECT_EQ(describe(pills(h)), c.pills);
    for (const RenderNode* s : h.all("semantics"))
      EXPECT_EQ(ControlHarness::rect(s).width(), 300) << "busy or not, full width";
    h.tap(h.all("semantics").at(c.pressed));
    EXPECT_EQ(h.log, c.log);
  }
}

// Measures the drawn rectangles, so the gap is checked as laid out and not as a property of some
// element.
TEST(OptionLists, OptionsAreFullWidthWithEightBetweenThemAndNothingBelowTheLast) {
  ControlHarness h;
  h.show(option_list(Value::map({{"options"_kw, Value::vector({"One", "Two"})}})), 300);
  const auto s = h.all("semantics");
  ASSERT_EQ(s.size(), 2u);
  const QRectF a = ControlHarness::rect(s[0]), b = ControlHarness::rect(s[1]);
  EXPECT_EQ(a.width(), 300);
  EXPECT_EQ(b.top() - a.bottom(), 8);
  // A gap left under the last option would push the column's bottom edge below that option's.
  EXPECT_EQ(ControlHarness::rect(h.find("column")).bottom(), b.bottom());
  // A lone option is both first and last, so the column must be exactly as high as its press area,
  // with no gap on either side.
  h.show(option_list(Value::map({{"options"_kw, Value::vector({"Only"})}})), 300);
  EXPECT_EQ(ControlHarness::rect(h.find("column")).height(), ControlHarness::rect(h.find("semantics")).height())
      << "first and last";
}

// Checks the vertical rhythm of headers and options: 8 from a header to its first option, 16
// before a later header, and nothing above the first header or below the last option.
TEST(OptionLists, GroupedGapsFollowWhetherAnOptionCameBefore) {
  ControlHarness h;
  const Value select = h.record("select");
  h.show(grouped_option_list(
             Value::map({{"sections"_kw, grouped_example()}, {"selected-index"_kw, 0}, {"on-select"_kw, select}})),
         300);
  const auto headers = h.all("text");  // the headers, then each pill's label, in tree order
  const auto options = h.all("semantics");
  ASSERT_EQ(options.size(), 2u);
  auto top = [](const RenderNode* n) { return ControlHarness::rect(n).top(); };
  auto bottom = [](const RenderNode* n) { return ControlHarness::rect(n).bottom(); };
  // The text nodes include the pill labels, so headers are picked out by their text size of 12.
  // This relies on the labels having another size; the count of three below would catch a clash.
  std::vector<RenderNode*> heads;
  for (RenderNode* t : headers)
    if (t->element().prop("style"_kw).get("size"_kw) == Value(12)) heads.push_back(t);
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(text_of(heads[0]), "Moods");
  EXPECT_EQ(top(heads[0]), 0) << "flush at the top";
  EXPECT_EQ(top(options[0]) - bottom(heads[0]), 8);
  // The 16 is twice the single gap of 8. The same distance is expected after the empty section's
  // header, because an option came earlier in the list.
  EXPECT_EQ(top(heads[1]) - bottom(options[0]), 16);
  EXPECT_EQ(top(heads[2]) - bottom(heads[1]), 16) << "a header of a section without options is still drawn";
  EXPECT_EQ(top(options[1]) - bottom(heads[2]), 8);
  EXPECT_EQ(bottom(h.find("column")), bottom(options[1])) << "nothing below the last option";
  // The first pill drawn has index 3 and the second index 0, so selected index 0 makes the second
  // one primary.
  EXPECT_EQ(describe(pills(h)), "s P ");
  // The tap must report the option's own index 3, not its position 0.
  h.tap(options[0]);
  EXPECT_EQ(h.log, std::vector<std::string>{"select 3"});

  struct Case {
    const char* name;
    Value sections;
    // A value of 0 or more is the expected top itself; a negative one means it is worked out from
    // the option above.
    double header_top;
  };
  // The cases sit in a braced list, whose array lives until the loop ends, so the reference stays
  // valid.
  for (const Case& c :
       {Case{"after options without a header",
             Value::vector({section(Value(), {item(0, "a")}), section("H", {item(1, "b")})}), -1},
        Case{"after a section with neither", Value::vector({section(Value(), {}), section("H", {item(1, "b")})}), 0}}) {
    SCOPED_TRACE(c.name);
    h.show(grouped_option_list(Value::map({{"sections"_kw, c.sections}})), 300);
    RenderNode* header = nullptr;
    for (RenderNode* t : h.all("text"))
      if (text_of(t) == "H") header = t;
    ASSERT_NE(header, nullptr);
    // The option's bottom is used only in the first case, where the option above H is the first
    // press area. In the second the first press area lies below H, and H is expected at 0 because
    // no option came before it.
    const double want = c.header_top >= 0 ? c.header_top : bottom(h.find("semantics")) + 8 + 8;
    EXPECT_EQ(top(header), want);
  }
}

// The default renderer, wrapped as a function value, must give the same element as the direct
// call, and naming it explicitly must give the same list as leaving :option-renderer out.
TEST(OptionLists, DefaultRendererAsAFunctionValue) {
  const Value props = Value::map({{"idx"_kw, 4}, {"label"_kw, "x"}, {"selected?"_kw, false}, {"last?"_kw, true}});
  // A call through the function value gives a Value, so it is turned back into an Element before
  // the two are compared.
  EXPECT_TRUE(Element::from(call_fn(default_option_renderer_fn(), {props})).equals(default_option_renderer(props)));
  const Element list = option_list(
      Value::map({{"options"_kw, Value::vector({"a"})}, {"option-renderer"_kw, default_option_renderer_fn()}}));
  EXPECT_TRUE(list.equals(option_list(Value::map({{"options"_kw, Value::vector({"a"})}}))));
}

}  // namespace general_option_lists_test
}  // namespace zorva::ui::components::general
