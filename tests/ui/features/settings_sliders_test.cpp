// The settings' sliders offscreen on the fake clock: the level's decibels and shade, the
// change-sensitivity snapping at release, a drag through the canvas writing the drag cell and
// committing once, a disabled slider, and two sliders that keep out of each other's way.
#include "ui/features/settings_sliders.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/edn.h"
#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/features/settings_state.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/render_node.h"

namespace zorva::ui::features::settings {
namespace settings_sliders_test {

// Checks the microphone level's conversion and painting first, then drives the change-sensitivity
// sliders with pointer events. While a slider is dragged, its position lives in the shared cell
// behind change_sensitivity_drag() under its own key, and the thumb is drawn from there. Release
// turns the position into a sensitivity, snaps it near the default, passes it to on-change-end and
// removes the entry, so the value from the props shows again. Position and sensitivity mirror each
// other, sensitivity being 1.4 minus position. The cell outlasts a test, so it has to be emptied
// around each drag test.
TEST(SensitivitySliders, LevelsInDecibelsAndTheShadeTheyCover) {
  struct Row {
    Value level;
    double db;
  };
  // The conversion is 20 * log10(level), limited to -50 to 0 dB. So 0.1 gives -20, 0.003 would
  // give about -50.5 and stops at -50, and 3.0 would be positive and stops at 0. Zero has no
  // logarithm, and nil and false carry no level, so they give the floor.
  for (const Row& row : {Row{1.0, 0.0}, Row{3.0, 0.0}, Row{0.1, -20.0}, Row{0.01, -40.0}, Row{0.003, -50.0},
                         Row{0.0, -50.0}, Row{Value(), -50.0}, Row{false, -50.0}}) {
    EXPECT_NEAR(microphone_level_to_db(row.level), row.db, 1e-9) << edn::print(row.level);
  }
  ui::testing::UiHarness h({200, 40});
  const QColor canvas = h.surface().theme().canvas;
  // Ordinary source-over blending of an ARGB colour on an opaque one, written out here so that the
  // expected pixel does not come from the painting code under test.
  auto over = [](QColor below, QRgb argb) {
    const QColor c = QColor::fromRgba(argb);
    const double a = c.alphaF();
    return QColor::fromRgbF(c.redF() * a + below.redF() * (1 - a), c.greenF() * a + below.greenF() * (1 - a),
                            c.blueF() * a + below.blueF() * (1 - a));
  };
  // The three zones 32 : 15 : 3 across the 200-wide bar, sampled inside each.
  const std::pair<double, QRgb> zones[] = {{60, 0x882E7D32}, {150, 0x88F9A825}, {192, 0x88C62828}};
  // The shade's width is (dB + 50) / 50 of the bar. Level 0.1 is -20 dB, so 30 / 50 * 200 = 120;
  // level 1.0 fills all 200; nil sits at the floor and covers nothing.
  for (const auto& [level, width] : std::vector<std::pair<Value, double>>{{0.1, 120}, {1.0, 200}, {Value(), 0}}) {
    // Aligned to the top left, so the bar starts at the origin and the pixel positions sampled
    // below are also positions along the bar.
    h.mount(align(Alignment::top_left(),
                  sized_box(200, 10, sensitivity_range_bar(Value::map({{"microphone-input-level"_kw, level}})))));
    h.step();
    const RenderNode* shade = h.find_key("level-shade");
    ASSERT_NE(shade, nullptr);
    const QRectF shade_rect = ui::testing::UiHarness::rect(shade);
    EXPECT_NEAR(shade_rect.width(), width, 1e-6) << edn::print(level);
    // The height is compared only when the shade has a width, as an empty shade has no area to
    // measure.
    if (width > 0) EXPECT_EQ(shade_rect.height(), 10) << edn::print(level);
    // The zones end at 128, 188 and 200, which puts 60, 150 and 192 in different ones. At level
    // 0.1 the shade reaches 120, so only the first sample is darkened.
    for (const auto& [x, argb] : zones) {
      QColor expected = over(canvas, argb);
      // The shade lies on top of the zone, so it is blended second. Translucent layers blended in
      // another order give another colour.
      if (x < width) expected = over(expected, 0x55000000);
      EXPECT_TRUE(ui::testing::near(h.pixel({x, 5}), expected, 4))
          << edn::print(level) << " at " << x << ": " << h.pixel({x, 5}).name().toStdString() << " not "
          << expected.name().toStdString();
    }
  }
}

// Mounts sliders in a known width, so that a position can be turned into a pointer coordinate, and
// collects what they commit together with the key of the slider.
class ChangeSensitivityTest : public ::testing::Test {
 protected:
  void SetUp() override { change_sensitivity_drag()->reset(Value::map()); }
  void TearDown() override { change_sensitivity_drag()->reset(Value::map()); }

  // The callback keeps the key as a bare pointer, so the string must outlive the mounted slider;
  // the tests pass literals.
  Value slider_props(const char* key, double value, bool enabled) {
    return Value::map({{"drag-key"_kw, Value::keyword(key)},
                       {"label"_kw, key},
                       {"value"_kw, value},
                       {"enabled?"_kw, enabled},
                       {"on-change-end"_kw, make_fn("commit", [this, key](std::span<const Value> args) {
                          commits.emplace_back(Value::keyword(key), args[0]);
                          return Value();
                        })}});
  }
  // Starting at the left edge and stretched to kWidth, the sliders match the coordinates x_of
  // computes. The step lays them out, without which their rectangles could not be read.
  void show(std::vector<Element> sliders) {
    h.mount(align(Alignment::top_left(),
                  sized_box(kWidth, std::nullopt,
                            column(std::move(sliders),
                                   Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}})))));
    h.step();
  }
  // The toolkit slider nodes, in tree order.
  std::vector<RenderNode*> sliders() const { return h.find_all("slider"_kw); }
  // The slider runs from 0.5 to 0.9, a span of 0.4, over the full width. Position 0.6 is at x =
  // 100 and 0.8 at x = 300.
  static double x_of(double position) { return (position - 0.5) / 0.4 * kWidth; }

  static constexpr double kWidth = 400;
  // Has to stay declared before the router, which is built from its surface; members are
  // initialised in declaration order.
  ui::testing::UiHarness h{{400, 200}};
  PointerRouter router{h.surface()};
  std::vector<std::pair<Value, Value>> commits;
};

TEST_F(ChangeSensitivityTest, AReleaseCommitsTheSnappedSensitivity) {
  show({change_sensitivity_slider(slider_props("mood", 0.8, true))});
  // Takes the handler from the inner toolkit slider and calls it directly, so exact positions can
  // be tested without rounding to pixels.
  const Value release = sliders().at(0)->element().prop("on-change-end"_kw);
  struct Row {
    double position;
    double committed;
  };
  // Position 0.64 mirrors to 0.76 and 0.66 to 0.74, and both snap to the default 0.75. Position
  // 0.70 gives 0.7, which is too far away to snap. The last two rows are the ends of the range,
  // swapped by the mirroring.
  for (const Row& row : {Row{0.64, 0.75}, Row{0.65, 0.75}, Row{0.66, 0.75}, Row{0.70, 0.7}, Row{0.80, 0.6},
                         Row{0.9, 0.5}, Row{0.5, 0.9}}) {
    call_fn(release, {Value(row.position)});
    // Stops here when nothing was committed, because back() on an empty vector is undefined.
    ASSERT_FALSE(commits.empty());
    EXPECT_NEAR(commits.back().second.as_number(), row.committed, 1e-12) << row.position;
  }
  EXPECT_EQ(change_sensitivity_drag()->value(), Value::map()) << "each release removes the entry";
}

TEST_F(ChangeSensitivityTest, ADragWritesTheCellOnEveryMoveAndCommitsOnceThenShowsTheStoredValue) {
  show({change_sensitivity_slider(slider_props("mood", 0.8, true)),
        change_sensitivity_slider(slider_props("location", 0.6, true))});
  const double y = ui::testing::UiHarness::rect(sliders().at(0)).center().y();
  std::vector<Value> seen;
  // The watch holds a reference to the local vector, so it has to be removed before the test
  // returns.
  change_sensitivity_drag()->add_watch("test"_kw,
                                       [&](const Value&, const Value&, const Value& v) { seen.push_back(v); });
  const double location_before = sliders().at(1)->element().prop("value"_kw).as_number();

  router.press(QPointF(x_of(0.6), y));
  h.step();
  // The moves pass through 0.62 to 0.75 without a release, so a commit made on movement would show
  // up in the check below.
  for (double p : {0.62, 0.7, 0.75, 0.8}) {
    router.move(QPointF(x_of(p), y), true);
    h.step();
  }
  EXPECT_GE(seen.size(), 4u) << "every move rewrites the drag cell";
  EXPECT_TRUE(commits.empty()) << "nothing is committed while dragging";
  // Entries are kept by drag key. Dragging mood must not create one for location, or the second
  // thumb would move as well.
  EXPECT_FALSE(change_sensitivity_drag()->value().contains("location"_kw));
  EXPECT_EQ(sliders().at(1)->element().prop("value"_kw).as_number(), location_before) << "the other slider stays";
  EXPECT_NEAR(sliders().at(0)->element().prop("value"_kw).as_number(), 0.8, 0.011) << "the thumb follows the drag";

  router.release(QPointF(x_of(0.8), y));
  h.step(2);
  change_sensitivity_drag()->remove_watch("test"_kw);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].first, "mood"_kw);
  // Released at position 0.8, which is 1.4 - 0.8 = 0.6 as a sensitivity and too far from 0.75 to
  // snap.
  EXPECT_NEAR(commits[0].second.as_number(), 0.6, 0.011);
  EXPECT_EQ(change_sensitivity_drag()->value(), Value::map());
  // The test's callback only records the commit, so the props still say 0.8. With the drag entry
  // gone the thumb goes back to position 0.6, not to where it was released.
  EXPECT_NEAR(sliders().at(0)->element().prop("value"_kw).as_number(), 1.4 - 0.8, 1e-9)
      << "the stored value shows again";
}

TEST_F(ChangeSensitivityTest, ADisabledSliderNeverCommitsNorTouchesTheCell) {
  show({change_sensitivity_slider(slider_props("mood", 0.8, false))});
  const double y = ui::testing::UiHarness::rect(sliders().at(0)).center().y();
  // The same gesture that commits in the test above, so the missing commit here is due to the
  // disabled state alone.
  router.press(QPointF(x_of(0.6), y));
  router.move(QPointF(x_of(0.8), y), true);
  router.release(QPointF(x_of(0.8), y));
  h.step(2);
  EXPECT_TRUE(commits.empty());
  EXPECT_EQ(change_sensitivity_drag()->value(), Value::map());
  const RenderNode* notch = h.find_key("sensitivity-notch");
  ASSERT_NE(notch, nullptr);
  // The default 0.75 lies at position 0.65, and (0.65 - 0.5) / 0.4 = 0.375 of the width, which is
  // x = 150. The notch is drawn for a disabled slider too.
  EXPECT_NEAR(ui::testing::UiHarness::rect(notch).center().x(), 0.375 * kWidth, 1e-6)
      << "the notch sits on the default";
}

}  // namespace settings_sliders_test
}  // namespace zorva::ui::features::settings
