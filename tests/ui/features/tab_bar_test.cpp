// Spans session_context_tab_bar.cpp.
// The context panel's tab bar: each tab its label's width and an equal share of the rest, the
// underline only under the selected position, taps by position (none without a handler), labels
// too long for the row cut on one line in equal shares, and the row's background per visual style.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "ui/components/general_controls_support.h"
#include "ui/features/session_context_tab_bar.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::features::session_context {
namespace tab_bar_test {

using namespace literals;
using app::styles::qcolor;
using components::general::testing::ControlHarness;
using components::general::testing::decoration_of;
using components::general::testing::StyleScope;
namespace visual_style = app::styles::visual_style;

// The width a tab's label takes at the tab style's size.
double label_width(const Value& label) {
  // The label goes through display_label before it is measured, so the width belongs to the text
  // that call returns, not to the raw tab value. Size 13 and weight 600 have to stay equal to the
  // tab bar's own text style, or the share comparison below drifts for labels of different
  // lengths.
  const TextStyle style = TextStyle().merged(Value::map({{"size"_kw, 13}, {"weight"_kw, 600}}));
  return measure_text(visual_style::display_label(label), style).width();
}

// Picks tabs out by a bottom border 2 wide. Unselected tabs carry that border too, with a
// transparent colour, so they are found as well. Callers use a box's place in the result as its
// tab position.
std::vector<RenderNode*> tab_boxes(const ControlHarness& h) {
  std::vector<RenderNode*> out;
  for (RenderNode* n : h.all("decorated-box"))
    if (decoration_of(n).borders[3].width == 2) out.push_back(n);
  return out;
}

TEST(TopNavTabs, SelectionSharesAndTaps) {
  struct Case {
    const char* what;
    Value tabs;
    Value selected;
    bool handler;
    int marked;  // -1: none
  };
  // Two tabs have positions 0 and 1, so index 2 is the first one past the end; it and -1 must
  // leave every tab unmarked rather than fall back to a neighbour.
  const std::vector<Case> cases = {
      {"empty", Value::vector({}), Value(0), true, -1},
      {"second selected", edn::read("[\"Mood\" \"Location\" \"Session\"]"), Value(1), true, 1},
      {"index out of range", edn::read("[\"Session\" \"Settings\"]"), Value(2), true, -1},
      {"negative index", edn::read("[\"Session\" \"Settings\"]"), Value(-1), true, -1},
      {"no handler", edn::read("[\"Session\" \"Settings\"]"), Value(0), false, 0},
      {"a missing label is still a tab", edn::read("[nil \"Settings\"]"), Value(0), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StyleScope scope("simple");
    ControlHarness h({600, 200});
    h.show(top_nav_tabs(Value::map({{"tabs"_kw, c.tabs},
                                    {"selected-index"_kw, c.selected},
                                    {"on-select"_kw, c.handler ? h.record("select") : Value()}})),
           600);
    const auto boxes = tab_boxes(h);
    // This has to stop the case on a mismatch, because the loop below uses box positions to index
    // the tab values.
    ASSERT_EQ(boxes.size(), c.tabs.count());
    double row = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const BorderSide bottom = decoration_of(boxes[i]).borders[3];
      EXPECT_EQ(bottom.color.alpha() > 0, static_cast<int>(i) == c.marked) << i;
      const double w = ControlHarness::rect(boxes[i]).width();
      row += w;
      // Width minus label width is the tab's share of the spare room, compared with tab 0's. For
      // example, labels of 40, 60 and 52 in 584 leave 432, so each tab gets 144 more than its
      // label: 184, 204 and 196.
      EXPECT_NEAR(w - label_width(c.tabs.items()[i]),
                  ControlHarness::rect(boxes[0]).width() - label_width(c.tabs.items()[0]), 1)
          << "an equal share of the room the labels leave";
      EXPECT_EQ(ControlHarness::rect(boxes[i]).height(), ControlHarness::rect(boxes[0]).height())
          << "one height selected or not";
    }
    // The row keeps 16 of the 600 for itself, which leaves 584 for the tabs.
    if (!boxes.empty()) EXPECT_NEAR(row, 600 - 16, 0.5) << "the tabs fill the row";
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      h.tap(boxes[i]);
      if (c.handler) expected.push_back("select " + std::to_string(i));
    }
    // Comparing the whole log catches extra or misordered calls as well as lost ones; without a
    // handler it must stay empty although every tab was tapped.
    EXPECT_EQ(h.log, expected);
  }
}

TEST(TopNavTabs, LabelsTooLongForTheRowAreCutOnOneLineAndTheStyleSetsTheBackground) {
  for (const char* style : {"fancy", "simple"}) {
    SCOPED_TRACE(style);
    StyleScope scope(style);
    ControlHarness h({400, 200});
    h.show(top_nav_tabs(Value::map(
               {{"tabs"_kw, edn::read("[\"A rather long label for one tab\" \"Settings and more settings\" \"X\"]")},
                {"selected-index"_kw, 2}})),
           400);
    const auto boxes = tab_boxes(h);
    ASSERT_EQ(boxes.size(), 3u);
    for (RenderNode* n : boxes) {
      EXPECT_LT(ControlHarness::rect(n).height(), 40) << "one line each";
      // Once the labels do not fit, label widths no longer count: 384 over three tabs is 128 each,
      // even for the short "X".
      EXPECT_NEAR(ControlHarness::rect(n).width(), (400 - 16) / 3.0, 0.5) << "equal shares";
    }
    for (const RenderNode* t : h.all("text")) {
      // The painted text is read here, since the element's own text property still holds the full
      // label after cutting.
      const QString shown = shown_text(*t);
      if (shown.startsWith("A rather")) EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
      if (t->element().prop("text"_kw) == Value("X")) EXPECT_EQ(shown, QStringLiteral("X"));
    }
    EXPECT_EQ(decoration_of(boxes[2]).borders[3].color, qcolor(visual_style::frame_primary()));
    // Reads a painted pixel near the row's corner, so the check covers what reaches the screen and
    // not just a decoration value.
    const QColor row_bg = h.h.pixel({4, 4});
    if (std::string(style) == "simple") {
      EXPECT_EQ(row_bg, qcolor(visual_style::bg_surface()));
    } else {
      EXPECT_EQ(row_bg, QColor(Qt::black)) << "transparent over the page";
    }
  }
}

}  // namespace tab_bar_test
}  // namespace zorva::ui::features::session_context
