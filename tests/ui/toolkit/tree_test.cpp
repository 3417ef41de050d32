// Spans element.cpp, render_node.cpp and stateful.cpp.
// The render tree across rebuilds: state kept by key, moved by a global key, renewed by a new key;
// stateful builders; failing builds; offstage state; changes during a build.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/edn.h"
#include "core/log.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui {
namespace tree_test {

using namespace literals;
using testing::UiHarness;

// A state that remembers which instance it is and what happened to it.
struct Probe final : State {
  // Shared by every Probe in the process, so counts and lists carry over from test to test. A test
  // that relies on ids or on what was disposed calls reset() before it mounts anything.
  static inline int made = 0;
  static inline std::vector<int> disposed;
  static inline std::vector<std::string> updates;
  int id = 0;
  int builds = 0;
  // Ids follow the order of creation from 1 after a reset, so the expected lists below can be
  // written out as plain numbers. An id of 0 means init() has not run.
  void init() override { id = ++made; }
  // Records old label, arrow, new label as EDN text, so strings keep their quotes: a rebuild from
  // a to a2 is logged as "a"->"a2" with the quotes included. The order of the entries is the order
  // in which states were told.
  void did_update(const Element& old) override {
    updates.push_back(to_edn(old.prop("label"_kw)) + "->" + to_edn(element().prop("label"_kw)));
  }
  void dispose() override { disposed.push_back(id); }
  // The fixed height of 10 is what the position checks count on: a probe below another in a column
  // starts at y 10.
  Element build() override {
    ++builds;
    return sized_box(10, 10);
  }
  static void reset() {
    made = 0;
    disposed.clear();
    updates.clear();
  }
};
const StateKind<Probe> kProbe("test/probe");

// Without a key the probe is matched by kind and position; with one, its state goes where the key
// goes.
Element probe(const char* label, Value key = Value()) {
  return Element(kProbe, Value::map({{"label"_kw, Value(label)}}), {}, std::move(key));
}

// The cast is unchecked, so a non-null node must be one built from kProbe. A null node gives -1,
// which no probe ever has, since ids start at 1.
int id_of(RenderNode* n) { return n ? static_cast<Probe*>(n->state())->id : -1; }

std::vector<int> ids(UiHarness& h) {
  std::vector<int> out;
  for (RenderNode* n : h.find_all("test/probe"_kw)) out.push_back(id_of(n));
  return out;
}

TEST(Tree, StateFollowsKeysAcrossRebuilds) {
  Probe::reset();
  UiHarness h({200, 200});
  h.mount(column({probe("a", "a"_kw), probe("b", "b"_kw), probe("c", "c"_kw)}));
  EXPECT_EQ(ids(h), (std::vector<int>{1, 2, 3}));

  // Reordered: each state goes with its key; nothing is made or disposed.
  h.surface().set_root(column({probe("c", "c"_kw), probe("a2", "a"_kw), probe("b", "b"_kw)}));
  h.step();
  // Probes were numbered a=1, b=2, c=3 at the mount, so the order c, a, b reads 3, 1, 2. Matching
  // by position instead would leave 1, 2, 3.
  EXPECT_EQ(ids(h), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(Probe::made, 3);
  EXPECT_TRUE(Probe::disposed.empty());
  EXPECT_EQ(Probe::updates, (std::vector<std::string>{"\"c\"->\"c\"", "\"a\"->\"a2\"", "\"b\"->\"b\""}))
      << "each state is told of its new element with the old properties";

  // A new key at the same place gives fresh state and disposes the old.
  h.surface().set_root(column({probe("c", "c"_kw), probe("a2", "a-new"_kw), probe("b", "b"_kw)}));
  h.step();
  // The key a is gone, so probe 1 is disposed and a-new gets the fourth state made; c and b keep 3
  // and 2.
  EXPECT_EQ(ids(h), (std::vector<int>{3, 4, 2}));
  EXPECT_EQ(Probe::disposed, (std::vector<int>{1}));

  // Unkeyed elements match by kind and position.
  h.surface().set_root(column({probe("x"), probe("y")}));
  h.step();
  // The ids are captured rather than written out, because what matters is that the next rebuild,
  // with new labels and still no keys, leaves them as they are.
  const std::vector<int> unkeyed = ids(h);
  h.surface().set_root(column({probe("x2"), probe("y2")}));
  h.step();
  EXPECT_EQ(ids(h), unkeyed);
}

TEST(Tree, GlobalKeyMovesNodeAndStateToAnotherParent) {
  Probe::reset();
  const Value gk = make_global_key("moving");
  UiHarness h({200, 200});
  // The two columns have keys of their own so that the parent of the moving probe can be told
  // apart by key before and after.
  h.mount(row({column({probe("m", gk)}).with_key("left"_kw), column({probe("other")}).with_key("right"_kw)}));
  RenderNode* before = h.find_key(gk);
  ASSERT_NE(before, nullptr);
  const int id = id_of(before);
  EXPECT_EQ(before->parent()->element().key(), "left"_kw);

  // The key leaves an earlier sibling and turns up in a later one, so its node must outlive being
  // dropped by the old parent; disposing it at once would lose the state.
  h.surface().set_root(
      row({column({}).with_key("left"_kw), column({probe("other"), probe("m", gk)}).with_key("right"_kw)}));
  h.step();
  RenderNode* after = h.find_key(gk);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after, before) << "the same node";
  EXPECT_EQ(id_of(after), id);
  EXPECT_EQ(after->parent()->element().key(), "right"_kw);
  EXPECT_TRUE(Probe::disposed.empty());
  // The other probe, 10 high, now sits above it in the right column.
  EXPECT_EQ(UiHarness::rect(after).y(), 10) << "laid out at its new place";

  // Moving the other way (from a later sibling into an earlier one) keeps it too.
  h.surface().set_root(
      row({column({probe("m", gk)}).with_key("left"_kw), column({probe("other")}).with_key("right"_kw)}));
  h.step();
  EXPECT_EQ(id_of(h.find_key(gk)), id);
  EXPECT_TRUE(Probe::disposed.empty());
}

TEST(Tree, DuplicateGlobalKeyIsLoggedAndDrawnAsNothing) {
  Probe::reset();
  log::Capture logs;
  const Value gk = make_global_key("twice");
  UiHarness h({200, 200});
  h.mount(column({probe("first", gk), probe("second", gk), probe("third")}));
  // Two of the three probes exist: one holder of the shared key and the unkeyed third.
  EXPECT_EQ(h.find_all("test/probe"_kw).size(), 2u);
  EXPECT_EQ(logs.lines_starting("[UI] duplicate global key").size(), 1u);
}

// Regression: a part refused a taken global key stayed empty after the key's holder left (the
// playback panel after a cross-fade out of cinematic mode).
TEST(Tree, ARefusedGlobalKeyIsPlacedOnceItsHolderLeaves) {
  Probe::reset();
  log::Capture logs;
  const Value gk = make_global_key("handed-over");
  // The cell drives the holder's part alone, so clearing it later rebuilds nothing around the
  // waiting probe.
  const Ref<app::state::Cell> holder_shown = app::state::make_cell(Value(true));
  UiHarness h({200, 200});
  h.mount(column(
      {watch_cell(holder_shown,
                  [gk](RenderNode&, const Value& shown) { return shown.truthy() ? probe("holder", gk) : Element(); }),
       padding(Insets::all(4), probe("waiting", gk))}));
  ASSERT_EQ(logs.lines_starting("[UI] duplicate global key").size(), 1u);
  ASSERT_EQ(h.find_all("test/probe"_kw).size(), 1u);
  EXPECT_EQ(h.find_key(gk)->element().prop("label"_kw), Value("holder"));

  holder_shown->reset(Value(false));
  h.step(2);
  RenderNode* placed = h.find_key(gk);
  ASSERT_NE(placed, nullptr) << "the refused part is placed without any rebuild of its own";
  EXPECT_EQ(placed->element().prop("label"_kw), Value("waiting"));
  // The holder's part now takes no height, which leaves just the padding of 4 above the placed
  // probe.
  EXPECT_EQ(UiHarness::rect(placed).y(), 4);
}

// Each global-key scope names its own node by a key: the same key is drawn once in each, moves
// within its scope keeping its state, and starts afresh when it crosses into another.
TEST(Tree, GlobalKeyScopesHoldTheSameKeyOnceEach) {
  Probe::reset();
  log::Capture logs;
  const Value gk = make_global_key("per-scope");
  UiHarness h({200, 200});
  // The flag moved shifts a into the padding inside scope one; crossed shifts b from scope two to
  // scope three. An empty Element stands in at each vacated place, so the children around it keep
  // their positions.
  auto tree = [&](bool moved, bool crossed) {
    Element a = probe("a", gk);
    Element b = probe("b", gk);
    return row({global_key_scope(column({moved ? Element() : a, padding(Insets::all(2), moved ? a : Element())}))
                    .with_key("one"_kw),
                global_key_scope(column({crossed ? Element() : b})).with_key("two"_kw),
                global_key_scope(column({crossed ? b : Element()})).with_key("three"_kw)});
  };
  h.mount(tree(false, false));
  std::vector<RenderNode*> probes = h.find_all("test/probe"_kw);
  ASSERT_EQ(probes.size(), 2u);
  // Nodes are found in tree order, so index 0 is a and index 1 is b. That still holds after the
  // change, as scope three also comes after scope one.
  const int first = id_of(probes[0]), second = id_of(probes[1]);
  EXPECT_NE(first, second);

  h.surface().set_root(tree(true, true));
  h.step();
  probes = h.find_all("test/probe"_kw);
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(id_of(probes[0]), first) << "moved within its scope";
  // Measured from the scope's own corner: the empty first child adds no height, so only the
  // padding of 2 on each side is left.
  EXPECT_EQ(UiHarness::rect(probes[0]).topLeft() - UiHarness::rect(h.find_key("one"_kw)).topLeft(), QPointF(2, 2));
  EXPECT_NE(id_of(probes[1]), second) << "another scope's node is another node";
  EXPECT_EQ(Probe::disposed, std::vector<int>{second});
  EXPECT_TRUE(logs.lines_starting("[UI] duplicate global key").empty());
}

TEST(Tree, StatefulBuilderRebuildsOnlyItsPart) {
  int outer_builds = 0, inner_builds = 0, sibling_builds = 0;
  // Declared before the harness, like the counters, so that what the builders capture by reference
  // outlives the tree that holds them.
  RebuildFn rebuild_inner;
  UiHarness h({200, 200});
  h.mount(builder([&](RenderNode&) {
    ++outer_builds;
    return column({stateful_builder([&](RenderNode&, const RebuildFn& rebuild) {
                     ++inner_builds;
                     rebuild_inner = rebuild;
                     return sized_box(10, 10);
                   }),
                   builder([&](RenderNode&) {
                     ++sibling_builds;
                     return sized_box(10, 10);
                   })});
  }));
  ASSERT_TRUE(rebuild_inner);
  EXPECT_EQ(outer_builds, 1);
  // The request only marks the part; the build itself runs in the next step, taking inner_builds
  // from 1 to 2.
  rebuild_inner();
  h.step();
  EXPECT_EQ(inner_builds, 2);
  EXPECT_EQ(outer_builds, 1);
  EXPECT_EQ(sibling_builds, 1);
  h.step(3);
  EXPECT_EQ(inner_builds, 2) << "nothing rebuilds without a request";
  EXPECT_FALSE(h.surface().frame_scheduled()) << "no frame runs while nothing is marked";
}

TEST(Tree, ThrowingBuildDrawsNothingThereAndTheRestIsDrawn) {
  log::Capture logs;
  UiHarness h({100, 100});
  h.mount(column({
      sized_box(100, 50, builder([](RenderNode&) -> Element { throw std::runtime_error("boom"); })).with_key("bad"_kw),
      sized_box(100, 50, colored_box(QColor(0, 200, 0))),
  }));
  // The extra frames show that a failed build is not tried and logged again each frame: one line
  // is expected after all of them.
  h.step(3);
  // Each box is 50 high, so y 75 is the middle of the good one and y 25 the middle of the failed
  // one, whose sized box still holds its space.
  EXPECT_TRUE(testing::near(h.pixel({50, 75}), QColor(0, 200, 0)));
  EXPECT_TRUE(testing::near(h.pixel({50, 25}), h.surface().theme().canvas));
  ASSERT_EQ(logs.lines_starting("[UI] build failed").size(), 1u);
  EXPECT_NE(logs.lines_starting("[UI] build failed")[0].find("boom"), std::string::npos);
}

TEST(Tree, OffstageChildKeepsItsStateAndIsNeitherPaintedNorHit) {
  Probe::reset();
  UiHarness h({100, 100});
  auto tree = [](bool hidden) {
    // Aligning to the top left keeps the box at its own 40 by 40, with the probed point (20, 20)
    // in its middle.
    return align(Alignment::top_left(),
                 offstage(hidden, sized_box(40, 40, colored_box(QColor(200, 0, 0), probe("p")))));
  };
  h.mount(tree(false));
  const int id = id_of(h.find("test/probe"_kw));
  EXPECT_TRUE(testing::near(h.pixel({20, 20}), QColor(200, 0, 0)));
  EXPECT_FALSE(h.surface().hit_test({20, 20}).empty());

  h.surface().set_root(tree(true));
  h.step();
  EXPECT_EQ(id_of(h.find("test/probe"_kw)), id) << "state kept while offstage";
  EXPECT_TRUE(testing::near(h.pixel({20, 20}), h.surface().theme().canvas)) << "not painted";
  EXPECT_TRUE(h.surface().hit_test({20, 20}).empty()) << "not hit";
  EXPECT_TRUE(Probe::disposed.empty());

  h.surface().set_root(tree(false));
  h.step();
  EXPECT_EQ(id_of(h.find("test/probe"_kw)), id);
  EXPECT_TRUE(testing::near(h.pixel({20, 20}), QColor(200, 0, 0)));
}

TEST(Tree, NodeMarkedDuringABuildIsBuiltInTheNextFrame) {
  int watcher_builds = 0;
  RebuildFn mark_watcher;
  // Off during the mount, so the first builds poke nobody and the watcher starts from a count of
  // one.
  bool poke = false;
  UiHarness h({100, 100});
  h.mount(column({
      stateful_builder([&](RenderNode&, const RebuildFn& rebuild) {
        ++watcher_builds;
        mark_watcher = rebuild;
        return sized_box(10, 10);
      }),
      stateful_builder([&](RenderNode&, const RebuildFn& rebuild_self) {
        // A build that changes what another node shows (as a screen that transacts while
        // building does).
        if (poke) {
          // Cleared before the call, so one request gives one poke and later builds of this node
          // leave the watcher alone.
          poke = false;
          mark_watcher();
        }
        static RebuildFn keep;
        keep = rebuild_self;
        return sized_box(10, 10);
      }),
  }));
  EXPECT_EQ(watcher_builds, 1);
  // Rebuild both in one frame: the second one's poke must wait for the next frame.
  poke = true;
  // The poking builder is the column's second child. The watcher gets its mark from the poke
  // inside that build, not from here.
  RenderNode& second = h.surface().root_node()->child(1);
  second.mark_needs_build();
  h.step();
  EXPECT_EQ(watcher_builds, 1) << "never re-enters the running build";
  // The mark made during the build must itself ask for a frame, or the watcher would stay stale
  // until something else caused one.
  EXPECT_TRUE(h.surface().frame_scheduled());
  h.step();
  EXPECT_EQ(watcher_builds, 2) << "drawn in the next frame";
}

TEST(Tree, ThemeScopeRebuildsItsReaders) {
  int builds = 0;
  QColor seen;
  // The same reader element each time: only its dependency on the theme can rebuild it.
  const Element reader = padding(Insets::all(1), builder([&](RenderNode& ctx) {
                                   ++builds;
                                   seen = ctx.theme().colors.primary;
                                   return sized_box(1, 1);
                                 }));
  // Each call makes a new Theme that differs from the default in its primary colour alone, so two
  // calls with the same colour give equal themes in separate objects.
  auto tree = [&](QColor primary) {
    Theme t;
    t.colors.primary = primary;
    return theme_scope(t, reader);
  };
  UiHarness h({100, 100});
  h.mount(tree(QColor(1, 2, 3)));
  EXPECT_EQ(seen, QColor(1, 2, 3));
  h.surface().set_root(tree(QColor(4, 5, 6)));
  h.step();
  EXPECT_EQ(seen, QColor(4, 5, 6));
  // One build for the mount and one for the changed colour.
  EXPECT_EQ(builds, 2);
  h.surface().set_root(tree(QColor(4, 5, 6)));
  h.step();
  EXPECT_EQ(builds, 2) << "an equal theme rebuilds nothing";
}

TEST(Tree, MediaIsSettableAndRebuildsItsReaders) {
  QSizeF seen;
  UiHarness h({100, 100});
  h.mount(builder([&](RenderNode& ctx) {
    seen = ctx.media().size;
    return sized_box(1, 1);
  }));
  EXPECT_EQ(seen, QSizeF(100, 100));
  // Starts from the current media so that the size is the one thing that changes.
  Media m = h.surface().media();
  m.size = reference_mobile_size();
  h.surface().set_media(m);
  h.step();
  EXPECT_EQ(seen, reference_mobile_size());
  // The surface's image must be resized along with what the builders read.
  EXPECT_EQ(h.surface().image().size(), QSize(915, 412));
}

}  // namespace tree_test
}  // namespace zorva::ui
