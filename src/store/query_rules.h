// Rules: named groups of where clauses given to a query as the input %,
//
//   [[(reach ?a ?b) [?a :next ?b]]
//    [(reach ?a ?b) [?a :next ?c] (reach ?c ?b)]]
//
// and called from where clauses as (reach ?x ?y), or ($2 reach ?x ?y) to
// read another source. Each rule has one or more branches, which may call
// themselves and each other.
//
// A call of a recursive rule whose arguments are distinct unbound variables
// is solved bottom up in rounds (query_rules_bottom_up.h); the others are
// expanded top down, as follows.
//
// solve_rule expands a call depth first. A path is a sequence of frames: the
// clauses resolved so far (the prefix context) and the clauses still to go.
// At the first rule call among them, the clauses before it are resolved
// once for all branches of the call, and each branch continues the path with
// its clauses, its parameters replaced by the call's arguments and its other
// variables renamed fresh (?c becomes ?c__auto__<n>, n counting expansions
// process-wide). A path ends when no rule call is left (its tuples of the
// call's variables join the result), when its relation becomes empty, or
// when a guard proves it repeats an earlier call of the same rule: a guard
// [(-differ? current-args... earlier-args...)] becomes active once all its
// variables occur in the clauses before the call, and then drops every tuple
// that repeats the earlier arguments. So recursion over cyclic data ends.
//
// Expansion depth: a recursive call placed before every clause that binds
// its arguments leaves its guards pending forever, and a rule call inside an
// or or a not starts a nested solve with no earlier calls; neither is cut by
// guards. Every path therefore counts its expansions, nested solves
// continuing the count of the path they run in, and an expansion past
// max_rule_depth raises "Rule expansion deeper than <n> levels: '<name> in
// <call>" ({:error :query/where :form call :rule name}). Nested solves also
// nest on the native stack, and count toward kMaxNestedSolves with the
// compound clauses around them: a rule call past it raises "Rule calls nested
// deeper than <kMaxNestedSolves> levels: '<name> in <call>" (same data).
//
// Work: the tuples the solve's relations build and its steps are charged to
// a RuleWorkBudget of max_rule_work units (a nested solve spends from the
// outermost one's), so a recursion whose relations multiply level after
// level, with fresh variables that no distinct pass can fold, raises "Rule
// solving past <n> units of work: '<name> in <call>" (same data) instead of
// taking all memory.
//
// A relation that the clauses resolved at a step of a path made larger than
// every relation the path carried into the step is reduced to its distinct
// tuples, so repeating a pattern at every level cannot multiply a path's
// relations past what the databases hold.
//
// Heads with required variables, (name [?a ?b] ?c), take the call's
// arguments in order as if the group were written flat.
//
// A call with a source prefix inside a branch ($2 name ...) prefixes every
// clause of the called branches with that source, so patterns naming no
// source read it, as they do for a prefixed call among the query's clauses.
//
// Errors: "Unknown rule '<name> in <clause>" for a call of a name the rule
// table lacks (raised by is_rule when the clause is reached); the parser's
// errors for a malformed rules input; errors of the branch clauses pass
// through.
//
// Loop thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async_dynamic.h"
#include "core/value.h"
#include "store/query_context.h"
#include "store/relation.h"

namespace zorva::store::query {

// The deepest a path of rule expansions may go (scoped setting).
extern async::Dynamic<std::int64_t> max_rule_depth;
inline constexpr std::int64_t kDefaultMaxRuleDepth = 1000;
// The work a solve may do, in RuleWorkBudget units (scoped setting): about a
// gigabyte of tuples at most.
extern async::Dynamic<std::int64_t> max_rule_work;
inline constexpr std::int64_t kDefaultMaxRuleWork = 64'000'000;

// The rule table of a rules input (rule forms, or their EDN text): rule name
// -> vector of its branch forms, in input order. Validated by the parser.
Value parse_rules(const Value& input);

// The rule-call step of resolve_clause: a call with a source prefix is
// resolved again with that source as the implicit one; any other call is
// solved and its relation merged into the context.
// REQUIRES: is_rule(ctx, clause).
Context resolve_rule_call(Context ctx, const Value& clause);

// The relation of a call (without source prefix): one column per occurrence
// of a variable among its arguments, a variable twice named by its later
// column.
Relation solve_rule(const Context& ctx, const Value& call);

// The branches of the call's rule, each as its clauses with the parameters
// replaced by the call's arguments (a nil argument replaces nothing) and
// every other variable made fresh for one new expansion number.
std::vector<std::vector<Value>> expand_rule(const Value& call, const Context& ctx);

// The parameters of a branch head (name param...), a group of required
// variables taking its place in order as if written flat.
std::vector<Value> head_params(const Value& head);

// Raises "<what> deeper than <cap> levels: '<name> in <call>" ({:error
// :query/where :form call :rule name}).
[[noreturn]] void too_deep(std::string_view what, const Value& name, const Value& call, std::int64_t cap);

// One guard per earlier argument list of the call's rule in used_args (rule
// name -> vector of argument vectors), oldest first.
std::vector<Value> rule_gen_guards(const Value& call, const Value& used_args);
// The guards whose variables all occur in the clauses (active), and the
// others (pending), each in the given order.
std::pair<std::vector<Value>, std::vector<Value>> split_guards(std::span<const Value> clauses,
                                                               std::span<const Value> guards);
// The pairs of xs and ys (by position, up to the shorter) that differ, as
// their first and their second elements.
std::pair<std::vector<Value>, std::vector<Value>> remove_pairs(std::span<const Value> xs, std::span<const Value> ys);

}  // namespace zorva::store::query
