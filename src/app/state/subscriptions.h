// Subscriptions: cells whose value is a selector's result over the current database value,
// brought up to date after every transaction on the application's connection.
//
// app_subscribe registers a subscription under a key (any value, compared by value; equal keys
// share one cell, and the latest registration's selector and options win) and returns its cell.
// The registry indexes the subscriptions by the attributes and entity ids they watch; the
// connection's listener (notify_subscriptions) collects the attributes and entity ids of the
// report's datoms and recomputes only the subscriptions indexed under them, plus the fallback
// subscriptions (both watch sets empty), which are examined after every transaction, empty ones
// included, and recomputed when they have no predicate or it holds. A cell is written only when
// the subscription's comparison reports a change (value inequality by default), so watches do
// not run for transactions that leave a value equal.
//
// While subscription_scope is bound (neither nil nor false), app_subscribe appends its value to
// the key, so the same read under two scopes gives two subscriptions. The binding is a dynamic
// setting: it follows tasks, timers and microtasks started inside the binding across awaits.
//
// Failures during a pass (a selector, predicate, comparison or cell watch that throws) are
// logged and the pass goes on with the remaining candidates; the database value stays and the
// transaction entry returns its report. A watch that transacts runs its own pass to the end
// first; the rest of the outer pass then recomputes from the connection's current database
// value, so it never writes an older value over a newer one.
//
// Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/state/cell.h"
#include "core/async_dynamic.h"
#include "core/value.h"

namespace zorva::app::state::connection {

// Bound to a qualified keyword by screens and services that want subscriptions of their own.
extern async::Dynamic<Value> subscription_scope;

// :app.state.connection/subscriptions, the key of the listener on the store connection.
const Value& subscription_listener_key();

using Selector = std::function<Value(const Value& db)>;
// Consulted only for subscriptions that watch nothing; true means recompute.
using Predicate = std::function<bool(const Value& report)>;
// (old, new) -> true when new is to be stored.
using Changed = std::function<bool(const Value& old_value, const Value& new_value)>;

struct SubscribeOptions {
  Value watch_attrs;  // nil, a set, another collection, or one attribute
  Value watch_eids;   // likewise, of entity ids
  Predicate predicate;
  Changed changed;  // empty: value inequality
};

struct SubscriptionEntry {
  Selector selector;
  Ref<Cell> state;
  Value watch_attrs;  // a set
  Value watch_eids;   // a set
  Predicate predicate;
  Changed changed;

  bool watches_nothing() const { return watch_attrs.empty() && watch_eids.empty(); }
};

using EntryPtr = std::shared_ptr<const SubscriptionEntry>;

// The registry: every entry by key, and the index over them. Keys under an attribute or entity
// id keep the order in which they were added.
struct SubscriptionRegistry {
  std::unordered_map<Value, EntryPtr> subscriptions;
  std::unordered_map<Value, std::vector<Value>> by_attr;
  std::unordered_map<Value, std::vector<Value>> by_eid;
  std::vector<Value> fallback;
  // Registration order of the keys, for deterministic passes.
  std::vector<Value> order;
};

// nil: #{}; a set: itself; another collection: the set of its elements; one value: #{value}.
Value dependency_set(const Value& watch);
// A registry indexing the given entries (in the given order).
SubscriptionRegistry subscription_index(const std::vector<std::pair<Value, EntryPtr>>& entries);
// The attributes and the entity ids of the report's datoms, assertions and retractions alike.
std::pair<std::unordered_set<Value>, std::unordered_set<std::int64_t>> changed_sets(const Value& report);
// Fallback keys, then the keys under each changed attribute, then under each changed entity id;
// each key once.
std::vector<Value> subscription_candidates(const SubscriptionRegistry& registry,
                                           const std::unordered_set<Value>& changed_attrs,
                                           const std::unordered_set<std::int64_t>& changed_eids);
// A watching entry matches when it watches a changed attribute or entity id (its predicate is
// not consulted); one that watches nothing when it has no predicate or the predicate holds.
bool subscription_matches(const SubscriptionEntry& entry, const Value& report,
                          const std::unordered_set<Value>& changed_attrs,
                          const std::unordered_set<std::int64_t>& changed_eids);

// The subscription's cell (see above). Raises "Connection is not initialized." with
// {:op :subscribe!} without a connection; an error of the selector propagates and leaves the
// registry unchanged.
Ref<Cell> app_subscribe(Value key, Selector selector, SubscribeOptions options = {});

// The listener pass over one transaction report (see above). Never throws.
void notify_subscriptions(const Value& report);
// Registers notify_subscriptions on the store connection under subscription_listener_key().
void install_subscription_listener(const Value& conn);
// Empties the registry; cells handed out keep their last value and are no longer updated.
void reset_subscriptions();

// Counts the registry's resets; a cell cached by a reader stays current only within one
// generation.
std::uint64_t registry_generation();

// The registry as it stands (tests, diagnostics).
const SubscriptionRegistry& subscriptions();

// The transaction report whose notification pass is running (the innermost one while a watch's
// own transaction runs its pass), nil outside a pass. A selector that keeps rows derived from an
// earlier database value reads it to tell which entities the transaction touched.
const Value& notifying_report();

// Selector runs over the life of the process (tests and the benchmark read the difference).
std::uint64_t selector_runs();

}  // namespace zorva::app::state::connection
