// The switch and the labeled switch: the on colours, what a tap reports (and that the switch
// does not move by itself), the spinner while loading, and the rows in their fill and compact
// forms.
#include "ui/components/general_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "ui/components/general_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::components::general {
namespace general_switches_test {

using namespace testing;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;
using app::styles::qcolor;

constexpr double kSwitchWidth = 52;  // the toolkit's switch

// The key is written without its colon and made into a keyword here.
QColor prop_color(const RenderNode* n, const char* key) { return color_from(n->element().prop(Value::keyword(key))); }

// Covers where the accent comes from, the given colour or the style in force, and how the track
// colour is derived from it.
TEST(Switch, OnColoursAreTheAccentAndTheAccentAtHalfAlpha) {
  struct Case {
    const char* name;
    const char* style;
    Value color;
    // A function and not a colour, because the frame colour depends on the style in force. It is
    // called only once the case's StyleScope exists; a colour stored in the table would come from
    // the style set while the table was built.
    std::function<QColor()> accent;
  };
  const std::vector<Case> cases = {
      {"an opaque colour", "fancy", argb_int(0xFF00AA00), [] { return argb(0xFF00AA00); }},
      {"a translucent colour: the track's alpha is set, not scaled", "simple", argb_int(0x4000AA00),
       [] { return argb(0x4000AA00); }},
      {"none, simple: accent-primary", "simple", Value(), [] { return qcolor(themes::accent_primary); }},
      {"none, fancy: frame-primary", "fancy", Value(), [] { return qcolor(visual_style::frame_primary()); }},
      {"false counts as none", "simple", false, [] { return qcolor(themes::accent_primary); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared ahead of the harness, so the style is still in force when the harness is destroyed
    // at the end of the case.
    StyleScope style(c.style);
    ControlHarness h;
    h.show(switch_fn(Value::map(
        {{"value"_kw, true}, {"enabled?"_kw, true}, {"color"_kw, c.color}, {"on-changed"_kw, h.record("x")}})));
    const RenderNode* sw = h.find("switch");
    const QColor accent = c.accent();
    QColor track = accent;
    // The alpha is replaced: an accent of alpha 0x40 gives a track of 128, not the 32 that halving
    // would give.
    track.setAlpha(128);
    EXPECT_EQ(prop_color(sw, "active-color"), accent);
    EXPECT_EQ(prop_color(sw, "active-track-color"), track);
  }
  // On the page: the thumb in the accent, the track at half of it over black.
  ControlHarness h;
  h.show(switch_fn(Value::map({{"value"_kw, true},
                               {"enabled?"_kw, true},
                               {"color"_kw, argb_int(0xFFFF0000)},
                               {"on-changed"_kw, h.record("x")}})));
  // x = 42 is on the thumb of a switch that is on, and x = 18 is on the bare track to its left.
  // Red at alpha 128 over black comes to 255 * 128 / 255 = 128.
  EXPECT_EQ(h.h.pixel({42, 16}), QColor(255, 0, 0));
  EXPECT_TRUE(ui::testing::near(h.h.pixel({18, 16}), QColor(128, 0, 0))) << h.h.pixel({18, 16}).name().toStdString();
}

// Taps the switch once per case, then checks both the report and that the thumb stays where :value
// put it.
TEST(Switch, ATapReportsTheOppositeOnlyWhenEnabledAndTheSwitchStaysPut) {
  struct Case {
    const char* name;
    Value options;  // :on-changed added unless present
    std::vector<std::string> log;
  };
  // Any set value enables the switch, such as the string "yes", while nil and an absent key both
  // leave it disabled.
  const std::vector<Case> cases = {
      {"enabled, off: reports true once", Value::map({{"value"_kw, false}, {"enabled?"_kw, true}}), {"changed true"}},
      {"enabled, on: reports false", Value::map({{"value"_kw, true}, {"enabled?"_kw, true}}), {"changed false"}},
      {"enabled by any set value", Value::map({{"value"_kw, false}, {"enabled?"_kw, "yes"}}), {"changed true"}},
      {"no :enabled?: disabled", Value::map({{"value"_kw, false}}), {}},
      {":enabled? nil", Value::map({{"value"_kw, true}, {"enabled?"_kw, Value()}}), {}},
      {"enabled without a callback: nothing, no fault",
       Value::map({{"value"_kw, false}, {"enabled?"_kw, true}, {"on-changed"_kw, Value()}}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    Value options = c.options;
    // Tests for the key, so the case with a nil callback keeps its nil and is not given the
    // recording one.
    if (!options.contains("on-changed"_kw)) options = options.assoc("on-changed"_kw, h.record("changed"));
    h.show(switch_fn(options));
    // The thumb sits at x = 42 when the switch is on and at x = 10 when it is off, so the sampled
    // point is on the thumb in both states.
    const bool on = c.options.get("value"_kw).truthy();
    const QColor thumb_before = h.h.pixel({on ? 42.0 : 10.0, 16});
    h.tap(QPointF(26, 16));
    // Lets a running animation finish first; otherwise a thumb that had only begun to move could
    // still cover the sampled point.
    h.h.settle();
    EXPECT_EQ(h.log, c.log);
    EXPECT_EQ(h.h.pixel({on ? 42.0 : 10.0, 16}), thumb_before) << "the thumb has not moved";
    // Taken from the expected log: a case that expects a report must be drawn enabled, the others
    // disabled. The latter shows as a nil :on-changed on the inner switch, even when the caller
    // passed a callback.
    const bool enabled = !c.log.empty();
    EXPECT_EQ(h.find("switch")->element().prop("on-changed"_kw).is_nil(), !enabled)
        << "drawn disabled exactly when it reports nothing";
  }
}

// Height of one line of default text. The application object is set up first because Qt's font
// classes need one.
double one_line() {
  ui::testing::offscreen_app();
  return measure_text("X", TextStyle{}).height();
}

// Lays out the same label in each form and measures the row, the label's box and the control at
// the right end.
TEST(LabeledSwitch, RowsInTheirFillAndCompactForms) {
  struct Case {
    const char* name;
    Value options;
    // A negative value means the width follows from the label: its natural width rounded up, plus
    // the gap of 8 and the switch.
    double row_width;
    double label_width;  // < 0: the label's natural width
    bool spinner;
  };
  // In the fill form the label gets what the control leaves: 500 - 52 = 448, or 476 beside the
  // spinner of 24. The compact form adds up its parts: 210 + 8 + 52 = 270, or 242 with the
  // spinner. A string or a negative number is no usable width and falls back to the label's
  // natural one.
  const std::vector<Case> cases = {
      {"fills the row, the switch at the right end", Value::map(), 500, 500 - kSwitchWidth, false},
      {"the label width is ignored outside the compact form", Value::map({{"label-width"_kw, 210}}), 500,
       500 - kSwitchWidth, false},
      {"compact with a label width", Value::map({{"compact?"_kw, true}, {"label-width"_kw, 210}}),
       210 + 8 + kSwitchWidth, 210, false},
      {"compact with a fractional width", Value::map({{"compact?"_kw, true}, {"label-width"_kw, 120.5}}),
       120.5 + 8 + kSwitchWidth, 120.5, false},
      {"compact, a width that is no number", Value::map({{"compact?"_kw, true}, {"label-width"_kw, "210"}}), -1, -1,
       false},
      {"compact, no width", Value::map({{"compact?"_kw, true}}), -1, -1, false},
      {"compact, a width that is no size", Value::map({{"compact?"_kw, true}, {"label-width"_kw, -210}}), -1, -1,
       false},
      {"compact, loading: the spinner in the switch's place",
       Value::map({{"compact?"_kw, true}, {"label-width"_kw, 210}, {"loading?"_kw, true}}), 210 + 8 + 24, 210, true},
      {"loading in the fill form", Value::map({{"loading?"_kw, 1}}), 500, 500 - 24, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlHarness h;
    h.show(labeled_switch(
               c.options.assoc("label"_kw, "Auto-advance scenes").assoc("value"_kw, false).assoc("enabled?"_kw, true)),
           500, false);
    const QRectF row = ControlHarness::rect(h.find("row"));
    const RenderNode* label = h.find("text");
    const double natural = measure_text("Auto-advance scenes", TextStyle{}).width();
    // Rounded up to a whole pixel only when the label sets the width; a given width such as 120.5
    // is kept as it is.
    const double label_width = c.label_width >= 0 ? c.label_width : std::ceil(natural);
    const double row_width = c.row_width >= 0 ? c.row_width : std::ceil(natural) + 8 + kSwitchWidth;
    EXPECT_EQ(row.width(), row_width);
    // Measures the row's first child and not the text node, as this is the space reserved for the
    // label, which the text need not fill.
    EXPECT_EQ(ControlHarness::rect(h.find("row")->child_count() > 0 ? &h.find("row")->child(0) : nullptr).width(),
              label_width);
    EXPECT_EQ(label->element().prop("style"_kw), app::styles::styles::control_label_text());
    const RenderNode* right = c.spinner ? h.find("circular-progress") : h.find("switch");
    ASSERT_NE(right, nullptr);
    // The control ends flush with the row in both forms, so nothing may follow it.
    EXPECT_EQ(ControlHarness::rect(right).right(), row.right());
    // Label and control differ in height, so rounding to pixels can put their centres up to half a
    // pixel apart.
    EXPECT_NEAR(ControlHarness::rect(right).center().y(), ControlHarness::rect(label).center().y(), 0.51)
        << "centred vertically";
    if (c.spinner) {
      // The spinner takes the place of the switch and is not drawn over it, so there must be no
      // switch node while loading.
      EXPECT_EQ(h.find("switch"), nullptr);
      EXPECT_EQ(ControlHarness::rect(right).size(), QSizeF(24, 24));
      EXPECT_EQ(right->element().prop("stroke-width"_kw), Value(2.0));
      EXPECT_EQ(color_from(right->element().prop("color"_kw)), qcolor(visual_style::frame_primary()));
      h.tap(right);
      EXPECT_TRUE(h.log.empty());
    }
  }
}

// The row hands :on-changed and :enabled? on to its switch: from value true a tap reports false,
// and without :enabled? it reports nothing.
TEST(LabeledSwitch, ReportsWhatItsSwitchReports) {
  ControlHarness h;
  h.show(
      labeled_switch(Value::map(
          {{"label"_kw, "Sound"}, {"value"_kw, true}, {"enabled?"_kw, true}, {"on-changed"_kw, h.record("changed")}})),
      300);
  h.tap(h.find("switch"));
  EXPECT_EQ(h.log, std::vector<std::string>{"changed false"});
  // Drops the first report, so that the final check sees only what the second row's switch logs.
  h.log.clear();
  h.show(
      labeled_switch(Value::map({{"label"_kw, "Sound"}, {"value"_kw, true}, {"on-changed"_kw, h.record("changed")}})),
      300);
  h.tap(h.find("switch"));
  EXPECT_TRUE(h.log.empty()) << "disabled without :enabled?";
}

// Draws one long label at width 250 in both forms; only the outlined one is held to a single line,
// with a clip cutting off the rest.
TEST(LabeledSwitch, AnOutlinedLabelKeepsToOneClippedLineWhereAPlainOneWraps) {
  const std::string label = "Show proposed scene changes before they are applied to the table";
  for (bool outlined : {true, false}) {
    SCOPED_TRACE(outlined ? "outlined" : "plain");
    ControlHarness h;
    h.show(labeled_switch(Value::map({{"label"_kw, label}, {"outlined?"_kw, outlined}, {"value"_kw, false}})), 250);
    const RenderNode* text = h.find("text");
    if (outlined) {
      // Compares the text node's own laid-out height; the tolerance of 1 is far less than a second
      // line would add.
      EXPECT_NEAR(text->size().height(), one_line(), 1);
      const Value style = text->element().prop("style"_kw);
      EXPECT_EQ(color_from(style.get("color"_kw)), QColor(Qt::white));
      EXPECT_EQ(style.get("shadows"_kw), app::styles::styles::black_outline_shadows());
      ASSERT_NE(h.find("clip"), nullptr);
      // The clip has to end by 250 - 52 = 198, where the switch begins, or the overlong label
      // would run under it.
      EXPECT_LE(ControlHarness::rect(h.find("clip")).right(), 250 - kSwitchWidth);
    } else {
      // One and a half lines lies between one and two, so this holds only if the label wraps.
      EXPECT_GT(text->size().height(), 1.5 * one_line());
      EXPECT_EQ(h.find("clip"), nullptr);
    }
  }
}

}  // namespace general_switches_test
}  // namespace zorva::ui::components::general
