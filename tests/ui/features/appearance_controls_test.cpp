// Spans session_context_appearance.cpp.
// The visual-style switch and the frame controls, offscreen on the fake clock over the store and
// in-memory preferences: what each shows for its props (clamped sliders, switches, the marked
// swatch, the reset label), and what a drag, a switch and a swatch write.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "app/styles/image_palette.h"
#include "app/styles/styles.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "platform/preferences.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/features/session_context_appearance.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/gestures.h"

namespace zorva::ui::features::session_context {
namespace appearance_controls_test {

using namespace literals;
namespace conn = app::state::connection;
namespace visual_style = app::styles::visual_style;
using ui::testing::UiHarness;

// Store connection, preference store and visual style are all shared by the process, so the
// fixture replaces them before a test and cleans up after it.
class AppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn::init(app::state::db::default_conn_config());
    // install returns the store that was there before, which is kept so that TearDown can put it
    // back.
    previous_store_ = app::state::preferences::store_slot().install(store_);
    visual_style::sync("fancy");
  }
  void TearDown() override {
    // Replaces the controls by an empty box and runs what is still queued while the test's own
    // preferences are installed. With the store put back first, a late write would land in the
    // previous one.
    h.mount(sized_box(1, 1));
    settle();
    app::state::preferences::store_slot().install(previous_store_);
    visual_style::sync("fancy");
  }

  void mount(Element e) {
    h.mount(align(Alignment::top_left(), sized_box(400, std::nullopt, std::move(e))));
    settle();
  }
  // In tree order, which after() and the checks on the last text depend on.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const RenderNode* n : h.find_all("text"_kw))
      if (const Value t = n->element().prop("text"_kw); t.is_string()) out.emplace_back(t.as_string());
    return out;
  }
  // The text right after `caption` (a slider's number).
  std::string after(const std::string& caption) const {
    const auto all = texts();
    // Written as i + 1 < size so that an empty list ends the loop at once (size − 1 would wrap
    // around) and a caption in last place has no follower to read.
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
      if (all[i] == caption) return all[i + 1];
    return "<none>";
  }
  std::vector<bool> switches() const {
    std::vector<bool> out;
    for (const RenderNode* n : h.find_all("switch"_kw)) out.push_back(n->element().flag("value"_kw));
    return out;
  }
  std::vector<double> sliders() const {
    std::vector<double> out;
    for (const RenderNode* n : h.find_all("slider"_kw)) out.push_back(n->element().prop("value"_kw).as_number());
    return out;
  }
  // The swatches ringed in white, by tooltip order.
  std::vector<std::size_t> marked() const {
    // The index counts circles only. Panels and other boxes are skipped before ++i, so the result
    // matches the positions in outline_color_order(): gold is 4, purple 5.
    std::vector<std::size_t> out;
    std::size_t i = 0;
    for (const RenderNode* n : h.find_all("decorated-box"_kw)) {
      const Decoration d = Decoration::from(n->element().prop("decoration"_kw));
      if (!d.circle) continue;
      if (d.borders[0].color == QColor(Qt::white)) out.push_back(i);
      ++i;
    }
    return out;
  }
  void tap(const RenderNode* n) {
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_NE(n, nullptr);
    const QPointF p = UiHarness::rect(n).center();
    router.press(p);
    router.release(p);
    settle();
  }
  // The fallback :absent keeps a value that was never written apart from one written as nil.
  static Value ui(const char* attr) { return app::state::queries::ui_value(Value::keyword(attr), "absent"_kw); }

  // Runs what is queued (stream deliveries, preference writes), then draws until nothing is due.
  void settle() {
    // The steps come first, since queued deliveries can change the tree and so give settle more to
    // draw.
    h.step(2);
    h.settle();
  }

  // Must be declared before router, which is built from its surface. Members are created in this
  // order and destroyed in reverse.
  UiHarness h{{400, 900}};
  PointerRouter router{h.surface()};
  std::shared_ptr<platform::MemoryPreferences> store_ = std::make_shared<platform::MemoryPreferences>();

 private:
  std::shared_ptr<platform::Preferences> previous_store_;
};

// Each case checks six sliders, their numbers, three switches, the marked swatch and the button's
// label, so one prop can also be seen not to disturb the others.
TEST_F(AppearanceTest, FrameControlsShowTheirPropsClampedAndNormalised) {
  struct Case {
    const char* name;
    const char* props;
    // In the order outer radius, outer inner radius, inner radius, inset, gap, glass opacity.
    // These are the thumb positions, which are clamped but keep their fractions.
    std::vector<double> sliders;
    // The numbers drop the fraction instead of rounding: 7.6 is shown as 7 and 18.9 as 18, while
    // the sliders stay at 7.6 and 18.9.
    std::vector<std::string> numbers;
    std::vector<bool> switches;  // override, fill (on = glass), outer line
    std::vector<std::size_t> marked;
    // Depends on the override being truthy, whereas the override switch needs exactly true. With
    // "yes" the switch is therefore off although the button reads "Use location styles".
    const char* button;
  };
  // Missing values, strings, false and NaN all read as the metric's minimum, which is 4 for the
  // inset and 0 for the others. Fill is glass unless it names slate, with capitals and a leading
  // colon ignored, and a nil outer-line? counts as on.
  const std::vector<Case> cases = {
      {"no props",
       "{}",
       {0, 0, 0, 4, 0, 0},
       {"0", "0", "0", "4", "0", "0"},
       {false, true, true},
       {},
       "Reset to default"},
      {"inset 2 shows 4",
       "{:inset 2}",
       {0, 0, 0, 4, 0, 0},
       {"0", "0", "0", "4", "0", "0"},
       {false, true, true},
       {},
       "Reset to default"},
      {"fractions truncate, over the top clamps",
       "{:glass-opacity 18.9 :outer-radius 30 :inner-radius 7.6 :gap 7.0 :inset 16}",
       {24, 0, 7.6, 16, 7, 18.9},
       {"24", "0", "7", "16", "7", "18"},
       {false, true, true},
       {},
       "Reset to default"},
      {"not numbers read as the minimum",
       "{:gap \"9\" :outer-inner-radius false :inset ##NaN}",
       {0, 0, 0, 4, 0, 0},
       {"0", "0", "0", "4", "0", "0"},
       {false, true, true},
       {},
       "Reset to default"},
      {"slate in capitals",
       "{:fill \"SLATE\"}",
       {0, 0, 0, 4, 0, 0},
       {"0", "0", "0", "4", "0", "0"},
       {false, false, true},
       {},
       "Reset to default"},
      {"slate with a colon",
       "{:fill \":slate\" :outer-line? nil}",
       {0, 0, 0, 4, 0, 0},
       {"0", "0", "0", "4", "0", "0"},
       {false, false, true},
       {},
       "Reset to default"},
      {"parchment reads as glass, outer line off",
       "{:fill :parchment :outer-line? false}",
       {0, 0, 0, 4, 0, 0},
       {"0", "0", "0", "4", "0", "0"},
       {false, true, false},
       {},
       "Reset to default"},
      {"override on, gold marked",
       "{:override-location-styles? true :border-color :gold}",
       {0, 0, 0, 4, 0, 0},
       {"0", "0", "0", "4", "0", "0"},
       {true, true, true},
       {4},
       "Use location styles"},
      {"a truthy override that is not true",
       "{:override-location-styles? \"yes\" :border-color :purple}",
       {0, 0, 0, 4, 0, 0},
       {"0", "0", "0", "4", "0", "0"},
       {false, true, true},
       {5},
       "Use location styles"},
      {"a colour outside the palette marks nothing",
       "{:border-color :pink}",
       {0, 0, 0, 4, 0, 0},
       {"0", "0", "0", "4", "0", "0"},
       {false, true, true},
       {},
       "Reset to default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mount(frame_metrics_controls(edn::read(c.props)));
    EXPECT_EQ(sliders(), c.sliders);
    std::vector<std::string> numbers;
    // Looks up each number by its caption, in the order of frame_metrics(), so a number drawn next
    // to the wrong caption is noticed.
    for (const FrameMetric& m : frame_metrics()) numbers.push_back(after(m.caption));
    EXPECT_EQ(numbers, c.numbers);
    EXPECT_EQ(switches(), c.switches);
    EXPECT_EQ(marked(), c.marked);
    const auto all = texts();
    // The button has to stay the last text of the controls for this to find its label.
    EXPECT_EQ(all.back(), c.button);
  }
  // The sliders' divisions are their ranges, so they report whole numbers.
  std::vector<double> divisions;
  // Reads the controls left mounted by the last case. The inset runs from 4 to 16 and so has 12
  // divisions; gap has 12 for 0 to 12. One division is one unit in every slider.
  for (const RenderNode* n : h.find_all("slider"_kw))
    divisions.push_back(n->element().prop("divisions"_kw).as_number());
  EXPECT_EQ(divisions, (std::vector<double>{24, 24, 24, 12, 12, 50}));
}

TEST_F(AppearanceTest, SwatchesInOrderWithTheirPaletteColoursAndTooltips) {
  // nil as the current colour: the order, fills and names are checked without a marked swatch.
  mount(outline_color_choices(Value(), appearance_caption_style()));
  std::vector<QColor> fills;
  for (const RenderNode* n : h.find_all("decorated-box"_kw)) {
    const Decoration d = Decoration::from(n->element().prop("decoration"_kw));
    if (d.circle) fills.push_back(d.fill);
  }
  const std::vector<std::string> names = {"Gray", "Red", "Green", "Blue", "Gold", "Purple"};
  // Stops here on a wrong count, as the loop indexes fills by the names.
  ASSERT_EQ(fills.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(outline_color_tooltip(outline_color_order()[i]), names[i]);
    EXPECT_EQ(fills[i], app::styles::qcolor(*app::styles::image_palette::palette_color(outline_color_order()[i])))
        << names[i];
  }
}

TEST_F(AppearanceTest, ADragWritesWholeNumbersAndPersistsOnceOnRelease) {
  mount(frame_metrics_controls(Value::map({{"gap"_kw, 7.0}})));
  // The fifth slider is the gap, in the same order as the values checked in the test above.
  const RenderNode* gap = h.find_all("slider"_kw)[4];
  const QRectF r = UiHarness::rect(gap);
  // The gap's range starts at 0 and is 12 wide, so a value v lies at v / 12 of the slider's width;
  // 7 is a little right of the middle.
  auto x_of = [&](double v) { return QPointF(r.left() + r.width() * v / 12.0, r.center().y()); };
  std::vector<Value> seen;
  const Ref<app::state::Cell> cell = app::state::queries::subscribe_to_ui_value("ui/frame-gap"_kw, Value());
  // Records each change of the stored gap, which shows how many writes the drag makes and not just
  // where it ends.
  cell->add_watch("t"_kw, [&](const Value&, const Value&, const Value& now) { seen.push_back(now); });
  router.press(x_of(7));
  // With whole divisions 7.6 and 8.4 both come to 8, 9.2 to 9 and 10.1 to 10. The press at 7 and
  // the second 8 add no entry, so three values are seen.
  for (double v : {7.6, 8.4, 9.2, 10.1}) router.move(x_of(v), true);
  EXPECT_FALSE(store_->get_double("zorva.device.frame.gap").has_value()) << "nothing saved while moving";
  router.release(x_of(10.1));
  settle();
  // The watch refers to the local vector seen, so it is removed before the test ends.
  cell->remove_watch("t"_kw);
  EXPECT_EQ(seen, (std::vector<Value>{Value(8.0), Value(9.0), Value(10.0)}));
  EXPECT_EQ(ui("ui/frame-gap"), Value(10.0));
  EXPECT_EQ(store_->get_double("zorva.device.frame.gap"), 10.0);
}

TEST_F(AppearanceTest, SwitchesAndSwatchesWriteTheirValues) {
  // Empty props start with glass on, so the first tap on the fill switch turns it off and thereby
  // selects slate.
  mount(frame_metrics_controls(Value::map()));
  auto all_switches = h.find_all("switch"_kw);
  tap(all_switches[1]);  // glass -> slate
  EXPECT_EQ(ui("ui/frame-fill"), "slate"_kw);
  // One tap writes the fill under two keys, the keyword and this flag, and they have to agree.
  EXPECT_EQ(ui("ui/frame-slate?"), Value(true));
  // The switches are searched for again instead of using the list from above, because a tap can
  // rebuild the nodes that list points to.
  tap(h.find_all("switch"_kw)[2]);  // outer line off
  EXPECT_EQ(ui("ui/frame-outer-line?"), Value(false));
  // The override without a signed-in user changes nothing.
  tap(h.find_all("switch"_kw)[0]);
  EXPECT_EQ(ui("ui/frame-fill"), "slate"_kw);
  std::vector<const RenderNode*> dots;
  for (const RenderNode* n : h.find_all("tap-region"_kw)) dots.push_back(n);
  // One tap region for each swatch and none besides, so dots[3] is the fourth colour, blue.
  ASSERT_EQ(dots.size(), 6u);
  tap(dots[3]);
  EXPECT_EQ(ui("ui/frame-border-color"), "blue"_kw);
  // The preference holds the bare name as a string, without the keyword's colon.
  EXPECT_EQ(store_->get_string("zorva.device.frame.border-color"), "blue");
}

TEST_F(AppearanceTest, TheStyleSwitchMarksTheCurrentStyleAndPressesPersist) {
  namespace styles = app::styles::styles;
  // Gives nil when no text has this label, so a missing button fails the colour comparison.
  auto label_color = [&](const std::string& label) {
    for (const RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw) == Value(label)) return n->element().prop("style"_kw).get("color"_kw);
    return Value();
  };
  const Value primary_fg = app::styles::color_int(styles::button_colors("primary"_kw).fg);
  const Value secondary_fg = app::styles::color_int(styles::button_colors("secondary"_kw).fg);
  struct Case {
    Value style;
    bool simple_primary;
  };
  // Keeps the number of boxes from the latest pass in which Fancy was marked, for the comparison
  // with the simple style after the loop.
  std::size_t framed_boxes = 0;
  // The last two entries are unusual inputs: :current marks Simple, and nil marks Fancy.
  for (const Case& c :
       std::vector<Case>{{"simple"_kw, true}, {"fancy"_kw, false}, {"current"_kw, true}, {Value(), false}}) {
    // Set before mounting, so that the switch is built under the style being tested.
    visual_style::sync(c.style);
    mount(visual_style_switch());
    SCOPED_TRACE(edn::print(c.style));
    EXPECT_EQ(label_color("Simple"), c.simple_primary ? primary_fg : secondary_fg);
    EXPECT_EQ(label_color("Fancy"), c.simple_primary ? secondary_fg : primary_fg);
    if (!c.simple_primary) framed_boxes = h.find_all("decorated-box"_kw).size();
  }
  // Counts boxes again for the simple style with both buttons present, so the smaller number comes
  // from the frame and not from a missing button.
  visual_style::sync("simple");
  mount(visual_style_switch());
  EXPECT_LT(h.find_all("decorated-box"_kw).size(), framed_boxes) << "framed only in the fancy style";

  // A press writes the style, also when it is the current one.
  auto press = [&](const std::string& label) {
    for (const RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw) == Value(label)) return tap(n);
    FAIL() << "no " << label;
  };
  press("Fancy");
  EXPECT_EQ(ui("ui/visual-style"), "fancy"_kw);
  EXPECT_EQ(visual_style::current_style(), "fancy"_kw);
  EXPECT_EQ(store_->get_string("zorva.device.visual-style"), "fancy");
  // Without this the value saved by the first press would satisfy the last check even if the
  // second press wrote nothing.
  store_->remove("zorva.device.visual-style");
  press("Fancy");
  EXPECT_EQ(store_->get_string("zorva.device.visual-style"), "fancy") << "pressed again, saved again";
}

}  // namespace appearance_controls_test
}  // namespace zorva::ui::features::session_context
