// Member display colours: the conversion to a drawable colour, the hue distance, the closest
// choice, the table of choices, and the dots and dot columns on the page (looks, taps, layout).
#include "ui/components/general_display_colors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "core/edn.h"
#include "ui/components/general_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/tap.h"

namespace zorva::ui::components::general {
namespace general_display_colors_test {

using namespace testing;
namespace themes = app::styles::themes;
using app::styles::qcolor;

// The parameters are double, so a whole number such as hsv(200, 0.4, 1.0) is stored as 200.0, the
// form the table's own choices have.
Value hsv(double h, double s, double b) {
  return Value::map({{"hue"_kw, h}, {"saturation"_kw, s}, {"brightness"_kw, b}});
}
// Prints alpha first, then red, green and blue, so a failed comparison shows readable hex digits
// and a wrong alpha is caught along with a wrong channel.
std::string hex(app::styles::Color c) { return QColor::fromRgba(c.argb).name(QColor::HexArgb).toStdString(); }

// The dots' circles on the page, top to bottom.
std::vector<RenderNode*> circles_of(const ControlHarness& h) {
  std::vector<RenderNode*> out;
  // Boxes with square or rounded corners have the same node kind, so only the decoration's circle
  // flag tells a dot apart from them.
  for (RenderNode* n : h.all("decorated-box"))
    if (decoration_of(n).circle) out.push_back(n);
  return out;
}

// Expected values come from the usual six-sector conversion with each channel cut to a whole
// number. For hue 210, saturation 0.7, brightness 0.9 the hue lies halfway through the fourth
// sector: red is 0.9 * 0.3 * 255 = 68.85, cut to 0x44; green is 0.9 * 0.65 * 255 = 149.175, cut to
// 0x95; blue is 0.9 * 255 = 229.5, cut to 0xE5.
TEST(HsvToColor, DefaultsWrapsClampsAndTruncatesEachChannel) {
  struct Case {
    const char* edn;
    std::uint32_t argb;
  };
  // The first rows fix the defaults of hue 210, saturation 0.7 and brightness 0.9, filled in key
  // by key. A hue that is NaN or a string also falls back to its default instead of being clamped.
  // Hues outside 0 to 360 wrap, while saturation and brightness are held within 0 to 1.
  const std::vector<Case> cases = {
      {"nil", 0xFF4495E5},
      {"{}", 0xFF4495E5},
      {"{:hue 210.0 :saturation 0.7 :brightness 0.9}", 0xFF4495E5},
      {"{:hue 210 :saturation 0.7}", 0xFF4495E5},                    // brightness missing
      {"{:hue nil :saturation nil :brightness false}", 0xFF4495E5},  // nil and false are missing
      {"{:hue 360.0 :saturation 0.95 :brightness 0.95}", 0xFFF20C0C},
      {"{:hue 720 :saturation 0.95 :brightness 0.95}", 0xFFF20C0C},
      {"{:hue -30.0 :saturation 0.8 :brightness 0.8}", 0xFFCC287A},  // as 330
      {"{:hue 330.0 :saturation 0.8 :brightness 0.8}", 0xFFCC287A},
      {"{:hue 0.0 :saturation 1.5 :brightness 1.0}", 0xFFFF0000},  // saturation acts as 1
      {"{:hue 0.0 :saturation -2 :brightness 1.0}", 0xFFFFFFFF},   // grey at full light
      {"{:hue 120.0 :saturation 0.5 :brightness -0.1}", 0xFF000000},
      {"{:hue 120.0 :saturation 0.5 :brightness 7}", 0xFF7FFF7F},  // 127.5 cut to 127
      {"{:hue ##NaN :saturation 0.7 :brightness 0.9}", 0xFF4495E5},
      {"{:hue \"red\"}", 0xFF4495E5},
      // The table's choices.
      {"{:hue 0.0 :saturation 0.95 :brightness 0.95}", 0xFFF20C0C},
      {"{:hue 350.0 :saturation 0.8 :brightness 0.8}", 0xFFCC2844},
      {"{:hue 60.0 :saturation 1.0 :brightness 0.95}", 0xFFF2F200},
      {"{:hue 120.0 :saturation 0.9 :brightness 0.9}", 0xFF16E516},
      {"{:hue 220.0 :saturation 0.9 :brightness 0.95}", 0xFF1860F2},
      {"{:hue 270.0 :saturation 0.8 :brightness 1.0}", 0xFF9932FF},
      {"{:hue 315.0 :saturation 0.35 :brightness 1.0}", 0xFFFFA5E8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edn);
    EXPECT_EQ(hex(hsv_to_color(edn::read(c.edn))), hex(app::styles::Color{c.argb}));
  }
}

// Steps of 7.5 degrees are exact in binary, so the loop lands on every multiple of 60, where the
// sectors meet, and on both ends of the range. Negative hues and hues beyond a full turn are swept
// too, which tests the wrapping together with the conversion.
TEST(HsvToColor, EverySectorMatchesQtsConversionWithinTheCut) {
  // Qt rounds where ours cuts towards zero, so each channel is at most one below Qt's.
  for (double h = -720; h <= 720; h += 7.5)
    for (double s : {0.0, 0.3, 1.0})
      for (double v : {0.2, 0.9, 1.0}) {
        SCOPED_TRACE(std::to_string(h) + " " + std::to_string(s) + " " + std::to_string(v));
        // Qt takes a hue as a fraction of one turn, so it has to be wrapped first. fmod keeps the
        // sign of its first argument: -30 stays -30 and needs the 360 added below to become 330.
        double wrapped = std::fmod(h, 360);
        if (wrapped < 0) wrapped += 360;
        const QColor qt =
            QColor::fromHsvF(static_cast<float>(wrapped / 360), static_cast<float>(s), static_cast<float>(v));
        const QColor ours = QColor::fromRgba(hsv_to_color(hsv(h, s, v)).argb);
        EXPECT_EQ(ours.alpha(), 255);
        // The braced list gives the three channels as pairs of ours and Qt's, so one pair of
        // bounds serves them all.
        for (auto [a, b] : {std::pair{ours.red(), qt.red()}, std::pair{ours.green(), qt.green()},
                            std::pair{ours.blue(), qt.blue()}}) {
          EXPECT_LE(a, b);
          EXPECT_GE(a, b - 1);
        }
      }
}

// The expected distance is the shorter way round the circle, so it never exceeds 180: 10 and 350
// differ by 340, which leaves 20 the other way. 400 and 40 are a whole turn apart and count as the
// same hue, as do -30 and 330.
TEST(HueDistance, AroundTheCircleOnUnwrappedHues) {
  struct Case {
    double a, b, distance;
  };
  for (const Case& c : {Case{10, 350, 20}, Case{350, 10, 20}, Case{0, 180, 180}, Case{400, 40, 0}, Case{-30, 330, 0},
                        Case{0, 200, 160}, Case{15, 0, 15}, Case{15, 30, 15}, Case{0.5, 0, 0.5}}) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    EXPECT_DOUBLE_EQ(hue_distance(c.a, c.b), c.distance);
  }
}

// Guards the table's shape, which other tests index by position: column n / 3 and choice n % 3
// give the n-th dot in the editor's tests.
TEST(DisplayColorColumns, SevenColumnsOfThreeRealChoices) {
  const Value& columns = display_color_columns();
  ASSERT_EQ(columns.count(), 7u);
  std::vector<double> hues;
  for (const Value& column : columns.items()) {
    // A number stored as an integer would fail here even when its value is right, so entries in
    // the table must be written as doubles.
    ASSERT_TRUE(column.get("hue"_kw).is_double());
    hues.push_back(column.get("hue"_kw).as_number());
    ASSERT_EQ(column.get("choices"_kw).count(), 3u);
    for (const Value& choice : column.get("choices"_kw).items()) {
      // Exactly three keys, so together with the loop below a choice can hold nothing besides hue,
      // saturation and brightness.
      EXPECT_EQ(choice.count(), 3u);
      for (const char* k : {"hue", "saturation", "brightness"})
        EXPECT_TRUE(choice.get(Value::keyword(k)).is_double()) << edn::print(choice);
    }
  }
  // The order matters as well as the values: when two columns are equally near a colour, the
  // editor takes the later one.
  EXPECT_EQ(hues, (std::vector<double>{0, 30, 60, 120, 210, 270, 320}));
  // A choice's hue may differ from its column's: the column of 210 ends with a tint of hue 200.
  EXPECT_EQ(columns.nth(4).get("choices"_kw).nth(2), hsv(200, 0.4, 1.0));
}

TEST(ClosestColorChoice, NearestByHueThenSaturationAndBrightnessLaterWinningTies) {
  const Value column0 = display_color_columns().nth(0).get("choices"_kw);
  struct Case {
    const char* name;
    Value color;
    Value choices;
    Value expected;
  };
  // The tie rows use halves and quarters, which are exact in binary, so their sums are truly equal
  // and not merely close. In the row across zero, hue 355 is 5 from both 350 and 0, and the
  // saturation and brightness decide: 5 against 5.3 and 5.55. An empty vector and a value that is
  // no sequence both give nil.
  const std::vector<Case> cases = {
      {"nil counts as 0, 0, 0: distances 1.9, 11.6, 1.45", Value(), column0, hsv(0, 0.45, 1.0)},
      {"an empty map likewise", Value::map(), column0, hsv(0, 0.45, 1.0)},
      {"hue 200 in the column of 210", hsv(200, 0.5, 0.9), display_color_columns().nth(4).get("choices"_kw),
       hsv(200, 0.4, 1.0)},
      {"hue across zero", hsv(355, 0.8, 0.8), column0, hsv(350, 0.8, 0.8)},
      {"a tie goes to the later", hsv(10, 0.5, 0.5), Value::vector({hsv(0, 0.5, 0.5), hsv(20, 0.5, 0.5)}),
       hsv(20, 0.5, 0.5)},
      {"a tie of three, the last", hsv(0, 0, 0), Value::vector({hsv(0, 0.5, 0), hsv(0, 0, 0.5), hsv(0, 0.25, 0.25)}),
       hsv(0, 0.25, 0.25)},
      {"an earlier strictly nearer one stays", hsv(10, 0.5, 0.5), Value::vector({hsv(9, 0.5, 0.5), hsv(20, 0.5, 0.5)}),
       hsv(9, 0.5, 0.5)},
      {"a missing saturation on a choice counts as 0", hsv(0, 0, 1),
       Value::vector({Value::map({{"hue"_kw, 0.0}, {"brightness"_kw, 1.0}}), hsv(0, 0.1, 1)}),
       Value::map({{"hue"_kw, 0.0}, {"brightness"_kw, 1.0}})},
      {"no choices", hsv(0, 0, 0), Value::vector({}), Value()},
      {"no sequence", hsv(0, 0, 0), Value(3), Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(closest_color_choice(c.color, c.choices), c.expected);
  }
  // The element itself, other keys and all.
  const Value own = hsv(0, 0.45, 1.0).assoc("owner"_kw, "m1");
  const Value choices = Value::vector({hsv(0, 0.95, 0.95), own});
  EXPECT_TRUE(closest_color_choice(Value(), choices).identical(own));
}

// A choice has distance 0 to itself, but later ties win, so a second equal choice further down the
// column would be returned instead and fail the identity check. The test therefore also keeps each
// column free of duplicates.
TEST(ClosestColorChoice, EveryChoiceIsItsOwnClosestWithinItsColumn) {
  for (const Value& column : display_color_columns().items())
    for (const Value& choice : column.get("choices"_kw).items()) {
      SCOPED_TRACE(edn::print(choice));
      EXPECT_TRUE(closest_color_choice(choice, column.get("choices"_kw)).identical(choice));
      // Integers compare as the same numbers.
      const Value as_ints = Value::map({{"hue"_kw, static_cast<std::int64_t>(choice.get("hue"_kw).as_number())},
                                        {"saturation"_kw, choice.get("saturation"_kw)},
                                        {"brightness"_kw, choice.get("brightness"_kw)}});
      // The result must be the table's own element, with its double hue, and not the integer map
      // passed in.
      EXPECT_TRUE(closest_color_choice(as_ints, column.get("choices"_kw)).identical(choice));
    }
}

// A mark changes only the border, from 1 wide and subtle to 3 wide in the primary text colour, and
// being disabled changes only the opacity, so the two combine freely. Any value other than nil or
// false marks the dot, as the row with the string "yes" shows.
TEST(ColorDot, LooksMarkedPlainAndDisabled) {
  struct Case {
    const char* name;
    Value options;
    BorderSide border;
    // An opacity of 1 is also what a dot without an opacity node counts as.
    double opacity;
    QColor fill;
  };
  const std::vector<Case> cases = {
      {"plain",
       Value::map({{"color"_kw, argb_int(0xFFF20C0C)}}),
       {1, qcolor(themes::border_subtle)},
       1,
       argb(0xFFF20C0C)},
      {"marked",
       Value::map({{"color"_kw, argb_int(0xFF1860F2)}, {"selected?"_kw, true}}),
       {3, qcolor(themes::text_primary)},
       1,
       argb(0xFF1860F2)},
      {"marked and disabled",
       Value::map({{"color"_kw, argb_int(0xFF1860F2)}, {"selected?"_kw, "yes"}, {"disabled?"_kw, true}}),
       {3, qcolor(themes::text_primary)},
       kDisabledDotOpacity,
       argb(0xFF1860F2)},
      {"no colour: no fill",
       Value::map({{"disabled?"_kw, false}}),
       {1, qcolor(themes::border_subtle)},
       1,
       Qt::transparent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    h.show(color_dot(c.options));
    // Must stop here on a wrong count, because front() on an empty vector is undefined.
    ASSERT_EQ(circles_of(h).size(), 1u);
    const RenderNode* circle = circles_of(h).front();
    const Decoration d = decoration_of(circle);
    EXPECT_TRUE(d.circle);
    EXPECT_EQ(d.fill, c.fill);
    for (const BorderSide& side : d.borders) EXPECT_EQ(side, c.border);
    // The circle sits at the origin and the 7 of padding lies on its right and bottom only, so the
    // dot takes 26 + 7 = 33 each way. Dots placed side by side or stacked are thus spaced without
    // any gap from their parent.
    EXPECT_EQ(ControlHarness::rect(circle), QRectF(0, 0, 26, 26));
    EXPECT_EQ(insets_of(h.find("padding")), (Insets{0, 0, 7, 7}));
    EXPECT_EQ(ControlHarness::rect(h.find("padding")).size(), QSizeF(33, 33));
    const RenderNode* dim = h.find("opacity");
    // The fallback of -1 makes an opacity node that lacks its number fail, instead of passing as
    // opaque.
    EXPECT_EQ(dim == nullptr ? 1.0 : dim->element().number("opacity"_kw, -1), c.opacity);
    if (dim != nullptr) {
      EXPECT_TRUE(is_below(circle, dim)) << "fill and border dimmed together";
    }
  }
}

// The dot lies inside a larger tap region that logs "beneath", so the log tells three outcomes
// apart: the dot took the tap, the tap went through, or the dot swallowed it. An enabled dot
// without a callback swallows it, which leaves the log empty.
TEST(ColorDot, TapsReachTheCallbackOnlyWhenEnabledAndADisabledDotLetsThemThrough) {
  struct Case {
    const char* name;
    bool disabled;
    bool with_callback;
    std::vector<std::string> log;
  };
  for (const Case& c : {Case{"enabled", false, true, {"press", "press"}},
                        Case{"disabled: beneath gets it", true, true, {"beneath", "beneath"}},
                        Case{"enabled, no callback: swallowed, no fault", false, false, {}}}) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    Element dot = color_dot(Value::map({{"color"_kw, argb_int(0xFF16E516)},
                                        {"selected?"_kw, true},
                                        {"disabled?"_kw, c.disabled},
                                        {"on-press"_kw, c.with_callback ? h.record("press") : Value()}}));
    h.show(tap_region(h.record("beneath"), sized_box(60, 60, align(Alignment::top_left(), std::move(dot)))));
    // The outer region comes first in the tree, so index 1 is the dot's own handler when it has
    // one.
    EXPECT_EQ(h.find("tap-region", 1) == nullptr, c.disabled) << "a disabled dot has no tap handler";
    // (13, 13) is the centre of the 26 wide circle. The second tap shows that the dot still
    // responds the same way after the first.
    h.tap(QPointF(13, 13));
    h.tap(QPointF(13, 13));
    EXPECT_EQ(h.log, c.log);
  }
}

TEST(ColorChoiceColumn, MarksDimsStacksAndReportsKeys) {
  const Value choices = display_color_columns().nth(6).get("choices"_kw);
  // Each entry's key is the whole choice map, while its colour is the packed integer made from it.
  // Marking, dimming and reporting go by the key; the colour only fills the dot.
  std::vector<Value> values;
  for (const Value& c : choices.items())
    values.push_back(Value::map({{"key"_kw, c}, {"color"_kw, app::styles::color_int(hsv_to_color(c))}}));
  struct Case {
    const char* name;
    Value selected;
    Value unavailable;
    std::vector<bool> marked, dimmed;
    std::vector<std::string> log;  // after a tap on each dot in turn
  };
  const Value second = choices.nth(1);
  // Equal in value to the second choice but with an integer hue. Used both as the selected key and
  // in the unavailable set, it shows that keys match by number and not by how the number is
  // stored.
  const Value second_as_ints = Value::map({{"hue"_kw, 340}, {"saturation"_kw, 0.8}, {"brightness"_kw, 0.8}});
  const std::vector<Case> cases = {
      {"nothing marked, all available",
       Value(),
       Value(),
       {false, false, false},
       {false, false, false},
       {"select " + edn::print(choices.nth(0)), "select " + edn::print(second),
        "select " + edn::print(choices.nth(2))}},
      {"the marked dot reports again",
       second,
       Value::set({}),
       {false, true, false},
       {false, false, false},
       {"select " + edn::print(choices.nth(0)), "select " + edn::print(second),
        "select " + edn::print(choices.nth(2))}},
      {"marked and unavailable: dimmed, ignores taps",
       second_as_ints,
       Value::set({second_as_ints, hsv(1, 1, 1)}),
       {false, true, false},
       {false, true, false},
       {"select " + edn::print(choices.nth(0)), "select " + edn::print(choices.nth(2))}},
      {"unavailable as a vector",
       Value(),
       Value::vector({choices.nth(0)}),
       {false, false, false},
       {true, false, false},
       {"select " + edn::print(second), "select " + edn::print(choices.nth(2))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    h.show(color_choice_column(Value::map({{"values"_kw, Value::vector(values)},
                                           {"selected-key"_kw, c.selected},
                                           {"unavailable-colors"_kw, c.unavailable},
                                           {"on-select"_kw, h.record("select")}})));
    const std::vector<RenderNode*> circles = circles_of(h);
    ASSERT_EQ(circles.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // Dots stack at a pitch of 33, the circle's 26 plus its 7 of bottom padding, giving tops of
      // 0, 33 and 66.
      EXPECT_EQ(ControlHarness::rect(circles[i]), QRectF(0, 33.0 * i, 26, 26)) << i;
      EXPECT_EQ(decoration_of(circles[i]).borders[0].width == 3, c.marked[i]) << i;
      EXPECT_EQ(decoration_of(circles[i]).fill, QColor::fromRgba(static_cast<QRgb>(values[i].get("color"_kw).as_int())))
          << i;
      // Looks at the first opacity node only, which is enough while a case dims at most one dot. A
      // case with two dimmed dots would need a search through all of them.
      const RenderNode* dim = h.find("opacity");
      EXPECT_EQ(dim != nullptr && is_below(circles[i], dim), c.dimmed[i]) << i;
    }
    // Three dots of 33 make 99, with the last dot's bottom padding included.
    EXPECT_EQ(ControlHarness::rect(h.find("column")).height(), 99) << "only as tall as its dots";
    // Tapping top to bottom fixes the order of the log, and a dimmed dot leaves no entry in it.
    for (RenderNode* circle : circles) h.tap(circle);
    EXPECT_EQ(h.log, c.log);
  }
  // Without :on-select every dot ignores taps.
  ControlHarness h;
  h.show(color_choice_column(Value::map({{"values"_kw, Value::vector(values)}})));
  ASSERT_EQ(circles_of(h).size(), 3u);
  for (RenderNode* circle : circles_of(h)) h.tap(circle);
  EXPECT_TRUE(h.log.empty());
}

}  // namespace general_display_colors_test
}  // namespace zorva::ui::components::general
