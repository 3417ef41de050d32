/*
 * Keeps a registry of keyed subscriptions, each a selector whose latest result sits in a cell, and
 * recomputes those that a transaction may affect. Subscribing files the entry under the attributes
 * and entities it watches, or in a fallback list when it watches nothing. For each report the
 * installed listener collects candidates through these indexes, runs their selectors and resets a
 * cell when its value counts as changed. The registry, the counters and the report being notified
 * are state shared by the whole program. A connection must exist before subscribing, and cells
 * follow transactions once the listener is installed on it.
 */
#include "app/state/subscriptions.h"

#include <algorithm>
#include <exception>

#include "app/state/connection.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"
#include "store/conn.h"
#include "store/core.h"
#include "store/datom.h"

namespace zorva::app::state::connection {

async::Dynamic<Value> subscription_scope{Value()};

namespace {

SubscriptionRegistry& registry() {
  static SubscriptionRegistry r;
  return r;
}

std::uint64_t selector_run_count = 0;
std::uint64_t generation = 0;
Value notifying = Value();

// Counts before the call, so a selector that throws is counted too.
Value run_selector(const Selector& selector, const Value& db) {
  ++selector_run_count;
  return selector(db);
}

// When this is false the callers leave the cell alone, so its watches do not run. An entry's own
// comparison replaces value equality entirely.
bool is_changed(const SubscriptionEntry& entry, const Value& old_value, const Value& new_value) {
  return entry.changed ? entry.changed(old_value, new_value) : !(old_value == new_value);
}

void remove_key(std::vector<Value>& keys, const Value& key) {
  auto it = std::find(keys.begin(), keys.end(), key);
  if (it != keys.end()) keys.erase(it);
}

// Must be given the entry as it was indexed: the keys are found through its watch sets, so another
// entry's sets would leave stale keys behind. Emptied buckets are erased, which keeps the
// emptiness test in subscription_candidates meaningful.
void unindex(SubscriptionRegistry& r, const Value& key, const SubscriptionEntry& e) {
  if (e.watches_nothing()) {
    remove_key(r.fallback, key);
    return;
  }
  for (const Value& a : e.watch_attrs.items()) {
    auto it = r.by_attr.find(a);
    if (it == r.by_attr.end()) continue;
    remove_key(it->second, key);
    if (it->second.empty()) r.by_attr.erase(it);
  }
  for (const Value& id : e.watch_eids.items()) {
    auto it = r.by_eid.find(id);
    if (it == r.by_eid.end()) continue;
    remove_key(it->second, key);
    if (it->second.empty()) r.by_eid.erase(it);
  }
}

void index(SubscriptionRegistry& r, const Value& key, const SubscriptionEntry& e) {
  if (e.watches_nothing()) {
    r.fallback.push_back(key);
    return;
  }
  for (const Value& a : e.watch_attrs.items()) r.by_attr[a].push_back(key);
  for (const Value& id : e.watch_eids.items()) r.by_eid[id].push_back(key);
}

// With scope "w1", both the key [:a] and the bare key :a become [:a "w1"]. A nil or false scope
// leaves the key as it is.
Value scoped_key(Value key) {
  const Value scope = subscription_scope.get();
  if (!scope.truthy()) return key;
  if (key.is_vector()) return std::move(key).conj(scope);
  return Value::vector({std::move(key), scope});
}

void log_pass_failure(const char* what, const Value& key) {
  log::failure(std::string("[SUBSCRIPTION] ") + what + " failed", to_edn(key), std::current_exception());
}

}  // namespace

const Value& subscription_listener_key() {
  static const Value k = Value::keyword("app.state.connection", "subscriptions");
  return k;
}

// Nil gives the empty set, a single keyword a set of one, and the map {:x 1} a set holding the
// vector [:x 1].
Value dependency_set(const Value& watch) {
  if (watch.is_nil()) return Value::set();
  if (watch.is_set()) return watch;
  if (watch.is_vector() || watch.is_list())
    return Value::set(std::vector<Value>(watch.items().begin(), watch.items().end()));
  if (watch.is_map()) {
    SetBuilder out;
    for (const MapEntry& e : watch.entries()) out.conj(Value::vector({e.key, e.val}));
    return std::move(out).build();
  }
  return Value::set({watch});
}

// For a duplicate key the later entry wins but keeps the first one's place in the order. The
// earlier entry is unindexed first, or its watches would still lead to the key.
SubscriptionRegistry subscription_index(const std::vector<std::pair<Value, EntryPtr>>& entries) {
  SubscriptionRegistry r;
  for (const auto& [key, entry] : entries) {
    if (r.subscriptions.emplace(key, entry).second) {
      r.order.push_back(key);
    } else {
      unindex(r, key, *r.subscriptions[key]);
      r.subscriptions[key] = entry;
    }
    index(r, key, *entry);
  }
  return r;
}

// The changed attributes and the changed entity ids, read from datoms or from maps with :a and :e.
// An entity changed in three attributes gives three attributes and one id.
std::pair<std::unordered_set<Value>, std::unordered_set<std::int64_t>> changed_sets(const Value& report) {
  std::pair<std::unordered_set<Value>, std::unordered_set<std::int64_t>> out;
  for (const Value& d : report.get("tx-data"_kw).items()) {
    if (const store::db::Datom* datom = store::db::as_datom(d)) {
      out.first.insert(datom->a);
      out.second.insert(datom->e.value());
    } else {
      out.first.insert(d.get("a"_kw));
      out.second.insert(d.get("e"_kw).as_int());
    }
  }
  return out;
}

// Fallback keys come first, then those found by attribute, then by entity. A key that watches two
// changed attributes, or an attribute and its entity, is listed once and so recomputed once per
// pass.
std::vector<Value> subscription_candidates(const SubscriptionRegistry& r,
                                           const std::unordered_set<Value>& changed_attrs,
                                           const std::unordered_set<std::int64_t>& changed_eids) {
  std::vector<Value> out(r.fallback.begin(), r.fallback.end());
  if (r.by_attr.empty() && r.by_eid.empty()) return out;
  std::unordered_set<Value> seen(out.begin(), out.end());
  auto add = [&](const std::vector<Value>& keys) {
    for (const Value& k : keys)
      if (seen.insert(k).second) out.push_back(k);
  };
  for (const Value& a : changed_attrs) {
    auto it = r.by_attr.find(a);
    if (it != r.by_attr.end()) add(it->second);
  }
  for (std::int64_t e : changed_eids) {
    auto it = r.by_eid.find(Value(e));
    if (it != r.by_eid.end()) add(it->second);
  }
  return out;
}

// The predicate is consulted just for entries that watch nothing; without one they match every
// report. For the others a single changed attribute or entity is enough.
bool subscription_matches(const SubscriptionEntry& entry, const Value& report,
                          const std::unordered_set<Value>& changed_attrs,
                          const std::unordered_set<std::int64_t>& changed_eids) {
  if (entry.watches_nothing()) return !entry.predicate || entry.predicate(report);
  for (const Value& a : entry.watch_attrs.items())
    if (changed_attrs.count(a)) return true;
  for (const Value& e : entry.watch_eids.items())
    if (e.is_int() && changed_eids.count(e.as_int())) return true;
  return false;
}

// Subscribing again under a key keeps its cell, so earlier holders go on seeing updates, while
// selector, watches, predicate and comparison are replaced. If the selector throws, the registry
// is left without the new entry.
Ref<Cell> app_subscribe(Value key, Selector selector, SubscribeOptions options) {
  const Value connection = conn();
  if (connection.is_nil()) throw Error("Connection is not initialized.", Value::map({{"op"_kw, "subscribe!"_kw}}));
  key = scoped_key(std::move(key));
  const Value current = store::core::db(connection);

  SubscriptionRegistry& r = registry();
  auto found = r.subscriptions.find(key);
  const bool existed = found != r.subscriptions.end();
  Ref<Cell> cell = existed ? found->second->state : make_cell(run_selector(selector, current));

  auto entry = std::make_shared<SubscriptionEntry>();
  entry->selector = std::move(selector);
  entry->state = cell;
  entry->watch_attrs = dependency_set(options.watch_attrs);
  entry->watch_eids = dependency_set(options.watch_eids);
  entry->predicate = std::move(options.predicate);
  entry->changed = std::move(options.changed);

  // The new selector may give another value than the one the cell holds, so it is run at once
  // instead of waiting for the next matching report.
  if (existed) {
    Value v = run_selector(entry->selector, current);
    if (is_changed(*entry, cell->value(), v)) cell->reset(std::move(v));
  }

  // The registry may have changed under the cell's watches; look the key up afresh.
  found = r.subscriptions.find(key);
  if (found != r.subscriptions.end()) {
    unindex(r, key, *found->second);
    found->second = entry;
  } else {
    r.subscriptions.emplace(key, entry);
    r.order.push_back(key);
  }
  index(r, key, *entry);
  return cell;
}

// Failures are logged and not passed on to the transaction's caller. A selector that throws leaves
// its cell at the old value, and the remaining candidates still run.
void notify_subscriptions(const Value& report) {
  // A nested pass (a watch that transacts) puts the outer report back when it ends.
  struct Notifying {
    Value outer;
    explicit Notifying(const Value& r) : outer(std::exchange(notifying, r)) {}
    ~Notifying() { notifying = std::move(outer); }
  } in_pass(report);
  try {
    const auto [attrs, eids] = changed_sets(report);
    // One reading of the registry: entries added or replaced during the pass are not seen.
    const SubscriptionRegistry& r = registry();
    // Holds the entries themselves, so they outlive a replacement or a registry reset made by a
    // watch during the pass.
    std::vector<std::pair<Value, EntryPtr>> candidates;
    for (Value& key : subscription_candidates(r, attrs, eids)) {
      auto it = r.subscriptions.find(key);
      if (it != r.subscriptions.end()) candidates.emplace_back(std::move(key), it->second);
    }
    for (const auto& [key, entry] : candidates) {
      try {
        if (!subscription_matches(*entry, report, attrs, eids)) continue;
        // The connection's value, not the report's: a watch earlier in this pass may have
        // transacted, and its newer value must not be overwritten with an older one.
        const Value connection = conn();
        const Value current = connection.is_nil() ? report.get("db-after"_kw) : store::core::db(connection);
        Value v = run_selector(entry->selector, current);
        if (is_changed(*entry, entry->state->value(), v)) entry->state->reset(std::move(v));
      } catch (...) {
        log_pass_failure("recompute", key);
      }
    }
  } catch (...) {
    log_pass_failure("pass", Value());
  }
}

void install_subscription_listener(const Value& conn) {
  store::conn::listen(conn, subscription_listener_key(), [](const Value& report) { notify_subscriptions(report); });
}

// Cells held elsewhere keep their last value but are no longer found by later passes. The raised
// generation lets a holder notice that its subscription is gone.
void reset_subscriptions() {
  registry() = SubscriptionRegistry();
  ++generation;
}

std::uint64_t registry_generation() { return generation; }

const SubscriptionRegistry& subscriptions() { return registry(); }

std::uint64_t selector_runs() { return selector_run_count; }

// Nil outside a pass. The database a selector is given can be newer than this report's :db-after,
// so active_transcript_rows compares both ends of the report before relying on it.
const Value& notifying_report() { return notifying; }

}  // namespace zorva::app::state::connection
