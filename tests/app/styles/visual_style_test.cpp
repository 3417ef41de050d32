// The painter's style and fill cells and what brings them in step.
#include "app/styles/visual_style.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/edn.h"
#include "support/value_printing.h"

namespace zorva::app::styles::visual_style {
namespace {

// First in the file: the cells hold their start-up values only until the first sync.
TEST(VisualStyle, StartsFancyOnGlass) {
  EXPECT_EQ(current_style(), "fancy"_kw);
  EXPECT_TRUE(is_fancy());
  EXPECT_FALSE(is_slate());
  EXPECT_FALSE(is_parchment());
}

TEST(VisualStyle, SyncStoresTheNormalisedStyle) {
  const std::vector<std::pair<Value, Value>> cases = {
      {"simple"_kw, "simple"_kw}, {"SiMpLe", "simple"_kw},     {":simple", "simple"_kw},
      {":SIMPLE", "simple"_kw},   {"current", "simple"_kw},    {"current"_kw, "simple"_kw},
      {Value(), "fancy"_kw},      {"", "fancy"_kw},            {"fancy", "fancy"_kw},
      {"fantasy", "fancy"_kw},    {"sci-fi", "fancy"_kw},      {" simple", "fancy"_kw},
      {"plain", "fancy"_kw},      {false, "fancy"_kw},         {7, "fancy"_kw},
  };
  // Alternate with the other style so that each case must write the cell to pass.
  for (const auto& [in, style] : cases) {
    sync(style == "simple"_kw ? "fancy"_kw : "simple"_kw);
    EXPECT_EQ(sync(in), style) << edn::print(in);
    EXPECT_EQ(current_style(), style) << edn::print(in);
    EXPECT_EQ(is_fancy(), style == "fancy"_kw) << edn::print(in);
  }
}

TEST(VisualStyle, SyncFrameFillStoresOnlySlateOrGlass) {
  const std::vector<std::pair<Value, Value>> cases = {
      {"slate"_kw, "slate"_kw},     {"Slate", "slate"_kw},    {":SLATE", "slate"_kw},
      {"ui/slate"_kw, "slate"_kw},  {"glass"_kw, "glass"_kw}, {"parchment"_kw, "glass"_kw},
      {"parchment", "glass"_kw},    {Value(), "glass"_kw},    {" slate", "glass"_kw},
      {"slate ", "glass"_kw},       {false, "glass"_kw},
  };
  for (const auto& [in, fill] : cases) {
    sync_frame_fill(fill == "slate"_kw ? "glass"_kw : "slate"_kw);
    EXPECT_EQ(sync_frame_fill(in), fill) << edn::print(in);
    EXPECT_EQ(normalize_fill(in), fill) << edn::print(in);
    EXPECT_EQ(is_slate(), fill == "slate"_kw) << edn::print(in);
    EXPECT_FALSE(is_parchment()) << edn::print(in);
  }
}

TEST(VisualStyle, CellsAreIndependent) {
  sync("simple");
  sync_frame_fill("slate");
  EXPECT_EQ(current_style(), "simple"_kw);
  sync("fancy");
  EXPECT_TRUE(is_slate());
}

}  // namespace
}  // namespace zorva::app::styles::visual_style
