/*
 * Exercises the path from a transaction to the subscribed cells. app_subscribe runs a selector
 * over the database and keeps the result in a cell registered under a key; app_transact then
 * reruns the selectors its changes concern and resets a cell when its value changed, which in turn
 * runs the cell's watches. The tests observe this through counters that selectors and watches
 * increase, so the counts depend on the exact order of subscribing and writing. The registry is
 * shared state reached through subscriptions(), and the fixture starts each of its tests on a new
 * connection.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "core/async.h"
#include "core/error.h"
#include "core/log.h"
#include "state_fixture.h"
#include "store/core.h"

namespace zorva::app::state::connection {
namespace subscriptions_test {

using testing::edn;
using testing::set_ui;
using Subscriptions = testing::StateTest;

// A selector reading one UI attribute that counts its runs.
Selector counting(const Value& attr, int* runs) {
  // The attribute is copied into the closure but the counter is held by pointer, so the int must
  // outlive every later run of the selector. The first run happens inside app_subscribe, which is
  // why a new subscription already counts 1.
  return [attr, runs](const Value& db) {
    ++*runs;
    return queries::db_ui_value(db, attr, Value());
  };
}

// Accepts a single keyword or a collection of them; dependency_set turns either into a set. An
// empty collection makes a subscription that runs after every transaction, which the model test
// relies on.
SubscribeOptions watching(Value attrs) {
  SubscribeOptions o;
  o.watch_attrs = std::move(attrs);
  return o;
}

// Counts the writes of a cell into *n.
void count_writes(const Ref<Cell>& cell, int* n) {
  // The watch key is fixed, so a second call on the same cell replaces the first counter instead
  // of adding another. The int must live as long as the watch can run.
  cell->add_watch("count"_kw, [n](const Value&, const Value&, const Value&) { ++*n; });
}

TEST_F(Subscriptions, EqualKeysShareOneCellAndTheLatestSelectorWins) {
  int runs_a = 0, runs_b = 0;
  Ref<Cell> first =
      app_subscribe(edn("[:t/x 1]"), counting("ui/visual-style"_kw, &runs_a), watching("ui/visual-style"_kw));
  EXPECT_EQ(first->value(), "fancy"_kw);
  Ref<Cell> second = app_subscribe(
      edn("[:t/x 1]"), [](const Value&) { return Value("replaced"); }, watching("ui/visual-style"_kw));
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->value(), "replaced");  // the new selector's value at once
  // Subscribing again under the same key moves the subscription from visual-style to frame-fill,
  // while the registry still holds one entry.
  Ref<Cell> third = app_subscribe(edn("[:t/x 1]"), counting("ui/frame-fill"_kw, &runs_b), watching("ui/frame-fill"_kw));
  EXPECT_EQ(third->value(), "glass"_kw);
  EXPECT_EQ(subscriptions().subscriptions.size(), 1u);
  // Only the latest watch set and selector remain.
  runs_a = runs_b = 0;
  // Neither counter may move: runs_b would show that the old watch set is still indexed, runs_a
  // that the old selector is still attached.
  set_ui("ui/visual-style"_kw, "simple"_kw);
  EXPECT_EQ(runs_a + runs_b, 0);
  set_ui("ui/frame-fill"_kw, "slate"_kw);
  EXPECT_EQ(runs_b, 1);
  EXPECT_EQ(third->value(), "slate"_kw);
}

TEST_F(Subscriptions, WatchedAttributesAndEntities) {
  int runs = 0;
  Ref<Cell> style =
      app_subscribe(edn("[:t/style]"), counting("ui/visual-style"_kw, &runs), watching("ui/visual-style"_kw));
  set_ui("ui/frame-gap"_kw, 9.0);
  EXPECT_EQ(runs, 1);                     // the first computation only
  // A nil value is rewritten to a retraction of the attribute, which counts as a change to it just
  // as an assertion does.
  set_ui("ui/visual-style"_kw, Value());  // retraction
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(style->value(), Value());
  set_ui("ui/visual-style"_kw, "simple"_kw);  // assertion
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(style->value(), "simple"_kw);

  // An entity watch follows any attribute of that entity, and only of that entity.
  const Value ui_eid = store::core::entity(db(), db::ui_ref()).get("db/id"_kw);
  // watch_eids is given the numeric entity id, so the lookup ref is resolved through the entity
  // first.
  const Value scene_eid = store::core::entity(db(), db::ui_scene_ref()).get("db/id"_kw);
  int entity_runs = 0;
  SubscribeOptions o;
  o.watch_eids = scene_eid;
  app_subscribe(
      edn("[:t/scene]"), [&](const Value&) { return Value(++entity_runs); }, o);
  // This write touches the ui entity, not the scene entity, so the count stays at the 1 from
  // subscribing.
  set_ui("ui/frame-gap"_kw, 3.0);
  EXPECT_EQ(entity_runs, 1);
  app_transact(Value::vector({Value::map({{"db/id"_kw, db::ui_scene_ref()}, {"scene/name"_kw, "n"}})}));
  EXPECT_EQ(entity_runs, 2);
  EXPECT_TRUE(ui_eid.is_int());
}

TEST_F(Subscriptions, FallbackSubscriptionsAndPredicates) {
  int plain = 0, gated = 0, ignored_predicate = 0;
  bool gate = false;
  app_subscribe(edn("[:t/plain]"), [&](const Value&) { return Value(++plain); });
  SubscribeOptions with_predicate;
  // The gate is captured by reference and read anew in each pass, so flipping the bool below
  // changes the outcome without subscribing again.
  with_predicate.predicate = [&](const Value& report) {
    EXPECT_TRUE(report.contains("db-after"_kw));
    return gate;
  };
  app_subscribe(
      edn("[:t/gated]"), [&](const Value&) { return Value(++gated); }, with_predicate);
  // The copy keeps the predicate but gains a watched attribute, and that alone takes it out of the
  // fallback list: the list holds [:t/plain] and [:t/gated], not [:t/both].
  SubscribeOptions both = with_predicate;
  both.watch_attrs = Value::set({"ui/frame-gap"_kw});
  app_subscribe(
      edn("[:t/both]"), [&](const Value&) { return Value(++ignored_predicate); }, both);
  ASSERT_EQ(subscriptions().fallback.size(), 2u);

  // Even a transaction without data runs the pass, so plain goes from 1 to 2, while the closed
  // gate holds gated at 1.
  app_transact(Value());  // an empty transaction
  EXPECT_EQ(plain, 2);
  EXPECT_EQ(gated, 1);
  gate = true;
  app_transact(Value::vector());
  EXPECT_EQ(gated, 2);
  set_ui("ui/frame-gap"_kw, 1.0);
  // One run at subscribing, then one for each of the three transactions: nil, the empty vector and
  // the frame-gap write.
  EXPECT_EQ(plain, 4);
  EXPECT_EQ(gated, 3);
  EXPECT_EQ(ignored_predicate, 2);  // first computation, then its watched attribute
  gate = false;
  set_ui("ui/frame-gap"_kw, 2.0);
  EXPECT_EQ(ignored_predicate, 3);  // the predicate is not asked
  EXPECT_EQ(gated, 3);
}

TEST_F(Subscriptions, OnlyChangedValuesReplaceTheCell) {
  Ref<Cell> style = app_subscribe(
      edn("[:t/style]"),
      [](const Value& db) {
        // A new but equal map every time.
        return Value::map({{"style"_kw, queries::db_ui_value(db, "ui/visual-style"_kw, Value())}});
      },
      watching(Value::vector({"ui/visual-style"_kw, "ui/frame-gap"_kw})));
  int writes = 0;
  count_writes(style, &writes);
  // frame-gap is watched, so the selector does run, but its new map equals the old one and the
  // cell is not written.
  set_ui("ui/frame-gap"_kw, 12.0);
  EXPECT_EQ(writes, 0);
  set_ui("ui/visual-style"_kw, "simple"_kw);
  EXPECT_EQ(writes, 1);

  // A comparison that never reports a change keeps the first value for ever.
  SubscribeOptions never;
  never.watch_attrs = "ui/frame-gap"_kw;
  never.changed = [](const Value&, const Value&) { return false; };
  Ref<Cell> frozen = app_subscribe(
      edn("[:t/frozen]"), [](const Value& db) { return queries::db_ui_value(db, "ui/frame-gap"_kw, Value()); }, never);
  set_ui("ui/frame-gap"_kw, 13.0);
  // Subscribing again goes through the comparison too, so the cell keeps the 12.0 it was first
  // computed with although the database now holds 13.0.
  app_subscribe(
      edn("[:t/frozen]"), [](const Value& db) { return queries::db_ui_value(db, "ui/frame-gap"_kw, Value()); }, never);
  EXPECT_EQ(frozen->value(), 12.0);
}

TEST_F(Subscriptions, ScopeSuffixFollowsAsyncWork) {
  const Value scope = "app.audio.playback/start"_kw;
  // The key and options are the same on every call, so the scope bound at the time of the call is
  // the one thing that can select a different cell.
  auto sub = [] {
    return app_subscribe(
        edn("[:t/read 1]"), [](const Value& db) { return queries::db_ui_value(db, "ui/frame-gap"_kw, Value()); },
        watching("ui/frame-gap"_kw));
  };
  Ref<Cell> unscoped = sub();
  Ref<Cell> scoped;
  {
    async::Binding<Value> bound(subscription_scope, scope);
    scoped = sub();
    // Hides the outer scope until the end of the block, so the call below uses the bare key again.
    async::Binding<Value> off(subscription_scope, false);
    EXPECT_EQ(sub().get(), unscoped.get());  // false is no scope
  }
  EXPECT_NE(scoped.get(), unscoped.get());
  EXPECT_TRUE(subscriptions().subscriptions.count(edn("[:t/read 1 :app.audio.playback/start]")));

  // Work started inside the binding subscribes after an await, outside the binding's extent.
  async::ManualLoop loop;
  async::Completer<void> go;
  Ref<Cell> later;
  // The coroutine takes its state as parameters, which are copied into its frame and survive the
  // suspension. The out pointer refers to a local of the test, which must still exist when the
  // loop resumes the body.
  auto body = [](async::Future<void> f, Ref<Cell>* out, std::function<Ref<Cell>()> s) -> async::Task<void> {
    co_await f;
    *out = s();
  };
  {
    async::Binding<Value> bound(subscription_scope, scope);
    // The future is not complete yet, so the body suspends at co_await and subscribes only once
    // the loop runs, after this binding has ended.
    body(go.future(), &later, sub);
  }
  EXPECT_EQ(subscription_scope.get(), Value());
  go.complete();
  loop.run_until_idle();
  ASSERT_TRUE(later);
  // The same cell as the scoped one, so the scope in force when the body was started came back
  // with it on resumption.
  EXPECT_EQ(later.get(), scoped.get());
  // A non-vector key is paired with the scope.
  async::Binding<Value> bound(subscription_scope, scope);
  app_subscribe("plain"_kw, [](const Value&) { return Value(); });
  EXPECT_TRUE(subscriptions().subscriptions.count(edn("[:plain :app.audio.playback/start]")));
}

// Regression (nested transactions): a watch that transacts inside the pass must not have its
// newer value overwritten by the rest of the outer pass, which recomputes from the connection's
// current database value. Both subscriptions hang under one attribute, so the trigger comes first.
TEST_F(Subscriptions, NestedTransactionFromAWatch) {
  Ref<Cell> trigger = app_subscribe(
      edn("[:t/trigger]"), [](const Value& db) { return queries::db_ui_value(db, "ui/heard-song-name"_kw, Value()); },
      watching("ui/heard-song-name"_kw));
  // The condition on "go" limits the nested write to the one change of interest. That write
  // touches only the artist attribute, which neither subscription watches, so the inner pass
  // refreshes neither cell.
  trigger->add_watch("writer"_kw, [](const Value&, const Value&, const Value& now) {
    if (now == "go") set_ui("ui/heard-song-artist"_kw, "inner");
  });
  // Watches the song name although it reads the artist. It is therefore recomputed only by the
  // outer pass, after the nested write: reading the outer transaction's own result would give
  // "outer", reading the current database gives "inner".
  Ref<Cell> artist = app_subscribe(
      edn("[:t/artist]"), [](const Value& db) { return queries::db_ui_value(db, "ui/heard-song-artist"_kw, Value()); },
      watching("ui/heard-song-name"_kw));
  const Value report = app_transact(Value::vector({Value::map(
      {{"db/id"_kw, db::ui_ref()}, {"ui/heard-song-name"_kw, "go"}, {"ui/heard-song-artist"_kw, "outer"}})}));
  EXPECT_TRUE(report.contains("tx-data"_kw));
  EXPECT_EQ(queries::ui_value("ui/heard-song-artist"_kw, Value()), "inner");
  EXPECT_EQ(artist->value(), "inner");
}

TEST_F(Subscriptions, FailuresDuringThePassAreLoggedAndThePassGoesOn) {
  const Value attr = "ui/heard-song-url"_kw;
  const Selector read = [attr](const Value& db) { return queries::db_ui_value(db, attr, Value()); };
  struct Case {
    const char* name;
    std::function<void(SubscribeOptions&, Selector&)> arm;  // breaks the subscription's options
    bool bad_watch;                                         // or adds a throwing watch to its cell
  };
  const std::vector<Case> cases = {
      {"selector",
       [&](SubscribeOptions&, Selector& s) {
         // Throws only once the attribute holds "x", so the first computation inside app_subscribe
         // succeeds and the failure falls in the pass.
         s = [read](const Value& db) -> Value {
           if (read(db) == "x") throw std::runtime_error("selector");
           return Value();
         };
       },
       false},
      {"comparison",
       [](SubscribeOptions& o, Selector&) {
         o.changed = [](const Value&, const Value&) -> bool { throw std::runtime_error("comparison"); };
       },
       false},
      {"predicate",
       [](SubscribeOptions& o, Selector&) {
         // The watched attribute has to be cleared, because a predicate is not consulted for a
         // subscription that watches something.
         o.watch_attrs = Value();
         o.predicate = [](const Value&) -> bool { throw std::runtime_error("predicate"); };
       },
       false},
      {"watch", [](SubscribeOptions&, Selector&) {}, true},
  };
  for (const Case& c : cases) {
    // A new connection for each case drops the "x" written by the previous one, so the write below
    // is a real change again.
    init(db::default_conn_config());
    // The faulty subscription is registered first, so the healthy one comes after it.
    SubscribeOptions o = watching(attr);
    Selector s = read;
    c.arm(o, s);
    Ref<Cell> faulty = app_subscribe(edn("[:t/faulty]"), s, o);
    if (c.bad_watch)
      faulty->add_watch("bad"_kw, [](const Value&, const Value&, const Value&) { throw std::runtime_error("watch"); });
    Ref<Cell> healthy = app_subscribe(edn("[:t/healthy]"), read, watching(attr));
    // Capturing starts after both subscriptions exist, so the single line expected below comes
    // from the pass itself.
    log::Capture logged;
    Value report;
    ASSERT_NO_THROW(report = set_ui(attr, "x")) << c.name;
    EXPECT_TRUE(report.contains("db-after"_kw)) << c.name;
    EXPECT_EQ(queries::ui_value(attr, Value()), "x") << c.name;
    EXPECT_EQ(healthy->value(), "x") << c.name;
    EXPECT_EQ(logged.lines_starting("[").size(), 1u) << c.name;
  }
}

TEST(Cell, WatchesRunInOrderAndAThrowingOneStopsNoOther) {
  Ref<Cell> cell = make_cell(1);
  std::vector<std::string> seen;
  cell->add_watch("a"_kw, [&](const Value& k, const Value& o, const Value& n) {
    seen.push_back(to_edn(k) + " " + to_edn(o) + "->" + to_edn(n));
    throw std::runtime_error("a fails");
  });
  cell->add_watch("b"_kw,
                  [&](const Value& k, const Value&, const Value& n) { seen.push_back(to_edn(k) + " " + to_edn(n)); });
  // Replaces the function under :a before any reset, so the first :a never runs and leaves nothing
  // in seen. The replacement runs ahead of :b and throws, which makes ":b 2" proof that the
  // remaining watches still run.
  cell->add_watch("a"_kw, [&](const Value&, const Value&, const Value&) { throw std::runtime_error("a fails again"); });
  log::Capture logged;
  EXPECT_NO_THROW(cell->reset(2));
  EXPECT_EQ(seen, (std::vector<std::string>{":b 2"}));  // the replaced :a keeps its place, first
  EXPECT_EQ(logged.lines_starting("[STATE] cell watch failed").size(), 1u);
  cell->remove_watch("a"_kw);
  cell->reset(3);
  EXPECT_EQ(seen.back(), ":b 3");
  EXPECT_EQ(cell->watch_count(), 1u);
  EXPECT_EQ(to_edn(Value(cell)), "#object[Atom {:val 3}]");
}

TEST_F(Subscriptions, SubscribeFailuresAndReset) {
  // A failure in the first computation reaches the caller, unlike one during a pass, and no entry
  // stays behind under the key.
  EXPECT_THROW(app_subscribe(edn("[:t/bad]"), [](const Value&) -> Value { throw Error("no"); }), Error);
  EXPECT_EQ(subscriptions().subscriptions.count(edn("[:t/bad]")), 0u);

  Ref<Cell> gap = app_subscribe(
      edn("[:t/gap]"), [](const Value& db) { return queries::db_ui_value(db, "ui/frame-gap"_kw, Value()); },
      watching("ui/frame-gap"_kw));
  reset_subscriptions();
  set_ui("ui/frame-gap"_kw, 99.0);
  // The dropped cell is no longer updated and keeps the default gap of 7.0 it was computed with.
  // Holding on to it also keeps its address from being reused, so the pointer comparison below is
  // meaningful.
  EXPECT_EQ(gap->value(), 7.0);
  Ref<Cell> fresh = app_subscribe(
      edn("[:t/gap]"), [](const Value& db) { return queries::db_ui_value(db, "ui/frame-gap"_kw, Value()); },
      watching("ui/frame-gap"_kw));
  EXPECT_NE(fresh.get(), gap.get());
  EXPECT_EQ(fresh->value(), 99.0);

  // nil gives the empty set, a single value a set of one, and a vector loses its duplicates; a set
  // comes back equal.
  EXPECT_EQ(dependency_set(Value()), Value::set());
  EXPECT_EQ(dependency_set("a/b"_kw), Value::set({"a/b"_kw}));
  EXPECT_EQ(dependency_set(edn("[:a/b :a/b :c/d]")), edn("#{:a/b :c/d}"));
  EXPECT_EQ(dependency_set(edn("#{1}")), edn("#{1}"));
}

// The index against a plain model: random subscriptions (replaced under the same keys with new
// watch sets) and random transactions; after each transaction exactly the subscriptions whose
// watch set meets the changed attributes, and those watching nothing, ran their selectors.
TEST_F(Subscriptions, IndexAgreesWithAModel) {
  // Seeded from googletest, so a failing sequence can be repeated by running with the same seed.
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  const std::vector<Value> attrs = {"ui/heard-song-asset-id"_kw, "ui/heard-song-url"_kw, "ui/heard-song-name"_kw,
                                    "ui/heard-song-artist"_kw, "ui/heard-song-baseline-id"_kw};
  struct ModelEntry {
    std::set<int> watched;  // indexes into attrs
  };
  std::map<int, ModelEntry> model;
  std::map<int, int> runs;
  // Makes each written value new ("v1", "v2", and so on), so every attribute put in the map is a
  // real change and not a rewrite of an equal value.
  int counter = 0;
  for (int step = 0; step < 300; ++step) {
    if (rng() % 3 == 0) {
      // With only 12 keys over 300 steps, keys recur often, which exercises replacing the watch
      // set and not just adding entries.
      const int key = static_cast<int>(rng() % 12);
      ModelEntry e;
      for (std::size_t i = 0; i < attrs.size(); ++i)
        if (rng() % 4 == 0) e.watched.insert(static_cast<int>(i));
      VectorBuilder watch;
      for (int i : e.watched) watch.conj(attrs[static_cast<std::size_t>(i)]);
      model[key] = e;
      app_subscribe(
          Value::vector({"t/model"_kw, key}),
          [&runs, key](const Value&) {
            ++runs[key];
            return Value();
          },
          watching(std::move(watch).build()));
      continue;
    }
    std::set<int> changed;
    MapBuilder m;
    m.assoc("db/id"_kw, db::ui_ref());
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      if (rng() % 3 != 0) continue;
      changed.insert(static_cast<int>(i));
      m.assoc(attrs[i], Value("v" + std::to_string(++counter)));
    }
    // Discards the runs made by app_subscribe itself, leaving only those caused by the next
    // transaction.
    runs.clear();
    app_transact(Value::vector({std::move(m).build()}));
    for (const auto& [key, e] : model) {
      bool expect = e.watched.empty();
      for (int i : e.watched) expect = expect || changed.count(i) > 0;
      // A key that did not run reads as 0 here. The count must be exact: with attributes 0 and 2
      // watched and both changed, the selector still runs once, not twice.
      EXPECT_EQ(runs[key], expect ? 1 : 0) << "step " << step << " key " << key;
    }
  }
}

}  // namespace subscriptions_test
}  // namespace zorva::app::state::connection
