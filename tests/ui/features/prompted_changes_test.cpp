// The prompted-changes prompt: its rows, the selection that belongs to one batch (defaults for a
// new batch, kept for the same one, a kind added later starting unselected), the enabled and busy
// states by loading action and control, and the prompt on screen over the store: toggles that
// rebuild at once, Submit disabled with nothing selected, the travelling border's lap and its
// ticker ending with the prompt, and the scrim that swallows presses.
#include "ui/features/prompted_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/styles/styles.h"
#include "core/edn.h"
#include "core/fn.h"
#include "support/value_printing.h"
#include "ui/components/general_controls_support.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/stack.h"
#include "ui/widgets/prompted_changes_border_overlay.h"

namespace zorva::ui::features::prompted_changes {
namespace prompted_changes_test {

using namespace literals;
using components::general::testing::ControlHarness;
using components::general::testing::is_below;
using components::general::testing::text_of;
namespace conn = app::state::connection;
namespace tx = app::state::transactions;

// Batches are written as edn text. "nil" reads as no batch at all, a different case from a map
// that holds only a pending id, and the tables below try both.
Value batch(const char* edn_text) { return edn::read(edn_text); }

// The expected rows are ordered vectors, so order is part of the check: mood, location, scene. The
// "all three" case lists its keys as scene, location, mood and must still come out in the fixed
// order.
TEST(PendingRows, OneRowPerProposedKindInFixedOrder) {
  struct Case {
    const char* what;
    const char* batch;
    const char* rows;
  };
  const std::vector<Case> cases = {
      {"no batch", "nil", "[]"},
      {"nothing proposed", "{:pending-id \"p\"}", "[]"},
      {"a location only", "{:pending-id \"p\" :location {:label \"Crypt\" :context-id \"location/crypt\"}}",
       "[{:type :location :type-label \"Location\" :value-label \"Crypt\"}]"},
      {"all three, whatever the map's order",
       "{:scene {:label \"Heist\"} :location {:label \"Vault\"} :mood {:label \"Tense\"} :pending-id \"p\"}",
       "[{:type :mood :type-label \"Mood\" :value-label \"Tense\"} {:type :location :type-label \"Location\" "
       ":value-label \"Vault\"}"
       " {:type :scene :type-label \"Scene\" :value-label \"Heist\"}]"},
      {"nil and false fields propose nothing",
       "{:pending-id \"p\" :mood nil :location false :scene {:label \"Heist\"}}",
       "[{:type :scene :type-label \"Scene\" :value-label \"Heist\"}]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pending_rows(batch(c.batch)), edn::read(c.rows)) << c.what;
    // The expected defaults are gathered from the rows just produced rather than written out
    // again, so the rows shown and the kinds selected at the start cannot drift apart. With no
    // rows this is the empty set, which a nil batch must give too.
    std::vector<Value> kinds;
    for (const Value& r : pending_rows(batch(c.batch)).items()) kinds.push_back(r.get("type"_kw));
    EXPECT_EQ(default_selected_types(batch(c.batch)), Value::set(kinds))
        << c.what << ": every proposed kind starts selected";
  }
}

// selection() hands out a reference to state that outlives a single test, so it is emptied on both
// sides: before, against what an earlier test left, and after, for the tests that follow.
class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { selection() = Selection{}; }
  void TearDown() override { selection() = Selection{}; }
};

// The steps form one continuous story: each starts from the selection the step before it left, so
// inserting, removing or reordering a step changes what the later ones must expect.
TEST_F(SelectionTest, BelongsToOneBatch) {
  int rebuilds = 0;
  const RebuildFn rebuild = [&] { ++rebuilds; };
  const Value all =
      batch("{:pending-id \"p1\" :mood {:label \"Tense\"} :location {:label \"Vault\"} :scene {:label \"Heist\"}}");
  // A step does one of two things. A non-nil toggle flips that kind and the batch field is
  // ignored; with a nil toggle the batch is passed on, even when it is nil itself, which is how
  // "no batch" is tested.
  struct Step {
    const char* what;
    Value batch;           // handed to ensure_selection_state unless toggling
    Value toggle;          // a kind to toggle instead
    const char* expected;  // the selection afterwards
    Value pending_id;
  };
  // The pending id decides between keeping and starting over. Under p1 three kinds are selected,
  // dropping the scene leaves two, and seeing p1 again keeps those two. p2 resets to its own
  // defaults. After a nil batch the remembered id is nil as well, so p1 counts as new and selects
  // all three again.
  const std::vector<Step> steps = {
      {"a first batch selects all it proposes", all, Value(), "#{:mood :location :scene}", Value("p1")},
      {"deselect the scene", Value(), "scene"_kw, "#{:mood :location}", Value("p1")},
      {"the same batch seen again keeps the choice", all, Value(), "#{:mood :location}", Value("p1")},
      {"a batch without an id changes nothing", batch("{:mood {:label \"Calm\"}}"), Value(), "#{:mood :location}",
       Value("p1")},
      {"select it again", Value(), "scene"_kw, "#{:mood :location :scene}", Value("p1")},
      {"deselect everything", Value(), "mood"_kw, "#{:location :scene}", Value("p1")},
      {"", Value(), "location"_kw, "#{:scene}", Value("p1")},
      {"", Value(), "scene"_kw, "#{}", Value("p1")},
      {"a new batch starts over with its defaults", batch("{:pending-id \"p2\" :mood {:label \"Calm\"}}"), Value(),
       "#{:mood}", Value("p2")},
      {"the batch gains a location under the same id: kept, the new kind unselected",
       batch("{:pending-id \"p2\" :mood {:label \"Calm\"} :location {:label \"Inn\"}}"), Value(), "#{:mood}",
       Value("p2")},
      {"no batch clears the selection", Value(), Value(), "#{}", Value()},
      {"and the same id coming back is a new batch", all, Value(), "#{:mood :location :scene}", Value("p1")},
  };
  // Toggles are counted as the table runs, so the final check follows the table when steps are
  // added. At present 5 of the 12 steps toggle and the other 7 must not call rebuild.
  int toggles = 0;
  for (const Step& s : steps) {
    if (!s.toggle.is_nil()) {
      toggle_selected_type(rebuild, s.toggle);
      ++toggles;
    } else {
      ensure_selection_state(s.batch);
    }
    // Both sides are sets, so the order in which kinds were toggled does not matter. The id is
    // checked beside them because a selection kept under the wrong id would be taken for another
    // batch's at the next step.
    EXPECT_EQ(selection().selected_types, edn::read(s.expected)) << s.what;
    EXPECT_EQ(selection().pending_id, s.pending_id) << s.what;
  }
  EXPECT_EQ(rebuilds, toggles) << "every toggle rebuilds, nothing else does";
}

// The state depends on the four arguments alone, so no store or canvas is needed. Enabled takes a
// nil loading action and :can-control? equal to true; Submit also needs a non-empty selection. The
// busy flags compare the whole keyword, so a namespaced one with the same name disables the
// controls but marks neither button busy.
TEST(PromptState, EnabledAndBusyByLoadingActionAndControl) {
  const Value b = batch("{:pending-id \"p\" :mood {:label \"Tense\"} :scene {:label \"Heist\"}}");
  const Value control = edn::read("{:can-control? true}");
  struct Case {
    const char* what;
    Value action, authority, selected;
    bool enabled, submit_enabled, submit_busy, reject_busy;
  };
  const std::vector<Case> cases = {
      {"idle, in control", Value(), control, edn::read("#{:mood}"), true, true, false, false},
      {"nothing selected: Reject only", Value(), control, edn::read("#{}"), true, false, false, false},
      {"accepting", "accept-pending-context-changes"_kw, control, edn::read("#{:mood}"), false, false, true, false},
      {"rejecting", "reject-pending-context-changes"_kw, control, edn::read("#{:mood}"), false, false, false, true},
      {"another screen's playback action", "play"_kw, control, edn::read("#{:mood}"), false, false, false, false},
      {"another screen's session action", "join-session"_kw, control, edn::read("#{:mood}"), false, false, false,
       false},
      {"a namespaced keyword is another action", "session/accept-pending-context-changes"_kw, control,
       edn::read("#{:mood}"), false, false, false, false},
      {"no control", Value(), edn::read("{:can-control? false}"), edn::read("#{:mood}"), false, false, false, false},
      {"control must be exactly true", Value(), edn::read("{:can-control? :yes}"), edn::read("#{:mood}"), false, false,
       false, false},
      {"no authority map", Value(), Value(), edn::read("#{:mood}"), false, false, false, false},
  };
  for (const Case& c : cases) {
    const Value s = prompt_state(b, c.action, c.authority, c.selected);
    EXPECT_EQ(s.get("enabled?"_kw), Value(c.enabled)) << c.what;
    EXPECT_EQ(s.get("submit-enabled?"_kw), Value(c.submit_enabled)) << c.what;
    EXPECT_EQ(s.get("submit-busy?"_kw), Value(c.submit_busy)) << c.what;
    EXPECT_EQ(s.get("reject-busy?"_kw), Value(c.reject_busy)) << c.what;
  }
  // Each proposed kind keeps its row whether selected or not, and the choice only sets :selected?.
  // With just the scene selected the mood row says false and the scene row true; there is no
  // location row because this batch proposes none.
  EXPECT_EQ(prompt_state(b, Value(), control, edn::read("#{:scene}")).get("rows"_kw),
            edn::read("[{:type :mood :type-label \"Mood\" :value-label \"Tense\" :selected? false}"
                      " {:type :scene :type-label \"Scene\" :value-label \"Heist\" :selected? true}]"));
}

// One pill as drawn: its label, whether it takes presses, is busy, and has the primary fill.
struct Pill {
  std::string label;
  bool pressable, busy, primary;
  // Equality over all the fields lets a test compare the whole list of pills at once, so an extra,
  // missing or reordered pill fails as well as a wrong flag.
  friend bool operator==(const Pill&, const Pill&) = default;
  // Only the flags that are set are printed, so a failure reads like "Submit busy primary" for a
  // pill that takes no presses.
  friend std::ostream& operator<<(std::ostream& o, const Pill& p) {
    return o << p.label << (p.pressable ? " pressable" : "") << (p.busy ? " busy" : "")
             << (p.primary ? " primary" : "");
  }
};

// The prompt is driven through the real store and drawn in a harness. A test first proposes a
// batch, then shows the prompt, then taps or changes the store; the helpers step two frames after
// each store change or mount so that the tree read next is up to date.
class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn::init(app::state::db::default_conn_config());
    selection() = Selection{};
  }
  void TearDown() override {
    // The prompt is replaced by an empty box before the selection is reset, so no mounted prompt
    // is left to act on the cleared state.
    h.h.mount(sized_box(1, 1));
    selection() = Selection{};
  }
  void transact(const char* tx_edn) {
    conn::app_transact(edn::read(tx_edn));
    h.h.step(2);
  }
  void set_ui(const char* attr, Value v) {
    tx::set_ui_value(Value::keyword(attr), std::move(v));
    h.h.step(2);
  }
  // A current session proposing a mood, a location and a scene under the batch id `id`.
  void propose(const char* id) {
    // Calling this again with another id points the same session, s1, at the new batch. The
    // proposed values are identical both times, so only the id tells the prompt that the batch
    // changed.
    conn::app_transact(edn::read(
        std::string(R"([{:context-value/id "mood/tense" :context-value/type :mood :context-value/value "Tense"}
                        {:context-value/id "location/vault" :context-value/type :location :context-value/value "Vault"}
                        {:context-value/id "scene/heist" :context-value/type :scene :context-value/value "Heist"}
                        {:session-context-pending-changes/id ")") +
        id + R"(" :session-context-pending-changes/mood [:context-value/id "mood/tense"]
                 :session-context-pending-changes/location [:context-value/id "location/vault"]
                 :session-context-pending-changes/scene [:context-value/id "scene/heist"]}
                {:session/id "s1" :session/pending-context-changes [:session-context-pending-changes/id ")" +
        id + R"("]}])"));
    tx::set_ui_value("ui/current-session-id"_kw, Value("s1"));
    h.h.step(2);
  }
  void show(const Value& authority) {
    h.h.mount(
        stack({prompted_changes_scrim(), prompted_changes_prompt(authority)}, Value::map({{"fit"_kw, "expand"_kw}})));
    h.h.step(2);
  }

  // The pills in tree order: the rows' values, then Reject and Submit.
  std::vector<Pill> pills() const {
    std::vector<Pill> out;
    for (RenderNode* s : h.all("semantics")) {
      if (s->element().prop("role"_kw) != "button"_kw) continue;
      // Only an explicit true counts as pressable; a button whose semantics leave "enabled" out is
      // reported as not pressable.
      Pill p{std::string(s->element().prop("label"_kw).as_string()), s->element().prop("enabled"_kw) == Value(true),
             false, false};
      // Fill is not part of the semantics, so it is recognised by colour: any decorated box below
      // the button painted in the primary background. For a row this means selected; Submit has it
      // even while disabled.
      const QColor primary_fill = QColor::fromRgba(app::styles::styles::button_colors("primary"_kw).bg.argb);
      for (RenderNode* box : h.all("decorated-box"))
        p.primary =
            p.primary || (is_below(box, s) && components::general::testing::decoration_of(box).fill == primary_fill);
      // The loader wraps the button, so it is searched for upwards through the parents. The trace
      // it draws when busy is a custom paint somewhere below it, and a button with no loader
      // around it is never busy.
      RenderNode* loader = s;
      while (loader != nullptr && loader->element().kind_name() != "border-trace-loader"_kw) loader = loader->parent();
      for (RenderNode* paint : h.all("custom-paint")) p.busy = p.busy || (loader != nullptr && is_below(paint, loader));
      out.push_back(p);
    }
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (RenderNode* t : h.all("text")) out.push_back(text_of(t));
    return out;
  }
  // Returns the first semantics node with this label, or null if there is none. Tests pass the
  // result straight to tap, so the label has to be on screen.
  RenderNode* pill(const std::string& label) const {
    for (RenderNode* s : h.all("semantics"))
      if (s->element().prop("label"_kw) == Value(label)) return s;
    return nullptr;
  }

  // The size fixes the numbers the layout test expects: a centre at (400, 300) and an overlay of
  // 800 by 600.
  ControlHarness h{QSizeF(800, 600)};
  const Value control = edn::read("{:can-control? true}");
};

TEST_F(PromptTest, RowsToggleAtOnceAndSubmitNeedsASelection) {
  propose("p1");
  show(control);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Suggested changes",
                                               "Select the values to apply, then submit or reject the batch.", "Mood",
                                               "Tense", "Location", "Vault", "Scene", "Heist", "Reject", "Submit"}));
  const std::vector<Pill> idle = {{"Tense", true, false, true},
                                  {"Vault", true, false, true},
                                  {"Heist", true, false, true},
                                  {"Reject", true, false, false},
                                  {"Submit", true, false, true}};
  EXPECT_EQ(pills(), idle);
  EXPECT_EQ(selection().selected_types, edn::read("#{:mood :location :scene}"));

  // Each pill is looked up again just before its tap, because the tap before it may have rebuilt
  // the tree and left older node pointers stale.
  for (const char* value : {"Tense", "Vault", "Heist"}) h.tap(pill(value));
  EXPECT_EQ(selection().selected_types, edn::read("#{}"));
  EXPECT_EQ(pills(), (std::vector<Pill>{{"Tense", true, false, false},
                                        {"Vault", true, false, false},
                                        {"Heist", true, false, false},
                                        {"Reject", true, false, false},
                                        {"Submit", false, false, true}}))
      << "nothing selected, nothing to submit";

  // One kind is enough to bring Submit back, and it need not be the first row or the last one
  // deselected.
  h.tap(pill("Vault"));
  EXPECT_EQ(selection().selected_types, edn::read("#{:location}"));
  EXPECT_EQ(pills(), (std::vector<Pill>{{"Tense", true, false, false},
                                        {"Vault", true, false, true},
                                        {"Heist", true, false, false},
                                        {"Reject", true, false, false},
                                        {"Submit", true, false, true}}));
}

TEST_F(PromptTest, SelectionOutlivesBusyStyleAndHidingButNotTheBatch) {
  propose("p1");
  show(control);
  h.tap(pill("Heist"));
  // The deselected Heist keeps its plain fill and the other two their primary one while everything
  // is disabled, so the user can still see what is being submitted. Only the button whose action
  // runs is busy.
  set_ui("ui/loading-action", "accept-pending-context-changes"_kw);
  EXPECT_EQ(pills(), (std::vector<Pill>{{"Tense", false, false, true},
                                        {"Vault", false, false, true},
                                        {"Heist", false, false, false},
                                        {"Reject", false, false, false},
                                        {"Submit", false, true, true}}));
  set_ui("ui/loading-action", "reject-pending-context-changes"_kw);
  // The three rows come first in the list, so index 3 is Reject and index 4 is Submit.
  EXPECT_EQ(pills()[3], (Pill{"Reject", false, true, false}));
  EXPECT_EQ(pills()[4], (Pill{"Submit", false, false, true}));
  set_ui("ui/loading-action", "seek-next"_kw);
  for (const Pill& p : pills())
    EXPECT_FALSE(p.pressable || p.busy) << p << ": another screen's action disables, never busies";
  set_ui("ui/loading-action", Value());
  set_ui("ui/visual-style", "simple"_kw);
  // Unmounting destroys whatever the widgets themselves hold. The choice made before must come
  // back on the next mount, which works because it lives in selection() and the batch id is still
  // p1.
  h.h.mount(sized_box(1, 1));
  h.h.step(2);
  show(control);
  EXPECT_EQ(selection().selected_types, edn::read("#{:mood :location}"));

  // The prompt stays mounted while the batch is replaced, so the reset must come from the store
  // change alone. The scene deselected under p1 is selected again under p2.
  propose("p2");
  EXPECT_EQ(selection().selected_types, edn::read("#{:mood :location :scene}"));
}

TEST_F(PromptTest, WithoutControlEveryControlIsDisabled) {
  propose("p1");
  show(edn::read("{:can-control? false}"));
  for (const Pill& p : pills()) EXPECT_FALSE(p.pressable) << p;
  // The loop above would pass on an empty list; three rows and two buttons prove that there was
  // something to check.
  EXPECT_EQ(pills().size(), 5u);
}

TEST_F(PromptTest, ThePanelIsCentredAtMost560WideAndTheScrimSwallowsPresses) {
  propose("p1");
  int behind = 0;
  const Value count = make_fn("behind", [&](std::span<const Value>) {
    ++behind;
    return Value();
  });
  // The bottom layer is an opaque detector filling the window, so a press that got through the
  // scrim would be counted. The same press without the scrim would reach it, which gives the zero
  // below its meaning.
  h.h.mount(
      stack({gesture_detector(Value::map({{"behavior"_kw, "opaque"_kw}, {"on-tap"_kw, count}}), colored_box(Qt::black)),
             prompted_changes_scrim(), prompted_changes_prompt(control)},
            Value::map({{"fit"_kw, "expand"_kw}})));
  h.h.step(2);
  const QRectF panel = ControlHarness::rect(h.find("multi-line-frame"));
  // The window is wider than the limit, so the panel takes exactly its maximum width instead of
  // the width available.
  EXPECT_EQ(panel.width(), kPanelMaxWidth);
  EXPECT_EQ(panel.center(), QPointF(400, 300));
  EXPECT_LT(panel.height(), 600) << "as high as its content";
  EXPECT_EQ(ControlHarness::rect(h.find("prompted-changes-border-overlay")), QRectF(0, 0, 800, 600));
  h.tap(QPointF(20, 20));
  EXPECT_EQ(behind, 0);
  // This point lies at the left edge, beside the panel and over the black backdrop. The scrim may
  // darken what is behind it but must not lighten it, so the pixel stays black within a tolerance
  // of 2.
  EXPECT_TRUE(ui::testing::near(h.h.pixel({5, 300}), QColor::fromRgb(0, 0, 0), 2));
}

TEST_F(PromptTest, TooTallForTheAreaTheColumnScrolls) {
  // A second harness gives the prompt only 240 of height, less than its content needs. The panel
  // is then held to the full 240 and the rest is reached by scrolling.
  ControlHarness small{QSizeF(800, 240)};
  propose("p1");
  small.h.mount(prompted_changes_prompt(control));
  small.h.step(2);
  EXPECT_EQ(ControlHarness::rect(small.find("multi-line-frame")).height(), 240);
  EXPECT_GT(ControlHarness::rect(small.find("scroll-view")).height(), 0);
  // The fixture's teardown empties only its own harness, so the prompt in this one is taken down
  // here, while the store and the selection are still in place.
  small.h.mount(sized_box(1, 1));
}

TEST_F(PromptTest, TheBorderLapsEveryFiveSecondsAndStopsWithThePrompt) {
  propose("p1");
  show(control);
  // The overlay is found and its painter read afresh on every call, since a frame may install a
  // new painter and an old pointer would go on reporting old progress.
  auto progress = [&] {
    RenderNode* band = h.find("prompted-changes-border-overlay");
    const RenderNode* paint = ui::testing::UiHarness::find_in(
        band, [](const RenderNode& n) { return n.element().kind_name() == "custom-paint"_kw; });
    const auto* painter = dynamic_cast<const widgets::AnimatedBorderPainter*>(
        unbox<std::shared_ptr<const CustomPainter>>(paint->element().prop("painter"_kw))->get());
    return painter->progress;
  };
  // Whole laps are dropped, so the comparisons hold whether progress keeps counting up or starts
  // again at zero after each lap.
  auto lap_fraction = [&] { return progress() - std::floor(progress()); };
  h.h.step(10);
  const double before = lap_fraction();
  // A frame is 16 ms, so 156 of them give 2496 ms, or 0.4992 of a 5000 ms lap. The sum with the
  // starting fraction can pass 1, hence the fmod in the expected value.
  h.h.step(156);  // 2496 ms: half a lap less 4 ms
  EXPECT_NEAR(lap_fraction(), std::fmod(before + 2496.0 / 5000, 1.0), 1e-9);
  h.h.step(469);  // 10 000 ms in all: two whole laps
  EXPECT_NEAR(lap_fraction(), before, 1e-9);
  // The border keeps asking for frames while the prompt is up. Without this check, the one after
  // unmounting could pass simply because nothing was ever ticking.
  EXPECT_TRUE(h.h.surface().frame_scheduled());

  h.h.mount(sized_box(1, 1));
  h.h.settle();
  EXPECT_FALSE(h.h.surface().frame_scheduled()) << "no ticker outlives the prompt";
}

}  // namespace prompted_changes_test
}  // namespace zorva::ui::features::prompted_changes
