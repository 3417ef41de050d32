// The selection list dropdown button: its colours open and closed, enabled and not, in both
// styles; its box and spacing; presses; a long label shrunk to fit.
#include "ui/components/general_dropdown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "ui/components/general_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::components::general {
namespace general_dropdown_test {

using namespace testing;
namespace themes = app::styles::themes;
using app::styles::qcolor;

// Each case gives only the options it varies. The loop adds the label, shows the button in the
// case's style and reads the look back from the render tree. An open button swaps fill and label
// colour, while a disabled one changes only its fill, so disabled and open together give the off
// fill under a dark label.
TEST(DropdownButton, LookOfEachOptionMap) {
  const QColor accent = qcolor(themes::accent_primary), dark = qcolor(themes::bg_primary), grey = argb(0xFF222222),
               off = argb(0x661B2230);
  struct Case {
    const char* name;
    const char* style;
    Value options;
    QColor fill, label;
    bool outline;
    Insets spacing;
    QSizeF size;  // a height of 0: one line of the label plus the spacing
    double font = 12;
  };
  const Insets base = Insets::symmetric(12, 8);
  const std::vector<Case> cases = {
      {"closed, fancy", "fancy", Value::map(), grey, accent, true, base, {120, 0}},
      {"closed, simple: no outline", "simple", Value::map(), grey, accent, false, base, {120, 0}},
      {"open: primary colours", "fancy", Value::map({{"open?"_kw, true}}), accent, dark, true, base, {120, 0}},
      {"open, simple", "simple", Value::map({{"open?"_kw, true}}), accent, dark, false, base, {120, 0}},
      {":enabled? nil is enabled",
       "simple",
       Value::map({{"enabled?"_kw, Value()}}),
       grey,
       accent,
       false,
       base,
       {120, 0}},
      {":enabled? false: the disabled fill, the label kept",
       "fancy",
       Value::map({{"enabled?"_kw, false}}),
       off,
       accent,
       true,
       base,
       {120, 0}},
      {"disabled and open",
       "simple",
       Value::map({{"enabled?"_kw, false}, {"open?"_kw, true}}),
       off,
       dark,
       false,
       base,
       {120, 0}},
      {"scale 2 scales the spacing only",
       "simple",
       Value::map({{"scale"_kw, 2}}),
       grey,
       accent,
       false,
       Insets::symmetric(24, 16),
       {120, 0}},
      {"width, height and font size",
       "fancy",
       Value::map({{"width"_kw, 200}, {"height"_kw, 60}, {"font-size"_kw, 14}}),
       grey,
       accent,
       true,
       base,
       {200, 60},
       14},
      {"sizes that are no sizes: the defaults",
       "simple",
       Value::map({{"width"_kw, -5}, {"height"_kw, std::nan("")}, {"font-size"_kw, "big"}}),
       grey,
       accent,
       false,
       base,
       {120, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scope has to exist before the button is built and last through the checks, so it is
    // declared ahead of the harness in the loop body.
    StyleScope style(c.style);
    ControlHarness h;
    h.show(selection_list_dropdown_button(c.options.assoc("label"_kw, "Harbour")));
    // Index 1 skips the box that show() itself puts round the element; the button's own box is the
    // second.
    const RenderNode* box = h.find("decorated-box", 1);
    const Decoration d = decoration_of(box);
    EXPECT_EQ(d.fill, c.fill);
    // 999 is far more than half of the tallest fixed height here, 60, so it asks for fully round
    // ends.
    EXPECT_EQ(d.radii[0], 999);
    // The outline is accent whether open or closed, so on an open fancy button it has the same
    // colour as the fill.
    EXPECT_EQ(d.borders[0], (c.outline ? BorderSide{1.4, accent} : BorderSide{}));
    // Entries 0 and 2 are the left and right sides.
    EXPECT_EQ(d.borders[0], d.borders[2]);
    EXPECT_EQ(insets_of(h.find("padding")), c.spacing);
    const Value style_map = text_style_of(h.find("text"));
    EXPECT_EQ(color_from(style_map.get("color"_kw)), c.label);
    EXPECT_EQ(style_map.get("size"_kw), Value(c.font));
    EXPECT_EQ(style_map.get("weight"_kw), Value(600));
    // The label is measured with the style the button really used, so the expected height follows
    // the installed font instead of a fixed number.
    const double line = measure_text("Harbour", TextStyle{}.merged(style_map)).height();
    // The line is rounded up before the spacing is added: a line of 14.2 gives 15 + 8 + 8 = 31, or
    // 15 + 16 + 16 = 47 at scale 2. A height given in the options is the whole box, spacing
    // included.
    const QSizeF size =
        c.size.height() > 0 ? c.size : QSizeF(c.size.width(), std::ceil(line) + c.spacing.top + c.spacing.bottom);
    EXPECT_EQ(ControlHarness::rect(box).size(), size);
    // The box starts at x = 0, so half its width is its centre; the tolerance leaves room for half
    // a pixel of rounding.
    EXPECT_NEAR(ControlHarness::rect(h.find("text")).center().x(), size.width() / 2, 0.51) << "the label centred";
  }
}

TEST(DropdownButton, APressReportsOnceAndChangesNothing) {
  struct Case {
    const char* name;
    Value options;
    std::vector<std::string> log;
  };
  // One harness serves all the cases because the recorded callback writes into its log; it must be
  // declared before the callback and outlive it.
  ControlHarness h;
  const Value press = h.record("press");
  const std::vector<Case> cases = {
      {"enabled", Value::map({{"on-press"_kw, press}}), {"press"}},
      {"enabled by a value other than false", Value::map({{"on-press"_kw, press}, {"enabled?"_kw, "no"}}), {"press"}},
      {"disabled", Value::map({{"on-press"_kw, press}, {"enabled?"_kw, false}}), {}},
      {"no :on-press", Value::map(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.log.clear();
    const Element button = selection_list_dropdown_button(c.options.assoc("label"_kw, "Scene"));
    h.show(button);
    // The element is kept by value, so the comparison after the tap is with the description from
    // before it.
    const Element before = h.find("decorated-box", 1)->element();
    h.tap(h.find("decorated-box", 1));
    EXPECT_EQ(h.log, c.log);
    EXPECT_TRUE(h.find("decorated-box", 1)->element().equals(before)) << "the look waits for the caller";
    // A disabled button must pass nil, not a handler that does nothing: both would leave the log
    // empty, but only nil satisfies this check.
    EXPECT_EQ(h.find("ink-well")->element().prop("on-tap"_kw).is_nil(), c.log.empty())
        << "no feedback without an action";
  }
}

TEST(DropdownButton, ALongLabelIsShownWholeOnOneLineShrunkToFit) {
  ControlHarness h;
  h.show(selection_list_dropdown_button(Value::map({{"label"_kw, "The lantern-lit harbour of the drowned kings"}})));
  const RenderNode* label = h.find("text");
  const QRectF shown = ControlHarness::rect(label);
  EXPECT_EQ(label->element().prop("max-lines"_kw), Value(1));
  // The room is 120 − 2 × 12 = 96. The node's own size is the unscaled layout width and may exceed
  // that; rect() gives the width as shown on screen, which may not.
  EXPECT_GT(label->size().width(), 96) << "wider than the room";
  EXPECT_LE(shown.width(), 96 + 0.01);
  EXPECT_GE(shown.left(), 12 - 0.01);
  // The box keeps its default width however long the label is.
  EXPECT_EQ(ControlHarness::rect(h.find("decorated-box", 1)).width(), 120);
}

}  // namespace general_dropdown_test
}  // namespace zorva::ui::components::general
