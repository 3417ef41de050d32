// Aggregates and pull expressions in a query's :find, the steps the query
// entry runs between collecting the rows and shaping the result:
//
//   [:find ?k (count ?v) (max 3 ?score) (aggregate ?f ?x) (pull ?e [:name])]
//
// aggregate groups the rows by the values of the find elements that are no
// aggregates and applies each aggregate once per group to the group's values
// of its variable (duplicates included), after its constant or input
// arguments: (max 3 ?score) calls max with 3 and the values. pull_rows
// replaces, in every row, the entity id at a pull position by the entity's
// pull result; the pattern is parsed once per query.
//
// Both read the query context as it stood after the inputs were bound: an
// aggregate's function and extra arguments, and a pull's source and pattern,
// can name only inputs, constants and the names of aggregates and functions.
// Both are eager (a caller-walked sequence in other designs) and return the
// rows as a list; no rows means nothing is resolved or called.
//
// Errors: an aggregate name that names no aggregate (nor a function of
// query_fns) fails when the first group is aggregated, as a call of nil;
// errors of aggregates, of pull's pattern parsing and of pull pass through.
//
// Loop thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "core/value.h"
#include "store/query_context.h"

namespace zorva::store::query {

// The value a find element's argument node stands for: a Constant its value,
// a Variable its value in the context, a SrcVar the source, a PlainSymbol
// the aggregate of that name or else the function *query_fns* maps it to
// (nil when neither). Any other value raises "No extension of protocol
// IContextResolve found for type <type>.".
Value context_resolve(const Value& node, const Context& ctx);

// One row per group of rows (a list), in the order the groups first occur.
Value aggregate(const Value& find_elements, const Context& ctx, const Value& rows);
// The row of one group: the first row's value at each non-aggregate
// position, the aggregate's result at the others.
Value aggregate_group(const Value& find_elements, const Context& ctx, std::span<const Value> rows);

// The rows with pulled entities at the pull positions (a list), each as long
// as the shorter of the find elements and the row.
Value pull_rows(const Value& find_elements, const Context& ctx, const Value& rows);

// The positions of the elements for which pred holds, ascending.
std::vector<std::size_t> idxs_of(const std::function<bool(const Value&)>& pred, const Value& coll);
// The elements grouped by key_fn into a map from key to a collection that
// starts as init and takes each element with its own conj (so a list holds
// the latest first).
Value group_by(const std::function<Value(const Value&)>& key_fn, const Value& init, const Value& coll);

}  // namespace zorva::store::query
