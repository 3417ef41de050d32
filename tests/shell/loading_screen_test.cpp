// The account loader's stage tables and what the mounted loader shows as a restore moves through
// its stages.
#include "shell/loading_screen.h"

#include <gtest/gtest.h>

#include "app/styles/themes.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/widgets/account_loading_screen.h"

namespace zorva::shell {
namespace loading_screen_test {

using namespace std::chrono_literals;
using namespace literals;
using ui::testing::UiHarness;

struct StageRow {
  Value stage;
  const char* label;
  double progress;
};

// The restore's stages in the order it passes them, then what every other value reads as.
const StageRow kRows[] = {
    {"checking-account"_kw, "Checking your account", 0.16},
    {"opening-account"_kw, "Opening your account", 0.34},
    {"restoring-settings"_kw, "Restoring your settings", 0.52},
    {"loading-library"_kw, "Loading your library", 0.74},
    {"joining-session"_kw, "Joining your session", 0.94},
    {Value(), "Checking your account", 0.16},
    {"auth-sign-in"_kw, "Checking your account", 0.16},
    {Value("opening-account"), "Checking your account", 0.16},
    {Value(3), "Checking your account", 0.16},
};

TEST(LoadingStages, EachStageHasItsLabelAndFractionAndAnythingElseReadsAsTheFirst) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.stage.is_nil() ? std::string("nil") : std::string(row.label));
    EXPECT_EQ(loading_label(row.stage), row.label);
    EXPECT_DOUBLE_EQ(loading_progress(row.stage), row.progress);
  }
  // The rows above are looked up one by one, so a stage added to a table without a row here would
  // go unnoticed but for these two counts.
  EXPECT_EQ(loading_stage_label().count(), 5u);
  EXPECT_EQ(loading_stage_progress().count(), 5u);
}

TEST(LoadingStages, FractionsGrowAlongTheRestoreAndNeverReachOne) {
  double last = 0;
  // Stops after the five real stages. The rows behind them fall back to 0.16, which is below the
  // 0.94 of the last stage and would fail the growth check.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_GT(kRows[i].progress, last);
    EXPECT_LT(kRows[i].progress, 1);
    last = kRows[i].progress;
  }
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool done = false;
    // The logo is loaded ahead at the size given here, so a test's frames do not depend on when
    // the image arrives. The callback ignores its bool, so a load that reports false ends the wait
    // too.
    ui::paint::image_loader()
        .preload({QStringLiteral("assets/images/AILogoMark.png"), QSize(132, 132), ui::paint::Fit::contain, {}})
        .then([&](bool) { done = true; });
    ASSERT_TRUE(h.loop().pump_until([&] { return done; }, 10s));
  }
  // Swaps in a loader built for the stage and steps the harness once, so a label change is still
  // under way on return; a test that wants the end state calls h.settle() after it.
  void show(const Value& stage) {
    h.surface().set_root(auth_loading_screen(stage));
    h.step();
  }
  double ring() const {
    auto* s = dynamic_cast<ui::widgets::LoadingLogoProgressState*>(h.find("loading-logo-progress"_kw)->state());
    // -1 lies outside the loader's fractions, so a state of another type fails the comparison
    // instead of crashing.
    return s == nullptr ? -1 : s->value();
  }
  std::vector<Value> labels() const {
    std::vector<Value> keys;
    // The loader's texts carry their words as their key, so the keys tell which labels are in the
    // tree, a fading one included.
    for (auto* n : h.find_all("text"_kw)) keys.push_back(n->element().key());
    return keys;
  }

  UiHarness h{{800, 600}};
};

TEST_F(LoaderTest, ANewStageCrossFadesItsLabelAndAdvancesTheRing) {
  show("opening-account"_kw);
  h.settle();
  EXPECT_EQ(labels(), std::vector<Value>{Value("Opening your account")});
  EXPECT_DOUBLE_EQ(ring(), 0.34);

  show("restoring-settings"_kw);
  EXPECT_EQ(labels().size(), 2u) << "old and new label cross while the new one fades in";
  h.settle();
  EXPECT_EQ(labels(), std::vector<Value>{Value("Restoring your settings")});
  EXPECT_DOUBLE_EQ(ring(), 0.52);
}

TEST_F(LoaderTest, DrawsInTheFixedAccentAndTextColours) {
  show(Value());
  h.settle();
  EXPECT_EQ(labels(), std::vector<Value>{Value("Checking your account")});
  EXPECT_DOUBLE_EQ(ring(), 0.16);
  const Value ring_color = h.find("circular-progress"_kw)->element().prop("color"_kw);
  EXPECT_EQ(ring_color.as_number(), static_cast<double>(app::styles::themes::accent_primary.argb));
  const Value text_style = h.find("text"_kw)->element().prop("style"_kw);
  EXPECT_EQ(text_style.get("color"_kw).as_number(), static_cast<double>(app::styles::themes::text_primary.argb));
}

}  // namespace loading_screen_test
}  // namespace zorva::shell
