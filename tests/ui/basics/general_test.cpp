// The basic blocks: the outlined label's text, outline, lines and clip; the divider; the two
// message blocks; the section card and the shell title with their styles and spacing.
#include "ui/basics/general.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/styles/themes.h"
#include "core/edn.h"
#include "support/ui/ui_harness.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/style_test_support.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::basics::general {
namespace general_test {

using namespace literals;
using app::styles::qcolor;
using app::styles::testing::argb;
using app::styles::testing::argb_int;
using ui::testing::UiHarness;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;

const std::string kLong = "Fog rolls in over the drowned bells of the harbour while the lanterns sway and gutter";

// `e` at the top left of a white page, in a box `width` wide.
void show(UiHarness& h, Element e, double width) {
  // The absent height leaves the element to choose its own, so a test can read how many lines a
  // label took at a fixed width.
  h.mount(colored_box(Qt::white, align(Alignment::top_left(), sized_box(width, std::nullopt, std::move(e)))));
}

// Measures one line in the running machine's font, so the expected heights follow the font rather
// than fixed numbers. The application must exist first, because Qt cannot measure text without
// one.
double line_height(const Value& style) {
  ui::testing::offscreen_app();
  return measure_text("X", TextStyle{}.merged(style)).height();
}

TEST(OutlinedLabel, TextLinesAndClip) {
  const Value style = Value::map({{"size"_kw, 14}, {"color"_kw, argb_int(0xFFFFFFFF)}});
  const double line = line_height(style);
  struct Case {
    const char* name;
    Value text;
    Value options;
    std::string shown;
    double lines;  // the label's height in lines (without the 2 + 2 of spacing)
  };
  // The text column covers what counts as no text: nil and false both show an empty string, while
  // a number is shown in its printed form. The options column shows that without max-lines nothing
  // caps the wrapping.
  const std::vector<Case> cases = {
      {"nil: the spacing alone round an empty line", Value(), Value(), "", 1},
      {"false", false, Value(), "", 1},
      {"a number shows its text form", 42, Value(), "42", 1},
      {"no options: wraps as far as needed", kLong, Value(), kLong, 3},
      {"max-lines 2: wraps, at most two", kLong, Value::map({{"max-lines"_kw, 2}}), kLong, 2},
      {"max-lines 1: one line", kLong, Value::map({{"max-lines"_kw, 1}}), kLong, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiHarness h({400, 300});
    show(h, outlined_label(c.text, style, c.options), 200);
    RenderNode* t = h.find("text"_kw);
    // Compares the text handed to the text node, not what fits on screen, so the long label must
    // arrive whole even when max-lines cuts off what is visible.
    EXPECT_EQ(t->element().prop("text"_kw), Value(c.shown));
    EXPECT_FALSE(t->element().prop("ellipsis"_kw).truthy()) << "overflow is never marked";
    const QRectF label = UiHarness::rect(h.find("clip"_kw));
    // The text starts 2 in from the left and top of the clip. Those 2 on each side are the room
    // the outline's one-pixel offsets need before the clip cuts them.
    EXPECT_EQ(UiHarness::rect(t).topLeft(), QPointF(2, 2));
    if (c.lines >= 3) {
      // How many lines the long text needs depends on the font, so three is only a lower bound
      // here. The 4 is the spacing above and below, and the 1 allows for rounding.
      EXPECT_GE(label.height(), 3 * line + 4 - 1);
    } else {
      EXPECT_NEAR(label.height(), c.lines * line + 4, 1.01);
    }
  }
  UiHarness h({400, 300});
  // Without the box of fixed width that show() adds, the clip shrinks to its content: an empty
  // text of width 0 plus 2 + 2 of spacing.
  h.mount(align(Alignment::top_left(), outlined_label(Value(), style)));
  EXPECT_EQ(UiHarness::rect(h.find("clip"_kw)).width(), 4) << "at its natural size, the spacing alone";
}

TEST(OutlinedLabel, StyleTakesTheFourBlackShadowsInPlaceOfItsOwn) {
  // The style brings a red blurred shadow of its own, so the test can tell replacing the shadows
  // from adding to them.
  const Value style =
      Value::map({{"size"_kw, 18},
                  {"weight"_kw, 700},
                  {"color"_kw, argb_int(0xFF00FF00)},
                  {"shadows"_kw, Value::vector({Value::map({{"color"_kw, argb_int(0xFFFF0000)}, {"blur"_kw, 9}})})}});
  const Element label = outlined_label("Hi", style, Value::map({{"text-align"_kw, "center"_kw}}));
  UiHarness h;
  h.mount(label);
  const Value got = h.find("text"_kw)->element().prop("style"_kw);
  // Only the shadows entry may differ from the style passed in. Size, weight and colour must come
  // through unchanged, or this comparison of whole maps fails.
  EXPECT_EQ(got, style.assoc("shadows"_kw, styles::black_outline_shadows()));
  EXPECT_EQ(h.find("text"_kw)->element().prop("align"_kw), "center"_kw);
  const Value& shadows = styles::black_outline_shadows();
  ASSERT_EQ(shadows.count(), 4u);
  std::vector<std::string> offsets;
  for (const Value& s : shadows.items()) {
    EXPECT_EQ(s.get("color"_kw), argb_int(0xFF000000));
    EXPECT_EQ(s.get("blur"_kw), Value(0));
    // Printing each offset keeps the comparison readable and also fixes the order of the four
    // corners. With blur 0, each shadow is a sharp copy of the text moved one pixel diagonally.
    offsets.push_back(edn::print(s.get("offset"_kw)));
  }
  EXPECT_EQ(offsets, (std::vector<std::string>{"[-1 -1]", "[1 -1]", "[-1 1]", "[1 1]"}));
}

TEST(OutlinedLabel, NeitherTheOutlineNorALongLinePaintsOutsideItsBox) {
  UiHarness h({400, 100});
  // A black outlined label, 100 wide, over white: everything right of and below it stays white.
  const Value style = Value::map({{"size"_kw, 20}, {"color"_kw, argb_int(0xFF000000)}});
  // The padding puts the label's corner at (20, 20), which leaves white page above it, below it
  // and to its right for the scan to check. The single line of kLong is far wider than the 100 it
  // is given.
  h.mount(colored_box(
      Qt::white,
      padding(Insets::all(20),
              align(Alignment::top_left(),
                    sized_box(100, std::nullopt, outlined_label(kLong, style, Value::map({{"max-lines"_kw, 1}})))))));
  const QRectF box = UiHarness::rect(h.find("clip"_kw));
  EXPECT_EQ(box.width(), 100);
  bool inked_inside = false;
  // The scan starts at the label's left edge but ten rows above its top, so ink escaping upwards
  // is caught as well as ink to the right or below.
  for (int x = 20; x < 400; ++x)
    for (int y = 10; y < 100; ++y) {
      // Adding 0.5 tests and samples the centre of each pixel, so a pixel on the box's edge falls
      // clearly on one side of it.
      const bool inside = box.contains(QPointF(x + 0.5, y + 0.5));
      const QColor c = h.pixel({x + 0.5, y + 0.5});
      if (inside) {
        // Remembers whether anything was drawn inside the box. Without this, a label that painted
        // nothing would pass the check for stray ink.
        inked_inside = inked_inside || c != QColor(Qt::white);
      } else if (c != QColor(Qt::white)) {
        ADD_FAILURE() << "painted outside at " << x << "," << y;
        // Stops at the first stray pixel, since an unclipped line would otherwise report a failure
        // for each of hundreds of pixels.
        return;
      }
    }
  EXPECT_TRUE(inked_inside);
}

TEST(Divider, ABarThreeHighAsWideAsOffered) {
  UiHarness h({300, 100});
  h.mount(colored_box(Qt::white, column({divider()}, Value::map({{"cross-align"_kw, "stretch"_kw}}))));
  const QRectF bar = UiHarness::rect(h.find("decorated-box"_kw, 1));
  EXPECT_EQ(bar, QRectF(0, 0, 300, 3));
  // Each sample sits at the centre of a one-pixel row: black at 0.5, grey at 1.5, black at 2.5,
  // and the white page again at 3.5. The sample at x 0.5 in the middle row shows that the black
  // runs down the left end too.
  EXPECT_EQ(h.pixel({150, 0.5}), QColor(Qt::black));
  EXPECT_EQ(h.pixel({150, 1.5}), argb(0xFFC4C4C4));
  EXPECT_EQ(h.pixel({150, 2.5}), QColor(Qt::black));
  EXPECT_EQ(h.pixel({0.5, 1.5}), QColor(Qt::black));
  EXPECT_EQ(h.pixel({150, 3.5}), QColor(Qt::white));
  // Unbounded, it takes no width rather than an endless one.
  h.mount(align(Alignment::top_left(), row({divider()}, Value::map({{"main-size"_kw, "min"_kw}}))));
  EXPECT_EQ(UiHarness::rect(h.find("row"_kw)).width(), 0);
}

TEST(Messages, NothingForNilAndFalseElseAGapAndTheText) {
  struct Case {
    const char* name;
    // Both message builders share this signature and return a list of elements, so one table can
    // drive them and a caller can splice the result straight into a column.
    std::vector<Element> (*make)(const Value&);
    Value message;
    Value style;  // nil: nothing shown
  };
  const Value error = Value::map({{"color"_kw, argb_int(0xFFEB5757)}, {"size"_kw, 13}, {"line-height"_kw, 1.3}});
  const Value info = Value::map({{"color"_kw, argb_int(0xFFA8B2C6)}, {"size"_kw, 12}, {"line-height"_kw, 1.25}});
  const std::vector<Case> cases = {
      {"diagnostic nil", diagnostic_message, Value(), Value()},
      {"diagnostic false", diagnostic_message, false, Value()},
      {"diagnostic empty", diagnostic_message, "", error},
      {"diagnostic text", diagnostic_message, "Room code not found.", error},
      {"info nil", info_message, Value(), Value()},
      {"info false", info_message, false, Value()},
      {"info empty", info_message, "", info},
      {"info text", info_message, "Waiting for the host.", info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 10 by 10 box stands for content above the message. It gives the column a known height of
    // 10, against which an added gap or text can be measured.
    std::vector<Element> column_children = {sized_box(10, 10)};
    const std::vector<Element> m = c.make(c.message);
    column_children.insert(column_children.end(), m.begin(), m.end());
    UiHarness h({300, 200});
    h.mount(align(Alignment::top_left(),
                  column(column_children, Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}))));
    // A nil or false message must give an empty list rather than an empty element, so the column
    // keeps its height of 10.
    if (c.style.is_nil()) {
      EXPECT_TRUE(m.empty());
      EXPECT_EQ(UiHarness::rect(h.find("column"_kw)).height(), 10) << "the column gains nothing";
      continue;
    }
    // A shown message is exactly two elements, the gap and then the text. An empty string counts
    // as a message, unlike nil and false, and so brings both.
    ASSERT_EQ(m.size(), 2u);
    RenderNode* t = h.find("text"_kw);
    EXPECT_EQ(t->element().prop("text"_kw), c.message);
    EXPECT_EQ(t->element().prop("style"_kw), c.style);
    // The text begins below the 10 of the box and a gap of 12, at 22.
    EXPECT_EQ(UiHarness::rect(t).top(), 10 + 12);
    EXPECT_GT(t->size().height(), 10) << "an empty text still takes its line";
  }
}

TEST(SectionCard, TextsGapsChildAndSpacingMakeItsHeight) {
  UiHarness h({600, 400});
  h.mount(align(Alignment::top_left(), section_card(Value::map({{"title"_kw, "Sessions"},
                                                                {"subtitle"_kw, "Open and closed, this week"},
                                                                {"child"_kw, sized_box(50, 20).value()}}))));
  const auto texts = h.find_all("text"_kw);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->element().prop("style"_kw), styles::section_title_text());
  EXPECT_EQ(texts[1]->element().prop("style"_kw), styles::section_subtitle_text());
  EXPECT_EQ(styles::section_title_text(),
            Value::map({{"color"_kw, argb_int(0xFFF3F5F8)}, {"size"_kw, 16.0}, {"weight"_kw, 600}}));
  EXPECT_EQ(styles::section_subtitle_text(), Value::map({{"color"_kw, argb_int(0xFFA8B2C6)}, {"size"_kw, 12.0}}));
  const double title = texts[0]->size().height(), subtitle = texts[1]->size().height();
  const QRectF card = UiHarness::rect(h.find("decorated-box"_kw));
  // Index 2 picks the third sized box in the tree. The check of its rectangle below confirms that
  // this is the 50 by 20 child.
  const QRectF child = UiHarness::rect(h.find("sized-box"_kw, 2));
  // From top to bottom: 16 of spacing, the title, a gap of 4, the subtitle, a gap of 12, the
  // child's 20, and 16 of spacing. The two text heights are read from the layout because they
  // depend on the font.
  EXPECT_EQ(card.height(), 16 + title + 4 + subtitle + 12 + 20 + 16);
  EXPECT_EQ(UiHarness::rect(texts[0]).topLeft(), QPointF(16, 16));
  EXPECT_EQ(UiHarness::rect(texts[1]).left(), 16);
  EXPECT_EQ(child, QRectF(16, 16 + title + 4 + subtitle + 12, 50, 20)) << "the child at the start edge";
  const Decoration d = Decoration::from(h.find("decorated-box"_kw)->element().prop("decoration"_kw));
  // First compares with the shared style, then with literal colours and sizes, so the test notices
  // both a card that ignores the style and a change to the style itself.
  EXPECT_EQ(d, styles::section_card_decoration());
  EXPECT_EQ(d.fill, argb(0xFF161B24));
  EXPECT_EQ(d.borders[0], (BorderSide{1, argb(0xFF2A3447)}));
  EXPECT_EQ(d.radii[0], 16);
}

TEST(ShellTitle, TitleOverSubtitleAtTheStartEdge) {
  UiHarness h({600, 400});
  h.mount(align(Alignment::top_left(),
                shell_title(Value::map({{"title"_kw, "Administration"}, {"subtitle"_kw, "Backends"}}))));
  const auto texts = h.find_all("text"_kw);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->element().prop("style"_kw),
            Value::map({{"color"_kw, argb_int(0xFFF3F5F8)}, {"size"_kw, 22.0}, {"weight"_kw, 700}}));
  EXPECT_EQ(texts[1]->element().prop("style"_kw), Value::map({{"color"_kw, argb_int(0xFFA8B2C6)}, {"size"_kw, 13.0}}));
  EXPECT_EQ(UiHarness::rect(texts[0]).topLeft(), QPointF(0, 0));
  // The title starts at the very corner, so the subtitle's top is just the title's height and the
  // gap of 4.
  EXPECT_EQ(UiHarness::rect(texts[1]).topLeft(), QPointF(0, texts[0]->size().height() + 4));
  EXPECT_EQ(h.find("decorated-box"_kw), nullptr) << "no box of its own";
}

}  // namespace general_test
}  // namespace zorva::ui::basics::general
