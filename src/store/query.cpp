#include "store/query.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/edn.h"
#include "core/error.h"
#include "core/record.h"
#include "store/lru.h"
#include "store/parser.h"
#include "store/query_binding.h"
#include "store/query_clauses.h"

namespace zorva::store::query {

namespace {

using namespace parser;

const Record& rec(const Value& v) { return *as_record(v); }

[[noreturn]] void unsupported(std::string_view what, const Value& form) {
  throw Error(std::string(what) + " not supported yet: " + to_edn(form),
              Value::map({{"error"_kw, "query/unsupported"_kw}, {"form"_kw, form}}));
}

[[noreturn]] void inputs_error(const char* what, const Value& bindings, std::span<const Value> inputs) {
  VectorBuilder forms;
  for (const Value& b : bindings.items()) forms.conj(source(b));
  Value got = Value::vector(std::vector<Value>(inputs.begin(), inputs.end()));
  throw Error(std::string(what) + to_edn(std::move(forms).build()) + ", got: " + std::to_string(inputs.size()),
              Value::map({{"error"_kw, "query/inputs"_kw}, {"expected"_kw, bindings}, {"got"_kw, got}}));
}

Value first_or_nil(const Value& rows) {
  if (rows.count() == 0) return Value();
  return rows.items()[0];
}

}  // namespace

Context resolve_in(Context ctx, const Value& binding, const Value& input) {
  const Record* b = as_record(binding, kBindScalar);
  if (b != nullptr) {
    const Value& var = b->field(0);
    if (const Record* src = as_record(var, kSrcVar)) {
      ctx.sources = std::move(ctx.sources).assoc(src->field(0), input);
      return ctx;
    }
    if (is_record(var, kRulesVar)) unsupported("Rules", source(binding));
  }
  ctx.rels.push_back(in_to_rel(binding, input));
  return ctx;
}

Context resolve_ins(Context ctx, const Value& bindings, std::span<const Value> inputs) {
  std::span<const Value> bs = bindings.items();
  if (inputs.size() > bs.size()) inputs_error("Extra inputs passed, expected: ", bindings, inputs);
  if (inputs.size() < bs.size()) inputs_error("Too few inputs passed, expected: ", bindings, inputs);
  // Equal bindings (two _, one source named twice) take the input given last.
  std::vector<std::pair<Value, Value>> pairs;
  for (std::size_t i = 0; i < bs.size(); ++i) {
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == bs[i]; });
    if (it != pairs.end())
      it->second = inputs[i];
    else
      pairs.emplace_back(bs[i], inputs[i]);
  }
  for (const auto& [binding, input] : pairs) ctx = resolve_in(std::move(ctx), binding, input);
  return ctx;
}

Context q_impl(Context ctx, const Value& clauses) {
  async::Binding<Value> source(implicit_source, ctx.sources.get("$"_sym));
  if (clauses.is_nil()) return ctx;
  for (const Value& clause : Items(clauses)) ctx = resolve_clause(std::move(ctx), clause);
  return ctx;
}

std::vector<std::vector<Value>> collect_rows(const Context& ctx, std::span<const Value> symbols) {
  std::vector<std::vector<Value>> rows(1, std::vector<Value>(symbols.size()));
  for (const Relation& rel : ctx.rels) {
    if (rel.empty()) return {};
    // Copy map: the relation's column for each collected symbol it binds.
    std::vector<std::pair<std::size_t, std::size_t>> copy;
    for (std::size_t i = 0; i < symbols.size(); ++i)
      if (std::optional<std::size_t> c = rel.col(symbols[i])) copy.emplace_back(i, *c);
    if (copy.empty()) continue;
    std::vector<std::vector<Value>> next;
    next.reserve(rows.size() * rel.size());
    for (const std::vector<Value>& partial : rows)
      for (std::size_t t = 0; t < rel.size(); ++t) {
        std::vector<Value>& row = next.emplace_back(partial);
        for (auto [slot, col] : copy) row[slot] = rel.at(t, col);
      }
    rows = std::move(next);
  }
  return rows;
}

Value collect(const Context& ctx, std::span<const Value> symbols) {
  std::vector<std::vector<Value>> rows = collect_rows(ctx, symbols);
  SetBuilder out(rows.size());
  for (std::vector<Value>& row : rows) out.conj(Value::vector(std::move(row)));
  return std::move(out).build();
}

Value tuples_to_return_map(const Value& return_map, const Value& rows) {
  std::span<const Value> keys = rec(return_map).field(1).items();
  auto to_map = [&](const Value& row) {
    MapBuilder m(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) m.assoc(keys[i], row.is_nil() ? Value() : row.nth(i));
    return std::move(m).build();
  };
  if (rows.is_set()) {
    SetBuilder out;
    for (const Value& row : rows.items()) out.conj(to_map(row));
    return std::move(out).build();
  }
  if (rows.is_vector()) {
    VectorBuilder out;
    for (const Value& row : rows.items()) out.conj(to_map(row));
    return std::move(out).build();
  }
  // Any other sequence is built by adding at the front.
  std::vector<Value> out;
  for (const Value& row : rows.items()) out.push_back(to_map(row));
  std::reverse(out.begin(), out.end());
  return Value::list(std::move(out));
}

Value post_process(const Value& find, const Value& return_map, const Value& rows) {
  const Record* r = as_record(find);
  const RecordType* type = r ? &r->type() : nullptr;
  if (type == &kFindRel) return return_map.is_nil() ? rows : tuples_to_return_map(return_map, rows);
  if (type == &kFindColl) {
    VectorBuilder out(rows.count());
    for (const Value& row : rows.items()) out.conj(row.nth(0));
    return std::move(out).build();
  }
  if (type == &kFindScalar) {
    Value row = first_or_nil(rows);
    return row.is_nil() ? Value() : row.nth(0);
  }
  if (type == &kFindTuple) {
    Value row = first_or_nil(rows);
    if (return_map.is_nil()) return row;
    return first_or_nil(tuples_to_return_map(return_map, Value::vector({row})));
  }
  throw_protocol_error("IPostProcess", find);
}

namespace {

// What q reads of a query form and its parse, worked out once per parsed
// query: the find specification, the collected symbols, the :in bindings,
// the where clauses (taken from the form, not the parse) and :with.
struct Plan {
  Value form;
  Value parsed;  // keeps the key of the plan cache alive
  Value find, return_map, in, where;
  std::size_t arity = 0;
  std::vector<Value> symbols;
  bool with = false;
};

Plan make_plan(const Value& form, const Value& parsed) {
  const Record& pq = rec(parsed);
  Plan p;
  p.form = form;
  p.parsed = parsed;
  p.find = pq.field(0);
  p.return_map = pq.field(2);
  p.in = pq.field(3);
  Value elements = find_elements(p.find);
  for (const Value& el : elements.items())
    if (is_aggregate(el) || is_pull(el)) unsupported("Aggregates and pull in :find are", source(el));
  p.arity = elements.count();
  for (const Value& s : find_vars(p.find).items()) p.symbols.push_back(s);
  const Value& qwith = pq.field(1);
  if (!qwith.is_nil())
    for (const Value& v : qwith.items()) p.symbols.push_back(rec(v).field(0));
  Value query_map = form.is_map() ? form : query_to_map(form);
  p.where = query_map.get("where"_kw);
  p.with = query_map.get("with"_kw).truthy();
  return p;
}

// Plans by the identity of the parsed query the parse cache handed out;
// a plan also checks the form, since two forms may share one parse.
// Shared, so that a query run from inside a called function may replace
// entries while an outer one still reads its plan.
std::shared_ptr<const Plan> plan_for(const Value& form, const Value& parsed) {
  constexpr std::size_t kMaxPlans = 256;
  thread_local std::unordered_map<const void*, std::shared_ptr<const Plan>> plans;
  auto it = plans.find(parsed.heap_ptr());
  if (it != plans.end() && it->second->form == form) return it->second;
  auto p = std::make_shared<const Plan>(make_plan(form, parsed));
  if (plans.size() >= kMaxPlans) plans.clear();
  plans.insert_or_assign(parsed.heap_ptr(), p);
  return p;
}

}  // namespace

Value q(const Value& query, std::span<const Value> inputs) {
  Value parsed = lru::get_impl(query_cache.get(), query, [&] { return parse_query(query); });
  std::shared_ptr<const Plan> p = plan_for(query, parsed);
  const Plan& plan = *p;
  Context ctx = resolve_ins(Context{}, plan.in, inputs);
  ctx = q_impl(std::move(ctx), plan.where);
  Value rows = collect(ctx, plan.symbols);
  if (plan.with) {
    VectorBuilder out(rows.count());
    for (const Value& row : rows.items()) {
      std::span<const Value> xs = row.items();
      out.conj(Value::vector(std::vector<Value>(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(plan.arity))));
    }
    rows = std::move(out).build();
  }
  return post_process(plan.find, plan.return_map, rows);
}

}  // namespace zorva::store::query
