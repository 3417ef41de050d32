// The themed slider and the labelled slider: sizes by scale and colours, when a press or drag moves
// it (and that it never moves by itself), snapping to divisions, and the label box in front.
#include "ui/components/general_sliders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "ui/components/general_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::components::general {
namespace general_sliders_test {

using namespace testing;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;
using app::styles::qcolor;

// Over the range 0 to 100 and with no track inset, 2 units of x are worth 1, so value 30 sits at x
// = 60.
constexpr double kWidth = 200;

// Replaces the alpha and does not scale it; the parameter is a copy, so the caller's colour is
// unchanged.
QColor alpha(QColor c, int a) {
  c.setAlpha(a);
  return c;
}

// An extra entry replaces a default with the same key, so {:value 140} gives 140 and not 30.
// Neither :enabled? nor :on-changed is among the defaults, so the slider is inert unless a test
// adds both.
Value props_with(std::initializer_list<std::pair<const Value, Value>> extra) {
  Value m = Value::map({{"value"_kw, 30}, {"min-value"_kw, 0}, {"max-value"_kw, 100}});
  for (const auto& [k, v] : extra) m = m.assoc(k, v);
  return m;
}

// Reads sizes and colours from the theme that reaches the slider node, then samples pixels to see
// that they are what is painted.
TEST(ThemedSlider, SizesFollowTheScaleAndColoursTheActiveColour) {
  struct Case {
    const char* name;
    Value scale;
    // Expected sizes are the base 4, 10 and 24 times the scale: 0.5 gives 2, 5 and 12.
    double track, thumb, halo;
  };
  const std::vector<Case> cases = {
      {"half", 0.5, 2, 5, 12},
      {"absent", Value(), 4, 10, 24},
      {"false counts as 1", false, 4, 10, 24},
      {"double", 2.0, 8, 20, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    Value p = props_with({{"active-color"_kw, argb_int(0xFF00AA00)}});
    // Nil leaves the key out altogether, while false is passed on, since the two are separate
    // cases.
    if (!c.scale.is_nil()) p = p.assoc("scale"_kw, c.scale);
    h.show(slider(p), kWidth);
    RenderNode* s = h.find("slider");
    ASSERT_NE(s, nullptr);
    const SliderTheme& look = s->theme().slider;
    EXPECT_EQ(look.track_height, c.track);
    EXPECT_EQ(look.thumb_radius, c.thumb);
    EXPECT_EQ(look.halo_radius, c.halo);
    EXPECT_EQ(look.track_inset, 0) << "no padding round the track";
    EXPECT_EQ(look.active_track, argb(0xFF00AA00));
    EXPECT_EQ(look.thumb, argb(0xFF00AA00));
    // The faint track and the overlay keep the colour's red, green and blue and change only the
    // alpha, to 0x55 (85) and 0x40 (64).
    EXPECT_EQ(look.inactive_track, argb(0x5500AA00));
    EXPECT_EQ(look.overlay, argb(0x4000AA00));
    // The slider is as high as the halo's diameter: 48 at scale 1, 96 at scale 2.
    EXPECT_EQ(h.rect(s).height(), 2 * c.halo);
  }
  // Without a colour: frame-primary of the style in force when built, kept until rebuilt.
  StyleScope simple("simple");
  ControlHarness h;
  h.show(slider(props_with({{"enabled?"_kw, true}, {"on-changed"_kw, h.record("changed")}})), kWidth);
  EXPECT_EQ(h.find("slider")->theme().slider.thumb, qcolor(themes::accent_primary));
  // On the page: the active track left of the thumb, the faint one right of it; the thumb at 30 %.
  EXPECT_TRUE(ui::testing::near(h.h.pixel({20, 24}), qcolor(themes::accent_primary)));
  const QColor faint = alpha(qcolor(themes::accent_primary), 85);
  // Blending over black multiplies a channel by 85 / 255, a third. The integer division drops
  // fractions, so the comparison below allows a difference of 3.
  const QColor over_black(faint.red() * 85 / 255, faint.green() * 85 / 255, faint.blue() * 85 / 255);
  EXPECT_TRUE(ui::testing::near(h.h.pixel({150, 24}), over_black, 3)) << h.h.pixel({150, 24}).name().toStdString();
}

// Taps the slider once per case and compares the whole log, so the order of start, change and end
// is checked too.
TEST(ThemedSlider, MovesOnlyWhenEnabledWithOnChangedAndNeverByItself) {
  struct Case {
    const char* name;
    Value enabled;  // nil: absent
    bool with_on_changed;
    std::vector<std::string> log;
  };
  // The start handler gets the value from before the press, 30, and the other two get the pressed
  // one: x = 100 of 200 is 50.
  const std::vector<Case> cases = {
      {"enabled: start, change, end with the pressed value", true, true, {"start 30.0", "changed 50.0", "end 50.0"}},
      {":enabled? absent, all handlers: inert", Value(), true, {}},
      {":enabled? false: inert", false, true, {}},
      {"enabled without :on-changed: inert", true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    Value p = props_with({{"on-change-start"_kw, h.record("start")}, {"on-change-end"_kw, h.record("end")}});
    if (!c.enabled.is_nil()) p = p.assoc("enabled?"_kw, c.enabled);
    if (c.with_on_changed) p = p.assoc("on-changed"_kw, h.record("changed"));
    h.show(slider(p), kWidth);
    h.tap(QPointF(100, 24));
    EXPECT_EQ(h.log, c.log);
    // After the tap the node must still hold the given value; moving the thumb is left to whoever
    // handles :on-changed and rebuilds.
    EXPECT_EQ(h.find("slider")->element().prop("value"_kw), Value(30.0)) << "shows :value until rebuilt";
  }
}

// Drags across nearly the full width and checks the reported values, then builds sliders with
// values outside the range.
TEST(ThemedSlider, DivisionsSnapADragAndAStrayValueIsDrawnInsideTheRange) {
  ControlHarness h;
  h.show(slider(props_with({{"enabled?"_kw, true}, {"divisions"_kw, 10}, {"on-changed"_kw, h.record("changed")}})),
         kWidth);
  h.router.press({3, 24});
  // The last move is at x = 192, which is 96 and snaps to 100; the release at 197 is 98.5 and
  // snaps there as well.
  for (double x = 3; x <= 197; x += 7) h.router.move({x, 24}, true);
  h.router.release({197, 24});
  h.h.step();
  // An empty log would let the loop pass without checking anything, and back() needs at least one
  // entry.
  ASSERT_FALSE(h.log.empty());
  for (const std::string& line : h.log) {
    // Only :on-changed is recorded here, so the lines share the prefix "changed " and the rest
    // parses as a number.
    const double v = std::stod(line.substr(std::string("changed ").size()));
    EXPECT_EQ(std::fmod(v, 10.0), 0.0) << line;
  }
  EXPECT_EQ(h.log.back(), "changed 100.0");

  // NaN needs a case of its own because comparisons with it are false, so a clamp made of plain
  // comparisons can let it through. It is expected at the minimum.
  for (const auto& [given, drawn] : std::vector<std::pair<Value, double>>{{140, 100.0}, {-5, 0.0}, {NAN, 0.0}}) {
    ControlHarness out;
    out.show(slider(props_with({{"value"_kw, given}})), kWidth);
    EXPECT_EQ(out.find("slider")->element().prop("value"_kw), Value(drawn)) << edn::print(given);
  }
}

// Finds the box width from where the child starts, then compares the drawn label with its natural
// width.
TEST(LabeledSlider, TheLabelBoxIsFixedWideAndTheLabelShrinksOnOneLine) {
  struct Case {
    const char* name;
    Value label;
    Value width;  // nil: absent
    double box;
  };
  const std::vector<Case> cases = {
      {"short label, default box", "Music", Value(), 64},
      {"long label, default box", "Ambience and weather and distant thunder", Value(), 64},
      {"nil label keeps the full box", Value(), Value(), 64},
      {"false width counts as absent", "Music", false, 64},
      {"given width", "Music", 90, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    // The child asks for unlimited width, so it takes what the row has left: with a box of 64 and
    // a gap of 6 it spans 70 to 400.
    Value p = Value::map({{"label"_kw, c.label}, {"label-gap"_kw, 6}, {"child"_kw, sized_box(kInfinity, 20).value()}});
    if (!c.width.is_nil()) p = p.assoc("label-width"_kw, c.width);
    h.show(labeled_slider(p), 400);
    const std::vector<RenderNode*> boxes = h.all("sized-box");
    ASSERT_FALSE(boxes.empty());
    // The child comes after the label in the row, so it is the last sized box found.
    const QRectF child = h.rect(boxes.back());
    EXPECT_EQ(child.left(), c.box + 6) << "the child starts after the box and the gap";
    EXPECT_EQ(child.right(), 400);
    const RenderNode* label = h.find("text");
    ASSERT_NE(label, nullptr);
    const QRectF drawn = h.rect(label);
    EXPECT_LE(drawn.width(), c.box + 0.5);
    // A nil label is expected to be drawn as an empty text, not left out, so the text node must
    // exist in that case too.
    const std::string shown = c.label.is_string() ? std::string(c.label.as_string()) : std::string();
    EXPECT_EQ(text_of(label), shown);
    // Measured without a width limit, so this is the length of the label on a single line.
    const double natural = measure_text(shown, TextStyle{QColor(Qt::white), 14, 400}, kInfinity).width();
    // The 4 leaves room for the outline's spacing, 2 of it on the left. In a box of 64, a label up
    // to 60 wide keeps its size and a longer one is shrunk.
    if (natural + 4 > c.box) {
      // Two lines of size 14 would be higher than 20, so this rules out wrapping.
      EXPECT_LT(drawn.height(), 20) << "shrunk as a whole, on one line";
      EXPECT_NEAR(drawn.width(), c.box, 1);
    } else {
      EXPECT_NEAR(drawn.width(), natural, 1) << "never enlarged";
      EXPECT_EQ(drawn.left(), 2) << "aligned to the left, inside the outline's spacing";
    }
  }
}

}  // namespace general_sliders_test
}  // namespace zorva::ui::components::general
