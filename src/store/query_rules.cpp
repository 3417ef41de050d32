#include "store/query_rules.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/edn.h"
#include "core/error.h"
#include "store/parser_rules.h"
#include "store/query.h"
#include "store/query_clauses.h"
#include "store/query_compound.h"
#include "store/query_rules_bottom_up.h"

namespace zorva::store::query {

async::Dynamic<std::int64_t> max_rule_depth{kDefaultMaxRuleDepth};
async::Dynamic<std::int64_t> max_rule_work{kDefaultMaxRuleWork};

namespace {

// Expansion numbers: process-wide, only ever growing, so fresh variables of
// two expansions never meet.
std::int64_t rule_seqid = 0;

// The number of expansions on the path whose clauses are being resolved; a
// solve nested in those clauses (a rule call inside an or or a not) goes on
// counting from there.
thread_local std::int64_t path_depth = 0;
class PathDepthScope {
 public:
  explicit PathDepthScope(std::int64_t depth) : saved_(path_depth) { path_depth = depth; }
  ~PathDepthScope() { path_depth = saved_; }
  PathDepthScope(const PathDepthScope&) = delete;
  PathDepthScope& operator=(const PathDepthScope&) = delete;

 private:
  std::int64_t saved_;
};

const Value kDiffer = "-differ?"_sym;

// A guard's clause with its arguments (the values after -differ?).
struct Guard {
  Value clause;
  std::vector<Value> args;
};

// Pending guards as a shared list: a path whose guards stay pending (a
// recursive call before the clauses binding its arguments) adds k guards at
// its k-th call, so the frames of one path share their tails instead of
// copying them.
struct PendingNode {
  PendingNode(std::shared_ptr<const Guard> g, std::shared_ptr<const PendingNode> n)
      : guard(std::move(g)), next(std::move(n)) {}
  PendingNode(const PendingNode&) = delete;
  PendingNode& operator=(const PendingNode&) = delete;
  // Frees the nodes only this one holds one by one: a list can be hundreds
  // of thousands long, too long for a recursive release.
  ~PendingNode() {
    std::shared_ptr<const PendingNode> n = std::move(next);
    while (n && n.use_count() == 1) n = std::move(const_cast<PendingNode&>(*n).next);
  }

  std::shared_ptr<const Guard> guard;
  std::shared_ptr<const PendingNode> next;
};
using PendingList = std::shared_ptr<const PendingNode>;

struct Frame {
  std::vector<Value> prefix_clauses;
  Context prefix_context;
  std::vector<Value> clauses;
  Value used_args;  // rule name -> vector of argument vectors, oldest first
  PendingList pending_guards;
  std::int64_t depth = 0;  // expansions on this path
};

// Every argument occurs among the bound variables; a constant never does,
// and the empty guard always is.
bool is_active(std::span<const Value> args, const Value& bound) {
  for (const Value& a : args)
    if (!bound.contains(a)) return false;
  return true;
}

// split_guards over the new guards followed by the pending list: the active
// ones in that order, and the rest as a list again.
std::pair<std::vector<Value>, PendingList> split_pending(std::span<const Value> clauses,
                                                         std::span<const Value> new_guards,
                                                         const PendingList& pending) {
  const Value bound = collect_vars(Value::vector(std::vector<Value>(clauses.begin(), clauses.end())));
  std::vector<Value> active;
  std::vector<std::shared_ptr<const Guard>> still;
  for (const Value& g : new_guards) {
    const Value test = g.nth(0);
    auto guard =
        std::make_shared<const Guard>(Guard{g, std::vector<Value>(test.items().begin() + 1, test.items().end())});
    if (is_active(guard->args, bound))
      active.push_back(g);
    else
      still.push_back(std::move(guard));
  }
  // Without bound variables no pending guard can become active.
  PendingList rest = pending;
  if (!bound.empty()) {
    std::vector<const PendingNode*> nodes;
    std::size_t last_active = 0;
    bool any = false;
    for (const PendingNode* n = pending.get(); n != nullptr; n = n->next.get()) {
      nodes.push_back(n);
      if (is_active(n->guard->args, bound)) {
        active.push_back(n->guard->clause);
        last_active = nodes.size();
        any = true;
      }
    }
    if (any) {
      rest = nodes[last_active - 1]->next;
      for (std::size_t i = last_active; i-- > 0;)
        if (!is_active(nodes[i]->guard->args, bound)) rest = std::make_shared<const PendingNode>(nodes[i]->guard, rest);
    }
  }
  for (auto it = still.rbegin(); it != still.rend(); ++it) rest = std::make_shared<const PendingNode>(*it, rest);
  return {std::move(active), std::move(rest)};
}

// A call's parts: an optional source prefix, the rule name, the arguments.
struct CallParts {
  Value source;
  Value name;
  std::vector<Value> args;
};

CallParts call_parts(const Value& call) {
  std::vector<Value> items = form_elements(call);
  CallParts p;
  std::size_t at = 0;
  if (!items.empty() && is_source(items[0])) p.source = items[at++];
  if (at < items.size()) p.name = items[at++];
  p.args.assign(items.begin() + static_cast<std::ptrdiff_t>(at), items.end());
  return p;
}

// The clauses of a path resolved one after another. A path whose relation
// is empty yields nothing whatever follows, so the rest is not resolved (as
// resolve_clause passes over clauses once a relation is empty).
Context resolve_in_order(Context ctx, std::span<const Value> clauses, std::int64_t depth) {
  PathDepthScope scope(depth);
  for (const Value& c : clauses) {
    if (has_empty_rel(ctx)) break;
    ctx = resolve_clause_impl(std::move(ctx), c);
  }
  return ctx;
}

// A join keeps every pairing of equal tuples, so a path that joins the same
// pattern at every level would multiply its relation by that pattern's
// fan-out per level. A relation the path's latest clauses made larger than
// any it carried in is made a set again: what it holds then stays within
// what the databases hold, and a path whose joins never grow its relations
// (a chain followed link by link) pays nothing.
// The size of the largest relation of a context.
std::size_t largest_rel(const Context& ctx) {
  std::size_t n = 0;
  for (const Relation& r : ctx.rels) n = std::max(n, r.size());
  return n;
}

void distinct_grown_rels(Context& ctx, std::size_t carried_largest) {
  for (Relation& r : ctx.rels)
    if (r.size() > carried_largest) r = distinct_rel(r);
}

bool is_empty_guard(const Value& guard) { return guard.nth(0).count() == 1; }

// The active guards of a path applied to its prefix context. Each guard is
// the predicate clause [(-differ? ...)]; when all their variables stand in
// one relation, they are tested together in one pass over its tuples
// instead of clause by clause (a path k calls deep has k guards over a
// relation k variables wide). The kept tuples and the relation's place in
// front of the others are what the clauses one by one would give.
Context apply_guards(Context ctx, std::span<const Value> guards, std::int64_t depth) {
  if (guards.empty() || has_empty_rel(ctx)) return ctx;
  std::vector<std::vector<Value>> tests;
  for (const Value& g : guards) {
    const Value test = g.nth(0);
    tests.emplace_back(test.items().begin() + 1, test.items().end());
  }
  const Value first_var = tests[0].empty() ? Value() : tests[0][0];
  auto home = std::find_if(ctx.rels.begin(), ctx.rels.end(), [&](const Relation& r) { return r.has(first_var); });
  if (home == ctx.rels.end()) return resolve_in_order(std::move(ctx), guards, depth);
  std::unordered_map<const void*, std::size_t> cols;  // interned variable name -> column
  for (const Relation::Attr& a : home->attrs()) cols[a.var.name_ptr()] = a.col;
  std::vector<std::vector<std::size_t>> test_cols;
  for (const std::vector<Value>& t : tests) {
    std::vector<std::size_t>& tc = test_cols.emplace_back();
    for (const Value& v : t) {
      auto it = v.is_symbol() ? cols.find(v.name_ptr()) : cols.end();
      // A variable of another relation: the clauses one by one.
      if (it == cols.end()) return resolve_in_order(std::move(ctx), guards, depth);
      tc.push_back(it->second);
    }
  }
  Relation rel = *home;
  ctx.rels.erase(home);
  // The column pairs of the guards that can fail, flat, with each guard's
  // run of pairs: a tuple is dropped when every pair of one run holds equal
  // values. (A guard of an odd number of values always passes.)
  std::vector<std::size_t> pairs;
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // first pair, end of pairs
  for (const std::vector<std::size_t>& tc : test_cols) {
    const std::size_t first = (tc.size() + 1) / 2;
    if (first != tc.size() - first) continue;
    const std::size_t from = pairs.size();
    for (std::size_t i = 0; i < first; ++i) {
      pairs.push_back(tc[i]);
      pairs.push_back(tc[first + i]);
    }
    runs.emplace_back(from, pairs.size());
  }
  auto same = [](const Value& x, const Value& y) {
    // Entity ids, the usual arguments, compare without the general equality:
    // two integers are equal exactly when identical.
    return x.is_int() && y.is_int() ? x.identical(y) : x == y;
  };
  std::vector<std::size_t> kept;
  kept.reserve(rel.size());
  for (std::size_t row = 0; row < rel.size(); ++row) {
    const Value* t = rel.tuple(row).data();
    bool keep = true;
    for (auto r = runs.begin(); r != runs.end() && keep; ++r) {
      bool all_same = true;
      for (std::size_t at = r->first; at < r->second && all_same; at += 2)
        all_same = same(t[pairs[at]], t[pairs[at + 1]]);
      keep = !all_same;
    }
    if (keep) kept.push_back(row);
  }
  if (kept.size() != rel.size()) {
    TuplesBuilder out(rel.width(), kept.size());
    for (std::size_t row : kept) out.add_row(rel.tuple(row));
    rel = rel.with_tuples(std::move(out).build());
  }
  ctx.rels.insert(ctx.rels.begin(), std::move(rel));
  return ctx;
}

class Rewriter {
 public:
  Rewriter(std::vector<std::pair<Value, Value>> bound, std::string suffix)
      : bound_(std::move(bound)), suffix_(std::move(suffix)) {}

  Value operator()(const Value& form) const {
    if (is_free_var(form)) {
      for (const auto& [param, arg] : bound_)
        if (param == form) return arg;
      return Value::symbol(std::string(form.name()) + suffix_);
    }
    if (form.is_vector() || form.is_list() || form.is_set()) {
      std::vector<Value> out;
      out.reserve(form.count());
      for (const Value& x : form.items()) out.push_back((*this)(x));
      if (form.is_vector()) return Value::vector(std::move(out));
      if (form.is_list()) return Value::list(std::move(out));
      return Value::set(std::move(out));
    }
    if (form.is_map()) {
      MapBuilder m(form.count());
      for (const MapEntry& e : form.entries()) m.assoc((*this)(e.key), (*this)(e.val));
      return std::move(m).build();
    }
    return form;
  }

 private:
  std::vector<std::pair<Value, Value>> bound_;  // parameter -> argument
  std::string suffix_;
};

// The clause with the source symbol put in front of it.
Value with_source(const Value& source, const Value& clause) {
  std::vector<Value> items = form_elements(clause);
  items.insert(items.begin(), source);
  return clause.is_vector() ? Value::vector(std::move(items)) : Value::list(std::move(items));
}

}  // namespace

std::vector<Value> head_params(const Value& head) {
  std::vector<Value> items = form_elements(head);
  std::vector<Value> params;
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (items[i].is_sequential()) {
      for (const Value& v : form_elements(items[i])) params.push_back(v);
    } else {
      params.push_back(items[i]);
    }
  }
  return params;
}

void too_deep(std::string_view what, const Value& name, const Value& call, std::int64_t cap) {
  throw Error(std::string(what) + " deeper than " + std::to_string(cap) + " levels: '" + quote_edn(name) + " in " +
                  quote_edn(call),
              Value::map({{"error"_kw, "query/where"_kw}, {"form"_kw, call}, {"rule"_kw, name}}));
}

Value parse_rules(const Value& input) {
  const Value forms = input.is_string() ? edn::read(input.as_string()) : input;
  parser::parse_rules(forms);
  if (!forms.is_sequential()) return Value::map();
  std::vector<std::pair<Value, std::vector<Value>>> groups;
  for (const Value& form : form_elements(forms)) {
    const Value name = form_elements(form_elements(form)[0])[0];
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
    if (it == groups.end()) it = groups.insert(groups.end(), {name, {}});
    it->second.push_back(form);
  }
  MapBuilder table(groups.size());
  for (auto& [name, branches] : groups) table.assoc(name, Value::vector(std::move(branches)));
  return std::move(table).build();
}

Context resolve_rule_call(Context ctx, const Value& clause) {
  std::vector<Value> items = form_elements(clause);
  if (is_source(items[0])) {
    Value src = ctx.sources.get(items[0]);
    async::Binding<Value> in_source(implicit_source, std::move(src));
    return resolve_clause(std::move(ctx), Value::list(std::vector<Value>(items.begin() + 1, items.end())));
  }
  Relation rel = solve_rule(ctx, clause);
  ctx.rels = collapse_rels(std::move(ctx.rels), std::move(rel));
  return ctx;
}

Relation solve_rule(const Context& ctx, const Value& call) {
  std::vector<Value> vars;
  for (const Value& x : form_elements(call))
    if (is_free_var(x)) vars.push_back(x);
  // Every path's relation has the same columns, so the union is an append.
  TuplesBuilder result(vars.size());
  const std::int64_t cap = max_rule_depth.get();
  if (NestedSolveScope::full()) too_deep("Rule calls nested", call_parts(call).name, call, kMaxNestedSolves);
  const NestedSolveScope nested;
  const RuleWorkBudget budget(max_rule_work.get(), call_parts(call).name, call);
  if (std::optional<Relation> rel = solve_rule_bottom_up(ctx, call, path_depth)) return *std::move(rel);

  std::vector<Frame> stack;
  stack.push_back(Frame{{}, ctx, {call}, Value::map(), {}, path_depth});
  while (!stack.empty()) {
    Frame f = std::move(stack.back());
    stack.pop_back();
    RuleWorkBudget::charge(1);

    std::size_t at = 0;
    while (at < f.clauses.size() && !is_rule(ctx, f.clauses[at])) ++at;
    if (at == f.clauses.size()) {
      Context done = resolve_in_order(std::move(f.prefix_context), f.clauses, f.depth);
      SetBuilder seen;
      for (std::vector<Value>& row : collect_rows(done, vars)) {
        Value tuple = Value::vector(std::move(row));
        if (seen.conj_new(tuple)) result.add_row(tuple.items());
      }
      continue;
    }

    const std::span<const Value> leading(f.clauses.data(), at);
    const CallParts parts = call_parts(f.clauses[at]);
    std::vector<Value> plain_items = {parts.name};
    plain_items.insert(plain_items.end(), parts.args.begin(), parts.args.end());
    const Value plain_call = Value::list(std::move(plain_items));

    std::vector<Value> looked_at = f.prefix_clauses;
    looked_at.insert(looked_at.end(), leading.begin(), leading.end());
    auto [active, pending] = split_pending(looked_at, rule_gen_guards(plain_call, f.used_args), f.pending_guards);
    // An empty guard: this path repeats an earlier call exactly.
    if (std::any_of(active.begin(), active.end(), is_empty_guard)) continue;

    const std::size_t carried_largest = largest_rel(f.prefix_context);
    Context prefix_ctx = apply_guards(resolve_in_order(std::move(f.prefix_context), leading, f.depth), active, f.depth);
    distinct_grown_rels(prefix_ctx, carried_largest);
    std::vector<Value> prefix(leading.begin(), leading.end());
    prefix.insert(prefix.end(), active.begin(), active.end());
    if (has_empty_rel(prefix_ctx)) continue;

    Value used = std::move(f.used_args);
    Value earlier = used.get(parts.name);
    used = std::move(used).assoc(
        parts.name, (earlier.is_nil() ? Value::vector() : earlier).conj(Value::vector(std::vector<Value>(parts.args))));
    if (f.depth + 1 > cap) too_deep("Rule expansion", parts.name, plain_call, cap);

    std::vector<std::vector<Value>> branches = expand_rule(plain_call, ctx);
    const std::span<const Value> rest(f.clauses.data() + at + 1, f.clauses.size() - at - 1);
    for (auto it = branches.rbegin(); it != branches.rend(); ++it) {
      Frame next{prefix, prefix_ctx, {}, used, pending, f.depth + 1};
      next.clauses.reserve(it->size() + rest.size());
      for (const Value& c : *it) next.clauses.push_back(parts.source.is_nil() ? c : with_source(parts.source, c));
      next.clauses.insert(next.clauses.end(), rest.begin(), rest.end());
      stack.push_back(std::move(next));
    }
  }
  return make_relation(vars, std::move(result).build());
}

std::vector<std::vector<Value>> expand_rule(const Value& call, const Context& ctx) {
  std::vector<Value> items = form_elements(call);
  const std::span<const Value> args = std::span<const Value>(items).subspan(1);
  const std::int64_t n = ++rule_seqid;
  const std::string suffix = "__auto__" + std::to_string(n);
  std::vector<std::vector<Value>> out;
  for (const Value& branch : ctx.rules.get(items[0]).items()) {
    std::vector<Value> forms = form_elements(branch);
    std::vector<Value> params = head_params(forms[0]);
    std::vector<std::pair<Value, Value>> bound;
    for (std::size_t i = 0; i < params.size() && i < args.size(); ++i)
      if (!args[i].is_nil()) bound.emplace_back(params[i], args[i]);
    const Rewriter rewrite(std::move(bound), suffix);
    std::vector<Value>& clauses = out.emplace_back();
    for (std::size_t i = 1; i < forms.size(); ++i) clauses.push_back(rewrite(forms[i]));
  }
  return out;
}

std::vector<Value> rule_gen_guards(const Value& call, const Value& used_args) {
  std::vector<Value> items = form_elements(call);
  const std::span<const Value> args = std::span<const Value>(items).subspan(1);
  std::vector<Value> guards;
  for (const Value& earlier : used_args.get(items[0]).items()) {
    auto [current, previous] = remove_pairs(args, earlier.items());
    std::vector<Value> test = {kDiffer};
    test.insert(test.end(), current.begin(), current.end());
    test.insert(test.end(), previous.begin(), previous.end());
    guards.push_back(Value::vector({Value::list(std::move(test))}));
  }
  return guards;
}

std::pair<std::vector<Value>, std::vector<Value>> split_guards(std::span<const Value> clauses,
                                                               std::span<const Value> guards) {
  const Value bound = collect_vars(Value::vector(std::vector<Value>(clauses.begin(), clauses.end())));
  std::pair<std::vector<Value>, std::vector<Value>> out;
  for (const Value& guard : guards) {
    const Value test = guard.nth(0);
    (is_active(test.items().subspan(1), bound) ? out.first : out.second).push_back(guard);
  }
  return out;
}

std::pair<std::vector<Value>, std::vector<Value>> remove_pairs(std::span<const Value> xs, std::span<const Value> ys) {
  std::pair<std::vector<Value>, std::vector<Value>> out;
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    if (xs[i] == ys[i]) continue;
    out.first.push_back(xs[i]);
    out.second.push_back(ys[i]);
  }
  return out;
}

}  // namespace zorva::store::query
