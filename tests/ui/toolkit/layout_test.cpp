// Spans box_layout.cpp, flex.cpp and stack.cpp.
// Layout rules, offscreen: each case mounts a tree in a window and reads the rectangles of keyed
// leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"

namespace zorva::ui {
namespace layout_test {

using namespace literals;
using testing::UiHarness;

// The size is only what the leaf asks for: tight constraints from its parent win, as in
// padding_tight_child, where a 50x20 leaf is laid out at 180x80.
Element leaf(const char* key, double w, double h) { return sized_box(w, h).with_key(Value::keyword(key)); }
// Loosens the window's constraints, so the element takes its own size at the window's origin and
// the expected rectangles can be read as local ones. Without it a root is stretched to the window,
// as reference_mobile_size shows.
Element top_left(Element e) { return align(Alignment::top_left(), std::move(e)); }
Value opts(std::initializer_list<std::pair<Value, Value>> entries) { return Value::map(entries); }

// The rectangle is in window coordinates after transforms: a 20x20 leaf under scale 2 is expected
// as 40x40. Keyed nodes that a case doesn't list are not checked.
struct Expect {
  const char* key;
  QRectF rect;
};

struct LayoutCase {
  std::string name;
  QSizeF window;
  // A function, so the tree is built when the test runs and not while the static table is being
  // initialised.
  std::function<Element()> tree;
  std::vector<Expect> expect;
};

// gtest finds this by argument-dependent lookup and prints the name; otherwise it would fall back
// to dumping the object's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutRule : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutRule, PlacesEachLeaf) {
  const LayoutCase& c = GetParam();
  UiHarness h(c.window);
  h.mount(c.tree());
  for (const Expect& e : c.expect) {
    RenderNode* n = h.find_key(Value::keyword(e.key));
    // Stops the case here, since the rectangle below is read through this pointer.
    ASSERT_NE(n, nullptr) << e.key;
    const QRectF r = UiHarness::rect(n);
    // The tolerance absorbs rounding in fractional sizes such as 6400/7.
    EXPECT_NEAR(r.x(), e.rect.x(), 0.01) << e.key;
    EXPECT_NEAR(r.y(), e.rect.y(), 0.01) << e.key;
    EXPECT_NEAR(r.width(), e.rect.width(), 0.01) << e.key;
    EXPECT_NEAR(r.height(), e.rect.height(), 0.01) << e.key;
  }
}

// A 20x10 and a 30x20 leaf in a 200x40 row, which leaves 150 px free along it. space-around gives
// each leaf 75, half on either side: a at 37.5, b at 37.5 + 20 + 75 = 132.5. space-evenly makes
// three gaps of 50: a at 50, b at 120. Centred across the row, a has y = (40 - 10) / 2 = 15 and b
// has y = 10.
Element two_in_row(const Value& main_align, const Value& extra = Value()) {
  Value o = opts({{"main-align"_kw, main_align}});
  // The default extra is not a map and adds nothing. Entries of a real one go in last, so they win
  // over main-align if the key is the same.
  if (extra.is_map())
    for (const auto& [k, v] : extra.entries()) o = o.assoc(k, v);
  return top_left(sized_box(200, 40, row({leaf("a", 20, 10), leaf("b", 30, 20)}, o)));
}

const LayoutCase kCases[] = {
    {"padding",
     {200, 100},
     [] {
       // Only the left 10 and top 5 show in the result; the loosened leaf keeps its 50x20, so the
       // right and bottom insets don't affect its rectangle.
       return top_left(padding({10, 5, 3, 2}, leaf("a", 50, 20)));
     },
     {{"a", {10, 5, 50, 20}}}},
    {"padding_tight_child",
     {200, 100},
     [] { return padding(Insets::all(10), leaf("a", 50, 20)); },
     {{"a", {10, 10, 180, 80}}}},
    {"center", {200, 100}, [] { return center(leaf("a", 50, 20)); }, {{"a", {75, 40, 50, 20}}}},
    {"align_bottom_right",
     {200, 100},
     [] { return align(Alignment::bottom_right(), leaf("a", 50, 20)); },
     {{"a", {150, 80, 50, 20}}}},
    {"align_factor",
     {200, 100},
     [] { return top_left(align(Alignment::center(), leaf("a", 50, 20), 2.0, 3.0).with_key("al"_kw)); },
     {{"al", {0, 0, 100, 60}}, {"a", {25, 20, 50, 20}}}},
    {"sized_box_forces_child",
     {200, 100},
     [] { return top_left(sized_box(100, 50, leaf("a", 10, 10))); },
     {{"a", {0, 0, 100, 50}}}},
    {"sized_box_expand",
     {200, 100},
     [] { return top_left(sized_box(kInfinity, 30, leaf("a", 10, 10))); },
     {{"a", {0, 0, 200, 30}}}},
    {"constrained_box_max",
     {200, 100},
     [] {
       // The limits run min width, max width, min height, max height: the 50x50 leaf is cut to
       // 30x25.
       return top_left(constrained_box({0, 30, 0, 25}, leaf("a", 50, 50)));
     },
     {{"a", {0, 0, 30, 25}}}},
    {"constrained_box_min",
     {200, 100},
     [] {
       // Only the width has a minimum above the leaf's own 10, so it grows to 40 while the height
       // stays 10.
       return top_left(constrained_box({40, kInfinity, 0, kInfinity}, leaf("a", 10, 10)));
     },
     {{"a", {0, 0, 40, 10}}}},
    {"row_start_cross_center",
     {300, 100},
     [] { return two_in_row("start"_kw); },
     {{"a", {0, 15, 20, 10}}, {"b", {20, 10, 30, 20}}}},
    {"row_end", {300, 100}, [] { return two_in_row("end"_kw); }, {{"a", {150, 15, 20, 10}}, {"b", {170, 10, 30, 20}}}},
    {"row_center",
     {300, 100},
     [] { return two_in_row("center"_kw); },
     {{"a", {75, 15, 20, 10}}, {"b", {95, 10, 30, 20}}}},
    {"row_space_between",
     {300, 100},
     [] { return two_in_row("space-between"_kw); },
     {{"a", {0, 15, 20, 10}}, {"b", {170, 10, 30, 20}}}},
    {"row_space_around",
     {300, 100},
     [] { return two_in_row("space-around"_kw); },
     {{"a", {37.5, 15, 20, 10}}, {"b", {132.5, 10, 30, 20}}}},
    {"row_space_evenly",
     {300, 100},
     [] { return two_in_row("space-evenly"_kw); },
     {{"a", {50, 15, 20, 10}}, {"b", {120, 10, 30, 20}}}},
    {"row_cross_start",
     {300, 100},
     [] {
       return two_in_row("start"_kw, opts({{"cross-align"_kw, "start"_kw}}));
     },
     {{"a", {0, 0, 20, 10}}, {"b", {20, 0, 30, 20}}}},
    {"row_cross_end",
     {300, 100},
     [] {
       // The bottoms line up at 40: a starts at 40 - 10 = 30, b at 40 - 20 = 20.
       return two_in_row("start"_kw, opts({{"cross-align"_kw, "end"_kw}}));
     },
     {{"a", {0, 30, 20, 10}}, {"b", {20, 20, 30, 20}}}},
    {"row_cross_stretch",
     {300, 100},
     [] {
       return two_in_row("start"_kw, opts({{"cross-align"_kw, "stretch"_kw}}));
     },
     {{"a", {0, 0, 20, 40}}, {"b", {20, 0, 30, 40}}}},
    {"row_main_size_min",
     {300, 100},
     [] {
       // The row shrinks to 50x20 and is centred at ((300 - 50) / 2, (100 - 20) / 2) = (125, 40);
       // a, 10 high in a 20 high row, sits 5 lower at 45.
       return center(row({leaf("a", 20, 10), leaf("b", 30, 20)}, opts({{"main-size"_kw, "min"_kw}})).with_key("r"_kw));
     },
     {{"r", {125, 40, 50, 20}}, {"a", {125, 45, 20, 10}}}},
    {"row_flex_tight",
     {300, 100},
     [] {
       // The flexible child must fill what the fixed one leaves: 200 - 20 = 180, whatever width it
       // asked for.
       return top_left(sized_box(200, 20, row({leaf("a", 20, 10), expanded(leaf("b", 5, 10))})));
     },
     {{"a", {0, 5, 20, 10}}, {"b", {20, 5, 180, 10}}}},
    {"row_flex_loose",
     {300, 100},
     [] {
       // With the last argument false the share of 180 is only an upper limit, so b keeps its 30.
       return top_left(sized_box(200, 20, row({leaf("a", 20, 10), flexible(leaf("b", 30, 10), 1, false)})));
     },
     {{"b", {20, 5, 30, 10}}}},
    {"row_flex_ratio",
     {300, 100},
     [] {
       // No fixed children, so all 200 px are split 1 to 3: 50 and 150.
       return top_left(sized_box(200, 20, row({expanded(leaf("a", 1, 10), 1), expanded(leaf("b", 1, 10), 3)})));
     },
     {{"a", {0, 5, 50, 10}}, {"b", {50, 5, 150, 10}}}},
    {"column",
     {300, 100},
     [] {
       return top_left(sized_box(
           50, 100, column({leaf("a", 20, 10), expanded(leaf("b", 30, 1))}, opts({{"cross-align"_kw, "start"_kw}}))));
     },
     {{"a", {0, 0, 20, 10}}, {"b", {0, 10, 30, 90}}}},
    {"stack_loose_aligned",
     {300, 100},
     [] {
       // An alignment of 0, 0 is the centre. The stack takes the size of its larger child, 50x50,
       // so b starts at (50 - 20) / 2 = 15.
       return top_left(stack({leaf("a", 50, 50), leaf("b", 20, 20)}, opts({{"alignment"_kw, Value::vector({0, 0})}})));
     },
     {{"a", {0, 0, 50, 50}}, {"b", {15, 15, 20, 20}}}},
    {"stack_expand",
     {300, 100},
     [] {
       return stack({leaf("a", 50, 50)}, opts({{"fit"_kw, "expand"_kw}}));
     },
     {{"a", {0, 0, 300, 100}}}},
    {"stack_positioned",
     {300, 200},
     [] {
       // The fields run left, top, right, bottom, width, height. The plain 100x100 child sizes the
       // stack, and the others are placed against it: b at 100 - 10 - 20 = 70 both ways, while c,
       // held 5 from both sides, becomes 90 wide.
       return top_left(stack({sized_box(100, 100), positioned({10, 20, {}, {}, 30, 40}, leaf("a", 1, 1)),
                              positioned({{}, {}, 10, 10, {}, {}}, leaf("b", 20, 20)),
                              positioned({5, {}, 5, 0, {}, 10}, leaf("c", 1, 1))}));
     },
     {{"a", {10, 20, 30, 40}}, {"b", {70, 70, 20, 20}}, {"c", {5, 90, 90, 10}}}},
    {"wrap_runs",
     {300, 100},
     [] {
       // Two leaves and a gap take 90; a third would need 140 of the 130, so each run holds two at
       // most. The second run starts at 10 + 5 = 15 and is 12 high because of d, which puts e at
       // 15 + 12 + 5 = 32.
       return top_left(sized_box(130, 100,
                                 top_left(wrap({leaf("a", 40, 10), leaf("b", 40, 10), leaf("c", 40, 10),
                                                leaf("d", 40, 12), leaf("e", 40, 10)},
                                               opts({{"spacing"_kw, 10}, {"run-spacing"_kw, 5}})))));
     },
     {{"a", {0, 0, 40, 10}},
      {"b", {50, 0, 40, 10}},
      {"c", {0, 15, 40, 10}},
      {"d", {50, 15, 40, 12}},
      {"e", {0, 32, 40, 10}}}},
    {"wrap_centered_runs",
     {300, 100},
     [] {
       // Runs are centred in the wrap's own width, which shrinks to its widest run of 90 and not
       // to the 130 on offer: c starts at (90 - 40) / 2 = 25.
       return top_left(sized_box(130, 100,
                                 top_left(wrap({leaf("a", 40, 10), leaf("b", 40, 10), leaf("c", 40, 10)},
                                               opts({{"spacing"_kw, 10}, {"alignment"_kw, "center"_kw}})))));
     },
     {{"a", {0, 0, 40, 10}}, {"c", {25, 10, 40, 10}}}},
    {"offstage_takes_no_space",
     {300, 100},
     [] {
       return top_left(column({offstage(true, leaf("a", 50, 50)), leaf("b", 10, 10)},
                              opts({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}})));
     },
     {{"b", {0, 0, 10, 10}}}},
    {"fitted_contain",
     {300, 100},
     [] { return top_left(sized_box(100, 50, fitted_box(Fit::contain, leaf("a", 200, 200)))); },
     {{"a", {25, 0, 50, 50}}}},
    {"fitted_cover",
     {300, 100},
     [] { return top_left(sized_box(100, 50, fitted_box(Fit::cover, leaf("a", 200, 200)))); },
     {{"a", {0, -25, 100, 100}}}},
    {"fitted_scale_down_small",
     {300, 100},
     [] { return top_left(sized_box(100, 50, fitted_box(Fit::scale_down, leaf("a", 20, 10)))); },
     {{"a", {40, 20, 20, 10}}}},
    {"translate",
     {300, 100},
     [] {
       return top_left(translate({10, 5}, leaf("a", 20, 20)));
     },
     {{"a", {10, 5, 20, 20}}}},
    {"scale_about_center",
     {300, 100},
     [] { return top_left(padding(Insets::all(20), scale(2, leaf("a", 20, 20)))); },
     {{"a", {10, 10, 40, 40}}}},
    {"layout_builder_wide",
     {400, 100},
     [] {
       // Only one of the two keys is ever built, so finding it proves which branch ran. The
       // window's 400 is above the limit of 300, and its tight constraints stretch the 1x1 leaf.
       return layout_builder(
           [](RenderNode&, const Constraints& c) { return c.max_w > 300 ? leaf("wide", 1, 1) : leaf("narrow", 1, 1); });
     },
     {{"wide", {0, 0, 400, 100}}}},
    {"layout_builder_narrow",
     {200, 100},
     [] {
       return layout_builder(
           [](RenderNode&, const Constraints& c) { return c.max_w > 300 ? leaf("wide", 1, 1) : leaf("narrow", 1, 1); });
     },
     {{"narrow", {0, 0, 200, 100}}}},
    {"reference_mobile_size",
     reference_mobile_size(),
     [] { return leaf("a", 1, 1); },
     {{"a", {0, 0, 6400.0 / 7, 2880.0 / 7}}}},
};

INSTANTIATE_TEST_SUITE_P(Toolkit, LayoutRule, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return i.param.name; });

// Broken sizes are logged at their element and laid out as zero; nothing else moves.
struct BadCase {
  std::string name;
  // The element comes without a key of its own; the test adds the one it looks up.
  std::function<Element()> bad;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsLoggedAndLaidOutAsZero) {
  // Must be in place before the tree is mounted, or lines logged by the first layout would be
  // missed.
  log::Capture logs;
  UiHarness h({300, 100});
  h.mount(top_left(row({leaf("before", 10, 10), GetParam().bad().with_key("bad"_kw), leaf("after", 10, 10)},
                       opts({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}))));
  // Further frames give a repeated message the chance to show: one line per step would make three,
  // over the limit of two below.
  h.step(3);
  RenderNode* bad = h.find_key("bad"_kw);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->size().width(), 0);
  // The leaf before is 10 wide and the bad child adds nothing, so the next one starts at 10.
  EXPECT_EQ(UiHarness::rect(h.find_key("after"_kw)).x(), 10) << "the row goes on after the bad child";
  EXPECT_FALSE(logs.lines_starting("[UI]").empty());
  EXPECT_LE(logs.lines_starting("[UI]").size(), 2u) << "logged once, not every frame";
}

// The row in the test leaves its children's width unbounded. That is why an infinite width is an
// error here, while sized_box_expand, under a bounded parent, resolves it to 200.
const BadCase kBad[] = {
    {"nan_width", [] { return sized_box(std::nan(""), 10); }},
    {"negative_width", [] { return sized_box(-5, 10); }},
    {"infinite_width_unbounded", [] { return sized_box(kInfinity, 10); }},
    {"nan_padding",
     [] {
       return padding({std::nan(""), 0, -3, 0}, sized_box(0, 0));
     }},
    {"flex_in_unbounded_row", [] { return row({expanded(sized_box(10, 10))}); }},
    {"constraints_with_nan",
     [] {
       return constrained_box({std::nan(""), -1, 0, std::nan("")}, sized_box(0, 5));
     }},
};
INSTANTIATE_TEST_SUITE_P(Toolkit, BadInput, ::testing::ValuesIn(kBad),
                         [](const ::testing::TestParamInfo<BadCase>& i) { return i.param.name; });

TEST(Intrinsics, TextAndRowsReportTheirNaturalWidths) {
  UiHarness h({600, 100});
  h.mount(top_left(row({text("hello world").with_key("t"_kw), sized_box(30, 10)}, opts({{"main-size"_kw, "min"_kw}}))
                       .with_key("r"_kw)));
  RenderNode* t = h.find_key("t"_kw);
  RenderNode* r = h.find_key("r"_kw);
  ASSERT_NE(t, nullptr);
  // With unlimited height the widest the text can want is the one line it was laid out on.
  EXPECT_NEAR(t->max_intrinsic_width(kInfinity), t->size().width(), 0.5);
  EXPECT_LT(t->min_intrinsic_width(kInfinity), t->max_intrinsic_width(kInfinity)) << "the longest word is narrower";
  EXPECT_NEAR(r->max_intrinsic_width(kInfinity), t->size().width() + 30, 0.5);
  // The same loose constraints that top_left hands the row, so the dry answer has to equal the
  // real size exactly.
  EXPECT_EQ(r->dry_layout(Constraints::loose({600, 100})), r->size());
}

}  // namespace layout_test
}  // namespace zorva::ui

namespace zorva::ui {
namespace layout_test {

// A node of its own: lays its children out along a diagonal, answers dry layout alike, paints a
// disc shifted by a paint offset, and is hit only inside that disc.
class DiagonalNode final : public RenderNode {
 protected:
  // Shared by both layouts so that they can't disagree. Each child starts where the previous one's
  // longer side ended: 20x10 goes at 0, 30x30 at 20, and the end, 50, becomes both sides of the
  // node before the constraints are applied.
  QSizeF measure(const Constraints& c, bool dry) {
    double at = 0;
    for (auto& child : children_) {
      const QSizeF s = dry ? child->dry_layout(Constraints{}) : child->run_layout(Constraints{});
      // A dry pass only asks for sizes and must leave the children where they are.
      if (!dry) place(*child, {at, at});
      at += std::max(s.width(), s.height());
    }
    return c.constrain({at, at});
  }
  QSizeF perform_layout(const Constraints& c) override { return measure(c, false); }
  QSizeF compute_dry_layout(const Constraints& c) override { return measure(c, true); }
  QRectF disc() const { return QRectF(QPointF(4, 4), size()); }  // painted 4 px down and right
  // For a 50x50 node the disc reaches 54, past the box's edge, so the extent has to be the disc
  // and not the box.
  QRectF paint_extent() const override { return disc(); }
  void paint(PaintContext& ctx) override {
    ctx.painter.setBrush(QColor(250, 0, 0));
    ctx.painter.setPen(Qt::NoPen);
    ctx.painter.drawEllipse(disc());
    paint_children(ctx);
  }
  // Compares squared distances with the squared radius, width / 2. The radius comes from the width
  // alone, so this matches the painted shape while the node is square.
  bool hit_test_self(QPointF p) override {
    const QPointF d = p - disc().center();
    return d.x() * d.x() + d.y() * d.y() <= size().width() * size().width() / 4;
  }
};
const NodeKind<DiagonalNode> kDiagonal("test/diagonal");

TEST(CustomNode, OwnLayoutDryLayoutPaintOffsetAndHitTest) {
  UiHarness h({200, 200});
  h.mount(align(Alignment::top_left(),
                Element(kDiagonal, Value(), {leaf("a", 20, 10), leaf("b", 30, 30)}).with_key("d"_kw)));
  RenderNode* d = h.find_key("d"_kw);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->size(), QSizeF(50, 50));
  EXPECT_EQ(UiHarness::rect(h.find_key("b"_kw)), QRectF(20, 20, 30, 30));
  EXPECT_EQ(d->dry_layout(Constraints::loose({200, 200})), QSizeF(50, 50));
  // This is the disc's centre, 4 + 50 / 2. Leaf b covers the point too but paints nothing over it.
  // The pixel at (1, 1) below is inside the node's box but outside the disc, so the canvas colour
  // shows.
  EXPECT_TRUE(testing::near(h.pixel({29, 29}), QColor(250, 0, 0))) << "the disc, painted at its offset";
  EXPECT_TRUE(testing::near(h.pixel({1, 1}), h.surface().theme().canvas));
  const auto hit_centre = h.surface().hit_test({29, 29});
  EXPECT_TRUE(std::find(hit_centre.begin(), hit_centre.end(), d) != hit_centre.end());
  // Inside the 50x50 box and clear of both leaves, so only the disc test can reject it: the offset
  // from the centre is (20, -27), and 400 + 729 = 1129 exceeds 25 squared, 625.
  const auto hit_corner = h.surface().hit_test({49, 2});
  EXPECT_TRUE(std::find(hit_corner.begin(), hit_corner.end(), d) == hit_corner.end()) << "outside the disc";
}

}  // namespace layout_test
}  // namespace zorva::ui
