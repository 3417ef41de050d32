// Recursive rules solved bottom up. Expanding a recursive call top down
// (query_rules.h) follows every path through the data and carries each
// path's intermediate variables along, so the transitive closure of a chain
// of n nodes costs about n^3. Here the relations of the called rule and of
// the rules that call it back (its recursive group) are built in rounds:
// the first round resolves the branches that call no rule of the group;
// each later round resolves every branch once for each call of a group rule
// in it, that call reading only the tuples the round before found and the
// others everything found so far (semi-naive evaluation); a round that finds
// nothing new ends the solve. Each tuple is then derived a bounded number of
// times instead of once per path.
//
// Applies only where the answer (the set of tuples) is the top-down one:
//  (1) the call has no source prefix, and its arguments are distinct
//      variables the context does not bind (a bound argument is better
//      served by the expansion, which reads only what it reaches);
//  (2) the called rule calls itself, directly or through other rules;
//  (3) every call of a group rule in a branch of the group stands among the
//      branch's clauses (not inside an or, an and or a not), without a source
//      prefix, with as many arguments as every branch of the callee has
//      parameters, all of them distinct variables;
//  (4) every head parameter of a group branch is a distinct variable that a
//      data pattern of the branch or a group call's arguments bind, so every
//      tuple binds every column.
// The clauses of a branch are resolved in their written order, a group call
// in its place, so a clause meets the same bound variables as it does top
// down. Elsewhere solve_rule_bottom_up returns nullopt.
//
// Limits, as top down: round k of a solve starting at path depth d counts
// as expansion depth d + k + 1, and a round past max_rule_depth raises
// "Rule expansion deeper than <n> levels: '<name> in <call>"; the tuples
// built are charged to the RuleWorkBudget in scope.
//
// Order: the call's tuples in the order they were found, round by round.
//
// Loop thread only.
#pragma once

#include <optional>

#include "core/value.h"
#include "store/query_context.h"
#include "store/relation.h"

namespace zorva::store::query {

// The call's relation (as solve_rule gives it), or nullopt when the call is
// not one the rounds apply to. `depth` is the expansion depth of the path
// the call is resolved in.
std::optional<Relation> solve_rule_bottom_up(const Context& ctx, const Value& call, std::int64_t depth);

}  // namespace zorva::store::query
