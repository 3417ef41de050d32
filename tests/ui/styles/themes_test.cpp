// The fixed colour scheme and application theme.
#include "ui/styles/themes.h"

#include <gtest/gtest.h>

#include "ui/styles/style_test_support.h"

namespace zorva::app::styles {
namespace themes_test {

using namespace literals;
using testing::argb;
using testing::argb_int;
using testing::StyleScope;

// The text colours on primary, secondary and error all equal the page colour, 0xFF0D1015.
TEST(Themes, DarkSchemeAndAppThemeFromTheBaseColours) {
  const ui::ColorScheme s = themes::dark_color_scheme();
  const ui::ColorScheme defaults;
  EXPECT_TRUE(s.dark);
  EXPECT_EQ(s.primary, argb(0xFF18C8E0));
  EXPECT_EQ(s.on_primary, argb(0xFF0D1015));
  EXPECT_EQ(s.secondary, argb(0xFF18C8E0));
  EXPECT_EQ(s.on_secondary, argb(0xFF0D1015));
  EXPECT_EQ(s.error, argb(0xFFEB5757));
  EXPECT_EQ(s.on_error, argb(0xFF0D1015));
  EXPECT_EQ(s.surface, argb(0xFF161B24));
  EXPECT_EQ(s.on_surface, argb(0xFFF3F5F8));
  // What the scheme does not name keeps the toolkit's dark default.
  EXPECT_EQ(s.background, defaults.background);
  // Both background colours are compared with a default-constructed scheme, so the toolkit may
  // change them without breaking this test.
  EXPECT_EQ(s.on_background, defaults.on_background);

  const ui::Theme& t = themes::app_theme();
  // Comparing the whole scheme carries every check above over to the theme's colours.
  EXPECT_EQ(t.colors, s);
  EXPECT_EQ(t.page, argb(0xFF0D1015));
  EXPECT_EQ(t.canvas, argb(0xFF161B24));
  EXPECT_EQ(t.divider, argb(0xFF2A3447));
  EXPECT_EQ(t.app_bar.background, argb(0xFF161B24));
  EXPECT_EQ(t.app_bar.foreground, argb(0xFFF3F5F8));
  EXPECT_EQ(t.app_bar.elevation, 0);
  // A slider gets the edge-to-edge look only where styles::slider_theme() is assigned to a theme's
  // slider field, as the slider test does.
  EXPECT_EQ(t.slider, ui::Theme().slider) << "the app theme leaves the slider to the toolkit";
}

}  // namespace themes_test
}  // namespace zorva::app::styles
