// The session screen's theme read from the tokens, the glow as decoration shadows, and the
// transition keys.
#include "ui/styles/visual_style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/styles/style_test_support.h"
#include "ui/styles/themes.h"
#include "ui/toolkit/element.h"

namespace zorva::app::styles {
namespace visual_style_test {

using namespace literals;
using testing::argb;
using testing::argb_int;
using testing::StyleScope;

TEST(ThemeData, FollowsTheTokens) {
  {
    StyleScope simple("simple");
    // Under simple the whole theme must equal the fixed one, so a field that wrongly follows a
    // fancy token shows up here even if it is not listed below.
    EXPECT_EQ(visual_style::theme_data(), themes::app_theme());
  }
  StyleScope fancy("fancy");
  const ui::Theme t = visual_style::theme_data();
  EXPECT_EQ(t.page, argb(0xFF0E0C0A));
  EXPECT_EQ(t.colors.on_surface, argb(0xFFF4EDE0));
  EXPECT_EQ(t.colors.surface, argb(0xFF17140F));
  // The text on the error colour follows the fancy page colour, 0xFF0E0C0A, while the text on
  // primary and secondary stays at the base 0xFF0D1015. The two differ by only a few levels and
  // are easy to mix up.
  EXPECT_EQ(t.colors.on_error, argb(0xFF0E0C0A));
  EXPECT_EQ(t.canvas, argb(0xFF17140F));
  EXPECT_EQ(t.divider, argb(0xFF6A5430));
  EXPECT_EQ(t.app_bar.background, argb(0xFF17140F));
  EXPECT_EQ(t.app_bar.foreground, argb(0xFFF4EDE0));
  EXPECT_EQ(t.app_bar.elevation, 0);
  // Primary, secondary, the text on them and the error colour stay the base colours.
  EXPECT_EQ(t.colors.primary, argb(0xFF18C8E0));
  EXPECT_EQ(t.colors.secondary, argb(0xFF18C8E0));
  EXPECT_EQ(t.colors.on_primary, argb(0xFF0D1015));
  EXPECT_EQ(t.colors.on_secondary, argb(0xFF0D1015));
  EXPECT_EQ(t.colors.error, argb(0xFFEB5757));
}

TEST(GlowShadows, OnlyInTheFancyStyle) {
  {
    StyleScope fancy("fancy");
    const std::vector<ui::Shadow> shadows = visual_style::glow_shadows();
    // This has to be an ASSERT: with an empty vector the next line would index out of bounds.
    ASSERT_EQ(shadows.size(), 1u);
    EXPECT_EQ(shadows[0], (ui::Shadow{argb(0x66E6C36A), QPointF(0, 0), 14, 0.4}));
  }
  StyleScope simple("simple");
  EXPECT_TRUE(visual_style::glow_shadows().empty());
}
TEST(TransitionColorKey, OneGlobalKeyPerSource) {
  // The table of keys outlasts a single call, so the test measures growth from this count and not
  // an absolute size. The sources used below must be new to the table for the final sum to hold.
  const std::size_t before = visual_style::transition_color_keys().count();
  EXPECT_TRUE(visual_style::transition_color_key(Value()).is_nil());
  EXPECT_TRUE(visual_style::transition_color_key(false).is_nil());
  EXPECT_EQ(visual_style::transition_color_keys().count(), before) << "nil and false add nothing";

  const Value a = visual_style::transition_color_key("volume-slider-music");
  // Joining the text at run time gives a separate string with equal content, so the match cannot
  // rest on a shared literal's address.
  const Value again = visual_style::transition_color_key(std::string("volume-slider-") + "music");
  const Value b = visual_style::transition_color_key("volume-slider-ambience");
  const Value kw = visual_style::transition_color_key("volume-slider-music"_kw);
  EXPECT_TRUE(ui::is_global_key(a));
  EXPECT_TRUE(a.identical(again)) << "equal sources give the identical key";
  EXPECT_NE(a, b);
  EXPECT_NE(a, kw) << "a keyword and a text are different sources";
  // Four calls add three keys: the second finds the first one's key, while the other text and the
  // keyword each add their own.
  EXPECT_EQ(visual_style::transition_color_keys().count(), before + 3);
}

}  // namespace visual_style_test
}  // namespace zorva::app::styles
