// The painter's style and fill cells and what brings them in step.
#include "app/styles/visual_style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/styles/image_palette.h"
#include "app/styles/themes.h"
#include "core/edn.h"
#include "support/value_printing.h"

namespace zorva::app::styles::visual_style {
namespace visual_style_test {

// First in the file: the cells hold their start-up values only until the first sync.
TEST(VisualStyle, StartsFancyOnGlass) {
  // These values are there without any sync call, so a test placed above this one that syncs
  // another style or fill would break it.
  EXPECT_EQ(current_style(), "fancy"_kw);
  EXPECT_TRUE(is_fancy());
  EXPECT_FALSE(is_slate());
  EXPECT_FALSE(is_parchment());
  EXPECT_EQ(bg_primary(), Color{0xFF0E0C0A});
  EXPECT_EQ(frame_primary(), Color{0xFFC6A052});
  EXPECT_TRUE(glow_shadow().has_value());
}

TEST(VisualStyle, SyncStoresTheNormalisedStyle) {
  const std::vector<std::pair<Value, Value>> cases = {
      {"simple"_kw, "simple"_kw}, {"SiMpLe", "simple"_kw},     {":simple", "simple"_kw}, {":SIMPLE", "simple"_kw},
      {"current", "simple"_kw},   {"current"_kw, "simple"_kw}, {Value(), "fancy"_kw},    {"", "fancy"_kw},
      {"fancy", "fancy"_kw},      {"fantasy", "fancy"_kw},     {"sci-fi", "fancy"_kw},   {" simple", "fancy"_kw},
      {"plain", "fancy"_kw},      {false, "fancy"_kw},         {7, "fancy"_kw},
  };
  // Alternate with the other style so that each case must write the cell to pass.
  for (const auto& [in, style] : cases) {
    sync(style == "simple"_kw ? "fancy"_kw : "simple"_kw);
    // The return value and the cell are checked separately: sync hands back the normalised style
    // and must also have stored it.
    EXPECT_EQ(sync(in), style) << edn::print(in);
    EXPECT_EQ(current_style(), style) << edn::print(in);
    EXPECT_EQ(is_fancy(), style == "fancy"_kw) << edn::print(in);
  }
}

TEST(VisualStyle, SyncFrameFillStoresOnlySlateOrGlass) {
  const std::vector<std::pair<Value, Value>> cases = {
      {"slate"_kw, "slate"_kw}, {"Slate", "slate"_kw},        {":SLATE", "slate"_kw},    {"ui/slate"_kw, "slate"_kw},
      {"glass"_kw, "glass"_kw}, {"parchment"_kw, "glass"_kw}, {"parchment", "glass"_kw}, {Value(), "glass"_kw},
      {" slate", "glass"_kw},   {"slate ", "glass"_kw},       {false, "glass"_kw},
  };
  for (const auto& [in, fill] : cases) {
    // The cell is first set to the opposite fill, so a call that returns the right value without
    // storing it fails at is_slate.
    sync_frame_fill(fill == "slate"_kw ? "glass"_kw : "slate"_kw);
    EXPECT_EQ(sync_frame_fill(in), fill) << edn::print(in);
    EXPECT_EQ(normalize_fill(in), fill) << edn::print(in);
    EXPECT_EQ(is_slate(), fill == "slate"_kw) << edn::print(in);
    // Parchment is accepted as input but normalises to glass, so is_parchment stays false even
    // right after a parchment sync.
    EXPECT_FALSE(is_parchment()) << edn::print(in);
  }
}

TEST(VisualStyle, CellsAreIndependent) {
  sync("simple");
  sync_frame_fill("slate");
  EXPECT_EQ(current_style(), "simple"_kw);
  sync("fancy");
  // The style has changed to fancy since the fill was set, yet slate is still there. The fill cell
  // keeps slate when this test ends.
  EXPECT_TRUE(is_slate());
}

// A backdrop made active for one test; none is active after it.
struct ActiveImage {
  // The destructor activates nil, so the backdrop is cleared even when a failed ASSERT leaves the
  // test early.
  explicit ActiveImage(const Value& title) { image_palette::activate(title); }
  ~ActiveImage() { image_palette::activate(Value()); }
};

// The UI value :ui/frame-border-color as the store would answer it; every other UI value is nil.
UiValueReader border_color_reader(Value border) {
  // The border is captured by value because the returned reader outlives this function's
  // parameter; a reference would dangle.
  return [border](const Value& attr, const Value& default_value) {
    return attr == "ui/frame-border-color"_kw ? border : default_value;
  };
}

std::string hex(Color c) {
  // The text takes ten characters and a terminator, which fits in the sixteen bytes.
  char out[16];
  std::snprintf(out, sizeof out, "0x%08X", c.argb);
  return out;
}

TEST(ColorTokens, EachStyleHasItsColumn) {
  struct Row {
    const char* name;
    // The tokens are kept as function pointers, not as colours, because their result depends on
    // the style at the moment of the call. The same row can then be called once under each style.
    Color (*token)();
    Color fancy;
    Color other;
  };
  const std::vector<Row> rows = {
      {"bg-primary", bg_primary, Color{0xFF0E0C0A}, Color{0xFF0D1015}},
      {"bg-surface", bg_surface, Color{0xFF17140F}, Color{0xFF161B24}},
      {"bg-elevated", bg_elevated, Color{0xFF241C12}, Color{0xFF1B2230}},
      {"border-subtle", border_subtle, Color{0xFF6A5430}, Color{0xFF2A3447}},
      {"border-strong", border_strong, Color{0xFFC6A15A}, Color{0xFF3A4863}},
      {"text-primary", text_primary, Color{0xFFF4EDE0}, Color{0xFFF3F5F8}},
      {"text-secondary", text_secondary, Color{0xFFCBBBA2}, Color{0xFFA8B2C6}},
      {"text-muted", text_muted, Color{0xFF8F816C}, Color{0xFF808CA2}},
      {"frame-primary", frame_primary, Color{0xFFC6A052}, Color{0xFF18C8E0}},
      {"frame-soft", frame_soft, Color{0x40C6A052}, Color{0x4018C8E0}},
      {"control-accent", control_accent, Color{0xFF18C8E0}, Color{0xFF18C8E0}},
      {"panel-background", panel_background, Color{0xFF241C12}, Color{0xFF1B2230}},
  };
  for (const Row& row : rows) {
    sync("fancy");
    EXPECT_EQ(hex(row.token()), hex(row.fancy)) << row.name << " fancy";
    sync("simple");
    EXPECT_EQ(hex(row.token()), hex(row.other)) << row.name << " simple";
  }
  // The simple column is the base colours of the same names.
  EXPECT_EQ(bg_primary(), themes::bg_primary);
  // This and the neighbouring comparisons rely on the loop having ended with the simple style.
  EXPECT_EQ(text_muted(), themes::text_muted);
  EXPECT_EQ(panel_background(), themes::bg_elevated);
  sync("fancy");
}

TEST(ColorTokens, GlowShadowOnlyInTheFancyStyle) {
  sync("fancy");
  // The optional must hold a value before the next line dereferences it, so this check stops the
  // test on failure.
  ASSERT_TRUE(glow_shadow().has_value());
  EXPECT_EQ(*glow_shadow(), (GlowShadow{Color{0x66E6C36A}, 0, 0, 14, 0.4}));
  sync("simple");
  EXPECT_FALSE(glow_shadow().has_value());
  sync("fancy");
}

// In the fancy style the order is the border chosen in the UI, then the border of the active
// image, then the fixed gold 0xFFC6A052. A chosen name that the palette lacks counts as no choice:
// "turquoise" gives the image's border when one is active and gold otherwise.
TEST(ColorTokens, FramePrimaryFallsBackFromTheChosenBorderToTheImageToGold) {
  const Value title = "NineHells zorva";
  const std::optional<Color> image_border = image_palette::border_for(title);
  ASSERT_TRUE(image_border.has_value());
  const Color red = *image_palette::palette_color("red"_kw);
  const Color purple = *image_palette::palette_color("purple"_kw);
  // The case where purple wins over the image proves something only if the image's own border is
  // not purple already.
  ASSERT_NE(*image_border, purple);
  struct Case {
    const char* what;
    Value border;  // the UI value
    bool image;    // a backdrop is active
    Color fancy;
  };
  const std::vector<Case> cases = {
      {"nothing set, no image", Value(), false, Color{0xFFC6A052}},
      {"nothing set, an image", Value(), true, *image_border},
      {"a palette name wins over the image", "purple", true, purple},
      {"a palette keyword", "red"_kw, false, red},
      {"an unknown name falls back to the image", "turquoise", true, *image_border},
      {"an unknown name without an image", "turquoise", false, Color{0xFFC6A052}},
      {"false reads as unset", false, true, *image_border},
  };
  for (const Case& c : cases) {
    SlotScope reader(ui_value_reader_slot(), border_color_reader(c.border));
    // The optional lets the backdrop exist in some cases only. It is built in place by emplace;
    // assigning a temporary ActiveImage would run the temporary's destructor and deactivate the
    // backdrop at once.
    std::optional<ActiveImage> image;
    if (c.image) image.emplace(title);
    // The previous case ended in the simple style, so fancy has to be set again before the colours
    // are read.
    sync("fancy");
    EXPECT_EQ(hex(frame_primary()), hex(c.fancy)) << c.what;
    // The soft frame is the primary frame with its alpha replaced by 0x40: 0xFFC6A052 loses its
    // top byte and becomes 0x40C6A052. It therefore follows the chosen border and the image too.
    EXPECT_EQ(hex(frame_soft()), hex(Color{(c.fancy.argb & 0xFFFFFFu) | 0x40000000u})) << c.what;
    EXPECT_EQ(control_accent(), themes::accent_primary) << c.what;
    // The simple style ignores both the chosen border and the image.
    sync("simple");
    EXPECT_EQ(hex(frame_primary()), "0xFF18C8E0") << c.what;
    EXPECT_EQ(hex(control_accent()), "0xFF18C8E0") << c.what;
    EXPECT_EQ(hex(frame_soft()), "0x4018C8E0") << c.what;
  }
  sync("fancy");
}

TEST(ColorTokens, FramePrimaryReadsTheStoreAtEachCall) {
  int reads = 0;
  Value border = "gold";
  // The reader captures by reference, so a later assignment to border changes what the next call
  // sees, and each read of a UI value is counted.
  SlotScope reader(ui_value_reader_slot(), [&](const Value&, const Value&) {
    ++reads;
    return border;
  });
  sync("fancy");
  EXPECT_EQ(frame_primary(), *image_palette::palette_color("gold"_kw));
  border = "green";
  EXPECT_EQ(frame_primary(), *image_palette::palette_color("green"_kw));
  // Two calls made two reads. A cached colour would have missed the change from gold to green, and
  // a second read within one call would raise the count.
  EXPECT_EQ(reads, 2);
  sync("simple");
  frame_primary();
  EXPECT_EQ(reads, 2) << "the simple style reads no UI value";
  sync("fancy");
}

TEST(ColorTokens, PanelBackgroundIsTheActiveImagesGlass) {
  sync("fancy");
  EXPECT_EQ(hex(panel_background()), "0xFF241C12");
  {
    // The image's glass replaces the fixed panel colour while this object lives; in the simple
    // style the same image has no effect.
    ActiveImage image("Astral2 zorva");
    EXPECT_EQ(hex(panel_background()), "0xFF274C51");
    sync("simple");
    EXPECT_EQ(hex(panel_background()), "0xFF1B2230");
    sync("fancy");
  }
  {
    // A title that is not in the table counts as no image, so the panel falls back to 0xFF241C12,
    // as it had before any backdrop.
    ActiveImage image("A title the table lacks");
    EXPECT_EQ(hex(panel_background()), "0xFF241C12");
  }
}

// The rows fit one calculation. The percentage is held between 0 and 50 and scaled to 255 for the
// glass alpha, so 18 gives 45.9, rounded to 46. The other two follow from that rounded alpha in
// the ratios 100/46 and 48/46: 30 gives 77, then 167 and 80. The bottom alpha stops at 255, which
// it reaches at 47. Values that are not usable numbers, such as nil, false, the text "30" and NaN,
// give the result of 18.
TEST(GlassTintAlphas, FromTheOpacityPercentage) {
  struct Case {
    Value opacity;
    GlassTintAlphas want;
  };
  const std::vector<Case> cases = {
      {Value(), {46, 100, 48}},
      {false, {46, 100, 48}},
      {18, {46, 100, 48}},
      {18.0, {46, 100, 48}},
      {0, {0, 0, 0}},
      {-5, {0, 0, 0}},
      {-0.1, {0, 0, 0}},
      {10, {26, 57, 27}},
      {30, {77, 167, 80}},
      {46, {117, 254, 122}},
      {47, {120, 255, 125}},
      {50, {127, 255, 133}},
      {50.0, {127, 255, 133}},
      {51, {127, 255, 133}},
      {1000, {127, 255, 133}},
      {"30", {46, 100, 48}},
      {std::nan(""), {46, 100, 48}},
  };
  for (const Case& c : cases) {
    const GlassTintAlphas got = glass_tint_alphas(c.opacity);
    EXPECT_EQ(got, c.want) << edn::print(c.opacity) << " gave " << got.glass << " " << got.bottom << " " << got.top;
  }
}

// Nil and false both become the empty text, while true is spelled out. A keyword keeps its colon
// and its namespace.
TEST(DisplayLabel, TextFormOfAValue) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), ""},        {false, ""}, {true, "true"},   {"simple"_kw, ":simple"},
      {"ui/x"_kw, ":ui/x"}, {42, "42"},  {"text", "text"}, {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(display_label(in), want) << edn::print(in);
}

}  // namespace visual_style_test
}  // namespace zorva::app::styles::visual_style
