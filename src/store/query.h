// The query entry: q runs a Datalog query over its inputs.
//
//   Value rows = query::q(edn::read("[:find ?e ?n :in $ ?min :where [?e :age ?a]"
//                                   " [(>= ?a ?min)] [?e :name ?n]]"),
//                         {db, Value(18)});
//
// The form (vector, list or map) is parsed once while it stays among the 100
// most recently used forms (the scoped setting query_cache); the inputs are
// bound to the :in bindings, the :where clauses resolved in order, the rows
// collected into a set and shaped as the :find specification asks: a set of
// row vectors (a vector of them with :with), a vector of values (find-coll),
// a single value (find-scalar) or one row (find-tuple), rows as maps with
// :keys, :syms or :strs.
//
// Not built yet: aggregates and pull expressions in :find, and the rules
// input %, raise "... not supported yet" with {:error :query/unsupported}.
//
// Errors: "Extra inputs passed, expected: [$ ?x], got: 3" and "Too few inputs
// passed, ..." ({:error :query/inputs :expected bindings :got inputs}); the
// parser's, the bindings', the clauses' and called functions' errors pass
// through unchanged. Nothing is retried or returned half-done.
//
// Loop thread only; every call builds its own contexts and returns a value
// the caller owns.
#pragma once

#include <initializer_list>
#include <span>
#include <vector>

#include "core/value.h"
#include "store/query_context.h"

namespace zorva::store::query {

Value q(const Value& query, std::span<const Value> inputs);
inline Value q(const Value& query, std::initializer_list<Value> inputs) {
  return q(query, std::span<const Value>(inputs.begin(), inputs.size()));
}

// -q: the clauses resolved in order, with implicit_source bound to $.
Context q_impl(Context ctx, const Value& clauses);
// Binds each input to its binding (parsed :in).
Context resolve_ins(Context ctx, const Value& bindings, std::span<const Value> inputs);
Context resolve_in(Context ctx, const Value& binding, const Value& input);

// The rows of the symbols' values: the cross product of the relations that
// bind at least one of them (a symbol no relation binds stays nil); none
// when some relation has no tuples.
std::vector<std::vector<Value>> collect_rows(const Context& ctx, std::span<const Value> symbols);
// collect_rows as a set of row vectors.
Value collect(const Context& ctx, std::span<const Value> symbols);

// Shapes the rows (a set or a vector of row vectors) as the find spec and
// the return map (nil when none) ask.
Value post_process(const Value& find, const Value& return_map, const Value& rows);
// Each row as a map from the return map's keys to the row's values.
Value tuples_to_return_map(const Value& return_map, const Value& rows);

}  // namespace zorva::store::query
