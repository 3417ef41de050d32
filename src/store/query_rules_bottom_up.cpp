#include "store/query_rules_bottom_up.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "store/query.h"
#include "store/query_clauses.h"
#include "store/query_compound.h"
#include "store/query_rules.h"

namespace zorva::store::query {

namespace {

// A call of a group rule among a branch's clauses.
struct GroupCall {
  std::size_t clause;  // its place among the branch's clauses
  std::size_t rule;    // the callee's place in the group
  std::vector<Value> args;
};

struct GroupBranch {
  std::size_t rule;  // the branch's rule's place in the group
  std::vector<Value> params;
  std::vector<Value> clauses;
  std::vector<GroupCall> calls;  // in clause order
};

// The rule name a clause calls, or nil; `prefixed` tells whether a source
// came first. Compound heads and variables call nothing.
Value called_rule(const Context& ctx, const Value& clause, bool* prefixed) {
  if (!clause.is_sequential() || clause.count() == 0) return {};
  const Value& first = clause.nth(0);
  const bool has_source = is_source(first);
  if (has_source && clause.count() < 2) return {};
  const Value head = has_source ? clause.nth(1) : first;
  if (!head.is_symbol() || is_free_var(head) || !ctx.rules.contains(head)) return {};
  if (prefixed != nullptr) *prefixed = has_source;
  return head;
}

// The clauses inside a compound clause (or, or-join, and, not, not-join,
// a source prefix allowed), or none for any other clause.
std::span<const Value> nested_clauses(const Value& clause) {
  if (!clause.is_sequential()) return {};
  std::span<const Value> items = clause.items();
  if (!items.empty() && is_source(items[0])) items = items.subspan(1);
  if (items.empty() || !items[0].is_symbol()) return {};
  static const Value or_sym = "or"_sym, and_sym = "and"_sym, not_sym = "not"_sym, or_join = "or-join"_sym,
                     not_join = "not-join"_sym;
  const Value& head = items[0];
  if (head == or_sym || head == and_sym || head == not_sym) return items.subspan(1);
  if ((head == or_join || head == not_join) && items.size() > 1) return items.subspan(2);
  return {};
}

// Calls f(name, top, prefixed) for every rule call of a clause, those nested
// in compound clauses with top false.
template <class F>
void each_call(const Context& ctx, const Value& clause, bool top, F& f) {
  bool prefixed = false;
  if (Value name = called_rule(ctx, clause, &prefixed); !name.is_nil()) {
    f(name, top, prefixed);
    return;
  }
  for (const Value& c : nested_clauses(clause)) each_call(ctx, c, false, f);
}

// The rules a rule's branches call, anywhere in them.
std::vector<Value> callees(const Context& ctx, const Value& rule) {
  std::vector<Value> out;
  auto add = [&](const Value& name, bool, bool) {
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  for (const Value& branch : ctx.rules.get(rule).items())
    for (std::size_t i = 1; i < branch.count(); ++i) each_call(ctx, branch.nth(i), true, add);
  return out;
}

// Every rule reachable from `from` through one call or more.
std::vector<Value> reachable(const Context& ctx, const Value& from) {
  std::vector<Value> seen;
  std::vector<Value> todo = {from};
  while (!todo.empty()) {
    const Value r = todo.back();
    todo.pop_back();
    for (const Value& c : callees(ctx, r)) {
      if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
      seen.push_back(c);
      todo.push_back(c);
    }
  }
  return seen;
}

bool contains(const std::vector<Value>& xs, const Value& x) { return std::find(xs.begin(), xs.end(), x) != xs.end(); }

// Distinct free variables, each of them.
bool distinct_vars(std::span<const Value> xs) {
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!is_free_var(xs[i])) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (xs[j] == xs[i]) return false;
  }
  return true;
}

// A data pattern, possibly with a source prefix: it binds all its variables.
bool is_data_pattern(const Context& ctx, const Value& clause) {
  ClauseKind kind = classify(clause);
  Value pattern = clause;
  if (kind == ClauseKind::source) {
    pattern = Value::vector(std::vector<Value>(clause.items().begin() + 1, clause.items().end()));
    kind = classify(pattern);
  }
  if (kind != ClauseKind::pattern) return false;
  const Value& head = pattern.nth(0);
  // A plain symbol heads a rule call (or an unknown rule), not a pattern.
  return !(head.is_symbol() && !is_free_var(head) && head != "_"_sym) && called_rule(ctx, clause, nullptr).is_nil();
}

// The group's branches when conditions (2) to (4) hold, else nullopt.
std::optional<std::vector<GroupBranch>> group_branches(const Context& ctx, const std::vector<Value>& group) {
  std::vector<GroupBranch> out;
  std::vector<std::size_t> arity(group.size(), 0);
  for (std::size_t r = 0; r < group.size(); ++r) {
    for (const Value& branch : ctx.rules.get(group[r]).items()) {
      GroupBranch b;
      b.rule = r;
      b.params = head_params(branch.nth(0));
      if (!distinct_vars(b.params)) return std::nullopt;
      if (arity[r] == 0) arity[r] = b.params.size() + 1;
      if (arity[r] != b.params.size() + 1) return std::nullopt;
      b.clauses.assign(branch.items().begin() + 1, branch.items().end());
      std::vector<Value> binding;  // variables that surely bind
      bool nested_group_call = false;
      for (std::size_t i = 0; i < b.clauses.size(); ++i) {
        const Value& c = b.clauses[i];
        bool prefixed = false;
        const Value name = called_rule(ctx, c, &prefixed);
        if (!name.is_nil() && contains(group, name)) {
          if (prefixed) return std::nullopt;
          GroupCall call{i, static_cast<std::size_t>(std::find(group.begin(), group.end(), name) - group.begin()), {}};
          call.args.assign(c.items().begin() + 1, c.items().end());
          if (!distinct_vars(call.args)) return std::nullopt;
          binding.insert(binding.end(), call.args.begin(), call.args.end());
          b.calls.push_back(std::move(call));
          continue;
        }
        auto check = [&](const Value& called, bool, bool) { nested_group_call |= contains(group, called); };
        each_call(ctx, c, true, check);
        if (is_data_pattern(ctx, c))
          for (const Value& v : collect_vars(c).items()) binding.push_back(v);
      }
      if (nested_group_call) return std::nullopt;
      for (const Value& p : b.params)
        if (!contains(binding, p)) return std::nullopt;
      out.push_back(std::move(b));
    }
  }
  for (const GroupBranch& b : out)
    for (const GroupCall& c : b.calls)
      if (c.args.size() + 1 != arity[c.rule]) return std::nullopt;
  return out;
}

// One rule's tuples, each once, in the order found: those before `settled`
// were found in earlier rounds, those from `last_from` to `settled` in the
// round before this one, the rest in this one.
class RuleTuples {
 public:
  explicit RuleTuples(std::size_t width)
      : width_(width), seen_(16, RowHash{this}, RowEqual{this}), last_(Relation::empty_tuples(width)) {}
  RuleTuples(const RuleTuples&) = delete;  // the set's functors point here
  RuleTuples& operator=(const RuleTuples&) = delete;

  // Adds a row (fill writes its width values) unless an equal one is there.
  template <class Fill>
  void add(Fill fill) {
    values_.resize(values_.size() + width_);
    fill(values_.data() + values_.size() - width_);
    if (seen_.insert(count_).second)
      ++count_;
    else
      values_.resize(values_.size() - width_);
  }
  // Ends a round: its rows become the last round's. False when it found none.
  bool settle() {
    const std::size_t from = settled_;
    settled_ = count_;
    last_ = std::make_shared<const Tuples>(
        Tuples{width_, count_ - from,
               std::vector<Value>(values_.begin() + static_cast<std::ptrdiff_t>(from * width_), values_.end())});
    return count_ > from;
  }
  // The rows of earlier rounds, copied only when a round reads them whole.
  const std::shared_ptr<const Tuples>& settled() {
    if (!settled_buffer_ || settled_buffer_->count != settled_)
      settled_buffer_ = std::make_shared<const Tuples>(Tuples{
          width_, settled_,
          std::vector<Value>(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(settled_ * width_))});
    return settled_buffer_;
  }
  const std::shared_ptr<const Tuples>& last() const { return last_; }

 private:
  struct RowHash {
    const RuleTuples* t;
    std::size_t operator()(std::size_t row) const { return hash_ordered(t->row(row)); }
  };
  struct RowEqual {
    const RuleTuples* t;
    bool operator()(std::size_t a, std::size_t b) const {
      std::span<const Value> x = t->row(a), y = t->row(b);
      return std::equal(x.begin(), x.end(), y.begin());
    }
  };
  std::span<const Value> row(std::size_t i) const { return {values_.data() + i * width_, width_}; }

  std::size_t width_;
  std::vector<Value> values_;  // row-major
  std::size_t count_ = 0;
  std::size_t settled_ = 0;
  std::unordered_set<std::size_t, RowHash, RowEqual> seen_;  // row numbers
  std::shared_ptr<const Tuples> last_;
  std::shared_ptr<const Tuples> settled_buffer_;
};

// Adds the rows a branch's resolved clauses give for its parameters.
void add_rows(RuleTuples& t, const Context& done, const std::vector<Value>& params) {
  if (std::optional<SoleRel> sole = sole_rel_binding(done, params)) {
    const Relation& rel = *sole->rel;
    for (std::size_t r = 0; r < rel.size(); ++r)
      t.add([&](Value* out) {
        for (std::size_t i = 0; i < sole->cols.size(); ++i) out[i] = rel.at(r, sole->cols[i]);
      });
    return;
  }
  for (std::vector<Value>& row : collect_rows(done, params))
    t.add([&](Value* out) { std::move(row.begin(), row.end(), out); });
}

// The clauses of a branch in [from, to), each group call reading the tuples
// `tuples_of(index of the call)` gives, stopping at an empty relation.
template <class TuplesOf>
Context resolve_branch(Context ctx, const GroupBranch& b, std::size_t from, std::size_t to, TuplesOf tuples_of) {
  std::size_t next_call = 0;
  while (next_call < b.calls.size() && b.calls[next_call].clause < from) ++next_call;
  for (std::size_t i = from; i < to; ++i) {
    if (has_empty_rel(ctx)) break;
    if (next_call < b.calls.size() && b.calls[next_call].clause == i) {
      const GroupCall& call = b.calls[next_call];
      ctx.rels = collapse_rels(std::move(ctx.rels), make_relation(call.args, tuples_of(next_call)));
      ++next_call;
      continue;
    }
    ctx = resolve_clause(std::move(ctx), b.clauses[i]);
  }
  return ctx;
}

std::shared_ptr<const Tuples> no_tuples(std::size_t) { return nullptr; }

}  // namespace

std::optional<Relation> solve_rule_bottom_up(const Context& ctx, const Value& call, std::int64_t depth) {
  // (1)
  if (!call.is_sequential() || call.count() == 0) return std::nullopt;
  const Value name = call.nth(0);
  if (!name.is_symbol() || is_source(name) || !ctx.rules.contains(name)) return std::nullopt;
  const std::vector<Value> args(call.items().begin() + 1, call.items().end());
  if (!distinct_vars(args)) return std::nullopt;
  if (!ctx.rels.empty()) {
    const Value bound = bound_vars(ctx);
    for (const Value& a : args)
      if (bound.contains(a)) return std::nullopt;
  }
  // (2): the group is the called rule and every rule it reaches that reaches it back.
  const std::vector<Value> from_call = reachable(ctx, name);
  if (!contains(from_call, name)) return std::nullopt;
  std::vector<Value> group = {name};
  for (const Value& r : from_call)
    if (r != name && contains(reachable(ctx, r), name)) group.push_back(r);
  // (3), (4)
  std::optional<std::vector<GroupBranch>> branches = group_branches(ctx, group);
  if (!branches) return std::nullopt;
  if (ctx.rules.get(name).count() > 0 && head_params(ctx.rules.get(name).nth(0).nth(0)).size() != args.size())
    return std::nullopt;

  // The branches read nothing of the caller's relations: their variables
  // are their own, and the call's arguments are unbound.
  Context base = ctx;
  base.rels.clear();
  std::vector<std::size_t> widths(group.size(), 0);
  for (const GroupBranch& b : *branches) widths[b.rule] = b.params.size();
  std::vector<std::unique_ptr<RuleTuples>> rules;
  for (std::size_t w : widths) rules.push_back(std::make_unique<RuleTuples>(w));

  // The clauses before a branch's first group call read nothing that
  // changes between rounds: resolved once.
  std::vector<std::optional<Context>> prefixes(branches->size());
  const std::int64_t cap = max_rule_depth.get();
  for (std::int64_t round = 0;; ++round) {
    if (depth + round + 1 > cap) too_deep("Rule expansion", name, call, cap);
    for (std::size_t k = 0; k < branches->size(); ++k) {
      const GroupBranch& b = (*branches)[k];
      RuleWorkBudget::charge(1);
      if (b.calls.empty()) {
        if (round == 0) add_rows(*rules[b.rule], resolve_branch(base, b, 0, b.clauses.size(), no_tuples), b.params);
        continue;
      }
      if (round == 0) continue;
      if (!prefixes[k]) prefixes[k] = resolve_branch(base, b, 0, b.calls[0].clause, no_tuples);
      for (std::size_t fresh = 0; fresh < b.calls.size(); ++fresh) {
        if (rules[b.calls[fresh].rule]->last()->count == 0) continue;
        auto tuples_of = [&](std::size_t i) {
          RuleTuples& t = *rules[b.calls[i].rule];
          return i == fresh ? t.last() : t.settled();
        };
        add_rows(*rules[b.rule], resolve_branch(*prefixes[k], b, b.calls[0].clause, b.clauses.size(), tuples_of),
                 b.params);
      }
    }
    bool grew = false;
    for (std::unique_ptr<RuleTuples>& t : rules) grew |= t->settle();
    if (!grew) break;
  }
  return make_relation(args, rules[0]->settled());
}

}  // namespace zorva::store::query
