// Spans settings_categories.cpp, settings_options.cpp, settings_prompt.cpp, settings_selection.cpp and
// settings_status.cpp. The settings sections' elements offscreen on the fake clock: the category panel's header, body
// and divider, and its tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/features/settings_categories.h"
#include "ui/features/settings_options.h"
#include "ui/features/settings_prompt.h"
#include "ui/features/settings_selection.h"
#include "ui/features/settings_status.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui::features::settings {
namespace settings_views_test {

using namespace literals;

// Keeps the order in which find_all returns the nodes, and several tests rely on it: they take
// front() as the header, label or action text, so text drawn ahead of that one would break them.
std::vector<std::string> texts_of(const ui::testing::UiHarness& h) {
  std::vector<std::string> out;
  for (const RenderNode* n : h.find_all("text"_kw)) out.emplace_back(n->element().prop("text"_kw).as_string());
  return out;
}

// The rows share one harness and one tap counter. Each row mounts its own panel and taps the
// header once, so a selected panel must still take a tap, and one without on-select must show its
// body yet leave the count alone.
TEST(CategoryPanel, TheBodyShowsOnlyWhileSelectedAndTheHeaderTapsOnlyWithAnAction) {
  ui::testing::UiHarness h({400, 300});
  PointerRouter router(h.surface());
  int taps = 0;
  const Value on_select = make_fn("select", [&](std::span<const Value>) {
    ++taps;
    return Value();
  });
  // The body is an empty keyed box with no text of its own, so it is looked up by key and cannot
  // be mistaken for the header text.
  const Value body = sized_box(100, 40, Element()).with_key("body").value();
  struct Row {
    const char* name;
    Value props;
    bool body_shown;
    // A running total over the rows, not a count per row: the first tap gives 1, the second 2, and
    // the row without an action stays at 2. Reordering or inserting rows changes the later totals.
    int taps_after;
  };
  const std::vector<Row> rows = {
      {"collapsed", Value::map({{"category"_kw, "help-feedback"_kw}, {"on-select"_kw, on_select}, {"body"_kw, body}}),
       false, 1},
      {"expanded",
       Value::map({{"category"_kw, "help-feedback"_kw},
                   {"selected?"_kw, true},
                   {"on-select"_kw, on_select},
                   {"body"_kw, body}}),
       true, 2},
      {"without an action",
       Value::map({{"category"_kw, "help-feedback"_kw}, {"selected?"_kw, true}, {"body"_kw, body}}), true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    h.mount(align(Alignment::top_left(), sized_box(400, std::nullopt, category_panel(row.props))));
    h.step();
    // The title is derived from the category keyword alone; the props carry no label.
    EXPECT_EQ(texts_of(h).front(), "Help & Feedback");
    EXPECT_EQ(h.find_key("body") != nullptr, row.body_shown);
    // The tap lands on the centre of the first text, which is the title, so it tests the header
    // even when the body is shown below it.
    const QPointF header = ui::testing::UiHarness::rect(h.find("text"_kw)).center();
    router.press(header);
    router.release(header);
    h.step();
    EXPECT_EQ(taps, row.taps_after);
  }
}

}  // namespace settings_views_test
}  // namespace zorva::ui::features::settings

namespace zorva::ui::features::settings {
namespace settings_views_test {

using app::styles::color_int;
namespace themes = app::styles::themes;

// What one accessibility node of a button says.
struct Button {
  std::string label;
  // Starts as true because buttons_of also treats a node without an enabled property as enabled.
  bool enabled = true;
  bool selected = false;
  // Records whether a tap handler is attached, separately from the enabled flag, so a button that
  // looks disabled but still carries a handler shows up as a mismatch.
  bool tappable = false;
  friend bool operator==(const Button&, const Button&) = default;
};

// GoogleTest finds this through the argument's namespace and uses it in failure messages. Only
// departures from a plain enabled button are named: an enabled, selected, tappable French row
// prints as {French. Selected. selected tap}.
void PrintTo(const Button& b, std::ostream* os) {
  *os << "{" << b.label << (b.enabled ? "" : " disabled") << (b.selected ? " selected" : "")
      << (b.tappable ? " tap" : "") << "}";
}

// Reads the accessibility tree rather than the drawn one. Semantics nodes with another role, such
// as a live region, are passed over, and the rest keep the order find_all gives them.
std::vector<Button> buttons_of(const ui::testing::UiHarness& h) {
  std::vector<Button> out;
  for (const RenderNode* n : h.find_all("semantics"_kw)) {
    const Element& e = n->element();
    if (e.prop("role"_kw) != "button"_kw) continue;
    // A nil value means the property was not set and counts as enabled, so only an explicit falsy
    // value makes a button disabled.
    const Value enabled = e.prop("enabled"_kw);
    out.push_back({std::string(app::styles::visual_style::display_label(e.prop("label"_kw))),
                   enabled.is_nil() || enabled.truthy(), e.flag("selected"_kw), !e.prop("on-tap"_kw).is_nil()});
  }
  return out;
}

// Checks three views of one indicator: the visible line, the sentence added to the accessibility
// label, and the trailing mark. They do not always go together: a verified selection has a spoken
// ending but no line.
TEST(SelectionStatus, LinesAndAccessibilityEndingsForEveryState) {
  ui::testing::offscreen_app();  // the marks are glyphs of the icon font
  struct Row {
    Value indicator;
    Value line;  // nil or [text colour]
    // What follows "Desk Mic. USB" in the full label; the empty string means the state adds
    // nothing.
    const char* ending;
  };
  const Value failed_colour = color_int(themes::error_color);
  const Value secondary = color_int(themes::text_secondary);
  // Fallback and failed appear twice because their wording depends on extra data. Without a
  // resolved label, fallback has no line and says just "Selected."; with an empty reason, failed
  // drops the colon and the reason. The :odd state stands for any unknown state and must stay
  // silent.
  const std::vector<Row> rows = {
      {edn::read("{:state :pending}"), Value(), ". Selection is being applied."},
      {edn::read("{:state :accepted}"), Value(),
       ". Selected. The device accepted the selection but it cannot be verified."},
      {edn::read("{:state :verified}"), Value(), ". Selected and verified."},
      {edn::read("{:state :unverified}"), Value::vector({"Not the route playing", secondary}),
       ". Selected, but it is not the route playing."},
      {edn::read("{:state :fallback :resolved-label \"USB Mic\"}"), Value::vector({"Playing on USB Mic", secondary}),
       ". Selected. Playing on USB Mic."},
      {edn::read("{:state :fallback}"), Value(), ". Selected."},
      {edn::read("{:state :stored}"), Value(), ". Saved selection."},
      {edn::read("{:state :failed :reason \"busy\"}"), Value::vector({"Not applied: busy", failed_colour}),
       ". Selection failed: busy."},
      {edn::read("{:state :failed :reason \"\"}"), Value::vector({"Not applied", failed_colour}),
       ". Selection failed."},
      {edn::read("{:state :odd}"), Value(), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(edn::print(row.indicator));
    const Value line = selection_status_line(row.indicator);
    // The line is reduced to its text and colour so other properties don't matter here. Nil is
    // kept as nil, which separates "no line" from a line with empty properties.
    EXPECT_EQ(line.is_nil() ? Value() : Value::vector({line.get("text"_kw), line.get("color"_kw)}), row.line);
    // The request has no selected? flag, so any "Selected" in the label comes from the indicator.
    // For :pending the whole label is "Desk Mic. USB. Selection is being applied."
    const Value request =
        Value::map({{"label"_kw, "Desk Mic"}, {"subtitle"_kw, "USB"}, {"indicator"_kw, row.indicator}});
    EXPECT_EQ(selection_semantic_label(request), std::string("Desk Mic. USB") + row.ending);
  }
  // An empty subtitle adds no segment or stray full stop, and when the indicator's state is
  // unknown the selected? flag supplies the ending.
  EXPECT_EQ(
      selection_semantic_label(edn::read("{:label \"A\" :subtitle \"\" :selected? true :indicator {:state :odd}}")),
      "A. Selected.");
  // A missing device takes precedence over its indicator: the pending sentence is replaced, not
  // appended.
  EXPECT_EQ(selection_semantic_label(edn::read("{:label \"A\" :missing? true :indicator {:state :pending}}")),
            "A. Selected device is not connected.");
  // Without a label, the name falls back to a fixed phrase rather than an empty string.
  EXPECT_EQ(selection_semantic_label(Value::map()), "Unnamed device");
  // Unverified has a visible line but no trailing mark, while an unknown state has neither.
  for (const char* state : {"unverified", "odd"})
    EXPECT_TRUE(selection_trailing(Value::map({{"state"_kw, Value::keyword(state)}})).is_empty()) << state;
  for (const char* state : {"pending", "accepted", "verified", "fallback", "stored", "failed"})
    EXPECT_FALSE(selection_trailing(Value::map({{"state"_kw, Value::keyword(state)}})).is_empty()) << state;
}

// GoogleTest builds a new fixture for each test, so the harness is not shared between tests.
// Within a test, show can be called repeatedly to mount the next set of props.
class OptionsListTest : public ::testing::Test {
 protected:
  void show(const Value& props) {
    h.mount(align(Alignment::top_left(), sized_box(400, std::nullopt, speech_setting_options_list(props))));
    h.step();
  }
  std::vector<std::string> texts() const { return texts_of(h); }
  // Matches a whole text, not a part of one, so "Saved" would not be found inside a longer
  // sentence.
  bool has_text(const std::string& t) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), t) != all.end();
  }
  ui::testing::UiHarness h{{400, 600}};
};

// One option has a subtitle and the next has none, so their labels differ in form: "Mic A. USB"
// and "Mic B".
const Value kMicA = edn::read(R"({:selection-id "input:a" :title "Mic A" :subtitle "USB"})");
const Value kMicB = edn::read(R"({:selection-id "input:b" :title "Mic B"})");
// The subtitle and the missing? flag both contribute to the label, which is why the expected text
// mentions the lost connection twice.
const Value kGone =
    edn::read(R"({:selection-id "input:gone" :title "Old Mic" :subtitle "Selected, not connected" :missing? true})");
// Rows need a handler before they can be tappable; this one supplies it where the call itself is
// not under test.
const Value kNoop = make_fn("noop", [](std::span<const Value>) { return Value(); });

// Covers both forms of option, plain strings and maps with a selection-id, and shows how pending?,
// selected, the indicator and missing? combine into each row's flags.
TEST_F(OptionsListTest, RowsAreButtonsWithTheirSelectedAndEnabledFlags) {
  struct Row {
    const char* name;
    Value props;
    std::vector<Button> buttons;
    // An empty list means no text is checked for that row, not that no text is shown.
    std::vector<std::string> shown;  // texts that must be present
  };
  const Value devices = Value::vector({kMicA, kMicB, kGone});
  // Starts from the three devices and a handler, then lays the extra entries over them, so each
  // case spells out only what differs.
  auto with = [&](std::initializer_list<std::pair<Value, Value>> extra) {
    Value p = Value::map({{"options"_kw, devices}, {"on-select"_kw, kNoop}});
    for (const auto& [k, v] : extra) p = std::move(p).assoc(k, v);
    return p;
  };
  // An indicator takes over from selected: with selected "input:a" and an indicator for "input:z",
  // no row is selected. A failed indicator leaves its row unselected but tappable, while
  // unverified marks its row selected. On the missing device, stored sets the selected flag and
  // shows "Saved", yet the row stays disabled and its label keeps the not-connected sentence.
  // Pending disables all rows without clearing the selection.
  const std::vector<Row> rows = {
      {"plain texts",
       Value::map(
           {{"options"_kw, edn::read(R"(["English" "French"])")}, {"selected"_kw, "French"}, {"on-select"_kw, kNoop}}),
       {{"English", true, false, true}, {"French. Selected.", true, true, true}},
       {}},
      {"plain texts while pending",
       Value::map({{"options"_kw, edn::read(R"(["English" "French"])")},
                   {"selected"_kw, "French"},
                   {"pending?"_kw, true},
                   {"on-select"_kw, kNoop}}),
       {{"English", false, false, false}, {"French. Selected.", false, true, false}},
       {}},
      {"an indicator about no option overrides :selected",
       with({{"selected"_kw, "input:a"}, {"indicator"_kw, edn::read(R"({:key "input:z" :state :verified})")}}),
       {{"Mic A. USB", true, false, true},
        {"Mic B", true, false, true},
        {"Old Mic. Selected, not connected. Selected device is not connected.", false, false, false}},
       {}},
      {"failed",
       with({{"indicator"_kw, edn::read(R"({:key "input:b" :state :failed :reason "busy"})")}}),
       {{"Mic A. USB", true, false, true},
        {"Mic B. Selection failed: busy.", true, false, true},
        {"Old Mic. Selected, not connected. Selected device is not connected.", false, false, false}},
       {"Not applied: busy"}},
      {"unverified",
       with({{"indicator"_kw, edn::read(R"({:key "input:a" :state :unverified})")}}),
       {{"Mic A. USB. Selected, but it is not the route playing.", true, true, true},
        {"Mic B", true, false, true},
        {"Old Mic. Selected, not connected. Selected device is not connected.", false, false, false}},
       {"Not the route playing"}},
      {"a missing option stays untappable when indicated",
       with({{"indicator"_kw, edn::read(R"({:key "input:gone" :state :stored})")}}),
       {{"Mic A. USB", true, false, true},
        {"Mic B", true, false, true},
        {"Old Mic. Selected, not connected. Selected device is not connected.", false, true, false}},
       {"Saved"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    show(row.props);
    // Compares the full list, so a changed order or an additional button fails as well as a wrong
    // flag.
    EXPECT_EQ(buttons_of(h), row.buttons);
    for (const std::string& t : row.shown) EXPECT_TRUE(has_text(t)) << t;
  }
}

TEST_F(OptionsListTest, TheActionRowIsDisabledExactlyWhilePendingAndTheToggleRowFollowsItsProps) {
  // The two labels differ on purpose: label is the text drawn in the row, semantic-label is what
  // the accessibility node reports.
  const Value action = Value::map({{"label"_kw, "Select Other…"},
                                   {"semantic-label"_kw, "Select Other. Opens the system output picker."},
                                   {"on-press"_kw, kNoop}});
  struct Row {
    bool pending;
    // Set to the opposite of pending in the first two cases, to show which one decides. With
    // pending false and disabled? true the button is enabled; with pending true and disabled?
    // false it is disabled.
    bool action_disabled;
    Value toggle_props;
    bool enabled;
    const char* toggle_text;  // nullptr: no toggle row
  };
  const Value toggle_on = Value::map({{"show-device-toggle?"_kw, true}, {"on-toggle-show-all"_kw, kNoop}});
  // The toggle row needs both the show-device-toggle? flag and a handler; the last two cases give
  // one each and expect no row. When it is shown, show-all? selects the wording, and pending does
  // not hide it.
  for (const Row& row : {Row{false, true, toggle_on, true, "Show All Devices"},
                         Row{true, false, Value(toggle_on).assoc("show-all?"_kw, true), false, "Show Standard Devices"},
                         Row{false, false, Value::map({{"show-device-toggle?"_kw, true}}), true, nullptr},
                         Row{false, false, Value::map({{"on-toggle-show-all"_kw, kNoop}}), true, nullptr}}) {
    // With no options, the action row is the only button expected. The toggle row is therefore
    // checked through its text, as it does not appear in buttons_of.
    Value props = row.toggle_props.assoc("options"_kw, Value::vector())
                      .assoc("pending?"_kw, row.pending)
                      .assoc("action"_kw, Value(action).assoc("disabled?"_kw, row.action_disabled));
    show(props);
    EXPECT_EQ(
        buttons_of(h),
        (std::vector<Button>{{"Select Other. Opens the system output picker.", row.enabled, false, row.enabled}}));
    EXPECT_EQ(texts().front(), "Select Other…");
    // Looks for either wording, so a null toggle_text requires both to be absent; the check below
    // then pins which one is shown.
    EXPECT_EQ(has_text("Show All Devices") || has_text("Show Standard Devices"), row.toggle_text != nullptr);
    if (row.toggle_text) {
      EXPECT_TRUE(has_text(row.toggle_text));
    }
  }
}

// The handler receives the option map itself rather than its id, so callers can read the title and
// other entries from it.
TEST_F(OptionsListTest, ATapHandsTheWholeOptionToTheSelectHandler) {
  std::vector<Value> chosen;
  const Value on_select = make_fn("select", [&](std::span<const Value> args) {
    chosen.push_back(args[0]);
    return Value();
  });
  show(Value::map({{"options"_kw, Value::vector({kMicA, kGone})}, {"on-select"_kw, on_select}}));
  PointerRouter router(h.surface());
  for (const char* title : {"Mic A", "Old Mic"}) {
    for (const RenderNode* n : h.find_all("text"_kw)) {
      // Only the title text is tapped; the subtitle and any other texts are skipped, giving one
      // tap per option.
      if (n->element().prop("text"_kw) != Value(title)) continue;
      const QPointF p = ui::testing::UiHarness::rect(n).center();
      router.press(p);
      router.release(p);
      h.step();
    }
  }
  // Equality with a one-element list checks three things: the handler ran once, it got the
  // complete map, and the missing device never reached it.
  EXPECT_EQ(chosen, std::vector<Value>{kMicA}) << "the missing device takes no tap";
}

TEST(SettingLine, ItsTextChevronAndTap) {
  ui::testing::UiHarness h({400, 100});
  PointerRouter router(h.surface());
  int toggles = 0;
  const Value on_toggle = make_fn("toggle", [&](std::span<const Value>) {
    ++toggles;
    return Value();
  });
  // The enabled line is tapped first and the disabled one second against the same counter, so the
  // total must stay at 1 even though both have a handler.
  for (bool disabled : {false, true}) {
    h.mount(align(Alignment::top_left(), sized_box(400, std::nullopt,
                                                   speech_setting_line(Value::map({{"label"_kw, "Microphone"},
                                                                                   {"disabled?"_kw, disabled},
                                                                                   {"on-toggle"_kw, on_toggle}})))));
    h.step();
    // The label is its own text, with the colon and trailing space included.
    EXPECT_EQ(texts_of(h).front(), "Microphone: ");
    const QPointF p = ui::testing::UiHarness::rect(h.find("text"_kw)).center();
    router.press(p);
    router.release(p);
    h.step();
  }
  EXPECT_EQ(toggles, 1) << "a disabled line takes no tap";
  const Value options = Value::vector({kMicA, kMicB});
  // The title is found by matching the indicator's key to a selection-id. A failed state gives nil
  // even though "input:b" is in the list, as do an unknown key and a nil indicator.
  EXPECT_EQ(indicated_title(options, edn::read(R"({:key "input:b" :state :pending})")), Value("Mic B"));
  EXPECT_EQ(indicated_title(options, edn::read(R"({:key "input:b" :state :failed})")), Value());
  EXPECT_EQ(indicated_title(options, edn::read(R"({:key "input:z" :state :stored})")), Value());
  EXPECT_EQ(indicated_title(options, Value()), Value());
}

// Both pairings offer the same first button; the pairing changes the second one's wording. The
// message is compared with shared_device_message, so its exact wording is not fixed here.
TEST(SharedDevicePrompt, ALiveRegionSpeakingTheMessageOverItsTwoButtons) {
  ui::testing::UiHarness h({400, 300});
  const Value record = edn::read(R"({:role :input :pairing :same-device :output {:bluetooth-device-names ["Buds"]}})");
  for (bool other : {false, true}) {
    const Value r = other ? Value(record).assoc("pairing"_kw, "other-device"_kw) : record;
    // The first button gets a handler and the second gets nil, which must leave it both disabled
    // and without a tap.
    h.mount(align(Alignment::top_left(), sized_box(400, std::nullopt, shared_device_prompt(r, kNoop, Value()))));
    h.step();
    const RenderNode* region = h.find("semantics"_kw);
    // Asserts rather than expects, because the lines below dereference the region.
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(region->element().flag("live"_kw));
    EXPECT_EQ(region->element().prop("label"_kw), Value(shared_device_message(r)));
    EXPECT_EQ(buttons_of(h),
              (std::vector<Button>{{"Keep the current device.", true, false, true},
                                   other ? Button{"Switch the other device to the system default.", false, false, false}
                                         : Button{"Use input and output from the same device.", false, false, false}}))
        << "a button without a handler is disabled";
  }
}

}  // namespace settings_views_test
}  // namespace zorva::ui::features::settings
