// Text styles, the decorations that read the colour tokens, the slider theme and outlined text
// (drawn, too).
#include "ui/styles/styles.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/edn.h"
#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "support/value_printing.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/style_test_support.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/text.h"

namespace zorva::app::styles {
namespace styles_test {

using namespace literals;
using testing::argb;
using testing::argb_int;
using testing::StyleScope;

// A style map of the entries given (0 leaves size or weight out).
Value style_map(std::uint32_t color, double size = 0, std::int64_t weight = 0) {
  // The colour is stored as a 64-bit integer because a word such as 0xFFF3F5F8 does not fit a
  // signed 32-bit one and would turn negative there.
  Value m = Value::map({{"color"_kw, argb_int(color)}});
  // A size of 0 leaves the key absent instead of storing a zero. Since the tests compare whole
  // maps, a style that names a size it should leave to be inherited then fails.
  if (size > 0) m = std::move(m).assoc("size"_kw, Value(size));
  if (weight > 0) m = std::move(m).assoc("weight"_kw, Value(weight));
  return m;
}
// Each row compares a whole map, so an extra key fails just as a wrong value does. The rows are
// built before the scope further down opens and so read whichever style is current, which is fancy
// once any earlier scope has ended.
TEST(TextStyles, SetOnlyWhatTheyName) {
  const std::vector<std::pair<Value, Value>> cases = {
      {styles::input_text(), style_map(0xFFF3F5F8)},
      {styles::input_hint_text(), style_map(0xFF808CA2)},
      {styles::input_label_text(), style_map(0xFFA8B2C6)},
      {styles::control_label_text(), style_map(0xFFA8B2C6)},
      {styles::shell_title_text(), style_map(0xFFF3F5F8, 22.0, 700)},
      {styles::shell_subtitle_text(), style_map(0xFFA8B2C6, 13.0)},
      {styles::section_title_text(), style_map(0xFFF3F5F8, 16.0, 600)},
      {styles::section_subtitle_text(), style_map(0xFFA8B2C6, 12.0)},
      {styles::button_text(Color{0xFF123456}), style_map(0xFF123456, 0, 600)},
  };
  // EXPECT does not leave the test, so one wrong row still lets the others run, and the printed
  // map tells which row it was.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want) << edn::print(got);
  // The fixed styles keep the base colours in the fancy style too.
  StyleScope fancy("fancy");
  // The selected tab's text is 0xFFF4EDE0 in the fancy style, so input text tied to that token
  // would fail here.
  EXPECT_EQ(styles::input_text().get("color"_kw), argb_int(0xFFF3F5F8));
}

// Under fancy the whole maps are compared, which pins size 12 and weight 600 as well; under simple
// only the colours are checked.
TEST(TextStyles, SegmentedTabTextReadsTheTokens) {
  {
    StyleScope fancy("fancy");
    EXPECT_EQ(styles::segmented_tab_text(true), style_map(0xFFF4EDE0, 12.0, 600));
    EXPECT_EQ(styles::segmented_tab_text(false), style_map(0xFFCBBBA2, 12.0, 600));
  }
  // The fancy scope has to be closed by now. A scope's destructor syncs fancy and does not bring
  // back the style before it, so a simple scope would not resume after one nested inside it ended.
  StyleScope simple("simple");
  EXPECT_EQ(styles::segmented_tab_text(true).get("color"_kw), argb_int(0xFFF3F5F8));
  EXPECT_EQ(styles::segmented_tab_text(false).get("color"_kw), argb_int(0xFFA8B2C6));
}

TEST(TextStyles, StylesApplyOverTheBodyText) {
  const ui::TextStyle body;
  // The title names colour, size and weight but no family, so the family must come through from
  // the body; the hint below names only a colour and must inherit the rest.
  const ui::TextStyle title = body.merged(styles::shell_title_text());
  EXPECT_EQ(title.color, argb(0xFFF3F5F8));
  EXPECT_EQ(title.size, 22);
  EXPECT_EQ(title.weight, 700);
  EXPECT_EQ(title.family, body.family);
  const ui::TextStyle hint = body.merged(styles::input_hint_text());
  EXPECT_EQ(hint.size, body.size) << "an unnamed size is inherited";
  EXPECT_EQ(hint.weight, body.weight);
}

TEST(TextStyles, OutlinedAndOnImageText) {
  const Value black = argb_int(0xFF000000);
  // The four diagonal offsets, one unit out and without blur, are written with colour 0, and the
  // loop then puts opaque black in each. Their order counts, since the result is compared as a
  // vector.
  const Value outline = edn::read(
      "[{:color 0 :offset [-1 -1] :blur 0} {:color 0 :offset [1 -1] :blur 0}"
      " {:color 0 :offset [-1 1] :blur 0} {:color 0 :offset [1 1] :blur 0}]");
  Value want_outline = Value::vector({});
  for (const Value& m : outline.items()) want_outline = std::move(want_outline).conj(m.assoc("color"_kw, black));
  EXPECT_EQ(styles::black_outline_shadows(), want_outline);
  // The base style brings a shadow of its own, (3, 3) with blur 4, to show that the outline
  // replaces existing shadows and is not appended to them.
  const Value red14 = style_map(0xFFFF0000, 14).assoc("shadows"_kw, edn::read("[{:color 0 :offset [3 3] :blur 4}]"));
  EXPECT_EQ(styles::outlined_text(red14), style_map(0xFFFF0000, 14).assoc("shadows"_kw, want_outline));
  // Unlike outlined_text, which keeps the red, this also overrides the colour with white. Size 14
  // survives in both.
  EXPECT_EQ(styles::on_image_text(red14), style_map(0xFFFFFFFF, 14).assoc("shadows"_kw, want_outline));
  // A nil base is accepted and gives just the white colour and the outline, with no size or
  // weight.
  EXPECT_EQ(styles::on_image_text(Value()), style_map(0xFFFFFFFF).assoc("shadows"_kw, want_outline));
}

// Near-black pixels in a box of the window.
int dark_pixels(const ui::testing::UiHarness& h, QRectF box) {
  int n = 0;
  // The right and bottom edges are exclusive and each unit cell is sampled at its centre: the box
  // {0, 0, 120, 70} gives x from 0 to 119 and y from 0 to 69, 8400 samples. Lightness runs from 0
  // to 255, so below 40 is nearly black.
  for (int y = static_cast<int>(box.top()); y < box.bottom(); ++y)
    for (int x = static_cast<int>(box.left()); x < box.right(); ++x)
      if (h.pixel(QPointF(x + 0.5, y + 0.5)).lightness() < 40) ++n;
  return n;
}

TEST(TextStyles, OnImageTextDrawsItsOutline) {
  // White glyphs on a grey canvas: only the shadows can make pixels near black.
  ui::Theme grey;
  // With the canvas at 128 and the glyphs at 255, anti-aliased edges blend to something between
  // the two. None can fall below 40, which is why the run without an outline can demand exactly
  // zero dark pixels.
  grey.canvas = QColor(128, 128, 128);
  const Value style = edn::read("{:size 40 :weight 700}");
  for (const bool outlined : {false, true}) {
    ui::testing::UiHarness h({200, 80});
    h.surface().set_theme(grey);
    // The plain run sets the same white by hand and shares size and weight, so the shadows are the
    // only difference between the two runs.
    const Value text_style = outlined ? styles::on_image_text(style) : style.assoc("color"_kw, argb_int(0xFFFFFFFF));
    h.mount(ui::padding(ui::Insets::all(10), ui::text("HI", Value::map({{"style"_kw, text_style}}))));
    const int dark = dark_pixels(h, {0, 0, 120, 70});
    if (outlined)
      EXPECT_GT(dark, 40) << "the outline is drawn round the glyphs";
    else
      EXPECT_EQ(dark, 0);
  }
}

TEST(Decorations, SectionCard) {
  const ui::Decoration& d = styles::section_card_decoration();
  EXPECT_EQ(d.fill, argb(0xFF161B24));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments,
  // as the preprocessor heeds only round brackets.
  for (const ui::BorderSide& side : d.borders) EXPECT_EQ(side, (ui::BorderSide{1, argb(0xFF2A3447)}));
  EXPECT_EQ(d.radii, (std::array<double, 4>{16, 16, 16, 16}));
  EXPECT_TRUE(d.shadows.empty());
}

TEST(Decorations, SegmentedTabInBothStyles) {
  struct Case {
    const char* style;
    bool selected;
    std::uint32_t fill;
    std::uint32_t border;
  };
  // Selected tabs share one border colour in both styles and differ in the fill, whose alpha is
  // 0x40 (about 25%) in simple and 0x33 (20%) in fancy. Unselected tabs differ in both colours,
  // and both are opaque.
  const std::vector<Case> cases = {
      {"simple", true, 0x4018C8E0, 0xFF18C8E0},
      {"fancy", true, 0x3322D3EE, 0xFF18C8E0},
      {"simple", false, 0xFF1B2230, 0xFF2A3447},
      {"fancy", false, 0xFF241C12, 0xFF6A5430},
  };
  for (const Case& c : cases) {
    // The scope lasts for one turn of the loop, so the decoration has to be fetched inside it.
    StyleScope style(c.style);
    const ui::Decoration d = styles::segmented_tab_decoration(c.selected);
    const std::string what = std::string(c.style) + (c.selected ? " selected" : " unselected");
    EXPECT_EQ(d.fill, argb(c.fill)) << what;
    for (const ui::BorderSide& side : d.borders) EXPECT_EQ(side, (ui::BorderSide{1, argb(c.border)})) << what;
    EXPECT_EQ(d.radii, (std::array<double, 4>{999, 999, 999, 999})) << what;
  }
}

TEST(Decorations, TopNavItemKeepsATransparentLine) {
  for (const char* style : {"simple", "fancy"}) {
    StyleScope scope(style);
    // The expected colour is read from the token after the sync, so the test follows each style's
    // frame colour without naming it.
    const QColor frame = qcolor(visual_style::frame_primary());
    const ui::Decoration on = styles::top_nav_item_decoration(true);
    const ui::Decoration off = styles::top_nav_item_decoration(false);
    for (const ui::Decoration* d : {&on, &off}) {
      EXPECT_EQ(d->fill.alpha(), 0) << style;
      EXPECT_EQ(d->borders[0].width, 0) << style;
      EXPECT_EQ(d->borders[1].width, 0) << style;
      EXPECT_EQ(d->borders[2].width, 0) << style;
      // The line is 2 wide whether or not the item is selected, so selecting it changes the colour
      // alone and no border width.
      EXPECT_EQ(d->borders[3].width, 2) << style;
    }
    EXPECT_EQ(on.borders[3].color, frame) << style;
    EXPECT_EQ(off.borders[3].color.alpha(), 0) << style;
  }
}

TEST(Decorations, InputBorder) {
  // A fractional width shows that the value is passed through without rounding to whole units.
  const ui::Decoration d = styles::input_border(Color{0xFF112233}, 1.5);
  EXPECT_EQ(d.fill.alpha(), 0);
  for (const ui::BorderSide& side : d.borders) EXPECT_EQ(side, (ui::BorderSide{1.5, argb(0xFF112233)}));
  EXPECT_EQ(d.radii, (std::array<double, 4>{12, 12, 12, 12}));
}

TEST(SliderTheme, AccentTrackAndNoInset) {
  const ui::SliderTheme& t = styles::slider_theme();
  const ui::SliderTheme defaults;
  EXPECT_EQ(t.active_track, argb(0xFF18C8E0));
  EXPECT_EQ(t.inactive_track, argb(0xFF2A3447));
  EXPECT_EQ(t.thumb, argb(0xFF18C8E0));
  EXPECT_EQ(t.overlay, argb(0x3322D3EE));
  EXPECT_EQ(t.track_inset, 0);
  // Radius and height are compared with a default-constructed theme, not with numbers, so a new
  // toolkit default needs no change here.
  EXPECT_EQ(t.thumb_radius, defaults.thumb_radius);
  EXPECT_EQ(t.track_height, defaults.track_height);
}

TEST(SliderTheme, TrackRunsEdgeToEdge) {
  // The toolkit's own slider keeps its track 20 units in from each end; this theme keeps none.
  const Value on_changed = make_fn("ignore", [](std::span<const Value>) { return Value(); });
  for (const bool themed : {false, true}) {
    ui::Theme theme;
    if (themed) theme.slider = styles::slider_theme();
    ui::testing::UiHarness h({300, 40});
    h.mount(ui::theme_scope(
        theme, ui::sized_box(300, 40, ui::slider(Value::map({{"value"_kw, 0.5}, {"on-changed"_kw, on_changed}})))));
    // Both samples lie halfway down the 40-unit box, 1.5 units in from an end. With the value at
    // 0.5 the thumb stands in the middle, so the left sample falls on the active part of the track
    // and the right one on the inactive part.
    const QColor left = h.pixel({1.5, 20});
    const QColor right = h.pixel({298.5, 20});
    if (themed) {
      EXPECT_TRUE(ui::testing::near(left, argb(0xFF18C8E0), 8)) << left.name().toStdString();
      EXPECT_TRUE(ui::testing::near(right, argb(0xFF2A3447), 8)) << right.name().toStdString();
    } else {
      // With the track 20 units in, a sample 1.5 units from the edge finds only the canvas. This
      // proves that the themed result comes from the zero inset.
      EXPECT_EQ(left, h.surface().theme().canvas) << "nothing drawn at the ends";
      EXPECT_EQ(right, h.surface().theme().canvas);
    }
  }
}

}  // namespace styles_test
}  // namespace zorva::app::styles
