// Spans tx.h and the tx_*.cpp it drives.
// Random transactions against a naive model: a map (entity, attribute) ->
// values that applies the same operations one by one with the plain rules
// (cardinality, uniqueness, retraction of referring datoms and components,
// composite tuples recomputed after each item). After every transaction the
// three indexes must hold exactly the model's datoms, the report's tx-data
// must be exactly the change, and a failed transaction must leave the
// connection's value untouched and call no listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/edn.h"
#include "index_checks.h"
#include "store/attr_predicates.h"
#include "store/conn.h"
#include "store/db.h"
#include "store/value_order.h"
#include "store_test_util.h"

namespace zorva::store::db {
namespace tx_model_test {

using store_test::kw;

const char* kSchema =
    "{:a/name  {:db/unique :db.unique/identity}"
    " :a/code  {:db/unique :db.unique/value}"
    " :a/idx   {:db/index true}"
    " :a/tags  {:db/cardinality :db.cardinality/many}"
    " :a/ref   {:db/valueType :db.type/ref}"
    " :a/refs  {:db/valueType :db.type/ref :db/cardinality :db.cardinality/many}"
    " :a/part  {:db/valueType :db.type/ref :db/isComponent true}"
    " :a/parts {:db/valueType :db.type/ref :db/isComponent true :db/cardinality :db.cardinality/many}"
    " :a/t     {:db/tupleAttrs [:a/idx :a/plain]}}";

struct Fact {
  Value v;
  std::int64_t tx;
};

// The obviously-correct store: entity -> attribute -> facts.
struct Model {
  std::map<std::int64_t, std::map<std::string, std::vector<Fact>>> facts;
  std::int64_t max_eid = 0;

  static bool many(const std::string& a) { return a == "a/tags" || a == "a/refs" || a == "a/parts"; }
  static bool ref(const std::string& a) { return a == "a/ref" || a == "a/refs" || a == "a/part" || a == "a/parts"; }
  static bool component(const std::string& a) { return a == "a/part" || a == "a/parts"; }
  static bool unique(const std::string& a) { return a == "a/name" || a == "a/code"; }

  std::vector<Fact>* find(std::int64_t e, const std::string& a) {
    auto ei = facts.find(e);
    if (ei == facts.end()) return nullptr;
    auto ai = ei->second.find(a);
    return ai == ei->second.end() ? nullptr : &ai->second;
  }
  bool holds(std::int64_t e, const std::string& a, const Value& v) {
    if (auto* fs = find(e, a))
      for (const Fact& f : *fs)
        if (f.v == v) return true;
    return false;
  }
  void erase(std::int64_t e, const std::string& a, const Value& v) {
    auto* fs = find(e, a);
    if (fs == nullptr) return;
    fs->erase(std::remove_if(fs->begin(), fs->end(), [&](const Fact& f) { return f.v == v; }), fs->end());
    if (fs->empty()) facts[e].erase(a);
    if (facts[e].empty()) facts.erase(e);
  }
  // False when another entity holds the value of a unique attribute.
  bool add(std::int64_t e, const std::string& a, const Value& v, std::int64_t tx) {
    if (holds(e, a, v)) return true;
    if (!many(a))
      if (auto* fs = find(e, a)) erase(e, a, Value((*fs)[0].v));
    if (unique(a))
      for (auto& [other, attrs] : facts) {
        auto it = attrs.find(a);
        if (it != attrs.end())
          for (const Fact& f : it->second)
            if (f.v == v) return false;
      }
    facts[e][a].push_back(Fact{v, tx});
    if (e < kTxFloor.value()) max_eid = std::max(max_eid, e);
    return true;
  }
  void retract_attribute(std::int64_t e, const std::string& a) {
    std::vector<std::int64_t> parts;
    if (auto* fs = find(e, a)) {
      if (component(a))
        for (const Fact& f : *fs) parts.push_back(f.v.as_int());
      facts[e].erase(a);
      if (facts[e].empty()) facts.erase(e);
    }
    for (std::int64_t p : parts) retract_entity(p);
  }
  void retract_entity(std::int64_t e) {
    std::vector<std::int64_t> parts;
    if (auto ei = facts.find(e); ei != facts.end()) {
      for (auto& [a, fs] : ei->second)
        if (component(a))
          for (const Fact& f : fs) parts.push_back(f.v.as_int());
      facts.erase(ei);
    }
    for (auto& [other, attrs] : facts)
      for (auto& [a, fs] : attrs)
        if (ref(a))
          fs.erase(std::remove_if(fs.begin(), fs.end(), [&](const Fact& f) { return f.v == Value(e); }), fs.end());
    for (auto ei = facts.begin(); ei != facts.end();) {
      for (auto ai = ei->second.begin(); ai != ei->second.end();)
        ai = ai->second.empty() ? ei->second.erase(ai) : std::next(ai);
      ei = ei->second.empty() ? facts.erase(ei) : std::next(ei);
    }
    for (std::int64_t p : parts) retract_entity(p);
  }
  // Keeps :a/t = [idx plain] on every entity, rewriting only what changed.
  void refresh_tuples(std::int64_t tx) {
    std::vector<std::int64_t> es;
    for (auto& [e, attrs] : facts) es.push_back(e);
    for (std::int64_t e : es) {
      auto* idx = find(e, "a/idx");
      auto* plain = find(e, "a/plain");
      Value want;
      if (idx || plain) want = Value::vector({idx ? (*idx)[0].v : Value(), plain ? (*plain)[0].v : Value()});
      auto* t = find(e, "a/t");
      if (t && want.is_nil()) {
        erase(e, "a/t", Value((*t)[0].v));
      } else if (!want.is_nil() && !(t && (*t)[0].v == want)) {
        if (t) erase(e, "a/t", Value((*t)[0].v));
        facts[e]["a/t"].push_back(Fact{want, tx});
      }
    }
  }

  std::vector<Datom> datoms() const {
    std::vector<Datom> out;
    for (const auto& [e, attrs] : facts)
      for (const auto& [a, fs] : attrs)
        for (const Fact& f : fs) out.push_back(Datom{EntityId(e), kw(a), f.v, TxStamp(f.tx)});
    return out;
  }
};

// One step of a transaction, as the generator wrote it, with what the
// model does for it.
struct Gen {
  std::mt19937& rng;
  const Model& m;
  std::vector<std::string> tempids;  // of this transaction
  int next_name = 0;
  int next_tempid = 0;
  // max-eid as the transaction began: the model hands out ids above it to
  // temporary ids while the transaction is built.
  std::int64_t max_eid_before = m.max_eid;

  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  std::vector<std::int64_t> existing() const {
    std::vector<std::int64_t> out;
    for (const auto& [e, attrs] : m.facts)
      if (e <= max_eid_before) out.push_back(e);
    return out;
  }
  // An existing entity, sometimes one that has no datoms. Never an id this
  // transaction may hand out to a temporary id (those lie above max-eid).
  Value some_entity() {
    std::vector<std::int64_t> es = existing();
    if (max_eid_before == 0) return Value(std::int64_t{400000000});
    if (es.empty() || chance(10)) return Value(static_cast<std::int64_t>(1 + pick(static_cast<int>(max_eid_before))));
    return Value(es[pick(static_cast<int>(es.size()))]);
  }
  Value some_tempid() {
    if (!tempids.empty() && chance(50)) return Value(tempids[pick(static_cast<int>(tempids.size()))]);
    tempids.push_back("t" + std::to_string(next_tempid++));
    return Value(tempids.back());
  }
  Value entity_or_tempid() { return chance(35) ? some_tempid() : some_entity(); }
  Value ref_value() { return chance(25) ? some_tempid() : some_entity(); }

  Value plain_value() {
    switch (pick(5)) {
      case 0:
        return Value(static_cast<std::int64_t>(pick(4)));
      case 1:
        return Value(static_cast<double>(pick(4)));  // 2.0 is the same value as 2
      case 2:
        return Value("s" + std::to_string(pick(3)));
      case 3:
        return Value(pick(2) == 0);
      default:
        return Value(1.5);
    }
  }
  std::string some_attr() {
    static const char* attrs[] = {"a/name", "a/code", "a/idx",  "a/plain", "a/tags",
                                  "a/ref",  "a/refs", "a/part", "a/parts"};
    return attrs[pick(9)];
  }
  // A value for a (fresh names for new entities, so nothing upserts).
  Value value_for(const std::string& a, bool new_entity) {
    if (a == "a/name") {
      if (!new_entity && chance(40)) return Value("n" + std::to_string(pick(next_name + 1)));
      return Value("fresh" + std::to_string(rng()));
    }
    if (a == "a/code") return Value(static_cast<std::int64_t>(pick(6)));
    if (a == "a/idx") return Value(static_cast<std::int64_t>(pick(5)));
    if (a == "a/tags") return Value(static_cast<std::int64_t>(pick(5)));
    if (Model::ref(a)) return ref_value();
    return plain_value();
  }
};

struct ModelRun {
  Model model;
  std::int64_t tx = kTxFloor.value();

  // Allocates temporary ids the way the store does: in the order it meets them.
  std::map<std::string, std::int64_t> ids;
  std::set<std::string> value_only;
  std::set<std::int64_t> asserted;

  std::int64_t resolve(const Value& x, bool as_value) {
    if (!x.is_string()) return x.as_int();
    auto it = ids.find(std::string(x.as_string()));
    if (it == ids.end()) it = ids.emplace(std::string(x.as_string()), ++model.max_eid).first;
    if (as_value) value_only.insert(std::string(x.as_string()));
    return it->second;
  }
  bool add(const Value& e, const std::string& a, const Value& v) {
    Value val = v;
    if (Model::ref(a)) val = Value(resolve(v, true));
    const std::int64_t id = resolve(e, false);
    asserted.insert(id);
    return model.add(id, a, val, tx);
  }
};

Value add_op(const Value& e, const std::string& a, const Value& v) {
  return Value::vector({kw("db/add"), e, kw(a), v});
}

// Builds one transaction and applies it to the model; false when the model
// says the store must refuse it.
bool build(Gen& g, ModelRun& run, std::vector<Value>& items) {
  bool ok = true;
  const int n = 1 + g.pick(4);
  for (int i = 0; i < n; ++i) {
    switch (g.pick(10)) {
      case 0:
      case 1:
      case 2:
      case 3: {  // [:db/add e a v]
        Value e = g.entity_or_tempid();
        std::string a = g.some_attr();
        Value v = g.value_for(a, e.is_string());
        items.push_back(add_op(e, a, v));
        ok = ok && run.add(e, a, v);
        break;
      }
      case 4:
      case 5: {  // an entity map, maybe with a reverse reference
        Value e = g.entity_or_tempid();
        MapBuilder m;
        m.assoc(kw("db/id"), e);
        std::vector<std::pair<std::string, Value>> attrs;
        for (int k = 0, count = 1 + g.pick(3); k < count; ++k) {
          std::string a = g.some_attr();
          if (Model::many(a) && g.chance(50)) {
            Value vs = Value::vector({g.value_for(a, e.is_string()), g.value_for(a, e.is_string())});
            attrs.emplace_back(a, vs);
          } else {
            attrs.emplace_back(a, g.value_for(a, e.is_string()));
          }
        }
        Value referrer;
        if (g.chance(30)) referrer = g.some_entity();
        // The store resolves reference temporary ids of the map first, in
        // map order, then applies its operations in map order.
        std::map<std::string, Value> seen;
        std::vector<std::pair<std::string, Value>> ordered;
        for (auto& [a, v] : attrs) {
          if (seen.count(a)) continue;
          seen[a] = v;
          ordered.emplace_back(a, v);
          m.assoc(kw(a), v);
        }
        if (!referrer.is_nil()) m.assoc(kw("a/_ref"), referrer);
        items.push_back(std::move(m).build());
        for (auto& [a, v] : ordered)
          if (Model::ref(a))
            for (const Value& x :
                 v.is_vector() ? std::vector<Value>(v.items().begin(), v.items().end()) : std::vector<Value>{v})
              if (x.is_string()) run.resolve(x, true);
        for (auto& [a, v] : ordered) {
          if (Model::many(a) && v.is_vector()) {
            for (const Value& x : v.items()) ok = ok && run.add(e, a, x);
          } else {
            ok = ok && run.add(e, a, v);
          }
        }
        if (!referrer.is_nil()) ok = ok && run.add(referrer, "a/ref", e);
        break;
      }
      case 6: {  // [:db/retract e a v] of a held or random value
        Value e = g.some_entity();
        std::string a = g.some_attr();
        Value v = g.value_for(a, false);
        if (v.is_string() && Model::ref(a)) v = g.some_entity();
        if (auto* fs = run.model.find(e.as_int(), a); fs && g.chance(70))
          v = (*fs)[g.pick(static_cast<int>(fs->size()))].v;
        items.push_back(Value::vector({kw("db/retract"), e, kw(a), v}));
        run.model.erase(e.as_int(), a, Model::ref(a) ? Value(v.as_int()) : v);
        break;
      }
      case 7: {  // retract a whole attribute
        Value e = g.some_entity();
        std::string a = g.some_attr();
        items.push_back(Value::vector({kw("db.fn/retractAttribute"), e, kw(a)}));
        run.model.retract_attribute(e.as_int(), a);
        break;
      }
      case 8: {  // retract an entity: its datoms, the references to it, its components
        Value e = g.some_entity();
        items.push_back(Value::vector({kw(g.chance(50) ? "db/retractEntity" : "db.fn/retractEntity"), e}));
        run.model.retract_entity(e.as_int());
        break;
      }
      default: {  // compare-and-swap on a plain attribute
        Value e = g.some_entity();
        Value expected = g.chance(50) ? g.plain_value() : Value();
        if (auto* fs = run.model.find(e.as_int(), "a/plain"); fs && g.chance(60)) expected = (*fs)[0].v;
        Value next = g.plain_value();
        items.push_back(Value::vector({kw("db/cas"), e, kw("a/plain"), expected, next}));
        auto* fs = run.model.find(e.as_int(), "a/plain");
        const bool matches = fs ? (*fs)[0].v == expected : expected.is_nil();
        ok = ok && matches && run.add(e, "a/plain", next);
        break;
      }
    }
    run.model.refresh_tuples(run.tx);
  }
  for (const std::string& t : run.value_only)
    if (!run.asserted.count(run.ids[t])) ok = false;
  return ok;
}

using index_checks::contents;
using index_checks::show;

void expect_same(const std::vector<Datom>& got, const std::vector<Datom>& want, const char* index) {
  EXPECT_TRUE(index_checks::same_datoms(got, want)) << index << " holds\n"
                                                    << show(got) << "the model holds\n"
                                                    << show(want);
}

// tx-data replayed on the datoms before gives the datoms after: each
// retraction removes a datom that was there, each assertion adds a new one.
void expect_tx_data_is_the_change(const Value& report) {
  EavtIndex s = db_of(report.get(kw("db-before"))).eavt();
  for (const Value& dv : report.get(kw("tx-data")).items()) {
    const Datom& d = *as_datom(dv);
    DatomSlice held = s.slice(Datom{d.e, d.a, d.v, kTxFloor}, Datom{d.e, d.a, d.v, kTxCeiling});
    if (d.added()) {
      ASSERT_TRUE(held.empty()) << "asserted twice: " << to_edn(dv);
      s = s.conj(d, CmpEavtQuick{});
    } else {
      ASSERT_FALSE(held.empty()) << "retracted but not held: " << to_edn(dv);
      s = s.disj(held.first(), CmpEavtQuick{});
    }
  }
  expect_same(contents(s), contents(db_of(report.get(kw("db-after"))).eavt()), "tx-data replayed");
}

class TxModelTest : public ::testing::TestWithParam<int> {};

TEST_P(TxModelTest, IndexesHoldExactlyTheModelsDatoms) {
  const unsigned seed = static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()) * 7919u +
                        static_cast<unsigned>(GetParam());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  Value conn = conn::create_conn(edn::read(kSchema));
  int heard = 0;
  conn::listen(conn, kw("count"), [&](const Value&) { ++heard; });
  ModelRun run;
  int failures = 0;

  for (int step = 0; step < 200; ++step) {
    Gen g{rng, run.model, {}, step, 0};
    Model saved = run.model;
    run.ids.clear();
    run.value_only.clear();
    run.asserted.clear();
    run.tx = (kTxFloor + 1).value() + (step - failures);
    std::vector<Value> items;
    const bool ok = build(g, run, items);
    const Value tx_data = Value::vector(items);
    SCOPED_TRACE("transaction " + to_edn(tx_data));
    const Value before = conn::conn_of(conn).deref();
    const int heard_before = heard;
    Value report;
    auto caught = store_test::catch_error([&] { report = conn::transact(conn, tx_data); });
    if (!ok) {
      ASSERT_TRUE(caught.has_value()) << "the model refuses this transaction";
      EXPECT_TRUE(conn::conn_of(conn).deref().identical(before));
      EXPECT_EQ(heard, heard_before);
      run.model = saved;
      ++failures;
      continue;
    }
    ASSERT_FALSE(caught.has_value()) << caught->message;
    EXPECT_EQ(heard, heard_before + 1);
    const DB& db = db_of(conn::conn_of(conn).deref());
    const std::string mismatch = index_checks::index_mismatch(db, run.model.datoms());
    EXPECT_TRUE(mismatch.empty()) << mismatch;
    expect_tx_data_is_the_change(report);
    for (const auto& [t, id] : run.ids) EXPECT_EQ(report.get(kw("tempids")).get(Value(t)), Value(id)) << "tempid " << t;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_LT(failures, 150) << "most transactions should go through";
}

INSTANTIATE_TEST_SUITE_P(Seeds, TxModelTest, ::testing::Range(0, 8));

}  // namespace tx_model_test
}  // namespace zorva::store::db
