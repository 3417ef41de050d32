// Compound where clauses: the disjunctions (or ...) and (or-join [vars] ...),
// the negations (not ...) and (not-join [vars] ...), and the grouping
// (and ...) that the parser accepts only as a branch of an or.
//
//   or        the union of its branches, each resolved against the whole
//             context; every branch must leave the same variables unbound.
//   or-join   a union over the join variables only: a branch sees only the
//             relations that bind a join variable, restricted to them, and
//             whatever else it binds is dropped. [[?a ?b] ?c] marks ?a and
//             ?b as required: they must be bound already.
//   not       keeps the tuples for which the inner clauses do not all hold;
//             its variables that are not bound yet are local to it.
//   not-join  the same over its join variables, which must all be bound.
//   and       its clauses one after another.
//
// Inner clauses go through resolve_clause, so they may be any clause,
// compound clauses and rule calls included. After a not, a not-join or an or
// the context holds exactly one relation; an or-join's union is merged into
// the relations that were there.
//
// Errors ({:error :query/where ...}):
//   "All clauses in 'or' must use same set of free vars, had [#{?x} #{?y}] in
//   <or clause>" (:form the clause, :vars the sets in branch order);
//   "All clauses in 'or' must use same set of free vars, had #{?e} not bound
//   in <branch>" (:form the branch, :vars the missing variables), after one
//   line "<branch> <bound> <vars> <free>" on standard output;
//   "Insufficient bindings: none of #{?x} is bound in <not clause>" (:form);
//   an unbound required or-join variable or not-join variable raises the
//   "Insufficient bindings: #{?e} not bound in <clause>" of check_bound.
// Errors of inner clauses pass through.
//
// Loop thread only.
#pragma once

#include <optional>
#include <vector>

#include "core/value.h"
#include "store/query_context.h"
#include "store/relation.h"

namespace zorva::store::query {

// Resolves a clause that the dispatch recognised as one of the compound
// shapes; orig is the clause as written (with its source prefix), which the
// binding checks name.
// REQUIRES: the clause is (or ...), (or-join [...] ...), (and ...), (not ...)
// or (not-join [...] ...).
Context resolve_compound(Context ctx, const Value& clause, const Value& orig);

// Raises unless every branch leaves the same variables unbound.
void check_free_same(const Value& bound, std::span<const Value> branches, const Value& form);
// Raises (after its line on standard output) when a branch lacks a join
// variable that is not bound.
void check_free_subset(const Value& bound, std::span<const Value> vars, std::span<const Value> branches);

// The relation restricted to those of vars (a set) it binds, its tuples
// shared; nullopt when it binds none.
std::optional<Relation> limit_rel(const Relation& rel, const Value& vars);
// Every relation restricted to vars, in order, those binding none dropped.
Context limit_context(Context ctx, const Value& vars);

// The elements of a sequential form, copied out.
std::vector<Value> form_elements(const Value& form);

// The variables of a form in the order they are written (children before
// their container, maps and sets in their iteration order), repeats kept.
std::vector<Value> walk_collect(const Value& form);
// The set of the variables of a form.
Value collect_vars(const Value& form);

}  // namespace zorva::store::query
