// The multi-line frame on the real store: how options, a frame map and the nine UI frame values
// resolve into the border's look (one table), the nine subscriptions under the frame's scope,
// settings changes gliding every frame, a frame moved by its scope key, a broken contract, and
// the context panel in both styles.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/subscriptions.h"
#include "app/styles/image_palette.h"
#include "core/edn.h"
#include "support/ui/ui_harness.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/style_test_support.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/props.h"
#include "ui/widgets/multi_line_border.h"

namespace zorva::app::styles {
namespace multi_line_frame_test {

using namespace literals;
using namespace std::chrono_literals;
using testing::argb;
using ui::testing::UiHarness;
using ui::widgets::MultiLineBorderState;
using ui::widgets::PaintedMultiLineBorder;
namespace conn = state::connection;

// Mounts real frames in a harness, writes frame values to the real store and reads back the look
// that the border resolved. A test writes its values, sets a tree as root, steps once so that the
// tree rebuilds, and settles when it wants the final look instead of a glide in progress. The
// store and its subscriptions are process-wide and are started over for each test, while harness
// and child belong to the fixture. Subscriptions are checked through the store's own registry, by
// the scope at the end of their keys.
const std::vector<Value>& frame_attrs() {
  static const std::vector<Value> attrs = {
      "ui/frame-outer-radius"_kw, "ui/frame-outer-inner-radius"_kw, "ui/frame-inner-radius"_kw,  "ui/frame-inset"_kw,
      "ui/frame-gap"_kw,          "ui/frame-outer-line?"_kw,        "ui/frame-glass-opacity"_kw, "ui/frame-fill"_kw,
      "ui/frame-border-color"_kw};
  return attrs;
}

// Dereferences the lookup without a check, so pass a name that has a palette colour, such as red
// or blue. The table below relies on black and white having none.
QColor palette(const char* name) { return qcolor(*image_palette::palette_color(Value::keyword(name))); }

// Googletest creates a new fixture object for each test, so harness and child start fresh, unlike
// the store.
class MultiLineFrameTest : public ::testing::Test {
 protected:
  // The harness already exists at this point but holds no tree yet, so the store can be started
  // over before a frame subscribes to it.
  void SetUp() override { conn::init(state::db::default_conn_config()); }
  // Retracts every frame value, then writes the given ones.
  void ui_values(const Value& values) {
    // Writing nil retracts a value. Without this pass a slate fill or a hidden outer line from one
    // table case would leak into the next, as the cases share one store.
    for (const Value& attr : frame_attrs()) state::transactions::set_ui_value(attr, Value());
    for (const MapEntry& e : values.entries()) state::transactions::set_ui_value(e.key, e.val);
  }
  // Options are a plain map, so the child element goes in as a Value. The same child serves each
  // rebuild within a test.
  Value with_child(Value options) { return std::move(options).assoc("child"_kw, child_.value()); }
  // Looks the border up anew on each call, counting matches from zero. It gives null when there is
  // no such node or its state has another type, so assert on it first where the border may be
  // missing.
  MultiLineBorderState* border(std::size_t nth = 0) const {
    ui::RenderNode* n = h.find("multi-line-border"_kw, nth);
    return n ? dynamic_cast<MultiLineBorderState*>(n->state()) : nullptr;
  }
  // The subscription keys that end in `scope`.
  std::vector<Value> keys_under(const Value& scope) const {
    std::vector<Value> out;
    // Matches vectors that begin with :ui/value and end with the scope, such as :test/frame-a. The
    // count is tested first, because an empty vector would otherwise be asked for element -1. Keys
    // are copied out, so they can still be looked up after the frame has gone.
    for (const auto& [key, entry] : conn::subscriptions().subscriptions)
      if (key.is_vector() && key.count() > 0 && key.nth(static_cast<std::int64_t>(key.count()) - 1) == scope &&
          key.nth(0) == "ui/value"_kw)
        out.push_back(key);
    return out;
  }

  // The 300 by 200 child leaves 100 pixels free on the right and below, which gives the pixel
  // checks some bare background to compare with.
  UiHarness h{{400, 300}};
  ui::Element child_ = ui::sized_box(300, 200);
};

// Cases run in order on one harness, and the frame may stay on screen from one to the next; each
// therefore clears the values first and settles before it compares.
TEST_F(MultiLineFrameTest, ResolvesOptionsFrameMapsAndUiValues) {
  // The defaults describe the look with no options and no stored values. A case changes just the
  // fields in which it differs, so each row also checks that everything it leaves out stays at its
  // default.
  struct Want {
    double outer = 0, step = 0, inner = 0, inset = 7, gap = 7;
    bool outerLine = true;
    double glass = 1, slate = 0, parchment = 0;
    QColor color = argb(0xFFC6A052);  // frame_primary() with nothing set: gold
    ui::Insets padding{};
    int glassAlpha = 46, top = 48, bottom = 100;
    double bumpRadius = 0, bumpProtrusion = 0;
  };
  // The function receives a fresh Want and edits it in place; an empty one expects the pure
  // defaults.
  struct Case {
    std::string name;
    Value ui;
    Value options;
    std::function<void(Want&)> want;
  };
  // Each value here differs from its default, for example gap 3 against 7 and inset 9 against 7,
  // so a case can tell a stored value from a default. The fill and the glass opacity are left
  // unset.
  const Value some_ui = Value::map({{"ui/frame-outer-radius"_kw, 5.0},
                                    {"ui/frame-outer-inner-radius"_kw, 3.0},
                                    {"ui/frame-inner-radius"_kw, 4.0},
                                    {"ui/frame-inset"_kw, 9.0},
                                    {"ui/frame-gap"_kw, 3.0},
                                    {"ui/frame-outer-line?"_kw, false},
                                    {"ui/frame-border-color"_kw, "blue"_kw}});
  // The palette's red as an integer, which lets a case supply a colour by number and still compare
  // the result with the named one.
  const Value red_int = Value(static_cast<std::int64_t>(palette("red").rgba()));
  const Value cyan = Value(std::int64_t{0xFF18C8E0});
  const std::vector<Case> cases = {
      {"nothing given, nothing stored", Value::map({}), Value::map({}), [](Want&) {}},
      {"the UI values", some_ui, Value::map({}),
       [](Want& w) {
         // The stored numbers arrive unchanged, while the glass weight stays at its default
         // because no fill is stored.
         w.outer = 5, w.step = 3, w.inner = 4, w.inset = 9, w.gap = 3, w.outerLine = false;
         w.color = palette("blue");
       }},
      {"a frame map replaces them all, and its palette colour beats :border-color", some_ui,
       Value::map({{"frame"_kw, Value::map({{"border"_kw, "red"_kw}})}, {"border-color"_kw, cyan}}),
       [](Want& w) { w.color = palette("red"); }},
      {"a frame map's gap is clamped above", Value::map({}), Value::map({{"frame"_kw, Value::map({{"gap"_kw, 30}})}}),
       [](Want& w) { w.gap = 12; }},
      {"and below", Value::map({}), Value::map({{"frame"_kw, Value::map({{"gap"_kw, -2}})}}),
       [](Want& w) { w.gap = 0; }},
      {"no fill pads the content by the gap", Value::map({}), Value::map({{"fill"_kw, "none"_kw}, {"padding"_kw, 10}}),
       [](Want& w) {
         // With no fill the three weights are all zero, and the padding grows by the gap: 10 + 7 =
         // 17 on each side.
         w.glass = 0;
         w.padding = ui::Insets::all(17);
       }},
      {"a forced parchment beats the UI's slate", Value::map({{"ui/frame-fill"_kw, "slate"_kw}}),
       Value::map({{"fill"_kw, "parchment"_kw}}), [](Want& w) { w.glass = 0, w.parchment = 1; }},
      {"the UI's parchment is normalised to glass", Value::map({{"ui/frame-fill"_kw, "parchment"_kw}}), Value::map({}),
       [](Want&) {}},
      {"the UI's slate", Value::map({{"ui/frame-fill"_kw, "slate"_kw}}), Value::map({}),
       [](Want& w) { w.glass = 0, w.slate = 1; }},
      {"an unknown fill is ignored for the frame map's", Value::map({}),
       Value::map({{"fill"_kw, "foo"_kw}, {"frame"_kw, Value::map({{"fill"_kw, "slate"_kw}})}}),
       [](Want& w) { w.glass = 0, w.slate = 1; }},
      {"the glass tint follows the UI opacity, not the frame map's", Value::map({{"ui/frame-glass-opacity"_kw, 10.0}}),
       Value::map({{"frame"_kw, Value::map({{"opacity"_kw, 40}})}}),
       [](Want& w) { w.glassAlpha = 26, w.bottom = 57, w.top = 27; }},
      {"an explicit colour beats the UI's border name", some_ui, Value::map({{"border-color"_kw, cyan}}),
       [](Want& w) {
         // Same numbers as in the case of the UI values: a colour option replaces the colour
         // alone, whereas a frame map replaces the stored values as a group.
         w.outer = 5, w.step = 3, w.inner = 4, w.inset = 9, w.gap = 3, w.outerLine = false;
         w.color = argb(0xFF18C8E0);
       }},
      {"a frame map's name without a palette colour falls through to :border-color", Value::map({}),
       Value::map({{"frame"_kw, Value::map({{"border"_kw, "black"_kw}})}, {"border-color"_kw, red_int}}),
       [](Want& w) { w.color = palette("red"); }},
      {"a UI name without a palette colour falls through to frame_primary()",
       Value::map({{"ui/frame-border-color"_kw, "white"_kw}}), Value::map({}), [](Want&) {}},
      {"the bump, and padding on each side", Value::map({}),
       Value::map(
           {{"bump-radius"_kw, 64}, {"bump-protrusion"_kw, 22}, {"padding"_kw, ui::props::insets({1, 2, 3, 4})}}),
       [](Want& w) {
         w.bumpRadius = 64, w.bumpProtrusion = 22;
         // The glass fill is in force here, so the gap is not added and the four sides come
         // through as given.
         w.padding = {1, 2, 3, 4};
       }},
      {"false options read as absent", Value::map({}),
       Value::map({{"bump-radius"_kw, false}, {"padding"_kw, false}, {"fill"_kw, false}, {"border-color"_kw, false}}),
       [](Want&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_values(c.ui);
    // Aligning to the top left lets the frame take its own size instead of the whole surface.
    h.surface().set_root(ui::align(ui::Alignment{-1, -1}, visual_style::multi_line_frame(with_child(c.options))));
    h.step();
    ASSERT_NE(border(), nullptr);
    h.settle();  // a frame that stays on screen glides from the previous case's look
    Want w;
    c.want(w);
    const PaintedMultiLineBorder& look = border()->look();
    // Doubles are compared exactly, here and below, so a finished glide has to land on its target
    // and not merely near it.
    EXPECT_EQ(look.outerRadius, w.outer);
    EXPECT_EQ(look.stepRadius, w.step);
    EXPECT_EQ(look.innerRadius, w.inner);
    EXPECT_EQ(look.inset, w.inset);
    EXPECT_EQ(look.gap, w.gap);
    EXPECT_EQ(look.showOuterLine, w.outerLine);
    EXPECT_EQ(look.glassWeight, w.glass);
    EXPECT_EQ(look.slateWeight, w.slate);
    EXPECT_EQ(look.parchmentWeight, w.parchment);
    EXPECT_EQ(look.color, w.color) << look.color.name(QColor::HexArgb).toStdString();
    EXPECT_EQ(look.padding, w.padding);
    EXPECT_EQ(look.glassAlpha, w.glassAlpha);
    EXPECT_EQ(look.topAlpha, w.top);
    EXPECT_EQ(look.bottomAlpha, w.bottom);
    EXPECT_EQ(look.bumpRadius, w.bumpRadius);
    EXPECT_EQ(look.bumpProtrusion, w.bumpProtrusion);
  }
}

TEST_F(MultiLineFrameTest, TheOuterLineIsHiddenOnlyByFalse) {
  // Three states matter: nil, false and true. Nil must read as shown, so a plain truth test on the
  // stored value would fail the first pair.
  for (const auto& [value, shown] :
       {std::pair{Value(), true}, std::pair{Value(false), false}, std::pair{Value(true), true}}) {
    ui_values(Value::map({{"ui/frame-outer-line?"_kw, value}}));
    h.surface().set_root(visual_style::multi_line_frame(with_child(Value::map({}))));
    h.step();
    h.settle();
    EXPECT_EQ(border()->look().showOuterLine, shown) << edn::print(value);
  }
}

TEST_F(MultiLineFrameTest, HoldsNineSubscriptionsUnderItsScopeUntilItLeaves) {
  ui_values(Value::map({}));
  int rebuilds = 0;
  // The padding is captured by value, since the builder runs after this lambda has returned and a
  // reference to its parameter would dangle. The counter outlives the tree and can be captured by
  // reference.
  const auto tree = [&](double padding) {
    return ui::builder([&, padding](ui::RenderNode&) {
      ++rebuilds;
      return visual_style::multi_line_frame(
          with_child(Value::map({{"scope-key"_kw, "test/frame-a"_kw}, {"padding"_kw, padding}})));
    });
  };
  h.mount(tree(1));
  // Taken while the frame is mounted and kept as the list for the later checks, so those look at
  // the very same subscriptions.
  const std::vector<Value> keys = keys_under("test/frame-a"_kw);
  ASSERT_EQ(keys.size(), 9u);
  // One watcher per key: the frame subscribes once to each value.
  for (const Value& key : keys)
    EXPECT_EQ(conn::subscriptions().subscriptions.at(key)->state->watch_count(), 1u) << edn::print(key);

  // A rebuild with new options opens nothing new.
  const std::size_t registered = conn::subscriptions().subscriptions.size();
  // A new builder with the same scope key, so the frame should be updated in place and not
  // subscribe a second time.
  h.surface().set_root(tree(5));
  h.step();
  // The registry's size catches a subscription under a new key, the watcher counts below a second
  // watch on an old one.
  EXPECT_EQ(conn::subscriptions().subscriptions.size(), registered);
  for (const Value& key : keys) EXPECT_EQ(conn::subscriptions().subscriptions.at(key)->state->watch_count(), 1u);
  // Shows that the rebuild really happened. It is read after a single step without settling, so
  // the padding has to change at once and not glide.
  EXPECT_EQ(border()->look().padding, ui::Insets::all(5));

  // Replacing the root takes the frame off the screen, which must end its watches.
  h.surface().set_root(ui::sized_box(1, 1));
  h.step();
  // The entries are fetched with at(), so they are expected to be still registered; being released
  // means that their watcher count is down to zero.
  for (const Value& key : keys)
    EXPECT_EQ(conn::subscriptions().subscriptions.at(key)->state->watch_count(), 0u) << "released";

  // Without a scope key the frame's own scope names them.
  h.surface().set_root(visual_style::multi_line_frame(with_child(Value::map({}))));
  h.step();
  EXPECT_EQ(keys_under("app.styles.visual-style/multi-line-frame"_kw).size(), 9u);
  EXPECT_TRUE(border()->element().key().is_nil()) << "and its border has no identity";
}

// One store write has to reach three frames: two with scope keys of their own and one with neither
// key nor child.
TEST_F(MultiLineFrameTest, WritingAFrameValueGlidesEveryFrameOnScreen) {
  ui_values(Value::map({{"ui/frame-gap"_kw, 7.0}}));
  const auto framed = [&](const char* scope) {
    return visual_style::multi_line_frame(
        Value::map({{"child"_kw, ui::sized_box(100, 100).value()}, {"scope-key"_kw, Value::keyword(scope)}}));
  };
  h.mount(ui::row({framed("test/left"), framed("test/right"), visual_style::multi_line_frame(Value::map({}))}));
  state::transactions::set_ui_value("ui/frame-gap"_kw, 9.0);
  // The step lets the frames rebuild with the new gap, which sets the glides going; the clock
  // moves on further below.
  h.step();
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_NE(border(i), nullptr);
    EXPECT_TRUE(border(i)->animating()) << i;
  }
  // 94 frames of 16 ms. The gap runs from 7 to 9, so halfway is 8, and the limits of 7.5 and 8.5
  // accept a border that is roughly there. One that jumped to 9 or stayed at 7 fails.
  h.loop().advance(1504ms);
  EXPECT_GT(border(0)->look().gap, 7.5);
  EXPECT_LT(border(0)->look().gap, 8.5);
  h.settle();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(border(i)->look().gap, 9) << i;
}

TEST_F(MultiLineFrameTest, AFrameMovedByItsScopeKeyKeepsItsGlide) {
  ui_values(Value::map({{"ui/frame-gap"_kw, 7.0}}));
  // Both trees use these same options, so the scope key is what links the frame's old place with
  // its new one.
  const Value options = with_child(Value::map({{"scope-key"_kw, "test/moving"_kw}}));
  h.mount(ui::column({visual_style::multi_line_frame(options)}));
  // Kept to compare addresses after the move; it is not dereferenced.
  MultiLineBorderState* before = border();
  state::transactions::set_ui_value("ui/frame-gap"_kw, 9.0);
  h.step();
  h.loop().advance(992ms);
  const double gap = border()->look().gap;
  // Makes sure that the glide is under way before the move. At exactly 7 the later comparison
  // could not tell a continued glide from a restarted one.
  ASSERT_GT(gap, 7);
  // The parent changes from a column to a row and a padding is added, so neither position nor
  // depth matches the old tree.
  h.surface().set_root(
      ui::row({ui::sized_box(20, 1), ui::padding(ui::Insets::all(8), visual_style::multi_line_frame(options))}));
  h.step();
  EXPECT_EQ(border(), before) << "the same border state, in its new place";
  EXPECT_TRUE(border()->animating());
  // A border that had started again would be back near 7 after this one step, below the gap noted
  // before the move.
  EXPECT_GT(border()->look().gap, gap) << "going on, not restarted";
  h.settle();
  EXPECT_EQ(border()->look().gap, 9);
}

TEST_F(MultiLineFrameTest, ANonNumericValueBlanksTheFrameAndNothingElse) {
  ui_values(Value::map({}));
  // A string stands where the gap's number belongs. The green box beside the frame is the witness
  // that the rest of the row still builds and paints.
  h.mount(
      ui::row({visual_style::multi_line_frame(with_child(Value::map({{"frame"_kw, Value::map({{"gap"_kw, "wide"}})}}))),
               ui::sized_box(50, 50, ui::colored_box(QColor(0, 200, 0)))}));
  EXPECT_EQ(h.find("multi-line-border"_kw), nullptr);
  // The outer node stays in the tree but takes no space, while the border inside it is missing.
  EXPECT_EQ(UiHarness::rect(h.find("multi-line-frame"_kw)).size(), QSizeF(0, 0));
  // With the frame at zero width the green box begins at x = 0, and being 50 by 50 and centred in
  // a height of 300 it covers y from 125 to 175. The probe is its centre.
  EXPECT_EQ(h.pixel({25, 150}), QColor(0, 200, 0)) << "the rest of the screen stays";
}

TEST_F(MultiLineFrameTest, TheContextPanelFramesInTheFancyStyleOnly) {
  ui_values(Value::map({}));
  {
    // Lives until the end of the block, so the fancy style is given up before the simple one is
    // set up.
    testing::StyleScope fancy("fancy");
    h.mount(ui::align(ui::Alignment{-1, -1}, visual_style::context_panel(child_)));
    ASSERT_NE(border(), nullptr);
    EXPECT_EQ(border()->look().color, qcolor(visual_style::frame_primary()));
    EXPECT_EQ(border()->look().padding, ui::Insets::all(12));
    // The child of 300 by 200 plus padding of 12 on each side makes 324 by 224, and the border
    // itself starts 12 in from the panel's corner.
    EXPECT_EQ(UiHarness::rect(h.find("multi-line-border"_kw)), QRectF(12, 12, 324, 224));
    EXPECT_EQ(keys_under("app.styles.visual-style/context-panel"_kw).size(), 9u);

    // The overload with a colour replaces the one from frame_primary(). The frame stays on screen,
    // so its colour glides and must settle before the check.
    h.surface().set_root(ui::align(ui::Alignment{-1, -1}, visual_style::context_panel(Color{0xFFB03030}, child_)));
    h.step();
    h.settle();
    EXPECT_EQ(border()->look().color, argb(0xFFB03030));
  }
  testing::StyleScope simple("simple");
  h.surface().set_root(ui::align(ui::Alignment{-1, -1}, visual_style::context_panel(ui::sized_box(300, 200))));
  h.step();
  EXPECT_EQ(h.find("multi-line-frame"_kw), nullptr);
  // The probe is the middle of the 300 by 200 box, where the panel's own background shows because
  // the child paints nothing.
  EXPECT_EQ(h.pixel({150, 100}), argb(0xFF0D1015)) << "the plain box, no frame, no padding";
  // One pixel past the box's right edge must look like the far corner of the surface, which proves
  // that the panel is no wider than its child.
  EXPECT_EQ(h.pixel({301, 100}), h.pixel({390, 290}));
}

}  // namespace multi_line_frame_test
}  // namespace zorva::app::styles
