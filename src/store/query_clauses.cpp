#include "store/query_clauses.h"

#include "core/edn.h"
#include "core/error.h"
#include "core/fn.h"
#include "core/record.h"
#include "store/built_ins.h"
#include "store/db.h"
#include "store/parser_bindings.h"
#include "store/parser_records.h"
#include "store/query_binding.h"
#include "store/query_compound.h"
#include "store/query_lookup.h"
#include "store/query_rules.h"

namespace zorva::store::query {

Value where_error(const Value& form) { return Value::map({{"error"_kw, "query/where"_kw}, {"form"_kw, form}}); }

namespace {

// The clause's call form (pred arg...) split into the symbol and the args.
struct Call {
  Value sym;
  std::vector<Value> args;
};
Call call_of(const Value& clause) {
  Items items{Items(clause)[0]};
  Call c;
  if (!items.empty()) {
    c.sym = items[0];
    c.args.assign(items.begin() + 1, items.end());
  }
  return c;
}

std::vector<Value> arg_symbols(const Call& c) {
  std::vector<Value> out;
  for (const Value& a : c.args)
    if (a.is_symbol()) out.push_back(a);
  return out;
}

void check_args_bound(const Context& ctx, const Call& c, const Value& clause) {
  std::vector<Value> vars;
  bool all_bound = true;
  for (const Value& a : c.args)
    if (is_free_var(a)) {
      vars.push_back(a);
      all_bound = all_bound && rel_with_attr(ctx, a) != nullptr;
    }
  // The set of every bound variable is built only for the error: rule
  // guards test a few variables of relations hundreds of variables wide.
  if (!all_bound) check_bound(bound_vars(ctx), vars, clause);
}

// The function a clause names: a built-in, a value bound in the context, or
// one of *query_fns*. nil when a relation binds the symbol to no function.
Value resolve_fn(const Context& ctx, const Value& sym, const Value& clause, std::string_view kind) {
  if (const Value* f = built_ins::find_query_fn(sym)) return *f;
  Value f = context_resolve_val(ctx, sym);
  if (f.truthy()) return f;
  f = resolve_sym(sym);
  if (f.truthy()) return f;
  if (rel_with_attr(ctx, sym) == nullptr) {
    Value data = where_error(clause).assoc("var"_kw, sym);
    throw Error("Unknown " + std::string(kind) + " '" + quote_edn(sym) + " in " + quote_edn(clause), std::move(data));
  }
  return Value();
}

// The product's variables in attrs order with their columns.
std::vector<std::size_t> columns_of(const Relation& rel, std::vector<Value>& vars) {
  std::vector<std::size_t> cols;
  for (const Relation::Attr& a : rel.attrs()) {
    vars.push_back(a.var);
    cols.push_back(a.col);
  }
  return cols;
}

// bind_by_fn for a scalar or ignored output: the product's variables (in
// attrs order, renumbered) and, for a new scalar, the result in a last
// column; a scalar already bound keeps the tuples whose value equals the
// result. any_result tells whether some call gave a value other than nil.
Relation bind_simple(const Relation& prod, CallPlan& call, const Value* out_var, bool& any_result) {
  std::vector<Value> vars;
  std::vector<std::size_t> cols = columns_of(prod, vars);
  std::optional<std::size_t> bound = out_var ? prod.col(*out_var) : std::nullopt;
  const bool adds = out_var && !bound;
  if (adds) vars.push_back(*out_var);
  TuplesBuilder out(vars.size(), prod.size());
  for (std::size_t row = 0; row < prod.size(); ++row) {
    Value r = call(prod, row);
    if (r.is_nil()) continue;
    any_result = true;
    if (bound && !(prod.at(row, *bound) == r)) continue;
    Value* dst = out.add_row();
    for (std::size_t k = 0; k < cols.size(); ++k) dst[k] = prod.at(row, cols[k]);
    if (adds) dst[cols.size()] = std::move(r);
  }
  return make_relation(vars, std::move(out).build());
}

// bind_by_fn for any other binding: per tuple, the bound result folded into
// a relation of that tuple alone.
Relation bind_general(const Relation& prod, CallPlan& call, const Value& binding, bool& any_result) {
  std::vector<Relation> per_tuple;
  for (std::size_t row = 0; row < prod.size(); ++row) {
    Value r = call(prod, row);
    if (r.is_nil()) continue;
    any_result = true;
    TuplesBuilder one(prod.width(), 1);
    one.add_row(prod.tuple(row));
    std::vector<Relation> folded = collapse_rels({prod.with_tuples(std::move(one).build())}, in_to_rel(binding, r));
    Relation acc = folded[0];
    for (std::size_t k = 1; k < folded.size(); ++k) acc = prod_rel(acc, folded[k]);
    per_tuple.push_back(std::move(acc));
  }
  return sum_rels(per_tuple);
}

bool is_call(const Value& x) {
  if (!x.is_sequential()) return false;
  Items xs(x);
  return xs.empty() || xs[0].is_symbol();
}

}  // namespace

// The shapes of the table, tested in order, without building the shape
// patterns each time (looks_like with shapes() gives the same answers).
ClauseKind classify(const Value& clause) {
  if (!clause.is_sequential()) return ClauseKind::none;
  Items items(clause);
  const std::size_t n = items.size();
  // An empty clause would match the source shape and, with nothing left
  // after the prefix, again: it is no clause.
  if (n == 0) return ClauseKind::none;
  if (n == 1 && is_call(items[0])) return ClauseKind::predicate;
  if (n == 2 && is_call(items[0])) return ClauseKind::function;
  const Value& head = items[0];
  if (is_source(head)) return n == 1 ? ClauseKind::none : ClauseKind::source;
  static const Value or_sym = "or"_sym, or_join = "or-join"_sym, and_sym = "and"_sym, not_sym = "not"_sym,
                     not_join = "not-join"_sym;
  if (head == or_sym || head == and_sym || head == not_sym) return ClauseKind::compound;
  if (head == or_join || head == not_join) {
    // [or-join [[*] *] *], [or-join [*] *], [not-join [*] *]: a second
    // element, when there is one, must be sequential.
    if (n == 1 || items[1].is_sequential()) return ClauseKind::compound;
  }
  return ClauseKind::pattern;
}

CallPlan::CallPlan(const Context& ctx, const Relation& rel, Value f, std::span<const Value> args)
    : f_(std::move(f)), args_(args.size()) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Value& a = args[i];
    if (a.is_symbol()) {
      if (const Value* src = ctx.sources.find(a)) {
        args_[i] = *src;
      } else if (std::optional<std::size_t> c = rel.col(a)) {
        columns_.emplace_back(i, *c);
      }
    } else {
      args_[i] = a;
    }
  }
}

Value CallPlan::operator()(const Relation& rel, std::size_t row) {
  for (auto [arg, col] : columns_) args_[arg] = rel.at(row, col);
  return call_fn(f_, args_);
}

Value resolve_sym(const Value& sym) { return query_fns.get().get(sym); }

void check_bound(const Value& bound, std::span<const Value> vars, const Value& form) {
  SetBuilder missing;
  for (const Value& v : vars)
    if (!bound.contains(v)) missing.conj(v);
  if (missing.count() == 0) return;
  Value m = std::move(missing).build();
  throw Error("Insufficient bindings: " + quote_edn(m) + " not bound in " + quote_edn(form),
              where_error(form).assoc("vars"_kw, m));
}

bool looks_like(const Value& pattern, const Value& form) {
  static const Value star = "*"_sym;
  if (is_placeholder(pattern)) return true;
  if (pattern.is_sequential()) {
    Items p(pattern);
    if (p.size() == 1 && p[0] == star) return form.is_sequential();
    if (!form.is_sequential()) return false;
    Items f(form);
    if (!p.empty() && p[p.size() - 1] == star) {
      const std::size_t n = std::min(p.size() - 1, f.size());
      for (std::size_t i = 0; i < n; ++i)
        if (!looks_like(p[i], f[i])) return false;
      return true;
    }
    if (p.size() != f.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (!looks_like(p[i], f[i])) return false;
    return true;
  }
  if (pattern.is_symbol()) return form == pattern;
  return call_fn(pattern, {form}).truthy();
}

bool is_rule(const Context& ctx, const Value& clause) {
  if (!clause.is_sequential()) return false;
  Items items(clause);
  if (items.empty()) return false;
  Value head = is_source(items[0]) ? (items.size() > 1 ? items[1] : Value()) : items[0];
  if (!head.is_symbol() || is_free_var(head)) return false;
  static const Value reserved[] = {"_"_sym, "or"_sym, "or-join"_sym, "and"_sym, "not"_sym, "not-join"_sym};
  for (const Value& r : reserved)
    if (head == r) return false;
  if (ctx.rules.contains(head)) return true;
  throw Error("Unknown rule '" + quote_edn(head) + " in " + quote_edn(clause), where_error(clause));
}

Context resolve_clause(Context ctx, const Value& clause) {
  if (has_empty_rel(ctx)) return ctx;
  if (is_rule(ctx, clause)) return short_circuit_empty_rel(resolve_rule_call(std::move(ctx), clause));
  return short_circuit_empty_rel(resolve_clause_impl(std::move(ctx), clause, clause));
}

Context resolve_clause_impl(Context ctx, const Value& clause, const Value& orig) {
  switch (classify(clause)) {
    case ClauseKind::predicate:
      check_args_bound(ctx, call_of(clause), clause);
      return filter_by_pred(std::move(ctx), clause);
    case ClauseKind::function:
      check_args_bound(ctx, call_of(clause), clause);
      return bind_by_fn(std::move(ctx), clause);
    case ClauseKind::source: {
      Items items(clause);
      Value src = ctx.sources.get(items[0]);
      Value rest = Value::list(std::vector<Value>(items.begin() + 1, items.end()));
      async::Binding<Value> in_source(implicit_source, std::move(src));
      return resolve_clause_impl(std::move(ctx), rest, orig);
    }
    case ClauseKind::compound:
      return resolve_compound(std::move(ctx), clause, orig);
    case ClauseKind::pattern: {
      PatternLookup found = lookup_resolved_pattern(ctx, implicit_source.get(), clause);
      ctx.rels = collapse_rels(std::move(ctx.rels), std::move(found.rel), found.lookup ? &*found.lookup : nullptr);
      return ctx;
    }
    case ClauseKind::none:
      break;
  }
  throw ArgumentError("No matching clause: " + quote_edn(clause));
}

Context filter_by_pred(Context ctx, const Value& clause) {
  Call c = call_of(clause);
  Value f = resolve_fn(ctx, c.sym, clause, "predicate");
  auto [rest, prod] = rel_prod_by_attrs(std::move(ctx), arg_symbols(c));
  std::vector<std::size_t> kept;
  if (f.truthy()) {
    CallPlan call(rest, prod, f, c.args);
    for (std::size_t row = 0; row < prod.size(); ++row)
      if (call(prod, row).truthy()) kept.push_back(row);
  }
  // A filter that keeps every tuple shares the product's buffer (the guards
  // of rule expansion mostly do).
  if (kept.size() != prod.size()) {
    TuplesBuilder out(prod.width(), kept.size());
    for (std::size_t row : kept) out.add_row(prod.tuple(row));
    prod = prod.with_tuples(std::move(out).build());
  }
  rest.rels.insert(rest.rels.begin(), std::move(prod));
  return std::move(rest);
}

Context bind_by_fn(Context ctx, const Value& clause) {
  Value binding = parser::parse_binding(Items(clause)[1]);
  Call c = call_of(clause);
  Value f = resolve_fn(ctx, c.sym, clause, "function");
  auto [rest, prod] = rel_prod_by_attrs(std::move(ctx), arg_symbols(c));
  bool any_result = false;
  Relation result;
  if (f.truthy()) {
    CallPlan call(rest, prod, f, c.args);
    const Record* b = as_record(binding);
    if (&b->type() == &parser::kBindScalar) {
      Value var = as_record(b->field(0))->field(0);
      result = bind_simple(prod, call, &var, any_result);
    } else if (&b->type() == &parser::kBindIgnore) {
      result = bind_simple(prod, call, nullptr, any_result);
    } else {
      result = bind_general(prod, call, binding, any_result);
    }
  }
  if (!any_result)
    result = prod_rel(prod.with_tuples(Relation::empty_tuples(prod.width())), empty_rel(binding_vars(binding)));
  rest.rels = collapse_rels(std::move(rest.rels), std::move(result));
  return std::move(rest);
}

}  // namespace zorva::store::query
