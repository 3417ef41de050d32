// The usage report's value labels: the four number formats (exact halves away from zero, against
// an integer model), the feature captions, the summary card, and the tab rows that report a
// choice: simple tabs and the cost-or-quantity switch.
#include "ui/views/admin_metrics_labels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/edn.h"
#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/components/general_tabs.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/gestures.h"

namespace zorva::ui::views::admin_metrics {
namespace admin_metrics_labels_test {

using namespace literals;
namespace styles = app::styles::styles;

TEST(AdminMetricsLabels, NumberFormats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A nil digits stands for three digits. Anything that is no finite number, such as nil, false, a
  // string, NaN or an infinity, is formatted as zero, and a negative digit count acts like 0, so
  // 1.5 with -3 gives "2".
  struct Case {
    Value figure;
    Value digits;
    std::string number;
  };
  const Case numbers[] = {
      {Value(), Value(), "0.000"},
      {false, Value(), "0.000"},
      {0, Value(), "0.000"},
      {1234.5, Value(), "1234.500"},
      {2.25, 1, "2.3"},
      {-2.25, 1, "-2.3"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {0.4, 0, "0"},
      {12.35, 1, "12.3"},  // the double lies just below the half
      {0.125, 2, "0.13"},
      {99.95, 1, "100.0"},  // just above the half, and a carry into a new digit
      {9.9996, 3, "10.000"},
      {3.1125, Value(), "3.112"},
      {1e20, 2, "100000000000000000000.00"},
      {7, Value(), "7.000"},
      {nan, 2, "0.00"},
      {inf, Value(), "0.000"},
      {-inf, 1, "0.0"},
      {"12", Value(), "0.000"},
      {1.5, -3, "2"},
  };
  for (const Case& c : numbers) {
    SCOPED_TRACE(edn::print(c.figure) + " with " + edn::print(c.digits));
    EXPECT_EQ(number_label(c.figure, c.digits), c.number);
  }
  // Leaving out the digits gives the same three as passing nil.
  EXPECT_EQ(number_label(2.0), "2.000");

  // The three labels treat one figure differently. Percent multiplies by 100 and keeps one digit
  // (0.1234 gives 12.3%), money keeps three digits with the sign after the dollar ($-2.500), and
  // quantity cuts toward zero instead of rounding, so 3.9 gives 3 and -2.5 gives -2.
  struct Labels {
    Value figure;
    std::string percent, money, quantity;
  };
  const Labels labels[] = {
      {Value(), "0.0%", "$0.000", "0"},
      {0.1234, "12.3%", "$0.123", "0"},
      {1, "100.0%", "$1.000", "1"},
      {1.0 / 3, "33.3%", "$0.333", "0"},
      {0.25, "25.0%", "$0.250", "0"},
      {10.0 / 12, "83.3%", "$0.833", "0"},
      {124.5, "12450.0%", "$124.500", "124"},
      {31.125, "3112.5%", "$31.125", "31"},
      {-2.5, "-250.0%", "$-2.500", "-2"},
      {89, "8900.0%", "$89.000", "89"},
      {1234567.891, "123456789.1%", "$1234567.891", "1234567"},
      {2200000.0, "220000000.0%", "$2200000.000", "2200000"},
      {850000000, "85000000000.0%", "$850000000.000", "850000000"},
      {3.9, "390.0%", "$3.900", "3"},
  };
  for (const Labels& c : labels) {
    SCOPED_TRACE(edn::print(c.figure));
    EXPECT_EQ(percent_label(c.figure), c.percent);
    EXPECT_EQ(money_label(c.figure), c.money);
    EXPECT_EQ(quantity_label(c.figure), c.quantity);
  }
  EXPECT_EQ(quantity_label(1e300), "0") << "beyond the integer range";
}

// Eighths are exact doubles, and with two digits every odd eighth is an exact half: against
// integer arithmetic on thousandths, rounded half away from zero.
TEST(AdminMetricsLabels, ExactHalvesRoundAwayFromZeroLikeAnIntegerModel) {
  for (int k = -4000; k <= 4000; ++k) {
    // The model works on the magnitude in whole thousandths, so it has no rounding of its own: k =
    // -3 gives 375.
    const long thousandths = std::labs(k * 125L);
    // Adding one when the last digit is 5 or more moves a half up in magnitude, thus away from
    // zero: 375 becomes 38, printed as "-0.38" for k = -3.
    long hundredths = thousandths / 10 + (thousandths % 10 >= 5 ? 1 : 0);
    // The sign comes from k, and no negative case rounds to zero: the smallest, -1/8, gives
    // "-0.13".
    std::string expected = (k < 0 ? "-" : "") + std::to_string(hundredths / 100) + ".";
    // The fraction is padded to two places: k = 8 gives 100 hundredths, a remainder of 0, and so
    // "1.00".
    expected += (hundredths % 100 < 10 ? "0" : "") + std::to_string(hundredths % 100);
    ASSERT_EQ(number_label(k / 8.0, 2), expected) << k << "/8";
  }
}

TEST(AdminMetricsLabels, FeatureCaptionsAndHeadlines) {
  struct Case {
    Value feature;
    std::string quantity, cost;
  };
  const Case cases[] = {
      {"speech-transcription"_kw, "Total transcription tokens", "Total transcription cost"},
      {"transcript-analysis"_kw, "Total analysis tokens", "Total analysis cost"},
      {"asset-loading"_kw, "Total asset input bytes", "Total asset cost"},
      {"image-generation"_kw, "Usage", "Usage"},
      {Value(), "Usage", "Usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(edn::print(c.feature));
    EXPECT_EQ(feature_primary_detail(c.feature, "quantity"_kw), c.quantity);
    EXPECT_EQ(feature_primary_detail(c.feature, "cost"_kw), c.cost);
    // Without a mode the caption is the one for cost, and a feature that has no caption of its own
    // says "Usage" whatever the mode.
    EXPECT_EQ(feature_primary_detail(c.feature, Value()), c.cost);
  }
  // The fraction in the quantity shows that the headline cuts it off: 2200000.7 is expected as
  // "2200000".
  const Value section = Value::map({{"quantity"_kw, 2200000.7}, {"cost"_kw, 89}});
  EXPECT_EQ(feature_primary_label(section.assoc("mode"_kw, "quantity"_kw)), "2200000");
  EXPECT_EQ(feature_primary_label(section), "$89.000");
  // A mode other than quantity, even one that is unknown here, falls back to the cost.
  EXPECT_EQ(feature_primary_label(section.assoc("mode"_kw, "events"_kw)), "$89.000");
}

std::vector<std::string> texts(const ui::testing::UiHarness& h) {
  std::vector<std::string> out;
  for (const RenderNode* n : h.find_all("text"_kw)) out.emplace_back(n->element().prop("text"_kw).as_string());
  return out;
}

TEST(AdminMetricsLabels, SummaryCardIsFixedWidthWithAnEmptyDetailWhenNoneIsGiven) {
  ui::testing::UiHarness h({800, 400});
  h.mount(align(Alignment::top_left(), summary_card(Value::map({{"label"_kw, "Cost"}, {"value"_kw, "$89.000"}}))));
  // The third, empty text is the detail: its node is there even when the map has none.
  EXPECT_EQ(texts(h), (std::vector<std::string>{"Cost", "$89.000", ""}));
  EXPECT_EQ(ui::testing::UiHarness::rect(h.find("decorated-box"_kw)).width(), kSummaryCardWidth);
  // Index 1 is the second text in the tree, the card's value.
  EXPECT_EQ(h.find("text"_kw, 1)->element().prop("style"_kw).get("size"_kw), Value(22));
}

// Mounts a tab row, taps it through a pointer router and keeps what it reports. The router is
// built from the harness's surface, so the harness has to stay declared before it.
struct TabHarness {
  ui::testing::UiHarness h{{800, 200}};
  PointerRouter router{h.surface()};
  std::vector<std::string> log;

  Value record() {
    return make_fn("record", [this](std::span<const Value> args) {
      // Only the first argument is kept, printed as EDN: an index reads "0" and a keyword ":cost".
      // A call without arguments is logged as an empty string, so it still counts.
      log.push_back(args.empty() ? "" : edn::print(args[0]));
      return Value();
    });
  }
  void show(Element e) { h.mount(align(Alignment::top_left(), std::move(e))); }
  // The tab showing `label`, by its text node.
  const RenderNode* tab(const std::string& label) {
    for (const RenderNode* n : h.find_all("text"_kw))
      if (n->element().prop("text"_kw).as_string() == label) return n;
    return nullptr;
  }
  void tap(const std::string& label) {
    // The label has to be on screen, as tab() gives null for one that is not. Press and release
    // fall on the same point, the centre of the text, and the step then draws what the tap
    // changed.
    const QPointF p = ui::testing::UiHarness::rect(tab(label)).center();
    router.press(p);
    router.release(p);
    h.step();
  }
  std::vector<bool> selected() {
    std::vector<bool> out;
    // A tab counts as selected when its decoration equals the one the styles give a selected tab.
    // Every decorated box adds a flag, so the expected lists also fix the number of tabs.
    for (const RenderNode* n : h.find_all("decorated-box"_kw))
      out.push_back(Decoration::from(n->element().prop("decoration"_kw)) == styles::segmented_tab_decoration(true));
    return out;
  }
};

TEST(AdminMetricsLabels, SimpleTabsMarkTheSelectedIndexAndReportEveryPress) {
  TabHarness t;
  const Value tabs = Value::vector({"Week", "Month", "Range"});
  t.show(components::general::simple_tabs(
      Value::map({{"tabs"_kw, tabs}, {"selected-index"_kw, 1}, {"on-select"_kw, t.record()}})));
  EXPECT_EQ(t.selected(), (std::vector<bool>{false, true, false}));
  t.tap("Week");
  // "Month" is already the selected tab, and pressing it is reported all the same.
  t.tap("Month");
  EXPECT_EQ(t.log, (std::vector<std::string>{"0", "1"}));
  // Neither nil nor 5 names one of the three tabs, whose indices run from 0 to 2, so none is
  // marked.
  for (const Value& index : {Value(), Value(5)}) {
    t.show(components::general::simple_tabs(Value::map({{"tabs"_kw, tabs}, {"selected-index"_kw, index}})));
    EXPECT_EQ(t.selected(), (std::vector<bool>{false, false, false}));
    t.tap("Week");
  }
  EXPECT_EQ(t.log.size(), 2u) << "without :on-select the tabs take no press";
  // Narrow: the third tab starts a run right below the first.
  t.h.mount(align(Alignment::top_left(),
                  sized_box(150, std::nullopt, components::general::simple_tabs(Value::map({{"tabs"_kw, tabs}})))));
  const QRectF first = ui::testing::UiHarness::rect(t.h.find("decorated-box"_kw, 0));
  const QRectF third = ui::testing::UiHarness::rect(t.h.find("decorated-box"_kw, 2));
  EXPECT_EQ(third.left(), first.left());
  // The second run starts exactly where the first ends, so there is no gap between runs.
  EXPECT_EQ(third.top(), first.bottom());
}

TEST(AdminMetricsLabels, ModeToggleSelectsQuantityOnlyInQuantityMode) {
  TabHarness t;
  // The first box is Cost and the second Quantity. No mode, cost and an unknown mode all mark the
  // first.
  for (const Value& mode : {Value(), "cost"_kw, "events"_kw}) {
    t.show(mode_toggle(Value::map({{"mode"_kw, mode}, {"on-select"_kw, t.record()}})));
    EXPECT_EQ(t.selected(), (std::vector<bool>{true, false}));
  }
  t.show(mode_toggle(Value::map({{"mode"_kw, "quantity"_kw}, {"on-select"_kw, t.record()}})));
  EXPECT_EQ(t.selected(), (std::vector<bool>{false, true}));
  t.tap("Quantity");
  t.tap("Cost");
  // The row still shows quantity mode when "Quantity" is tapped, so the current choice is reported
  // too, and as a keyword rather than an index.
  EXPECT_EQ(t.log, (std::vector<std::string>{":quantity", ":cost"}));
}

}  // namespace admin_metrics_labels_test
}  // namespace zorva::ui::views::admin_metrics
