// The pill button and the primary button: the look each option map gives in both styles, what a
// press reaches, and the one-line label that shrinks to fit.
#include "ui/components/general_buttons.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "ui/components/general_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/text.h"
#include "ui/widgets/border_trace_loader.h"

namespace zorva::ui::components::general {
namespace general_buttons_test {

using namespace testing;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;
using app::styles::qcolor;

// What a mounted pill button shows.
struct PillLook {
  QColor fill;
  // Absent when the pill has no second decorated box, which is how look_of() recognises a button
  // without an outline.
  std::optional<BorderSide> outline;
  bool glow = false;
  Insets spacing;
  QColor label;
  std::optional<double> label_size;  // absent: the theme's
  double opacity = 1;
  // Absent when no border trace is painted, so a dimmed button with a trace and one without
  // compare as different.
  std::optional<QColor> trace;
};

// Searches every custom-paint node, because other painters may be mounted too, and returns the
// first border trace or null. The pointer is not owned: the painter belongs to the mounted
// element, so use it only while that tree is still shown.
const widgets::BorderTracePainter* trace_painter(const ControlHarness& c) {
  for (RenderNode* n : c.all("custom-paint")) {
    const auto* p = unbox<std::shared_ptr<const CustomPainter>>(n->element().prop("painter"_kw));
    if (p != nullptr)
      if (const auto* t = dynamic_cast<const widgets::BorderTracePainter*>(p->get())) return t;
  }
  return nullptr;
}

// Reads the look back from the mounted tree instead of from the options. The opacity layer marks
// the pill: of the decorated boxes below it, the first carries the fill and the second, if there
// is one, the outline and glow. Facts shared by every pill, such as the round corners and the
// label's weight, are checked on the way.
PillLook look_of(const ControlHarness& c) {
  PillLook look;
  RenderNode* dim = c.find("opacity");
  if (dim == nullptr) {
    ADD_FAILURE() << "no opacity layer";
    return look;
  }
  // The fallback of -1 is no valid opacity, so a layer without the property cannot pass for a
  // fully opaque one.
  look.opacity = dim->element().number("opacity"_kw, -1);
  std::vector<RenderNode*> boxes;
  for (RenderNode* n : c.all("decorated-box"))
    if (is_below(n, dim)) boxes.push_back(n);
  // at() throws when the pill has no decorated box, which fails the test instead of reading past
  // the end of the list.
  look.fill = decoration_of(boxes.at(0)).fill;
  EXPECT_EQ(decoration_of(boxes.at(0)).radii, (std::array<double, 4>{999, 999, 999, 999}));
  if (boxes.size() > 1) {
    const Decoration d = decoration_of(boxes[1]);
    EXPECT_EQ(d.borders[0], d.borders[1]);
    EXPECT_EQ(d.borders[0], d.borders[3]);
    look.outline = d.borders[0];
    look.glow = !d.shadows.empty();
  }
  look.spacing = insets_of(c.find("padding"));
  const Value style = text_style_of(c.find("text"));
  look.label = color_from(style.get("color"_kw));
  EXPECT_EQ(style.get("weight"_kw), Value(600));
  // Recorded only when the button sets a size of its own. In the table this is the 12 of compact
  // buttons; otherwise the field stays empty.
  if (style.get("size"_kw).is_number()) look.label_size = style.get("size"_kw).as_number();
  if (const auto* t = trace_painter(c)) {
    look.trace = t->color;
    EXPECT_EQ(t->radius, 999);
    EXPECT_EQ(t->strokeWidth, 2.8);
    // The trace must lie outside the opacity layer, or the 0.58 that dims a loading button would
    // dim its progress mark too.
    EXPECT_FALSE(is_below(c.find("custom-paint"), dim)) << "the trace is not dimmed";
  }
  return look;
}

// Serves both as the failure message and as the comparison, since same() compares these strings. A
// field added to PillLook therefore takes part in the tests only once it is printed here. Numbers
// are printed with six decimals, so tiny rounding differences do not matter.
std::string describe(const PillLook& l) {
  std::string s = "fill " + l.fill.name(QColor::HexArgb).toStdString();
  if (l.outline)
    s += " outline " + std::to_string(l.outline->width) + " " + l.outline->color.name(QColor::HexArgb).toStdString();
  s += l.glow ? " glow" : "";
  s += " spacing " + std::to_string(l.spacing.left) + "/" + std::to_string(l.spacing.top);
  s += " label " + l.label.name(QColor::HexArgb).toStdString() +
       (l.label_size ? " size " + std::to_string(*l.label_size) : "");
  s += " opacity " + std::to_string(l.opacity);
  if (l.trace) s += " trace " + l.trace->name(QColor::HexArgb).toStdString();
  return s;
}

// The close mark's press area: the innermost one.
const RenderNode* close_mark(const ControlHarness& h) {
  const auto wells = h.all("ink-well");
  // Two press areas are expected, the pill's and the mark's, so this may only be called for a
  // button with a trailing callback. The mark's comes last, and its circular shape confirms the
  // choice.
  EXPECT_EQ(wells.size(), 2u);
  EXPECT_EQ(wells.back()->element().prop("shape"_kw), "circle"_kw);
  return wells.back();
}

bool same(const PillLook& a, const PillLook& b) { return describe(a) == describe(b); }

struct LookCase {
  const char* name;
  // The visual style, "fancy" or "simple", that is in force while the button is built and its
  // expected look worked out.
  const char* style;
  Value options;
  // Built under the case's style, so that tokens answer for it.
  std::function<PillLook()> expected;
};

constexpr std::uint32_t kRed = 0xFFAA0000, kBlue = 0xFF0000AA;

PillLook look(QColor fill, std::optional<BorderSide> outline, bool glow, Insets spacing, QColor label,
              std::optional<double> size = std::nullopt, double opacity = 1,
              std::optional<QColor> trace = std::nullopt) {
  // Fills PillLook by position, so these values must stay in the order of the struct's fields.
  return PillLook{fill, outline, glow, spacing, label, size, opacity, trace};
}

TEST(PillButton, LookOfEachOptionMapInBothStyles) {
  // These colours are read once, before any case sets its style. Tokens that depend on the style
  // are instead called inside the cases' functions.
  const QColor accent = qcolor(themes::accent_primary), dark = qcolor(themes::bg_primary), grey = argb(0xFF222222),
               danger = qcolor(themes::error_color);
  // The first number is the spacing on the left and right, the second above and below. Framing
  // widens a normal button from 16 to 22 a side and a compact one from 12 to 14.
  const Insets framed = Insets::symmetric(22, 14), plain = Insets::symmetric(16, 12),
               framed_compact = Insets::symmetric(14, 8), plain_compact = Insets::symmetric(12, 6);
  const BorderSide thin{1.6, accent}, thick{2.0, accent};
  // Framing follows :framed? when that key is present, and only true turns it on. Without the key,
  // fancy buttons are framed unless they are primary or have a :bg key, even a nil one. Secondary
  // buttons are outlined whether framed or not, danger buttons never, primary ones only when
  // framed. The glow needs a framed primary button of normal size in the fancy style.
  const std::vector<LookCase> cases = {
      {"secondary, fancy: framed, thin accent outline, no glow", "fancy", Value::map({{"variant"_kw, "secondary"_kw}}),
       [&] { return look(grey, thin, false, framed, accent); }},
      {"secondary, simple: not framed yet outlined", "simple", Value::map({{"variant"_kw, "secondary"_kw}}),
       [&] { return look(grey, thin, false, plain, accent); }},
      {"primary, fancy: not framed by default", "fancy", Value::map({{"variant"_kw, "primary"_kw}}),
       [&] { return look(accent, std::nullopt, false, plain, dark); }},
      {"primary framed, fancy: thick outline with the glow", "fancy",
       Value::map({{"variant"_kw, "primary"_kw}, {"framed?"_kw, true}}),
       [&] { return look(accent, thick, true, framed, dark); }},
      {"primary framed, simple: the style gives no glow", "simple",
       Value::map({{"variant"_kw, "primary"_kw}, {"framed?"_kw, true}}),
       [&] { return look(accent, thick, false, framed, dark); }},
      {"primary framed compact: thin, no glow, size 12", "fancy",
       Value::map({{"variant"_kw, "primary"_kw}, {"framed?"_kw, true}, {"compact?"_kw, true}}),
       [&] { return look(accent, thin, false, framed_compact, dark, 12); }},
      {"danger, fancy: framed spacing, never outlined", "fancy", Value::map({{"variant"_kw, "danger"_kw}}),
       [&] { return look(danger, std::nullopt, false, framed, dark); }},
      {"danger, simple", "simple", Value::map({{"variant"_kw, "danger"_kw}}),
       [&] { return look(danger, std::nullopt, false, plain, dark); }},
      {"no variant, fancy: framed, border-strong outline, primary colours", "fancy", Value::map(),
       [&] {
         // border_strong() is asked when the case runs, under its own style. Reading it while the
         // table is built would take the colour of whatever style was in force then.
         return look(accent, BorderSide{1.6, qcolor(visual_style::border_strong())}, false, framed, dark);
       }},
      {"no variant, simple: plain", "simple", Value::map(),
       [&] { return look(accent, std::nullopt, false, plain, dark); }},
      {"an unknown variant counts as none", "fancy", Value::map({{"variant"_kw, "huge"_kw}}),
       [&] {
         return look(accent, BorderSide{1.6, qcolor(visual_style::border_strong())}, false, framed, dark);
       }},
      {":bg present with nil: the variant's fill, not framed", "fancy", Value::map({{"bg"_kw, Value()}}),
       [&] { return look(accent, std::nullopt, false, plain, dark); }},
      {":bg present with nil on a secondary: outlined all the same", "fancy",
       Value::map({{"variant"_kw, "secondary"_kw}, {"bg"_kw, Value()}}),
       [&] { return look(grey, thin, false, plain, accent); }},
      {":bg and :fg replace the variant's colours", "simple",
       Value::map({{"bg"_kw, argb_int(kRed)}, {"fg"_kw, argb_int(kBlue)}}),
       [&] { return look(argb(kRed), std::nullopt, false, plain, argb(kBlue)); }},
      {":fg false keeps the variant's label", "fancy", Value::map({{"variant"_kw, "danger"_kw}, {"fg"_kw, false}}),
       [&] { return look(danger, std::nullopt, false, framed, dark); }},
      {":framed? truthy but not true: not framed", "fancy",
       Value::map({{"variant"_kw, "secondary"_kw}, {"framed?"_kw, "yes"}}),
       [&] { return look(grey, thin, false, plain, accent); }},
      {":framed? nil: not framed", "fancy", Value::map({{"framed?"_kw, Value()}}),
       [&] { return look(accent, std::nullopt, false, plain, dark); }},
      {":framed? true on a danger button: framed spacing, no outline", "simple",
       Value::map({{"variant"_kw, "danger"_kw}, {"framed?"_kw, true}, {"compact?"_kw, true}}),
       [&] { return look(danger, std::nullopt, false, framed_compact, dark, 12); }},
      {":compact? truthy but not true: normal size", "simple", Value::map({{"compact?"_kw, 1}}),
       [&] { return look(accent, std::nullopt, false, plain, dark); }},
      {"compact, simple", "simple", Value::map({{"compact?"_kw, true}}),
       [&] { return look(accent, std::nullopt, false, plain_compact, dark, 12); }},
      {"loading true, secondary: dimmed, accent trace", "fancy",
       Value::map({{"variant"_kw, "secondary"_kw}, {"loading?"_kw, true}}),
       [&] { return look(grey, thin, false, framed, accent, std::nullopt, 0.58, accent); }},
      {"loading true, primary, fancy: text-primary trace", "fancy",
       Value::map({{"variant"_kw, "primary"_kw}, {"loading?"_kw, true}}),
       [&] {
         // A primary button's trace takes the text colour and not the accent, which is already its
         // fill; a secondary button's trace above is accent on grey.
         return look(accent, std::nullopt, false, plain, dark, std::nullopt, 0.58,
                     qcolor(visual_style::text_primary()));
       }},
      {"loading true, simple", "simple", Value::map({{"loading?"_kw, true}}),
       [&] {
         return look(accent, std::nullopt, false, plain, dark, std::nullopt, 0.58, qcolor(themes::text_primary));
       }},
      {"loading truthy but not true: dimmed, no trace", "fancy",
       Value::map({{"variant"_kw, "secondary"_kw}, {"loading?"_kw, "busy"}}),
       [&] { return look(grey, thin, false, framed, accent, std::nullopt, 0.58); }},
      {"disabled: dimmed, no trace", "simple", Value::map({{"disabled?"_kw, true}}),
       [&] { return look(accent, std::nullopt, false, plain, dark, std::nullopt, 0.58); }},
      {"no :on-press: full opacity", "fancy", Value::map({{"variant"_kw, "primary"_kw}, {"label"_kw, "Join"}}),
       [&] { return look(accent, std::nullopt, false, plain, dark); }},
  };
  for (const LookCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The style must be set before the button is mounted and before expected() runs, so that both
    // resolve their tokens under the same style. Declared before the harness, it also outlives the
    // mounted tree.
    StyleScope style(c.style);
    ControlHarness h;
    // Gives every case a label, replacing any it has, because look_of() needs a text node to read
    // the colour and weight from.
    h.show(pill_button(c.options.assoc("label"_kw, "Save")));
    const PillLook want = c.expected();
    const PillLook got = look_of(h);
    EXPECT_TRUE(same(got, want)) << "got  " << describe(got) << "\nwant " << describe(want);
  }
}

TEST(PillButton, PrimaryButtonKeepsOnlyItsFourKeys) {
  ui::testing::offscreen_app();  // the close mark's glyph needs the fonts
  const Value press = make_fn("press", [](std::span<const Value>) { return Value(); });
  const Value close = make_fn("close", [](std::span<const Value>) { return Value(); });
  for (const char* style : {"fancy", "simple"}) {
    SCOPED_TRACE(style);
    StyleScope scope(style);
    // The four keys a primary button passes on. The map below adds six that change a pill button's
    // look or behaviour.
    const Value four =
        Value::map({{"label"_kw, "Go"}, {"loading?"_kw, true}, {"disabled?"_kw, false}, {"on-press"_kw, press}});
    const Value more = four.assoc("compact?"_kw, true)
                           .assoc("bg"_kw, argb_int(kRed))
                           .assoc("fg"_kw, argb_int(kBlue))
                           .assoc("variant"_kw, "danger"_kw)
                           .assoc("framed?"_kw, true)
                           .assoc("trailing-on-press"_kw, close);
    // The extra keys must be dropped, and the caller's danger variant must give way to primary.
    // The next check shows that a pill button does react to the extras, so the equality here is
    // not one that would hold for any options.
    EXPECT_TRUE(primary_button(more).equals(pill_button(four.assoc("variant"_kw, "primary"_kw))));
    EXPECT_FALSE(primary_button(more).equals(pill_button(more)));
  }
}

// Presses: which callback each reaches. The close mark sits at the right end of the content.
TEST(PillButton, PressesReachOnlyTheirOwnCallbackAndNothingWhileInactive) {
  struct Case {
    const char* name;
    Value options;
    bool on_mark;
    // The names of the callbacks expected to run, in order; empty when the press must reach
    // nothing.
    std::vector<std::string> log;
  };
  // Created before the table because the recording callbacks in it write to this harness's log.
  // One harness serves all cases.
  ControlHarness h;
  const Value press = h.record("press"), close = h.record("close");
  const std::vector<Case> cases = {
      {"an active button", Value::map({{"on-press"_kw, press}}), false, {"press"}},
      {"the close mark calls its callback alone",
       Value::map({{"on-press"_kw, press}, {"trailing-on-press"_kw, close}}),
       true,
       {"close"}},
      {"beside the mark the button is pressed",
       Value::map({{"on-press"_kw, press}, {"trailing-on-press"_kw, close}}),
       false,
       {"press"}},
      {"no :on-press", Value::map({{"trailing-on-press"_kw, close}}), false, {}},
      {"a close mark without :on-press", Value::map({{"trailing-on-press"_kw, close}}), true, {"close"}},
      {"an :on-press that is no function", Value::map({{"on-press"_kw, "press"_kw}}), false, {}},
      {"disabled", Value::map({{"on-press"_kw, press}, {"disabled?"_kw, true}}), false, {}},
      {"loading", Value::map({{"on-press"_kw, press}, {"loading?"_kw, true}}), false, {}},
      {"loading truthy, on the mark",
       Value::map({{"on-press"_kw, press}, {"trailing-on-press"_kw, close}, {"loading?"_kw, "x"}}),
       true,
       {}},
      {"disabled, on the mark",
       Value::map({{"on-press"_kw, press}, {"trailing-on-press"_kw, close}, {"disabled?"_kw, 1}}),
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared between the cases, so presses recorded by the one before must be cleared.
    h.log.clear();
    h.show(pill_button(c.options.assoc("label"_kw, "Mood")));
    const QRectF pill = ControlHarness::rect(h.find("opacity"));
    const bool has_mark = c.options.get("trailing-on-press"_kw).truthy();
    if (c.on_mark) {
      ASSERT_TRUE(has_mark);
      // Aims at the mark itself, which lies inside the pill's own press area, so a press that also
      // reached the pill would add "press" to the log.
      h.tap(close_mark(h));
    } else {
      // A point 8 in from the left edge lies in the spacing, clear of both the label and the mark,
      // so only the pill's own press area can answer.
      h.tap(QPointF(pill.left() + 8, pill.center().y()));
    }
    EXPECT_EQ(h.log, c.log);
  }
}

TEST(PillButton, InactiveDimsFillOutlineAndLabelTogether) {
  StyleScope style("simple");
  ControlHarness h;
  h.show(pill_button(Value::map({{"variant"_kw, "secondary"_kw}, {"label"_kw, "Go"}})));
  const QRectF r = ControlHarness::rect(h.find("opacity"));
  // The same point in the left spacing shows fill and no label. It is worked out once and used
  // again after the second mount, as disabling changes only the opacity and not the layout.
  const QPointF fill_at(r.left() + 8, r.center().y());
  EXPECT_TRUE(ui::testing::near(h.h.pixel(fill_at), argb(0xFF222222)));
  // The fill's 0x22 is 34, and 34 * 0.58 = 19.72, which rounds to 20, or 0x14.
  h.show(pill_button(Value::map({{"variant"_kw, "secondary"_kw}, {"label"_kw, "Go"}, {"disabled?"_kw, true}})));
  // 0x22 at 58 % over black.
  EXPECT_TRUE(ui::testing::near(h.h.pixel(fill_at), QColor(0x14, 0x14, 0x14)))
      << h.h.pixel(fill_at).name().toStdString();
}

TEST(PillButton, ALongLabelShrinksOntoItsOneLineAndAShortOneIsNeverScaledUp) {
  const std::string long_label = "The lantern-lit harbour of the drowned kings, at midnight";
  ui::testing::offscreen_app();
  // The height of a line at the label's weight, used to tell a label kept on one line from one
  // that wrapped.
  const double one_line = measure_text("X", TextStyle{}.merged(Value::map({{"weight"_kw, 600}}))).height();
  for (bool with_mark : {false, true}) {
    SCOPED_TRACE(with_mark ? "with a close mark" : "label alone");
    ControlHarness h;
    Value options = Value::map({{"label"_kw, long_label}, {"on-press"_kw, h.record("press")}});
    if (with_mark) options = options.assoc("trailing-on-press"_kw, h.record("close"));
    // At 200 wide, the spacing of 16 a side leaves at most 168 for the label, and a mark with its
    // gap takes another 24, leaving 144. The long text needs more than either.
    h.show(pill_button(options), 200);
    const QRectF pill = ControlHarness::rect(h.find("opacity"));
    EXPECT_EQ(pill.width(), 200);
    RenderNode* label = h.find("text");
    // size() is the label's size as laid out, before scaling, while rect() gives the area it
    // covers on screen. One line in the first and a smaller width in the second mean the text was
    // shrunk, not wrapped.
    EXPECT_NEAR(label->size().height(), one_line, 1) << "one line";
    const QRectF shown = ControlHarness::rect(label);
    EXPECT_LT(shown.width(), label->size().width()) << "scaled down";
    EXPECT_GE(shown.left(), pill.left() + 16 - 0.01);
    if (with_mark) {
      const QRectF mark = ControlHarness::rect(close_mark(h));
      EXPECT_EQ(mark.size(), QSizeF(16, 16));
      // The last text node is the mark's glyph, which follows the label.
      EXPECT_EQ(color_from(text_style_of(h.all("text").back()).get("color"_kw)), qcolor(themes::bg_primary))
          << "in the label colour";
      // The scaled label must stop 8 short of the mark. The 0.01 here and in the neighbouring
      // checks absorbs rounding from the scaling.
      EXPECT_LE(shown.right(), mark.left() - 8 + 0.01);
      EXPECT_LE(mark.right(), pill.right() - 16 + 0.01) << "the mark stays inside the spacing";
      // The mark must still be pressable beside a shrunken label, and the pill's own callback must
      // stay silent.
      h.tap(mark.center());
      EXPECT_EQ(h.log, std::vector<std::string>{"close"});
    } else {
      EXPECT_LE(shown.right(), pill.right() - 16 + 0.01);
    }
  }
  ControlHarness h;
  h.show(pill_button(Value::map({{"label"_kw, "Go"}})), 300);
  const RenderNode* label = h.find("text");
  // Equal widths on screen and in layout mean a scale of 1, although the button has far more room
  // than "Go" needs.
  EXPECT_EQ(ControlHarness::rect(label).width(), label->size().width()) << "a short label keeps its size";
  EXPECT_NEAR(ControlHarness::rect(label).center().x(), 150, 0.51) << "centred in the stretched button";
}

TEST(PillButton, WithoutALabelThePillIsItsSpacingAndTheCloseMark) {
  // The expected widths rest on the simple style's 16 a side. In the fancy style a button without
  // a variant is framed, and the bare pill would be 44 wide.
  StyleScope style("simple");
  ControlHarness h;
  // Nil options are accepted and count as none given, so only the spacing of 16 + 16 is left.
  h.show(pill_button(Value()));
  EXPECT_EQ(ControlHarness::rect(h.find("opacity")).width(), 32);
  h.show(pill_button(Value::map({{"label"_kw, false}, {"trailing-on-press"_kw, h.record("close")}})));
  // A false label shows nothing, yet the gap of 8 before the 16-wide mark stays: 32 + 8 + 16 = 56.
  EXPECT_EQ(ControlHarness::rect(h.find("opacity")).width(), 32 + 8 + 16);
  h.show(pill_button(Value::map({{"label"_kw, 42}})));
  EXPECT_EQ(text_of(h.find("text")), "42");
}

}  // namespace general_buttons_test
}  // namespace zorva::ui::components::general
