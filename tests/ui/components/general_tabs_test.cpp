// The simple tabs (selection by value, presses, the wrap into runs) and the playback circle
// button (sizes, the transition key text, both styles, presses).
#include "ui/components/general_tabs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "ui/components/general_controls_support.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/icon.h"
#include "ui/widgets/slate_fill.h"

namespace zorva::ui::components::general {
namespace general_tabs_test {

using namespace testing;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;
namespace styles = app::styles::styles;
using app::styles::qcolor;

// Shows the tab row and the round playback button in a ControlHarness and checks what was drawn:
// decorations, text styles, rectangles, pixels and ink props. Each test calls show first and then
// reads nodes back by kind. Tab looks are compared with the style functions, not with literal
// colours, so a restyled tab needs no change here. selected_tabs reduces a drawn row to one bool
// per tab, and presses are checked through the lines that a recording callback leaves in the
// harness log.
const Value kThree = Value::vector({"Day", "Week", "Month"});

// Which tabs are drawn selected, by their decoration and their text style together.
std::vector<bool> selected_tabs(const ControlHarness& h) {
  std::vector<bool> out;
  const std::vector<RenderNode*> texts = h.all("text");
  // Texts and boxes are paired by position, so the radius of 999 has to pick out exactly one box
  // per label. Another decorated box with that radius would shift the pairs.
  std::vector<RenderNode*> boxes;
  for (RenderNode* n : h.all("decorated-box"))
    if (decoration_of(n).radii[0] == 999) boxes.push_back(n);
  // ASSERT_EQ cannot be used in a function that returns a value, so a mismatch is only recorded
  // here, and the loop stops at the shorter list to stay in range.
  EXPECT_EQ(texts.size(), boxes.size());
  for (std::size_t i = 0; i < texts.size() && i < boxes.size(); ++i) {
    // A box counts as selected only if it equals the selected decoration. The next check then
    // demands the unselected one from the rest, so a third look fails instead of passing as false.
    const bool selected = decoration_of(boxes[i]) == styles::segmented_tab_decoration(true);
    EXPECT_EQ(decoration_of(boxes[i]), styles::segmented_tab_decoration(selected)) << i;
    EXPECT_EQ(text_style_of(texts[i]), styles::segmented_tab_text(selected)) << i;
    EXPECT_EQ(insets_of(boxes[i]->child_count() > 0 ? &boxes[i]->child(0) : nullptr), styles::pad_segmented_tab) << i;
    out.push_back(selected);
  }
  return out;
}

TEST(SimpleTabs, TheTabWhoseIndexEqualsTheSelectedIndexIsSelected) {
  struct Case {
    const char* name;
    Value selected;
    std::vector<bool> drawn;
  };
  // The index is neither clamped nor parsed: with three tabs, 5 and -1 select nothing, and so does
  // the string "1", while the double 1.0 matches tab 1.
  const std::vector<Case> cases = {
      {"1", 1, {false, true, false}},
      {"1.0 equals 1", 1.0, {false, true, false}},
      {"absent", Value(), {false, false, false}},
      {"out of range", 5, {false, false, false}},
      {"negative", -1, {false, false, false}},
      {"a text is no index", "1", {false, false, false}},
  };
  for (const char* style : {"fancy", "simple"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(style) + ": " + c.name);
      // Declared before the harness and so destroyed after it, which keeps the whole life of the
      // tree inside one style.
      StyleScope scope(style);
      ControlHarness h;
      h.show(simple_tabs(Value::map({{"tabs"_kw, kThree}, {"selected-index"_kw, c.selected}})));
      EXPECT_EQ(selected_tabs(h), c.drawn);
    }
  // Labels show as their text form (a keyword with its colon); nil and false as nothing.
  ControlHarness h;
  h.show(simple_tabs(Value::map({{"tabs"_kw, Value::vector({7, Value(), false, "All"_kw})}})));
  std::vector<std::string> texts;
  for (RenderNode* n : h.all("text")) texts.push_back(text_of(n));
  // Four entries are expected, so nil and false still take up a tab each and the index of :All
  // stays 3.
  EXPECT_EQ(texts, (std::vector<std::string>{"7", "", "", ":All"}));
  h.show(simple_tabs(Value::map()));
  EXPECT_TRUE(h.all("text").empty());
}

TEST(SimpleTabs, APressReportsItsIndexAlsoOnTheSelectedTabAndWithoutACallbackNothing) {
  ControlHarness h;
  h.show(
      simple_tabs(Value::map({{"tabs"_kw, kThree}, {"selected-index"_kw, 1}, {"on-select"_kw, h.record("select")}})));
  const std::vector<RenderNode*> texts = h.all("text");
  h.tap(texts[0]);
  h.tap(texts[1]);
  h.tap(texts[2]);
  // Tab 1 is the selected one and still reports, so a caller has to expect a repeated index.
  EXPECT_EQ(h.log, (std::vector<std::string>{"select 0", "select 1", "select 2"}));
  EXPECT_EQ(selected_tabs(h), (std::vector<bool>{false, true, false})) << "a press moves nothing by itself";

  h.log.clear();
  // Here the key is present but holds nil, which must behave like no callback at all.
  h.show(simple_tabs(Value::map({{"tabs"_kw, kThree}, {"selected-index"_kw, 1}, {"on-select"_kw, Value()}})));
  for (RenderNode* t : h.all("text")) h.tap(t);
  EXPECT_TRUE(h.log.empty());
  EXPECT_EQ(selected_tabs(h), (std::vector<bool>{false, true, false})) << "drawn as usual";
}

TEST(SimpleTabs, TabsRun8ApartAndWrapDirectlyBelowWhenTheWidthRunsOut) {
  const Value labels = Value::vector({"Sessions", "Backends", "Load tests", "Usage", "Errors"});
  ControlHarness h;
  h.show(simple_tabs(Value::map({{"tabs"_kw, labels}})), 800);
  std::vector<QRectF> wide;
  for (RenderNode* n : h.all("ink-well")) wide.push_back(ControlHarness::rect(n));
  ASSERT_EQ(wide.size(), 5u);
  for (std::size_t i = 1; i < wide.size(); ++i) {
    EXPECT_EQ(wide[i].left() - wide[i - 1].right(), 8) << i;
    EXPECT_EQ(wide[i].top(), 0) << "one run";
  }
  // Room for the first three only: the rest start a run right under the first.
  const double room = wide[2].right() + 4;
  // The third tab leaves 4 pixels of room, less than the gap of 8, so the fourth tab cannot stay
  // in the first run.
  h.show(simple_tabs(Value::map({{"tabs"_kw, labels}})), room);
  std::vector<QRectF> narrow;
  for (RenderNode* n : h.all("ink-well")) narrow.push_back(ControlHarness::rect(n));
  // The narrower width must not move or shrink the tabs that still fit.
  EXPECT_EQ(narrow[2], wide[2]);
  EXPECT_EQ(narrow[3].left(), 0);
  EXPECT_EQ(narrow[3].top(), narrow[0].bottom()) << "no space between runs";
  EXPECT_EQ(narrow[4].left() - narrow[3].right(), 8);
}

// Finds the first custom-paint node whose painter is the slate fill, passing over other painters,
// and gives nullptr if there is none. The pointer is borrowed from the shared painter in the
// node's prop, so use it before the next show.
const widgets::SlateFillPainter* slate_in(const ControlHarness& h) {
  for (RenderNode* n : h.all("custom-paint")) {
    const auto* p = unbox<std::shared_ptr<const CustomPainter>>(n->element().prop("painter"_kw));
    if (p != nullptr)
      if (const auto* s = dynamic_cast<const widgets::SlateFillPainter*>(p->get())) return s;
  }
  return nullptr;
}

// The name has to be a known icon, as the lookup result is dereferenced unchecked. The single code
// point becomes UTF-8, the form in which text_of is compared.
std::string glyph(const char* name) {
  const char32_t cp = *icon_code_point(name);
  return QString::fromUcs4(&cp, 1).toStdString();
}

TEST(PlaybackCircleButton, SizesAndTheTransitionKeyText) {
  struct Case {
    Value options;
    double size, icon;
    std::string key;
  };
  // The key ends with the size as it was given: the integer 80 stays "80", while the default
  // prints as "44.0". A size of false or nil falls back to 44 and 20 just like a missing one, and
  // then gives the same key.
  const std::vector<Case> cases = {
      {Value::map({{"icon"_kw, "play_arrow"}}), 44, 20, "playback-circle-57399-44.0"},
      {Value::map({{"icon"_kw, "pause"}, {"size"_kw, 80}, {"icon-size"_kw, 40}}), 80, 40, "playback-circle-57396-80"},
      {Value::map({{"icon"_kw, "skip_next"}, {"size"_kw, 52.8}, {"icon-size"_kw, 26.4}}), 52.8, 26.4,
       "playback-circle-57412-52.8"},
      {Value::map({{"icon"_kw, "play_arrow"}, {"size"_kw, false}, {"icon-size"_kw, Value()}}), 44, 20,
       "playback-circle-57399-44.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ControlHarness h;
    h.show(playback_circle_button(c.options.assoc("on-press"_kw, h.record("press"))));
    // The key is computed from options without on-press, yet has to find the button shown with it,
    // so the callback plays no part in the key.
    EXPECT_EQ(playback_circle_key_text(c.options), c.key);
    RenderNode* keyed = h.h.find_key(visual_style::transition_color_key(Value(c.key)));
    ASSERT_NE(keyed, nullptr) << "keyed by the transition key of its text";
    EXPECT_EQ(ControlHarness::rect(keyed).size(), QSizeF(c.size, c.size));
    EXPECT_EQ(ControlHarness::rect(h.find("ink-well")).size(), QSizeF(c.size, c.size));
    RenderNode* icon = h.find("text");
    EXPECT_EQ(text_of(icon), glyph(c.options.get("icon"_kw).as_string().data()));
    EXPECT_EQ(text_style_of(icon).get("size"_kw), Value(c.icon));
    // The tolerance lets the icon sit half a pixel off the centre.
    EXPECT_NEAR(ControlHarness::rect(icon).center().x(), c.size / 2, 0.51);
  }
  // Play to pause: a key of its own, so the new icon starts a transition element of its own.
  EXPECT_NE(playback_circle_key_text(Value::map({{"icon"_kw, "play_arrow"}})),
            playback_circle_key_text(Value::map({{"icon"_kw, "pause"}})));
}

TEST(PlaybackCircleButton, FrameColouredIconOnTheSlateWithABorderInTheFancyStyleOnly) {
  struct Case {
    const char* style;
    QColor color;
  };
  for (const Case& c :
       {Case{"fancy", qcolor(visual_style::frame_primary())}, Case{"simple", qcolor(themes::accent_primary)}}) {
    SCOPED_TRACE(c.style);
    StyleScope scope(c.style);
    ControlHarness h;
    h.show(playback_circle_button(Value::map({{"icon"_kw, "play_arrow"}, {"on-press"_kw, h.record("press")}})));
    EXPECT_NE(slate_in(h), nullptr);
    EXPECT_EQ(color_from(text_style_of(h.find("text")).get("color"_kw)), c.color);
    std::vector<Decoration> rings;
    for (RenderNode* n : h.all("decorated-box"))
      if (decoration_of(n).circle) rings.push_back(decoration_of(n));
    const bool fancy = std::string(c.style) == "fancy";
    // The ring is the only circular decoration counted, and the simple style must have none. The
    // assertion also guards rings[0] below.
    ASSERT_EQ(rings.size(), fancy ? 1u : 0u);
    if (fancy) {
      for (const BorderSide& side : rings[0].borders) EXPECT_EQ(side, (BorderSide{1.8, c.color}));
      // The point is at the top middle of the 44 pixel circle, inside the 1.8 wide border; the
      // tolerance of 40 allows for blending at the edge.
      EXPECT_TRUE(ui::testing::near(h.h.pixel({22, 0.6}), c.color, 40)) << "the ring at the top";
    }
    // From (1, 1) to the centre at (22, 22) is about 29.7, beyond the radius of 22, so no part of
    // the button may be painted there.
    EXPECT_EQ(h.h.pixel({1, 1}), QColor(Qt::black)) << "round: the corner shows the page";
    const RenderNode* ink = h.find("ink-well");
    EXPECT_EQ(ink->element().prop("shape"_kw), "circle"_kw);
    EXPECT_EQ(color_from(ink->element().prop("splash-color"_kw)), argb(0x2EFFFFFF));
    EXPECT_EQ(color_from(ink->element().prop("hover-color"_kw)), argb(0x22FFFFFF));
    EXPECT_EQ(color_from(ink->element().prop("highlight-color"_kw)), argb(0x16FFFFFF));
    h.tap(QPointF(22, 22));
    EXPECT_EQ(h.log, std::vector<std::string>{"press"});
  }
}

TEST(PlaybackCircleButton, WithoutOnPressTheSameLookAndNoPress) {
  ControlHarness h;
  h.show(playback_circle_button(Value::map({{"icon"_kw, "skip_previous"}, {"on-press"_kw, h.record("press")}})));
  // Both pixels are sampled before the second show replaces the picture they come from.
  const QColor centre = h.h.pixel({22, 22});
  const QColor edge = h.h.pixel({22, 1});
  h.show(playback_circle_button(Value::map({{"icon"_kw, "skip_previous"}})));
  EXPECT_EQ(h.h.pixel({22, 22}), centre);
  EXPECT_EQ(h.h.pixel({22, 1}), edge);
  // The ink well gets nil and not a callback that does nothing.
  EXPECT_TRUE(h.find("ink-well")->element().prop("on-tap"_kw).is_nil());
  h.tap(QPointF(22, 22));
  EXPECT_TRUE(h.log.empty());
}

}  // namespace general_tabs_test
}  // namespace zorva::ui::components::general
