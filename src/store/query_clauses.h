// Clause resolution: every where clause passes through resolve_clause,
// which leaves the context alone once a relation is empty, recognises the
// clause's kind by its shape (looks_like) and evaluates a predicate
// [(pred ?a ?b)], a function call with an output binding [(f ?a) ?out], a
// data pattern [?e :attr ?v] or a clause prefixed with a source [$2 ...];
// the compound clauses (or, or-join, and, not, not-join) go to
// query_compound.h, calls of the rules given in the % input to
// query_rules.h. A clause whose head is a plain symbol is a rule call;
// without a rule of that name it raises "Unknown rule '<name> in <clause>"
// ({:error :query/where :form clause}).
//
// Errors: "Insufficient bindings: #{?b} not bound in <clause>", "Unknown
// predicate '<sym> in <clause>", "Unknown function '<sym> in <clause>" (all
// {:error :query/where ...}); "No matching clause: <clause>" (ArgumentError,
// no data) for a clause that is no sequence. Errors of called functions,
// bindings and lookups pass through.
//
// Loop thread only.
#pragma once

#include <span>
#include <vector>

#include "core/value.h"
#include "store/query_context.h"
#include "store/relation.h"

namespace zorva::store::query {

Context resolve_clause(Context ctx, const Value& clause);
// -resolve-clause: one clause by its shape; orig is the clause as written
// before a source prefix was taken off.
Context resolve_clause_impl(Context ctx, const Value& clause, const Value& orig);
inline Context resolve_clause_impl(Context ctx, const Value& clause) {
  return resolve_clause_impl(std::move(ctx), clause, clause);
}

Context filter_by_pred(Context ctx, const Value& clause);
Context bind_by_fn(Context ctx, const Value& clause);

// The call of a function once per tuple of one relation: constants and
// sources are placed once, variables read from the tuple's columns.
class CallPlan {
 public:
  CallPlan(const Context& ctx, const Relation& rel, Value f, std::span<const Value> args);
  Value operator()(const Relation& rel, std::size_t row);

 private:
  Value f_;
  std::vector<Value> args_;
  std::vector<std::pair<std::size_t, std::size_t>> columns_;  // argument -> column
};

// The function value *query_fns* maps sym to, or nil.
Value resolve_sym(const Value& sym);

// The data of a where-clause error about `form`: {:error :query/where :form form}.
Value where_error(const Value& form);
// Raises "Insufficient bindings" unless every variable of vars is in bound.
void check_bound(const Value& bound, std::span<const Value> vars, const Value& form);
enum class ClauseKind { predicate, function, source, compound, pattern, none };
// The kind of a clause by its shape. An empty clause, and a source prefix
// with nothing after it, are no clause (None).
ClauseKind classify(const Value& clause);
// The form has the pattern's shape (see the table in the source).
bool looks_like(const Value& pattern, const Value& form);
// The clause calls a rule (raises for a plain-symbol head the rule table
// lacks).
bool is_rule(const Context& ctx, const Value& clause);

}  // namespace zorva::store::query
