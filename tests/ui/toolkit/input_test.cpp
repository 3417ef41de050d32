// Spans gestures.cpp, tap.cpp and scroll.cpp.
// Pointer input: tap timing against the double-click interval, hit behaviours, hover, drags, and
// scroll views driven by the wheel, drags and their controller.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui {
namespace input_test {

using namespace literals;
using std::chrono::milliseconds;

// Sends presses, moves, releases and wheel steps through a PointerRouter to the harness's surface
// and checks the logged callbacks, the scroll offsets and the pixels; the last test sends a Qt
// wheel event to a canvas instead. ScrollTest builds on the same fixture and adds a scroll
// controller and a record of the notifications heard. Tests pass time by advancing the harness's
// loop, not by sleeping, so tap timing is exact to the millisecond. The controller outlives the
// trees it is mounted with, so an offset carries over from one step of a test to the next.
struct InputTest : ::testing::Test {
  testing::UiHarness h{{400, 300}};
  PointerRouter router{h.surface()};
  std::vector<std::string> log;

  // The interval is otherwise a setting of the platform; the gaps of 299 and 301 ms below have a
  // meaning only against a fixed 300.
  InputTest() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(300); }

  Value record(std::string what) {
    return make_fn(what, [this, what](std::span<const Value> args) {
      std::string line = what;
      // A drag's delta is cut to a whole number, so the log reads "vertical 30"; a tap without a
      // number logs its name alone.
      if (!args.empty() && args[0].is_number()) line += " " + std::to_string(static_cast<int>(args[0].as_number()));
      log.push_back(line);
      return Value();
    });
  }
  // No time passes between press and release, so a gap in the tap tests runs exactly from one
  // release to the next press.
  void tap(QPointF p) {
    router.press(p);
    router.release(p);
  }
  void wait(int ms) { h.loop().advance(milliseconds(ms)); }
  // Shown at the window's top left at its own size (the window's constraints are tight).
  void show(Element e) { h.mount(align(Alignment::top_left(), std::move(e))); }
};

// Many boxes here have nothing in them to hit. An opaque detector takes a press anywhere on its
// area, where one that defers to its child would let it through.
Value opaque(std::initializer_list<std::pair<Value, Value>> entries) {
  return Value::map(entries).assoc("behavior"_kw, "opaque"_kw);
}

TEST_F(InputTest, TapsAgainstTheDoubleClickInterval) {
  struct Case {
    const char* name;
    std::vector<int> gaps;  // ms between one release and the next press; a tap at each
    int wait_after;
    std::vector<std::string> expected;
  };
  // A lone tap has to wait until no second press can follow, so it is missing at 299 ms and there
  // at 300. With gaps of 50 and 50 the first two taps make the double; the third starts afresh and
  // is reported as a single once its own interval has passed.
  const std::vector<Case> cases = {
      {"one tap, reported once the interval has passed", {}, 300, {"tap"}},
      {"one tap, not yet reported just inside the interval", {}, 299, {}},
      {"a double tap reports no single tap", {100}, 1000, {"double"}},
      {"a second press just inside the interval", {299}, 1000, {"double"}},
      {"a second press just past the interval", {301}, 1000, {"tap", "tap"}},
      {"three quick taps: a double, then a single", {50, 50}, 1000, {"double", "tap"}},
  };
  for (const Case& c : cases) {
    log.clear();
    // The case's name is the key, so each case gets a detector of its own, not one that still
    // remembers the taps of the case before.
    show(gesture_detector(opaque({{"on-tap"_kw, record("tap")}, {"on-double-tap"_kw, record("double")}}),
                          sized_box(100, 100))
             .with_key(Value(c.name)));
    tap({50, 50});
    for (int gap : c.gaps) {
      wait(gap);
      tap({50, 50});
    }
    wait(c.wait_after);
    EXPECT_EQ(log, c.expected) << c.name;
    wait(1000);  // nothing left over for the next case
  }
}

TEST_F(InputTest, ATapIsReportedAtOnceWithoutADoubleTapHandlerAndMovementCancelsIt) {
  show(gesture_detector(opaque({{"on-tap"_kw, record("tap")}}), sized_box(100, 100)));
  tap({10, 10});
  EXPECT_EQ(log, std::vector<std::string>{"tap"});
  router.press({10, 10});
  // One pixel past the slop drops the tap for good: moving back to the start before the release
  // does not bring it back.
  router.move({10 + PointerRouter::kSlop + 1, 10}, true);
  router.move({10, 10}, true);
  router.release({10, 10});
  router.press({10, 10});
  // The pointer is far from the press, but no move was sent on the way; a release over the same
  // detector still counts as a tap.
  router.release({90, 90});  // still on the detector
  router.press({10, 10});
  router.release({200, 200});  // off it
  // The second entry comes from the release at (90, 90); the gesture that moved and the release
  // off the detector add nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"tap", "tap"}));
}

// A click acts on what lay under the pointer at the press, as drawn then, whatever a rebuild during
// the click did: rows laid out anew must neither give the pressed row's node another row's handler
// (an Approve that approved the next request), nor take the click from a control that moved, nor
// hand it to one that moved in; a layer that came over the pressed control (a modal), or over
// where it lay as it moved away, stops it.
TEST_F(InputTest, AClickActsOnWhatLayUnderThePointerAtThePressAsItWasDrawnThen) {
  const auto button = [&](const char* name) {
    return gesture_detector(opaque({{"on-tap"_kw, record(name)}}), sized_box(100, 30));
  };
  // A key lets a control keep its node when its place in the column changes. Rows made by button
  // alone are matched by place, which is what the first case needs to put "second" on the node
  // pressed as "first".
  const auto keyed = [&](const char* name) { return button(name).with_key(Value::keyword(name)); };
  const auto gap = [] { return sized_box(100, 30); };
  struct Case {
    const char* what;
    std::function<Element()> at_press, at_release;
    std::vector<std::string> expected;
    // The middle of the first 30 px row; the last case presses at y = 45, the middle of the
    // second.
    QPointF at = {50, 15};
  };
  const std::vector<Case> cases = {
      {"the first row goes: the next row's element lands on the pressed node",
       [&] {
         return column({button("first"), button("second")});
       },
       [&] { return column({button("second")}); },
       {"first"}},
      {"the pressed control moves down from under the pointer",
       [&] { return column({keyed("pressed")}); },
       [&] {
         return column({gap(), keyed("pressed")});
       },
       {"pressed"}},
      {"a control moves up under a pointer that pressed on nothing",
       [&] {
         return column({gap(), keyed("newcomer")});
       },
       [&] { return column({keyed("newcomer")}); },
       {}},
      {"a layer comes over the pressed control that stays",
       [&] { return stack({keyed("covered")}); },
       [&] {
         // The layer has no handler of its own: lying on top and being opaque is enough to stop
         // the click.
         return stack({keyed("covered"), positioned_fill(gesture_detector(opaque({}), gap()))});
       },
       {}},
      {"a layer comes over the pressed control as it moves away",
       [&] { return stack({column({keyed("moved")})}); },
       [&] {
         return stack({column({gap(), keyed("moved")}), positioned_fill(gesture_detector(opaque({}), gap()))});
       },
       {}},
      {"a layer comes over where the pressed control lay as it moves away",
       [&] { return stack({column({keyed("moved")})}); },
       [&] {
         // The layer covers y 0 to 30 only, while the control has moved to 30 to 60 and lies free.
         // The click still stops, as the layer is what the pointer is over now.
         return stack({column({gap(), keyed("moved")}),
                       positioned(Edges{0, 0, {}, {}, 100, 30}, gesture_detector(opaque({}), gap()))});
       },
       {}},
      {"the pressed control moves up and the next row comes under the pointer",
       [&] {
         return column({keyed("above"), keyed("pressed"), keyed("next")});
       },
       [&] {
         // The pressed row goes from y 30..60 to 0..30, and "next" takes its place under the
         // pointer at 45. The tap must go to "pressed", not to the row that moved in.
         return column({keyed("pressed"), keyed("next")});
       },
       {"pressed"},
       {50, 45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    // Both trees of a case carry the same key, so the second mount updates the first and keeps its
    // nodes. With different keys the tree would be replaced and the test would no longer cover a
    // rebuild during a click.
    show(c.at_press().with_key(Value(c.what)));
    router.press(c.at);
    show(c.at_release().with_key(Value(c.what)));
    // Lays out and draws the rebuilt tree, so that the release meets the new positions.
    h.step();
    router.release(c.at);
    EXPECT_EQ(log, c.expected);
  }
}

TEST_F(InputTest, HitBehavioursDecideWhichLayersGetATap) {
  struct Case {
    const char* behavior;
    QPointF at;
    std::vector<std::string> expected;
  };
  // (25, 25) lies on the 50 px child and (150, 150) on the layer beside it, with "below" under
  // both. Translucent lets a press on the bare layer through to what lies beneath, opaque keeps
  // it, and defer takes none unless a child is hit. Ignore leaves out the layer with its child,
  // while absorb takes the press away from the child.
  const std::vector<Case> cases = {
      {"translucent", {150, 150}, {"layer", "below"}},
      {"translucent", {25, 25}, {"child"}},
      {"opaque", {150, 150}, {"layer"}},
      {"defer", {150, 150}, {"below"}},
      {"ignore", {25, 25}, {"below"}},
      {"absorb", {25, 25}, {"layer"}},
  };
  for (const Case& c : cases) {
    log.clear();
    Element child = align(Alignment::top_left(), gesture_detector(Value::map({{"on-tap"_kw, record("child")}}),
                                                                  sized_box(50, 50, colored_box(Qt::red))));
    h.mount(stack(
        {gesture_detector(Value::map({{"on-tap"_kw, record("below")}, {"behavior"_kw, "opaque"_kw}}),
                          sized_box(200, 200)),
         positioned_fill(gesture_detector(
             Value::map({{"on-tap"_kw, record("layer")}, {"behavior"_kw, Value::keyword(c.behavior)}}), child))}));
    tap(c.at);
    // The order counts as well: where two layers get the tap, the upper one is called first.
    EXPECT_EQ(log, c.expected) << c.behavior << " at " << c.at.x();
  }
}

TEST_F(InputTest, APressOutsideADetectorIsReported) {
  show(row({gesture_detector(opaque({{"on-tap-outside"_kw, record("outside")}}), sized_box(100, 100)),
            sized_box(100, 100)}));
  // Inside the detector nothing is logged, as it has no on-tap; the tap on the neighbouring box at
  // x = 150 is the one from outside.
  tap({50, 50});
  EXPECT_TRUE(log.empty());
  tap({150, 50});
  EXPECT_EQ(log, std::vector<std::string>{"outside"});
}

TEST_F(InputTest, HoverRebuildsOnlyTheHoveredElement) {
  int builds[2] = {0, 0};
  auto cell = [&](int i) {
    return sized_box(100, 100, hover_builder([&builds, i](RenderNode&, bool hovered) {
                       // The counts start at 1 from the mount and grow by one for each rebuild, so
                       // they tell which cell was built again.
                       ++builds[i];
                       return colored_box(hovered ? Qt::white : Qt::black);
                     }));
  };
  show(row({cell(0), cell(1)}));
  ASSERT_EQ(builds[0], 1);
  router.move({50, 50}, false);
  h.step();
  EXPECT_EQ(builds[0], 2);
  EXPECT_EQ(builds[1], 1);
  EXPECT_EQ(h.pixel({50, 50}), QColor(Qt::white));
  router.move({60, 50}, false);  // still inside: nothing changes
  h.step();
  EXPECT_EQ(builds[0], 2);
  // Crossing from one cell to the other changes both: the first loses the hover (3 builds) and the
  // second gains it (2).
  router.move({150, 50}, false);
  h.step();
  EXPECT_EQ(builds[0], 3);
  EXPECT_EQ(builds[1], 2);
  EXPECT_EQ(h.pixel({50, 50}), QColor(Qt::black));
  router.leave();
  h.step();
  EXPECT_EQ(builds[1], 3);
  EXPECT_EQ(h.pixel({150, 50}), QColor(Qt::black));
}

TEST_F(InputTest, DragsGoToTheInnermostDetectorOfTheirAxis) {
  // Builds the property names from the axis, such as on-vertical-drag-start, so both detectors log
  // the same set of events under their own axis.
  auto axis_props = [&](const char* axis) {
    const std::string a = axis;
    return Value::map({{Value::keyword("on-" + a + "-drag-start"), record(a + " start")},
                       {Value::keyword("on-" + a + "-drag-update"), record(a)},
                       {Value::keyword("on-" + a + "-drag-end"), record(a + " end")},
                       {"on-tap"_kw, record("tap")}});
  };
  // The two detectors cover the same area, so the direction of the movement decides between them,
  // not the place of the press.
  show(gesture_detector(
      axis_props("vertical"),
      gesture_detector(axis_props("horizontal").assoc("behavior"_kw, "opaque"_kw), sized_box(200, 200))));
  router.press({100, 100});
  router.move({95, 100}, true);  // within the slop
  // The first update covers the whole way from the press, 100 to 80 = -20, with the 5 px that were
  // still within the slop. The next gives 80 to 70 = -10, although y moved by 37.
  router.move({80, 103}, true);  // beyond it, mostly sideways
  router.move({70, 140}, true);  // a horizontal drag follows x only
  router.release({70, 140});
  EXPECT_EQ(log, (std::vector<std::string>{"horizontal start", "horizontal -20", "horizontal -10", "horizontal end"}));
  log.clear();
  router.press({100, 100});
  // The inner detector has no vertical handlers, so the outer one gets this drag. Neither logs a
  // tap, though both have an on-tap.
  router.move({100, 130}, true);
  router.release({100, 130});
  EXPECT_EQ(log, (std::vector<std::string>{"vertical start", "vertical 30", "vertical end"}));
}

// --- scroll views ---------------------------------------------------------------------------------

struct ScrollTest : InputTest {
  ScrollControllerPtr controller = make_scroll_controller();
  std::vector<ScrollNotification> heard;

  // 20 rows of 50 px in a 200 px view: 800 px to scroll.
  Element list(Value extra = Value::map({})) {
    std::vector<Element> rows;
    // The red channel is ten times the row's index, so a single pixel tells which row lies there.
    for (int i = 0; i < 20; ++i) rows.push_back(sized_box(kInfinity, 50, colored_box(QColor(i * 10, 0, 0))));
    // The controller goes in last, over the caller's options, so every list in these tests answers
    // to the same one.
    Value props = std::move(extra).assoc("controller"_kw, box(controller));
    return align(Alignment::top_left(), scroll_listener(
                                            [this](const ScrollNotification& n) {
                                              heard.push_back(n);
                                              return false;
                                            },
                                            sized_box(400, 200, scroll_view(props, column(rows)))));
  }
  // Writes the notifications as one line: S, U and E for start, update and end, with a d where the
  // user's drag caused them. A wheel step thus reads "Sd Ud Ed " and a jump "S U E ".
  std::string phases() const {
    std::string s;
    for (const auto& n : heard)
      s += std::string(n.phase == ScrollNotification::Phase::start    ? "S"
                       : n.phase == ScrollNotification::Phase::update ? "U"
                                                                      : "E") +
           (n.user_drag ? "d" : "") + " ";
    return s;
  }
};

TEST_F(ScrollTest, WheelScrollsWithDragDetailsAndAJumpWithout) {
  h.mount(list());
  // The extent is known only once the list has been laid out: 20 x 50 = 1000 px of content less
  // the 200 px view.
  EXPECT_EQ(controller->max_extent(), 800);
  EXPECT_TRUE(router.wheel({100, 100}, {0, -120}));
  EXPECT_EQ(controller->offset(), PointerRouter::kWheelStep);
  EXPECT_EQ(phases(), "Sd Ud Ed ");
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[1].delta, PointerRouter::kWheelStep);
  h.step();
  EXPECT_EQ(h.pixel({10, 10}), QColor(10, 0, 0));  // row 1 under the top edge

  heard.clear();
  controller->jump_to(500);
  EXPECT_EQ(controller->offset(), 500);
  EXPECT_EQ(phases(), "S U E ");
  h.step();
  // 500 / 50 = 10, so row 10, with red 100, lies at the top edge. The index given to find counts
  // from zero and names the same row.
  EXPECT_EQ(h.pixel({10, 10}), QColor(100, 0, 0));
  EXPECT_EQ(h.rect(h.find("decorated-box"_kw, 10)).top(), 0);
}

// A lazy column scrolled from top to bottom: at every offset it builds only the items in reach
// of the view, and places each where a plain column of the same items has it (every item above
// has been measured by then); at the end the content is as long as the plain column's.
TEST_F(ScrollTest, ALazyColumnBuildsOnlyWhatIsInReachAndPlacesItLikeAPlainColumn) {
  constexpr int kItems = 60;
  // Uneven lengths from 20 to 69 px (20, 57, 44, 31, ...): a column that took its items to be of
  // one length would place them wrongly.
  auto extent = [](int i) { return 20.0 + (i * 37) % 50; };
  auto item = [&](int i) { return sized_box(kInfinity, extent(i), colored_box(QColor(i * 4, 255 - i * 4, 0))); };
  std::vector<double> top(kItems + 1, 0);  // the plain column's layout
  // Running sums: top[i] is where item i starts and top[kItems] the length of the whole content.
  for (int i = 0; i < kItems; ++i) top[i + 1] = top[i] + extent(i);
  int builds = 0;
  Element lazy = lazy_column(kItems, [&](RenderNode&, std::size_t i) {
    ++builds;
    return item(static_cast<int>(i));
  });
  h.mount(align(Alignment::top_left(),
                sized_box(400, 200, scroll_view(Value::map({{"controller"_kw, box(controller)}}), lazy))));
  // How far beyond either edge of the 200 px view an item may still be built.
  const double cache = 250;
  // Each step of 150 px is shorter than the view, so no item is jumped over before it has been
  // measured. The loop ends when the offset reaches the controller's extent.
  for (double offset = 0;; offset += 150) {
    controller->jump_to(offset);
    h.step();
    // Read back rather than taken from the loop, because the last jump goes past the end and is
    // held at the extent.
    const double at = controller->offset();
    const RenderNode* column = h.find("lazy-column"_kw);
    ASSERT_NE(column, nullptr);
    ASSERT_GT(column->child_count(), 0u);
    for (std::size_t k = 0; k < column->child_count(); ++k) {
      const RenderNode& n = column->child(k);
      // The items are made without a key; the column keys each by its index, which tells the test
      // which item a node holds.
      const int i = static_cast<int>(n.element().key().as_int());
      EXPECT_EQ(h.rect(&n).top(), top[i] - at) << "item " << i << " at offset " << at;
      EXPECT_EQ(h.rect(&n).height(), extent(i));
      // An item is in reach if its end is not above the view's top less 250 and its start not
      // below the view's bottom plus 250. At offset 600 that is the stretch from 350 to 1050.
      EXPECT_TRUE(top[i + 1] >= at - cache && top[i] <= at + 200 + cache)
          << "item " << i << " is out of reach at " << at;
    }
    // What the view shows at its top left is the item the plain column has there.
    int under = 0;
    while (top[under + 1] <= at + 1) ++under;
    // The pixel is read 1 px below the edge, hence at + 1 in the search. At offset 150 that is
    // 151, within item 3, which runs from 121 to 152.
    EXPECT_EQ(h.pixel({10, 1}), QColor(under * 4, 255 - under * 4, 0)) << "at offset " << at;
    if (at >= controller->max_extent()) break;
  }
  // The 60 lengths add up to 2690, which leaves 2490 to scroll.
  EXPECT_EQ(controller->max_extent(), top[kItems] - 200);
  EXPECT_LT(builds, kItems * 20) << "items are built per frame in reach, not all of them";

  // Outside a scroll view every item is built.
  h.mount(align(Alignment::top_left(), sized_box(400, 200, lazy_column(5, [&](RenderNode&, std::size_t i) {
                                                   return item(static_cast<int>(i));
                                                 }))));
  EXPECT_EQ(h.find("lazy-column"_kw)->child_count(), 5u);
}

// Scrolling a lazy column keeps the nodes of the items that stay in reach.
TEST_F(ScrollTest, ALazyColumnKeepsTheNodesOfItemsThatStayInReach) {
  h.mount(align(Alignment::top_left(),
                sized_box(400, 200,
                          scroll_view(Value::map({{"controller"_kw, box(controller)}}),
                                      lazy_column(100, [](RenderNode&, std::size_t i) {
                                        // With keys of their own the rows can be looked up by
                                        // name, wherever they stand among the column's children.
                                        return sized_box(kInfinity, 40).with_key(Value("row-" + std::to_string(i)));
                                      })))));
  auto node_of = [&](const std::string& key) -> const RenderNode* {
    const RenderNode* column = h.find("lazy-column"_kw);
    for (std::size_t k = 0; k < column->child_count(); ++k)
      if (column->child(k).element().key() == Value(key)) return &column->child(k);
    return nullptr;
  };
  const RenderNode* before = node_of("row-3");
  ASSERT_NE(before, nullptr);
  // Row 40 starts at 1600, far beyond a view that ends at 200.
  EXPECT_EQ(node_of("row-40"), nullptr);
  controller->jump_to(80);
  h.step();
  // The same address, not just an equal element: row 3 is still in reach, so its node and any
  // state in it must survive the scroll.
  EXPECT_EQ(node_of("row-3"), before);
  EXPECT_EQ(h.rect(before).top(), 3 * 40 - 80);
  controller->jump_to(1400);
  h.step();
  // Row 3 ended at 160, far above a view that now starts at 1400, so its node has left the column
  // and the old pointer must not be used from here on.
  EXPECT_EQ(node_of("row-3"), nullptr);
  ASSERT_NE(node_of("row-40"), nullptr);
  // 1600 - 1400 = 200: the row begins right at the view's lower edge and is built because it is in
  // reach, not because it shows.
  EXPECT_EQ(h.rect(node_of("row-40")).top(), 40 * 40 - 1400);
}

TEST_F(ScrollTest, AShrinkWrappedViewIsAsLongAsItsContentUpToTheRoomGiven) {
  auto view = [&](int rows) {
    std::vector<Element> r;
    for (int i = 0; i < rows; ++i) r.push_back(sized_box(kInfinity, 50));
    return align(Alignment::top_left(),
                 constrained_box(Constraints{0, 400, 0, 200},
                                 scroll_view(Value::map({{"shrink-wrap"_kw, true}, {"controller"_kw, box(controller)}}),
                                             column(r))));
  };
  struct Case {
    int rows;
    double height, extent;
  };
  // The height follows the content until it meets the limit of 200 and the extent takes what is
  // over: 4 rows fit exactly and leave nothing to scroll, 5 make 250 and leave 50. An empty column
  // gives a view of no height.
  for (const Case& c : {Case{0, 0, 0}, Case{3, 150, 0}, Case{4, 200, 0}, Case{5, 200, 50}}) {
    h.mount(view(c.rows));
    EXPECT_EQ(h.rect(h.find("scroll-view"_kw)).height(), c.height) << c.rows << " rows";
    EXPECT_EQ(controller->max_extent(), c.extent) << c.rows << " rows";
  }
}

TEST_F(ScrollTest, OffsetsStayWithinTheExtentWhateverTheDelta) {
  h.mount(list());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double huge = 1e300;
  struct Case {
    const char* name;
    std::function<void()> act;
    double expected;
  };
  // The cases run in this order on one controller, each from the offset the last one left. The NaN
  // wheel must therefore keep the 0 of the case before it and the NaN jump the 800, so moving a
  // case changes what its neighbours expect.
  const std::vector<Case> cases = {
      {"huge wheel down",
       [&] {
         router.wheel({100, 100}, {0, -huge});
       },
       800},
      {"huge wheel up",
       [&] {
         router.wheel({100, 100}, {0, huge});
       },
       0},
      {"NaN wheel",
       [&] {
         router.wheel({100, 100}, {0, nan});
       },
       0},
      {"jump past the end", [&] { controller->jump_to(5000); }, 800},
      {"NaN jump", [&] { controller->jump_to(nan); }, 800},
      {"negative jump", [&] { controller->jump_to(-3); }, 0},
      {"drag far down the page",
       [&] {
         // Starts from the 0 that the negative jump left. The first move gets past the slop and
         // begins the drag; the second goes far beyond the content.
         router.press({100, 150});
         router.move({100, 100}, true);
         router.move({100, -1e9}, true);
         router.release({100, -1e9});
       },
       800},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(controller->offset(), c.expected) << c.name;
  }
  // The return value tells whether anything moved; here the last case has left the offset at 800,
  // the end.
  EXPECT_FALSE(router.wheel({100, 100}, {0, -120})) << "at the end a wheel moves nothing";
}

TEST_F(ScrollTest, ADragScrollsTheViewAndIsReportedAsTheUsers) {
  h.mount(list());
  router.press({100, 150});
  router.move({100, 120}, true);
  router.move({100, 90}, true);
  router.release({100, 90});
  // The content follows the pointer from the press on: 150 to 90 gives 60, with nothing lost to
  // the slop. The two moves make the two updates.
  EXPECT_EQ(controller->offset(), 60);
  EXPECT_EQ(phases(), "Sd Ud Ud Ed ");
}

TEST_F(ScrollTest, DraggingTheBarMovesTheContentByTheBarsScale) {
  h.mount(list());
  // 1 000 px of content in a 200 px view: the bar moves a fifth as fast as the content.
  router.press({395, 20});
  // The bar moves 20 px, and 20 x 5 = 100 px of content.
  router.move({395, 40}, true);
  router.release({395, 40});
  EXPECT_EQ(controller->offset(), 100);
  EXPECT_EQ(phases(), "Sd Ud Ed ");
  heard.clear();
  // The new list takes over the controller with its offset of 100, which the next check builds on.
  h.mount(list(Value::map({{"scrollbar"_kw, false}})));  // no bar: the strip drags the content
  router.press({395, 40});
  // Without the bar the direction turns round: pulling the content up by 20 px scrolls on from 100
  // to 120, one pixel for each pixel.
  router.move({395, 20}, true);
  router.release({395, 20});
  EXPECT_EQ(controller->offset(), 120);
}

TEST_F(ScrollTest, NestedViewsTakeTheWheelAlongTheirOwnAxis) {
  auto inner = make_scroll_controller();
  std::vector<Element> rows;
  rows.push_back(sized_box(
      400, 100,
      scroll_view(Value::map({{"axis"_kw, "horizontal"_kw}, {"controller"_kw, box(inner)}}), sized_box(1000, 100))));
  for (int i = 0; i < 5; ++i) rows.push_back(sized_box(kInfinity, 100));
  show(sized_box(400, 200, scroll_view(Value::map({{"controller"_kw, box(controller)}}), column(rows))));
  // The point lies over both views. The sideways wheel goes to the inner one, which has 1000 - 400
  // = 600 px to scroll.
  EXPECT_TRUE(router.wheel({50, 50}, {-120, 0}));
  EXPECT_EQ(inner->offset(), PointerRouter::kWheelStep);
  // The inner view cannot scroll this way, so the wheel passes through to the outer one and the
  // inner offset stays as it was.
  EXPECT_TRUE(router.wheel({50, 50}, {0, -120}));
  EXPECT_EQ(controller->offset(), PointerRouter::kWheelStep);
  EXPECT_EQ(inner->offset(), PointerRouter::kWheelStep);
}

TEST_F(ScrollTest, TheCanvasPassesWheelEventsOn) {
  Canvas canvas;
  canvas.resize(400, 200);
  canvas.show();
  canvas.set_root(list());
  // The first frame lays out the list; before it the view has no extent to scroll within.
  h.loop().advance(Surface::kFrameInterval);
  // The angle delta of -240 is twice the -120 that moves the view by one wheel step elsewhere in
  // these tests, hence two steps.
  QWheelEvent e(QPointF(100, 100), canvas.mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -240), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&canvas, &e);
  EXPECT_EQ(controller->offset(), 2 * PointerRouter::kWheelStep);
}

}  // namespace input_test
}  // namespace zorva::ui
