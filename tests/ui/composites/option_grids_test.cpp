// Option grids and the scene tile: the renderer props each cell is built from, sections with the
// caller's indices and their headers, the cells' rectangles, and the scene tile's states.
#include "ui/composites/option_grids.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/fn.h"
#include "ui/components/general_controls_support.h"
#include "ui/composites/context_tile_button.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/text.h"
#include "ui/widgets/border_trace_loader.h"

namespace zorva::ui::composites::general {
namespace option_grids_test {

using namespace literals;
using app::styles::qcolor;
using components::general::testing::ControlHarness;
using components::general::testing::decoration_of;
using components::general::testing::insets_of;
using components::general::testing::StyleScope;
namespace visual_style = app::styles::visual_style;

// A renderer that records the props it is given and draws a grey box keyed by the option's idx.
struct Recorder {
  // Filled in call order, so calls[i] can be compared with the i-th expected cell. The lambda
  // below captures this: a copied or moved Recorder would keep a renderer that still writes to the
  // first object, so make one in place and hand out its fn.
  std::vector<Value> calls;
  Value fn = make_fn("renderer", [this](std::span<const Value> args) {
    calls.push_back(args[0]);
    return colored_box(Qt::gray).with_key(args[0].get("idx"_kw)).value();
  });
};

// Builds the full map a renderer should receive for one option. The defaults are a cell of a grid
// given neither layout nor flags: layout :grid, and nil for loading? and disabled?.
Value cell(std::int64_t idx, const char* label, const Value& on_select, bool selected, bool last,
           Value layout = "grid"_kw, Value loading = Value(), Value disabled = Value()) {
  // The keys with nil values stay in the map, so a nil flag is expected to be present as an entry
  // and not left out.
  return Value::map({{"idx"_kw, idx},
                     {"label"_kw, label},
                     {"on-select"_kw, on_select},
                     {"layout"_kw, layout},
                     {"selected?"_kw, selected},
                     {"last?"_kw, last},
                     {"loading?"_kw, loading},
                     {"disabled?"_kw, disabled}});
}

// Compares whole prop maps, so a renamed, missing or additional key fails as surely as a wrong
// value. selected? and last? are expected as booleans worked out by the grid, while "yes" for
// disabled? must arrive unchanged and not be turned into true.
TEST(OptionGrid, EachCellGetsExactlyItsRendererProps) {
  const Value on_select = make_fn("select", [](std::span<const Value>) { return Value(); });
  const Value three = Value::vector({"Calm", "Tense", "Eerie"});
  struct Case {
    const char* name;
    Value props;
    std::vector<Value> expected;
  };
  // The last two cases differ in their input, an empty vector against no options key, but both
  // must call the renderer zero times without failing.
  const Case cases[] = {
      {"three options, the second selected",
       Value::map({{"options"_kw, three}, {"selected-index"_kw, 1}, {"on-select"_kw, on_select}}),
       {cell(0, "Calm", on_select, false, false), cell(1, "Tense", on_select, true, false),
        cell(2, "Eerie", on_select, false, true)}},
      {"nothing selected; layout and flags handed on",
       Value::map({{"options"_kw, three}, {"layout"_kw, "list"_kw}, {"loading?"_kw, true}, {"disabled?"_kw, "yes"}}),
       {cell(0, "Calm", Value(), false, false, "list"_kw, true, "yes"),
        cell(1, "Tense", Value(), false, false, "list"_kw, true, "yes"),
        cell(2, "Eerie", Value(), false, true, "list"_kw, true, "yes")}},
      {"no options", Value::map({{"options"_kw, Value::vector({})}, {"selected-index"_kw, 0}}), {}},
      {"no option list at all", Value::map({}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the harness, so it is destroyed after it: the mounted tree can hold r.fn,
    // whose lambda points into r.
    Recorder r;
    const Value props = c.props.assoc("option-renderer"_kw, r.fn);
    ControlHarness h;
    h.show(option_grid(props), 310);
    // An assertion and not an expectation, because the loop below indexes c.expected by the number
    // of recorded calls.
    ASSERT_EQ(r.calls.size(), c.expected.size());
    for (std::size_t i = 0; i < r.calls.size(); ++i) {
      EXPECT_EQ(r.calls[i], c.expected[i]) << i;
      // Eight entries also when loading? and disabled? are nil, as in the first case.
      EXPECT_EQ(r.calls[i].count(), 8u);
    }
    // The one box beyond the cells belongs to the page around the grid, so three options give 4
    // boxes and an empty grid gives 1.
    EXPECT_EQ(h.all("decorated-box").size(), c.expected.size() + 1) << "one cell per option, on the page";
  }
}

TEST(OptionGrid, CellsStandInTwoColumnsOfAspectOnePointSevenWithGapsOfTen) {
  Recorder r;
  ControlHarness h;
  h.show(option_grid(Value::map({{"options"_kw, Value::vector({"A", "B", "C"})}, {"option-renderer"_kw, r.fn}})), 310);
  // The width of 310 less one gap of 10 leaves 300 for two columns, so a cell is 150 wide and 150
  // / 1.7, about 88.24, high. The second column then starts at 150 + 10 = 160.
  const double w = 150, ht = 150 / 1.7;
  EXPECT_EQ(ControlHarness::rect(h.h.find_key(Value(0))), QRectF(0, 0, w, ht));
  EXPECT_EQ(ControlHarness::rect(h.h.find_key(Value(1))), QRectF(160, 0, w, ht));
  EXPECT_EQ(ControlHarness::rect(h.h.find_key(Value(2))), QRectF(0, ht + 10, w, ht))
      << "the third cell starts the second row, left";
  // Two rows and the one gap between them: 2 × 88.24 + 10, about 186.47. There is no gap after the
  // last row.
  EXPECT_DOUBLE_EQ(ControlHarness::rect(h.find("layout-builder")).height(), 2 * ht + 10) << "as tall as its rows";
}

TEST(OptionGrid, WithoutARendererCellsArePillButtons) {
  std::vector<Value> picked;
  // The callback receives the option's index as its first argument, not its label, so the picked
  // values are numbers.
  const Value on_select = make_fn("select", [&](std::span<const Value> args) {
    picked.push_back(args[0]);
    return Value();
  });
  ControlHarness h;
  // No option-renderer is given here, which is what selects the built-in cells.
  h.show(option_grid(Value::map({{"options"_kw, Value::vector({"Calm", "Tense"})}, {"on-select"_kw, on_select}})), 310);
  const auto texts = h.all("text");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1]->element().prop("text"_kw), Value("Tense"));
  // Tapping the second label and not the first makes sure that the index is really passed on: a
  // constant 0 would otherwise go unnoticed.
  h.tap(texts[1]);
  EXPECT_EQ(picked, std::vector<Value>{Value(1)});
}

// Items bring their own idx, which need not be consecutive or start at 0. Selection is matched
// against that idx, and last? is worked out within a section, so two cells of this grid are last
// at once.
TEST(GroupedOptionGrid, SectionsKeepTheCallersIndicesAndSpaceTheirHeaders) {
  Recorder r;
  // Three shapes of section: header with items, header with no items, and items with no header.
  // The gaps in 5, 7, 9 show up any renumbering by position.
  const Value sections = Value::vector({
      Value::map({{"header"_kw, "Your scenes"},
                  {"items"_kw, Value::vector({Value::map({{"idx"_kw, 5}, {"label"_kw, "Dock"}}),
                                              Value::map({{"idx"_kw, 7}, {"label"_kw, "Keep"}})})}}),
      Value::map({{"header"_kw, "Empty"}, {"items"_kw, Value::vector({})}}),
      Value::map({{"items"_kw, Value::vector({Value::map({{"idx"_kw, 9}, {"label"_kw, "Moor"}})})}}),
  });
  ControlHarness h;
  h.show(grouped_option_grid(
             Value::map({{"sections"_kw, sections}, {"selected-index"_kw, 7}, {"option-renderer"_kw, r.fn}})),
         310);
  ASSERT_EQ(r.calls.size(), 3u);
  EXPECT_EQ(r.calls[0], cell(5, "Dock", Value(), false, false));
  // selected-index 7 picks the item whose idx is 7, although it stands at position 1 in its
  // section and the whole grid has only three cells.
  EXPECT_EQ(r.calls[1], cell(7, "Keep", Value(), true, true)) << "last of its own section";
  EXPECT_EQ(r.calls[2], cell(9, "Moor", Value(), false, true));

  const auto headers = h.all("text");
  // An empty section still shows its header, so the two texts are "Your scenes" and "Empty".
  ASSERT_EQ(headers.size(), 2u) << "the section without a header shows only its grid";
  EXPECT_EQ(headers[0]->element().prop("text"_kw), Value("Your scenes"));
  EXPECT_EQ(headers[0]->element().prop("style"_kw), app::styles::styles::section_subtitle_text());
  EXPECT_EQ(insets_of(headers[0]->parent()), (Insets{0, 0, 0, 8})) << "no space above the first header";
  // The 8 above a later header is part of the header's own inset, so the sections need no separate
  // spacer between them.
  EXPECT_EQ(insets_of(headers[1]->parent()), (Insets{0, 8, 0, 8}));
  const double ht = 150 / 1.7;
  const QRectF empty_header = ControlHarness::rect(headers[1]->parent());
  // The first section has two cells and therefore one row. The next header's padded box starts
  // right at the bottom of that row, one cell height below the top of cell 5.
  EXPECT_DOUBLE_EQ(empty_header.top(), ControlHarness::rect(h.h.find_key(Value(5))).top() + ht);
  // With no items there is no row height and no leftover gap: cell 9 begins exactly where the
  // padding of the "Empty" header ends.
  EXPECT_DOUBLE_EQ(ControlHarness::rect(h.h.find_key(Value(9))).top(), empty_header.bottom())
      << "the empty section has no grid";
  // A lone cell keeps its column's width, (310 − 10) / 2 = 150, and does not spread over the whole
  // row.
  EXPECT_EQ(ControlHarness::rect(h.h.find_key(Value(9))).width(), 150) << "the column is stretched to its width";
}

// Fading, border, text colour, taps and the tracing mark are checked separately because they
// follow different props: selected? drives border and text colour, while disabled? and loading?
// drive the fade and block taps.
TEST(ContextTileButton, StatesInBothStyles) {
  struct Case {
    const char* name;
    Value props;
    double fade;
    bool border, primary_text, taps, tracing;
  };
  // The flags are read in two ways. Any truthy selected? or loading? counts for border and fade,
  // so 1 for loading? fades the tile and stops taps, but the tracing mark appears only when
  // loading? is exactly true.
  const Case cases[] = {
      {"idle", Value::map({}), 1.0, false, false, true, false},
      {"selected", Value::map({{"selected?"_kw, "yes"}}), 1.0, true, true, true, false},
      {"disabled", Value::map({{"disabled?"_kw, true}}), 0.58, false, false, false, false},
      {"not disabled, not loading", Value::map({{"disabled?"_kw, false}, {"loading?"_kw, false}}), 1.0, false, false,
       true, false},
      {"loading", Value::map({{"loading?"_kw, true}}), 0.58, false, false, false, true},
      {"loading but not exactly true", Value::map({{"loading?"_kw, 1}}), 0.58, false, false, false, false},
      {"selected and loading", Value::map({{"selected?"_kw, true}, {"loading?"_kw, true}}), 0.58, true, true, false,
       true},
  };
  // The same table runs in both styles: the tile's look is expected not to depend on the visual
  // style.
  for (const char* style : {"fancy", "simple"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(style) + " " + c.name);
      StyleScope scope(style);
      ControlHarness h;
      h.show(sized_box(
          200, 118,
          context_tile_button(c.props.assoc("label"_kw, "Harbour at dusk").assoc("on-press"_kw, h.record("press")))));
      const RenderNode* fade = h.find("opacity");
      // The fallback of -1 is no valid opacity, so a missing property cannot pass as one of the
      // expected fades.
      EXPECT_EQ(fade->element().number("opacity"_kw, -1), c.fade);
      // The page has a decorated box of its own, so the tile is taken as the first box found
      // beneath the opacity node.
      RenderNode* tile = nullptr;
      for (RenderNode* n : h.all("decorated-box"))
        if (components::general::testing::is_below(n, fade) && tile == nullptr) tile = n;
      const Decoration d = decoration_of(tile);
      EXPECT_EQ(d.fill, qcolor(scene_tile_fill));
      EXPECT_EQ(d.radii, (std::array<double, 4>{16, 16, 16, 16}));
      // An unselected tile must have the default, empty border side and not a thin or transparent
      // one.
      const BorderSide expected_border = c.border ? BorderSide{1.8, qcolor(scene_tile_outline)} : BorderSide{};
      EXPECT_EQ(d.borders[0], expected_border);
      EXPECT_EQ(ControlHarness::rect(tile).size(), QSizeF(200, 118)) << "fills its parent";
      const Value text_style = h.find("text")->element().prop("style"_kw);
      EXPECT_EQ(color_from(text_style.get("color"_kw)),
                qcolor(c.primary_text ? visual_style::text_primary() : visual_style::text_secondary()));
      EXPECT_EQ(text_style.get("size"_kw), Value(14.0));
      EXPECT_EQ(text_style.get("weight"_kw), Value(600));
      bool tracing = false;
      // Other nodes may paint with custom painters too, so the tracing mark is recognised by its
      // painter's type and all others are passed over.
      for (RenderNode* n : h.all("custom-paint")) {
        const auto* p = unbox<std::shared_ptr<const CustomPainter>>(n->element().prop("painter"_kw));
        if (p != nullptr)
          if (const auto* t = dynamic_cast<const widgets::BorderTracePainter*>(p->get())) {
            tracing = true;
            EXPECT_EQ(t->color, qcolor(scene_tile_outline));
            EXPECT_EQ(t->radius, 16);
            EXPECT_FALSE(components::general::testing::is_below(n, fade)) << "the mark is not faded";
          }
      }
      EXPECT_EQ(tracing, c.tracing);
      // The handler itself must be nil, not just do nothing: an ink well with a handler would
      // still show a response to the press.
      EXPECT_EQ(h.find("ink-well")->element().prop("on-tap"_kw).is_nil(), !c.taps) << "no ink while inactive";
      // The centre of the 200 × 118 tile. The harness is new for each case, so the log holds this
      // tap's result alone.
      h.tap(QPointF(100, 59));
      EXPECT_EQ(h.log, c.taps ? std::vector<std::string>{"press"} : std::vector<std::string>{});
    }
}

// Covers both ends of the label: none at all, which must give an empty string for the text node,
// and one far too long for a tile 120 wide.
TEST(ContextTileButton, NamesAreCutToThreeLines) {
  ControlHarness h;
  h.show(sized_box(120, 200, context_tile_button(Value::map({}))));
  EXPECT_EQ(h.find("text")->element().prop("text"_kw), Value(""));
  h.show(sized_box(120, 200,
                   context_tile_button(Value::map(
                       {{"label"_kw, "The long forgotten harbour of the drowned kings beneath the grey cliffs"}}))));
  const RenderNode* t = h.find("text");
  EXPECT_EQ(t->element().prop("max-lines"_kw), Value(3));
  EXPECT_TRUE(t->element().flag("ellipsis"_kw));
  // The height of the whole text block, despite the name. At size 14 it has to lie between 35 and
  // 56: two lines of ordinary spacing stay below 35, and four lines of at least 14 each reach 56.
  const double line = ControlHarness::rect(t).height();
  EXPECT_GT(line, 14 * 2.5);
  EXPECT_LT(line, 14 * 4) << "three lines, not more";
}

}  // namespace option_grids_test
}  // namespace zorva::ui::composites::general
