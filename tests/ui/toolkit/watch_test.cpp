// Watches of cells and subscriptions: rebuilt only on a change by value, subscribed under the
// element's scope, unwatched when they leave, resubscribed only for other arguments.
#include "ui/toolkit/watch.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/state/cell.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/state/subscriptions.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/flex.h"

namespace zorva::ui {
namespace watch_test {

using namespace literals;
using app::state::Cell;
using app::state::make_cell;
using testing::UiHarness;

TEST(Watch, RebuildsOnlyItsSubtreeOnAChangeByValue) {
  Ref<Cell> cell = make_cell(Value::map({{"n"_kw, 1}}));
  // The counters and the last value are declared before the harness, so they outlive the tree
  // whose builders write to them by reference. Keep that order when adding more captured state.
  int watch_builds = 0, sibling_builds = 0;
  Value shown;
  UiHarness h({100, 100});
  h.mount(column({watch_cell(cell,
                             [&](RenderNode&, const Value& v) {
                               ++watch_builds;
                               shown = v;
                               return sized_box(1, 1);
                             }),
                  builder([&](RenderNode&) {
                    ++sibling_builds;
                    return sized_box(1, 1);
                  })}));
  EXPECT_EQ(shown, Value::map({{"n"_kw, 1}})) << "takes the value at once";
  EXPECT_EQ(watch_builds, 1);

  // The map is built anew with the same entry, so only a comparison by value can tell that nothing
  // changed; a comparison by identity would bring the count to 2.
  cell->reset(Value::map({{"n"_kw, 1}}));  // equal: nothing happens
  h.step(2);
  EXPECT_EQ(watch_builds, 1);
  EXPECT_FALSE(h.surface().frame_scheduled());

  cell->reset(Value::map({{"n"_kw, 2}}));
  // Read before step(), since the step runs the very frame that the reset asked for.
  EXPECT_TRUE(h.surface().frame_scheduled());
  h.step();
  EXPECT_EQ(watch_builds, 2);
  EXPECT_EQ(shown, Value::map({{"n"_kw, 2}}));
  EXPECT_EQ(sibling_builds, 1) << "only the watch's subtree rebuilds";
}

TEST(Watch, LeavesNoWatchBehind) {
  Ref<Cell> cell = make_cell(Value(1));
  UiHarness h({100, 100});
  h.mount(watch_cell(cell, [](RenderNode&, const Value&) { return sized_box(1, 1); }));
  EXPECT_EQ(cell->watch_count(), 1u);
  h.surface().set_root(sized_box(1, 1));
  h.step();
  EXPECT_EQ(cell->watch_count(), 0u);
  // The new value differs on purpose: an equal one would schedule no frame even with a watch left
  // behind, and the check would prove nothing.
  cell->reset(Value(2));
  EXPECT_FALSE(h.surface().frame_scheduled());
}

TEST(Watch, KeepsItsSubscriptionForEqualArgumentsAndRenewsItForOthers) {
  // The map keeps every cell alive after its watch is gone, so the test can still count watches on
  // the first cell and write to it.
  std::map<std::int64_t, Ref<Cell>> cells;
  std::vector<Value> subscribed;
  const Subscribe subscribe = [&](const Value& args) {
    subscribed.push_back(args);
    const std::int64_t id = args.get("id"_kw).as_int();
    // The value is ten times the id, so what is shown tells which cell is followed: 10 for id 1,
    // 20 for id 2.
    if (!cells.count(id)) cells[id] = make_cell(Value(id * 10));
    return cells[id];
  };
  Value shown;
  // Both callbacks are shared by all the trees below, which leaves the argument map as the thing
  // that differs between two of them.
  const WatchBuild show = [&](RenderNode&, const Value& v) {
    shown = v;
    return sized_box(1, 1);
  };
  UiHarness h({100, 100});
  // The parent rebuilds with a fresh but equal argument map each time.
  auto tree = [&](std::int64_t id) {
    return padding(Insets::all(1), watch(Value::map({{"id"_kw, id}}), subscribe, show));
  };
  h.mount(tree(1));
  h.surface().set_root(tree(1));
  h.step();
  EXPECT_EQ(subscribed.size(), 1u);
  EXPECT_EQ(shown, Value(10));
  h.surface().set_root(tree(2));
  h.step();
  EXPECT_EQ(subscribed.size(), 2u);
  EXPECT_EQ(shown, Value(20));
  EXPECT_EQ(cells[1]->watch_count(), 0u) << "the old subscription is dropped";
  EXPECT_EQ(cells[2]->watch_count(), 1u);
  // Had the watch kept following the first cell, this write would bring 11 on screen in place of
  // 20.
  cells[1]->reset(Value(11));
  h.step();
  EXPECT_EQ(shown, Value(20));
}

TEST(Watch, SubscribesUnderTheScopeItsElementCaptured) {
  Value scope_seen;
  const Subscribe subscribe = [&](const Value&) {
    scope_seen = app::state::connection::subscription_scope.get();
    return make_cell(Value(0));
  };
  Element made;
  {
    // The binding ends with this block, while the element is mounted after it. The subscription
    // therefore sees "screen/a" only if the element took the scope along when it was made.
    async::Binding<Value> scoped(app::state::connection::subscription_scope, "screen/a"_kw);
    made = watch(Value(), subscribe, [](RenderNode&, const Value&) { return sized_box(1, 1); });
  }
  UiHarness h({100, 100});
  h.mount(made);
  EXPECT_EQ(scope_seen, "screen/a"_kw);
}

TEST(Watch, AChangeMadeDuringABuildIsDrawnInTheNextFrame) {
  Ref<Cell> cell = make_cell(Value(0));
  std::vector<Value> shown;
  // Off while mounting, so the first build leaves the cell at 0 and the list of shown values
  // starts with that.
  bool write_during_build = false;
  UiHarness h({100, 100});
  h.mount(column({watch_cell(cell,
                             [&](RenderNode&, const Value& v) {
                               shown.push_back(v);
                               return sized_box(1, 1);
                             }),
                  stateful_builder([&](RenderNode&, const RebuildFn&) {
                    if (write_during_build) cell->reset(Value(1));  // a screen that transacts while building
                    return sized_box(1, 1);
                  })}));
  write_during_build = true;
  // Only the second child, the writer, is marked. The frame has no reason of its own to build the
  // watch, so a second entry in the list could come only from the write made during that build.
  h.surface().root_node()->child(1).mark_needs_build();
  h.step();
  EXPECT_EQ(shown, (std::vector<Value>{Value(0)})) << "the running build is not re-entered";
  h.step();
  EXPECT_EQ(shown, (std::vector<Value>{Value(0), Value(1)}));
}

TEST(Watch, FollowsAnApplicationSubscriptionAcrossTransactions) {
  namespace conn = app::state::connection;
  conn::init(app::state::db::default_conn_config());
  const Value attr = "ui/visual-style"_kw;
  const auto set_style = [&](const Value& v) {
    conn::app_transact(Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()}, {attr, v}})}));
  };
  // Set before mounting, so that the first value shown is "simple" and not the query's nil
  // default.
  set_style("simple"_kw);
  const Subscribe subscribe = [&](const Value& args) {
    conn::SubscribeOptions o;
    // The argument serves twice: as the attribute to watch and as the attribute the query reads.
    // The query captures it by value because it runs again after this function has returned.
    o.watch_attrs = args;
    return conn::app_subscribe(
        Value::vector({"test/style"_kw}),
        [args](const Value& db) { return app::state::queries::db_ui_value(db, args, Value()); }, o);
  };
  std::vector<Value> shown;
  UiHarness h({100, 100});
  h.mount(watch(attr, subscribe, [&](RenderNode&, const Value& v) {
    shown.push_back(v);
    return sized_box(1, 1);
  }));
  set_style("cinematic"_kw);
  h.step();
  set_style("cinematic"_kw);  // the same value: no rebuild
  h.step();
  // Three transactions and two later frames leave two entries: one from the mount, one from the
  // change to "cinematic", none from its repetition.
  EXPECT_EQ(shown, (std::vector<Value>{"simple"_kw, "cinematic"_kw}));
}

}  // namespace watch_test
}  // namespace zorva::ui
