#include "store/query_clauses.h"

#include "core/edn.h"
#include "core/error.h"
#include "core/record.h"
#include "store/built_ins.h"
#include "store/db.h"
#include "store/fn.h"
#include "store/parser_bindings.h"
#include "store/parser_records.h"
#include "store/query_binding.h"
#include "store/query_lookup.h"

namespace zorva::store::query {

namespace {

Value where_error(const Value& form) { return Value::map({{"error"_kw, "query/where"_kw}, {"form"_kw, form}}); }

[[noreturn]] void unsupported(std::string_view what, const Value& clause) {
  throw Error(std::string(what) + " not supported yet: " + to_edn(clause),
              Value::map({{"error"_kw, "query/unsupported"_kw}, {"form"_kw, clause}}));
}

Value pred(const char* name, bool (*test)(const Value&)) {
  return make_fn(name, [test](std::span<const Value> args) { return Value(test(args[0])); }).make_immortal();
}

// The shapes of the clause kinds, tried in this order.
struct Shapes {
  Value predicate, function, source, or_clause, or_join_required, or_join, and_clause, not_clause, not_join,
      pattern;
};

const Shapes& shapes() {
  static const Shapes s = [] {
    const Value star = "*"_sym, any = "_"_sym;
    const Value is_symbol = pred("symbol?", [](const Value& x) { return x.is_symbol(); });
    const Value is_src = pred("source?", is_source);
    auto v = [](std::initializer_list<Value> xs) { return Value::vector(xs).make_immortal(); };
    Shapes out;
    out.predicate = v({v({is_symbol, star})});
    out.function = v({v({is_symbol, star}), any});
    out.source = v({is_src, star});
    out.or_clause = v({"or"_sym, star});
    out.or_join_required = v({"or-join"_sym, v({v({star}), star}), star});
    out.or_join = v({"or-join"_sym, v({star}), star});
    out.and_clause = v({"and"_sym, star});
    out.not_clause = v({"not"_sym, star});
    out.not_join = v({"not-join"_sym, v({star}), star});
    out.pattern = v({star});
    return out;
  }();
  return s;
}

// The clause's call form (pred arg...) split into the symbol and the args.
struct Call {
  Value sym;
  std::vector<Value> args;
};
Call call_of(const Value& clause) {
  std::vector<Value> items = form_items(form_items(clause)[0]);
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
  for (const Value& a : c.args)
    if (is_free_var(a)) vars.push_back(a);
  check_bound(bound_vars(ctx), vars, clause);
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
    throw Error("Unknown " + std::string(kind) + " '" + to_edn(sym) + " in " + to_edn(clause), std::move(data));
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

}  // namespace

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
  throw Error("Insufficient bindings: " + to_edn(m) + " not bound in " + to_edn(form),
              where_error(form).assoc("vars"_kw, m));
}

bool looks_like(const Value& pattern, const Value& form) {
  static const Value star = "*"_sym;
  if (is_placeholder(pattern)) return true;
  if (pattern.is_sequential()) {
    std::vector<Value> p = form_items(pattern);
    if (p.size() == 1 && p[0] == star) return form.is_sequential();
    if (!form.is_sequential()) return false;
    std::vector<Value> f = form_items(form);
    if (!p.empty() && p.back() == star) {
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
  std::vector<Value> items = form_items(clause);
  if (items.empty()) return false;
  Value head = is_source(items[0]) ? (items.size() > 1 ? items[1] : Value()) : items[0];
  if (!head.is_symbol() || is_free_var(head)) return false;
  static const Value reserved[] = {"_"_sym, "or"_sym, "or-join"_sym, "and"_sym, "not"_sym, "not-join"_sym};
  for (const Value& r : reserved)
    if (head == r) return false;
  if (ctx.rules.contains(head)) return true;
  throw Error("Unknown rule '" + to_edn(head) + " in " + to_edn(clause), where_error(clause));
}

Context resolve_clause(Context ctx, const Value& clause) {
  if (has_empty_rel(ctx)) return ctx;
  if (is_rule(ctx, clause)) unsupported("Rule calls", clause);
  return short_circuit_empty_rel(resolve_clause_impl(std::move(ctx), clause, clause));
}

Context resolve_clause_impl(Context ctx, const Value& clause, const Value& orig) {
  const Shapes& s = shapes();
  if (looks_like(s.predicate, clause)) {
    check_args_bound(ctx, call_of(clause), clause);
    return filter_by_pred(std::move(ctx), clause);
  }
  if (looks_like(s.function, clause)) {
    check_args_bound(ctx, call_of(clause), clause);
    return bind_by_fn(std::move(ctx), clause);
  }
  if (looks_like(s.source, clause)) {
    std::vector<Value> items = form_items(clause);
    Value src = ctx.sources.get(items[0]);
    Value rest = Value::list(std::vector<Value>(items.begin() + 1, items.end()));
    async::Binding<Value> in_source(implicit_source, std::move(src));
    return resolve_clause_impl(std::move(ctx), rest, orig);
  }
  if (looks_like(s.or_clause, clause) || looks_like(s.or_join_required, clause) || looks_like(s.or_join, clause) ||
      looks_like(s.and_clause, clause) || looks_like(s.not_clause, clause) || looks_like(s.not_join, clause))
    unsupported("Compound clauses", orig);
  if (looks_like(s.pattern, clause)) {
    Value source = implicit_source.get();
    Value pattern = resolve_pattern_lookup_refs(source, clause);
    Relation rel = lookup_pattern(ctx, source, pattern);
    if (db::is_db(source)) {
      LookupAttrs lookup = dynamic_lookup_attrs(source, pattern);
      ctx.rels = collapse_rels(std::move(ctx.rels), std::move(rel), &lookup);
    } else {
      ctx.rels = collapse_rels(std::move(ctx.rels), std::move(rel));
    }
    return ctx;
  }
  throw ArgumentError("No matching clause: " + to_edn(clause));
}

Context filter_by_pred(Context ctx, const Value& clause) {
  Call c = call_of(clause);
  Value f = resolve_fn(ctx, c.sym, clause, "predicate");
  auto [rest, prod] = rel_prod_by_attrs(std::move(ctx), arg_symbols(c));
  TuplesBuilder out(prod.width());
  if (f.truthy()) {
    CallPlan call(rest, prod, f, c.args);
    for (std::size_t row = 0; row < prod.size(); ++row)
      if (call(prod, row).truthy()) out.add_row(prod.tuple(row));
  }
  rest.rels.insert(rest.rels.begin(), prod.with_tuples(std::move(out).build()));
  return std::move(rest);
}

Context bind_by_fn(Context ctx, const Value& clause) {
  std::vector<Value> items = form_items(clause);
  Value binding = parser::parse_binding(items[1]);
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
