/*
 * Evaluates the compound where clauses by sending their inner clauses back through resolve_clause
 * and combining the relations that come out. resolve_compound counts the nesting, checks the
 * clause's length and picks a resolver by the head symbol. A resolver first checks variables
 * against the incoming context, then resolves the inner clauses on copies of it and folds each
 * outcome into one relation with join_all. Disjunctions unite those relations with sum_all, while
 * negations subtract theirs from the joined context. The checks must come before the inner clauses
 * run, since these bind further variables.
 */
#include "store/query_compound.h"

#include <cstdio>
#include <string>

#include "core/edn.h"
#include "core/error.h"
#include "store/query_clauses.h"

namespace zorva::store::query {

namespace {

// Shared by both free-variable checks: check_free_same appends the list of sets, check_free_subset
// the missing variables and "not bound in".
const std::string kFreeVarsMessage = "All clauses in 'or' must use same set of free vars, had ";

// Recurses through containers and collects only free variables; constants, keywords and sources
// add nothing. [?e :age [?a ?e]] gives ?e, ?a, ?e.
void walk(const Value& form, std::vector<Value>& out) {
  if (is_free_var(form)) {
    out.push_back(form);
  } else if (form.is_map()) {
    for (const MapEntry& e : form.entries()) {
      walk(e.key, out);
      walk(e.val, out);
    }
  } else if (form.is_vector() || form.is_list() || form.is_set()) {
    for (const Value& x : form.items()) walk(x, out);
  }
}

Value set_of(std::span<const Value> xs) {
  SetBuilder b(xs.size());
  for (const Value& x : xs) b.conj(x);
  return std::move(b).build();
}

// The members of set a that are not in b, in a's order.
Value difference(const Value& a, const Value& b) {
  // With a = #{?a ?b} and b = #{?a} the result is #{?b}.
  SetBuilder out;
  for (const Value& x : a.items())
    if (!b.contains(x)) out.conj(x);
  return std::move(out).build();
}

// All relations joined into one, folding from the first; the unit relation
// when there are none.
Relation join_all(const std::vector<Relation>& rels) {
  if (rels.empty()) return prod_rel();
  Relation acc = rels[0];
  for (std::size_t i = 1; i < rels.size(); ++i) acc = hash_join(acc, rels[i]);
  return acc;
}

// Needs at least one relation, because rels[0] is read unconditionally. The length check in
// resolve_compound ensures it by demanding a branch of or and or-join.
Relation sum_all(const std::vector<Relation>& rels) {
  Relation acc = rels[0];
  for (std::size_t i = 1; i < rels.size(); ++i) acc = sum_rel(acc, rels[i]);
  return acc;
}

// Each clause sees the relations its predecessors left, so the order of the clauses matters. With
// no clauses the context comes back unchanged.
Context resolve_all(Context ctx, std::span<const Value> clauses) {
  for (const Value& c : clauses) ctx = resolve_clause(std::move(ctx), c);
  return ctx;
}

// Each branch starts from the same incoming context, so no branch sees what another bound.
Context resolve_or(Context ctx, const Value& clause) {
  std::vector<Value> items = form_elements(clause);
  std::span<const Value> branches = std::span<const Value>(items).subspan(1);
  check_free_same(bound_vars(ctx), branches, clause);
  std::vector<Relation> joined;
  for (const Value& branch : branches) joined.push_back(join_all(resolve_clause(ctx, branch).rels));
  // The branch results were resolved against the whole context and already carry its relations, so
  // the union replaces them instead of being joined to them.
  ctx.rels = {sum_all(joined)};
  return ctx;
}

// (or-join [?a ?b] branch...): the union over the join variables, merged
// into the context.
Context resolve_or_join(Context ctx, const Value& clause) {
  std::vector<Value> items = form_elements(clause);
  std::vector<Value> var_list = form_elements(items[1]);
  std::span<const Value> branches = std::span<const Value>(items).subspan(2);
  const Value vars = set_of(var_list);
  // Uses the full context's bindings and runs before any branch, so a branch lacking an unbound
  // join variable raises instead of giving a relation without that column.
  check_free_subset(bound_vars(ctx), var_list, branches);
  // Hides outer variables that are not in the join list. A branch that uses such a name gets a
  // variable of its own, unrelated to the outer one.
  const Context join_ctx = limit_context(ctx, vars);
  std::vector<Relation> unions;
  // Limits each result a second time to drop what the branch bound for itself. For (or-join [?a]
  // [?a :x ?t]) the ?t column goes and only ?a reaches the union.
  for (const Value& branch : branches)
    unions.push_back(join_all(limit_context(resolve_clause(join_ctx, branch), vars).rels));
  // The union holds join variables only, so it has to be merged with the untouched outer
  // relations; replacing them, as an or does, would lose the other variables.
  ctx.rels = collapse_rels(std::move(ctx.rels), sum_all(unions));
  return ctx;
}

// (or-join [[?a ?b] ?c] ...): checks the required variables, then resolves
// the clause with one flat variable list.
Context resolve_or_join_required(Context ctx, const Value& clause, const Value& orig) {
  std::vector<Value> items = form_elements(clause);
  std::vector<Value> var_list = form_elements(items[1]);
  std::vector<Value> required = form_elements(var_list[0]);
  std::vector<Value> others(var_list.begin() + 1, var_list.end());
  const Value bound = bound_vars(ctx);
  // Has to happen before the rewrite, since the flat list no longer tells which variables were
  // required.
  check_bound(bound, required, orig);
  check_free_subset(bound, others, std::span<const Value>(items).subspan(2));
  std::vector<Value> flat = required;
  flat.insert(flat.end(), others.begin(), others.end());
  // Turns (or-join [[?a] ?b] x y) into (or-join [?a ?b] x y), leaving the branches as they are.
  std::vector<Value> rewritten = {items[0], Value::vector(std::move(flat))};
  rewritten.insert(rewritten.end(), items.begin() + 2, items.end());
  // The flat clause goes through the dispatch again while the caller's nesting scope is still
  // open, so this form takes two levels of the limit. Passing clause as the original makes errors
  // from there name the form with the nested list.
  return resolve_clause_impl(std::move(ctx), Value::list(std::move(rewritten)), clause);
}

// The context's relations joined into one.
Context joined(Context ctx) {
  // Leaves exactly one relation even for a context without any, where it is the unit relation, so
  // that callers can use rels[0].
  Relation all = join_all(ctx.rels);
  ctx.rels = {std::move(all)};
  return ctx;
}

Context resolve_not(Context ctx, const Value& clause, const Value& orig) {
  std::vector<Value> items = form_elements(clause);
  std::span<const Value> inner = std::span<const Value>(items).subspan(1);
  const Value vars = set_of(walk_collect(Value::vector(std::vector<Value>(inner.begin(), inner.end()))));
  const Value bound = bound_vars(ctx);
  bool any_bound = false;
  for (const Value& v : vars.items()) any_bound = any_bound || bound.contains(v);
  // One bound variable is enough; the others stay local to the not. A not whose clauses contain no
  // variable, or one without clauses, raises here too.
  if (!any_bound)
    throw Error("Insufficient bindings: none of " + quote_edn(vars) + " is bound in " + quote_edn(orig),
                where_error(orig));
  Context base = joined(std::move(ctx));
  // The inner clauses work on a copy of base, so they extend the tuples found so far, and base
  // itself remains as the side to subtract from.
  Relation negation = join_all(resolve_all(base, inner).rels);
  base.rels[0] = subtract_rel(base.rels[0], negation);
  return base;
}

Context resolve_not_join(Context ctx, const Value& clause, const Value& orig) {
  std::vector<Value> items = form_elements(clause);
  std::vector<Value> var_list = form_elements(items[1]);
  std::span<const Value> inner = std::span<const Value>(items).subspan(2);
  // Stricter than resolve_not: every join variable has to be bound, not just one.
  check_bound(bound_vars(ctx), var_list, orig);
  const Value vars = set_of(var_list);
  // Joining before limiting means the inner clauses see only those join values that survive the
  // join of all outer relations.
  Context base = joined(std::move(ctx));
  // The inner limit hides outer variables outside the join list from the clauses; the outer limit
  // removes variables the clauses bound themselves, so only join variables take part in the
  // subtraction.
  Context negated = limit_context(resolve_all(limit_context(base, vars), inner), vars);
  base.rels[0] = subtract_rel(base.rels[0], join_all(negated.rels));
  return base;
}

}  // namespace

Context resolve_compound(Context ctx, const Value& clause, const Value& orig) {
  // Asked before this call's own scope is opened: with 64 solves already running, the next one
  // raises instead of using more stack.
  if (NestedSolveScope::full()) {
    throw Error("Clauses nested deeper than " + std::to_string(kMaxNestedSolves) + " levels: " + quote_edn(orig),
                where_error(orig));
  }
  // Held until the function returns or throws, so the count drops again on an error as well.
  const NestedSolveScope nested;
  std::vector<Value> items = form_elements(clause);
  const Value& head = items[0];
  // An or without a branch, or a join without its variable list: the
  // parser lets none through, and they have no meaning here either.
  const std::size_t least = head == "or"_sym ? 2 : head == "or-join"_sym ? 3 : head == "not-join"_sym ? 2 : 1;
  // Makes the later reads of items[1] and of the first branch valid: (or) has 1 element where 2
  // are needed, (or-join [?a]) has 2 where 3 are needed.
  if (items.size() < least) throw ArgumentError("No matching clause: " + quote_edn(clause));
  if (head == "or"_sym) return resolve_or(std::move(ctx), clause);
  if (head == "or-join"_sym) {
    std::vector<Value> vars = form_elements(items[1]);
    // A sequence in first place marks the required variables: [[?a] ?b] takes this path, [?a ?b]
    // the plain one.
    if (!vars.empty() && vars[0].is_sequential()) return resolve_or_join_required(std::move(ctx), clause, orig);
    return resolve_or_join(std::move(ctx), clause);
  }
  if (head == "and"_sym) return resolve_all(std::move(ctx), std::span<const Value>(items).subspan(1));
  if (head == "not"_sym) return resolve_not(std::move(ctx), clause, orig);
  return resolve_not_join(std::move(ctx), clause, orig);
}

// Compares every branch with the first, so a single branch passes. With ?e bound, the branches [?e
// :a ?x] and [?e :b ?y] leave #{?x} and #{?y} and raise.
void check_free_same(const Value& bound, std::span<const Value> branches, const Value& form) {
  VectorBuilder sets;
  for (const Value& branch : branches) sets.conj(difference(collect_vars(branch), bound));
  Value all = std::move(sets).build();
  for (const Value& s : all.items())
    if (!(s == all.items()[0]))
      throw Error(kFreeVarsMessage + quote_edn(all) + " in " + quote_edn(form),
                  where_error(form).assoc("vars"_kw, all));
}

// Only unbound join variables are demanded of a branch. With vars [?a ?b] and ?a bound, free is
// #{?b}, so the branch [?a :x 1] raises with #{?b} missing.
void check_free_subset(const Value& bound, std::span<const Value> vars, std::span<const Value> branches) {
  const Value var_set = set_of(vars);
  const Value free = difference(var_set, bound);
  for (const Value& branch : branches) {
    Value missing = difference(free, collect_vars(branch));
    if (missing.empty()) continue;
    const std::string line = to_edn(branch) + " " + to_edn(bound) + " " + to_edn(var_set) + " " + to_edn(free) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    throw Error(kFreeVarsMessage + quote_edn(missing) + " not bound in " + quote_edn(branch),
                where_error(branch).assoc("vars"_kw, missing));
  }
}

// Narrows the attributes but not the tuples, so tuples that differ only in a dropped column remain
// as repeats: (1 x) and (1 y) limited to the first variable give 1 twice.
std::optional<Relation> limit_rel(const Relation& rel, const Value& vars) {
  std::vector<Relation::Attr> kept;
  for (const Relation::Attr& a : rel.attrs())
    if (vars.contains(a.var)) kept.push_back(a);
  if (kept.empty()) return std::nullopt;
  return Relation(std::move(kept), rel.tuples());
}

Context limit_context(Context ctx, const Value& vars) {
  std::vector<Relation> kept;
  for (const Relation& r : ctx.rels)
    if (std::optional<Relation> l = limit_rel(r, vars)) kept.push_back(std::move(*l));
  ctx.rels = std::move(kept);
  return ctx;
}

std::vector<Value> form_elements(const Value& form) {
  // The view may own the elements it shows and ends with this function, hence the copy.
  Items items(form);
  return std::vector<Value>(items.begin(), items.end());
}

std::vector<Value> walk_collect(const Value& form) {
  std::vector<Value> out;
  walk(form, out);
  return out;
}

Value collect_vars(const Value& form) { return set_of(walk_collect(form)); }

}  // namespace zorva::store::query
