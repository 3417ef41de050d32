// The fixed colours of the buttons.
#include "app/styles/styles.h"

#include <gtest/gtest.h>

#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "support/value_printing.h"

namespace zorva::app::styles::styles {
namespace styles_test {

TEST(ButtonColors, DangerSecondaryAndEverythingElsePrimary) {
  const ButtonColors primary{Color{0xFF18C8E0}, Color{0xFF0D1015}};
  EXPECT_EQ(button_colors("danger"_kw), (ButtonColors{Color{0xFFEB5757}, Color{0xFF0D1015}}));
  EXPECT_EQ(button_colors("secondary"_kw), (ButtonColors{Color{0xFF222222}, Color{0xFF18C8E0}}));
  for (const Value& v : {Value("primary"_kw), Value(), Value("unknown"_kw), Value("danger"), Value("ui/danger"_kw)})
    EXPECT_EQ(button_colors(v), primary) << edn::print(v);
  // Fixed colours: the style does not change them.
  visual_style::sync("simple");
  EXPECT_EQ(button_colors("danger"_kw).bg, Color{0xFFEB5757});
  visual_style::sync("fancy");
}

}  // namespace styles_test
}  // namespace zorva::app::styles::styles
